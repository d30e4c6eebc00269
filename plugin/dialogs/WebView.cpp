#include "plugin/dialogs/WebView.h"

#include <QVBoxLayout>

#include "platform/browser/webview.h"
#include "plugin/app/VostryApp.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/dialogs/YVHtmlDialog.h"

namespace vostry {

CWebView::CWebView() : QDialog(nullptr) {
    NotePluginWindow(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // No external factory and no trusted pages: the view has no bridge.
    m_pView = new platform::browser::WebView(this);
    layout->addWidget(m_pView);
    setWindowTitle(QStringLiteral("Loading..."));
    // The caption follows the document's title on every completion.
    connect(m_pView, &QWebEngineView::loadFinished, this, [this](bool) {
        if (m_pView->url().isEmpty()) return;
        const QString title = m_pView->title();
        // A document without a title leaves the caption as it is.
        if (!title.isEmpty() && title != m_pView->url().toString()) setWindowTitle(title);
    });
    // Windows its pages open are web views too.
    m_pView->SetNewWindowHandler([]() -> platform::browser::WebView* {
        auto* window = new CWebView();
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        return window->View();
    });
}

QUrl CWebView::ResolveUrl(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme != std::string::npos && scheme > 0)
        return QUrl(QString::fromStdString(url), QUrl::TolerantMode);
    std::string relative = url;
    for (char& c : relative)
        if (c == '\\') c = '/';
    return QUrl::fromLocalFile(QString::fromStdString(GetPluginDir() + "/Html/" + relative));
}

void CWebView::Open(const std::string& url, QSize size) {
    const QUrl target = ResolveUrl(url);
    // Sized first: without a contact list to place it by, it stays so.
    resize(size.width() > 0 ? size.width() : width(), size.height() > 0 ? size.height() : 600);
    PositionDialog(size.height(), size.width(), this);
    show();
    m_pView->Navigate(target);
}

bool CWebView::event(QEvent* e) {
    // The enterprise side offers every event to the host's skin first.
    if (theApp().m_bBureauMode == 0 && SkinDefWindowProc(this, e) != 0) return true;
    return QDialog::event(e);
}

}  // namespace vostry
