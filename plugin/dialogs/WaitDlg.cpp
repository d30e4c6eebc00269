/*
 * Shows a small modal box with a centred text and, on its first show, asks the host to run one
 * service that answers through WM_WAITDLG_RESULT. The constructor registers WindowProc with the
 * dialog host and the destructor removes it again. An answer on the box's own thread goes straight
 * to OnResult; an answer from another thread has its text copied at once and EndWith queued onto
 * the box's thread. EndWith is the single exit: a cancel rejects, while OK stores m_nResult and
 * m_strResult before accept, so code after the modal loop can read them.
 */
#include "plugin/dialogs/WaitDlg.h"

#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QShowEvent>
#include <QThread>
#include <QVBoxLayout>

#include "platform/log/log.h"
#include "plugin/dialogs/DialogHost.h"

namespace vostry {

CWaitDlg::CWaitDlg(QWidget* parent) : QDialog(parent) {
    auto* layout = new QVBoxLayout(this);
    m_pText = new QLabel(this);
    m_pText->setAlignment(Qt::AlignCenter);
    m_pText->setWordWrap(true);
    layout->addWidget(m_pText);
    resize(260, 80);
    // Host windows reach the box through its window procedure.
    if (dialog_host::SetWindowProc(this, &CWaitDlg::WindowProc) != 0)
        platform::log::Warning("Vostry/WaitDlg", "the host takes no messages for the wait box");
}

// Unregistering stops the host from routing messages to a box that is being destroyed.
CWaitDlg::~CWaitDlg() { dialog_host::SetWindowProc(this, nullptr); }

void CWaitDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Later shows, for example after the box was hidden, neither set the text again nor call the
    // service a second time.
    if (!m_bFirstShow) return;
    m_bFirstShow = false;
    if (!m_strText.empty()) m_pText->setText(QString::fromStdString(m_strText));
    if (m_nMode != 1) return;
    QWidget* answerTo = m_pLParamWnd ? m_pLParamWnd : this;
    // A service that answers at once does so inside this call, so the box may already be accepted
    // or rejected before showEvent returns.
    const intptr_t result = dialog_host::CallService(
        m_strService.c_str(), reinterpret_cast<uintptr_t>(m_strWParam.c_str()),
        reinterpret_cast<intptr_t>(answerTo));
    if (result == VOSTRY_SERVICE_NOTFOUND)
        platform::log::Warning("Vostry/WaitDlg", "the host has no service " + m_strService +
                                                     "; the wait box waits for the user");
}

intptr_t CWaitDlg::OnResult(uintptr_t wParam, intptr_t lParam) {
    std::string text;
    // Text is copied only for an OK answer with m_bTextResult set and a non-null lParam, so an OK
    // answer without text leaves m_strResult empty.
    if (wParam == 0 && m_bTextResult && lParam != 0) text = reinterpret_cast<const char*>(lParam);
    EndWith(wParam == 0, lParam, std::move(text));
    return 0;
}

void CWaitDlg::EndWith(bool ok, intptr_t result, std::string text) {
    // A cancel leaves m_nResult and m_strResult as they were.
    if (!ok) {
        reject();
        return;
    }
    m_nResult = result;
    m_strResult = std::move(text);
    accept();
}

intptr_t CWaitDlg::WindowProc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message != WM_WAITDLG_RESULT || !window) return 0;
    // The handle is the box itself; the host only sends to registered windows.
    auto* box = static_cast<CWaitDlg*>(static_cast<QWidget*>(window));
    if (QThread::currentThread() == box->thread()) return box->OnResult(wParam, lParam);
    // From another thread: the text is copied now (it is valid during this
    // call only) and the box ends on its own thread, without waiting here.
    std::string text;
    if (wParam == 0 && box->m_bTextResult && lParam != 0)
        text = reinterpret_cast<const char*>(lParam);
    // If the box is deleted before its thread runs the queued call, the guard is null and the call
    // does nothing.
    QPointer<CWaitDlg> guarded(box);
    QMetaObject::invokeMethod(
        box,
        [guarded, ok = wParam == 0, lParam, text = std::move(text)]() mutable {
            if (guarded) guarded->EndWith(ok, lParam, std::move(text));
        },
        Qt::QueuedConnection);
    return 0;
}

}  // namespace vostry
