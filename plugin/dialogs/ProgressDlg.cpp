#include "plugin/dialogs/ProgressDlg.h"

#include <QCloseEvent>
#include <QScreen>

namespace vostry {

CProgressDlg::CProgressDlg(QWidget* parent)
    : CYVHtmlDialog(IDD_HTML_DIALOG, "Progress.html", parent) {
    // A caption-less box with a sizing border over its parent.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint);
}

bool CProgressDlg::OnInitDialog() {
    CYVHtmlDialog::OnInitDialog();
    resize(250, 100);
    const QRect around = parentWidget() ? parentWidget()->window()->frameGeometry()
                         : screen()     ? screen()->availableGeometry()
                                        : QRect(0, 0, 250, 100);
    move(around.center() - QPoint(125, 50));
    return true;
}

bool CProgressDlg::CreateModeless(const std::string& text) {
    m_strText = text;
    Create();
    show();
    return true;
}

void CProgressDlg::OnPageLoaded() {
    ExecScript(ElementPropertyScript("lblText", "innerText", m_strText));
}

void CProgressDlg::closeEvent(QCloseEvent* event) {
    // Closing (the owner's close when its worker is done) ends the box.
    event->accept();
    deleteLater();
}

}  // namespace vostry
