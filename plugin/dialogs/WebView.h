// CWebView: a window that shows a local or remote web page. It has none of
// the link handling of the HTML dialogs and no bridge: its pages navigate
// freely and reach nothing of the plug-in.
#pragma once

#include <QDialog>
#include <QSize>
#include <QUrl>
#include <string>

namespace platform::browser {
class WebView;
}

namespace vostry {

class CWebView : public QDialog {
public:
    CWebView();

    // An address with "://" after its first character is opened as it is;
    // anything else is a page under the plug-in's Html folder.
    void Open(const std::string& url, QSize size);
    // The address Open navigates to.
    static QUrl ResolveUrl(const std::string& url);

    platform::browser::WebView* View() const { return m_pView; }

protected:
    bool event(QEvent* event) override;

private:
    platform::browser::WebView* m_pView = nullptr;
};

}  // namespace vostry
