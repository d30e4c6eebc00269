// CProgressDlg: the small box shown while a worker sends. Enter and Escape do
// not close it; its owner closes it (close()) when the worker has finished,
// and the box then deletes itself: create it with new and hold a QPointer.
#pragma once

#include <string>

#include "plugin/dialogs/YVHtmlDialog.h"

namespace vostry {

class CProgressDlg : public CYVHtmlDialog {
public:
    explicit CProgressDlg(QWidget* parent);

    // Creates and shows the box with the text (put into "lblText").
    bool CreateModeless(const std::string& text);

    const std::string& Text() const { return m_strText; }

protected:
    bool OnInitDialog() override;
    void OnPageLoaded() override;
    void accept() override {}
    void reject() override {}
    void closeEvent(QCloseEvent* event) override;

private:
    std::string m_strText;
};

}  // namespace vostry
