// CWaitDlg: a modal box that runs one host service while the user waits. The
// service answers, at once or later, with WM_WAITDLG_RESULT to the window it
// was given: wParam not 0 cancels, wParam 0 ends with OK and lParam as the
// result.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QLabel;

namespace vostry {

inline constexpr uint32_t WM_WAITDLG_RESULT = 1124;

class CWaitDlg : public QDialog {
public:
    explicit CWaitDlg(QWidget* parent);

    ~CWaitDlg() override;

    // The window message handler (WM_WAITDLG_RESULT): wParam not 0 ends
    // with Cancel; wParam 0 ends with OK and lParam as the result. Returns 0.
    intptr_t OnResult(uintptr_t wParam, intptr_t lParam);

    intptr_t m_nResult = 0;
    // Set by a caller whose service answers with a text (lParam points to it
    // during the call only): the box then keeps a copy in m_strResult.
    bool m_bTextResult = false;
    std::string m_strResult;
    bool m_bFirstShow = true;
    std::string m_strText;
    std::string m_strService;
    std::string m_strWParam;
    QWidget* m_pLParamWnd = nullptr;
    int m_nMode = 0;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The window procedure the host sends this box's messages to.
    static intptr_t WindowProc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    void EndWith(bool ok, intptr_t result, std::string text);

    QLabel* m_pText = nullptr;
};

}  // namespace vostry
