// CMyRichEditCtrl: the rich-text editor of the publishing dialogs. A local
// page (Html/RichEdit.html) with an editable body in a web view, under a
// formatting toolbar. Toolbar commands become the browser's editing commands,
// run only when the page reports them supported and enabled (the hyperlink:
// supported is enough). The page reports its body's inner HTML on every
// change, so GetBodyHtml answers at once; where the body must be what the
// page holds at that moment (a press of "发布" right after a paste, whose
// report may still be on its way), ReadBody asks the page first.
//
// Host user-interface thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>
#include <functional>
#include <string>

class QToolBar;

namespace platform::browser {
class WebView;
}

namespace vostry {

// The toolbar's command ids.
namespace editor_command {
inline constexpr int kBold = 32771;
inline constexpr int kItalic = 32772;
inline constexpr int kUnderline = 32773;
inline constexpr int kNone1 = 32774;
inline constexpr int kHyperlink = 32775;
inline constexpr int kFont = 32779;
inline constexpr int kColour = 32780;
inline constexpr int kNone2 = 32781;
inline constexpr int kAlignLeft = 32782;
inline constexpr int kCentre = 32783;
inline constexpr int kAlignRight = 32784;
inline constexpr int kNone3 = 32785;
inline constexpr int kCopy = 57634;
inline constexpr int kCut = 57635;
inline constexpr int kPaste = 57637;
}  // namespace editor_command

// The browser's editing command of a toolbar command ("bold", ...); empty for
// the ones that do nothing or are not page commands (font, colour, clipboard).
std::string EditorCommandName(int commandId);

// The font and colour choosers (Qt dialogs; tests put in recorders). False
// when the user cancelled.
struct EditorChoosers {
    std::function<bool(QWidget* parent, QFont& font)> chooseFont;
    std::function<bool(QWidget* parent, QColor& colour)> chooseColour;
};
// The Qt dialogs.
EditorChoosers DefaultEditorChoosers();

class CMyRichEditCtrl : public QWidget {
public:
    static constexpr int kToolbarHeight = 30;

    explicit CMyRichEditCtrl(QWidget* parent = nullptr);
    ~CMyRichEditCtrl() override;

    // The body's inner HTML as the page last reported it.
    std::string GetBodyHtml() const { return m_strBody; }
    // Has the page report its body now, through the bridge and after every
    // report before it, so that GetBodyHtml is what the editor holds. Runs
    // the event loop while it waits (bounded). False when the page did not
    // answer (not loaded yet, or held up): GetBodyHtml stays the last report
    // (logged).
    bool ReadBody();
    // Loads a stored body into the editor (a whole document gives its body).
    void SetDocumentHTML(const std::string& html);

    // A toolbar or menu command.
    void OnCommand(int commandId);
    // Runs one editing command when the page allows it; `value` may be empty.
    void ExecEditCommand(const std::string& name, const std::string& value,
                         bool supportedIsEnough = false);

    void SetChoosers(EditorChoosers choosers) { m_choosers = std::move(choosers); }
    // True once the editor page has loaded.
    bool IsReady() const { return m_bReady; }
    platform::browser::WebView* View() const { return m_pView; }
    QToolBar* ToolBar() const { return m_pToolBar; }

    // The page's side: its body changed, or ReadBody asked for it.
    void TakeBody(const std::string& html) {
        m_strBody = html;
        ++m_nReports;
    }

private:
    void OnLoaded(bool ok);

    platform::browser::WebView* m_pView = nullptr;
    QToolBar* m_pToolBar = nullptr;
    EditorChoosers m_choosers;
    std::string m_strBody;
    std::string m_strPending;  // a document set before the page was ready
    bool m_bPendingSet = false;
    bool m_bReady = false;
    unsigned m_nReports = 0;  // the page's reports so far
};

}  // namespace vostry
