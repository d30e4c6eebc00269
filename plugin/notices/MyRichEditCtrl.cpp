/*
 * Provides a rich-text editor widget made of a toolbar above a web view that shows the plug-in's
 * RichEdit.html page. Toolbar actions call OnCommand. OnCommand either triggers the browser's
 * clipboard actions or runs the page's vostryExec with JSON-encoded arguments. The page reports
 * its body back through window.external.SetBody, which reaches TakeBody. Navigation starts in the
 * constructor, so SetDocumentHTML calls made before the first loadFinished are held as pending and
 * applied by OnLoaded.
 */
#include "plugin/notices/MyRichEditCtrl.h"

#include <QAction>
#include <QColorDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QPointer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWebEnginePage>

#include "platform/automation/automation.h"
#include "platform/browser/webview.h"
#include "platform/log/log.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/dialogs/WebView.h"
#include "plugin/dialogs/YVHtmlDialog.h"
#include "plugin/notices/PublishForms.h"

namespace vostry {

namespace am = platform::automation;

namespace {

constexpr char kLogWhere[] = "Vostry/HtmlEditor";
constexpr char kEditorPage[] = "RichEdit.html";

// window.external of the editor page: only the body's reports.
class EditorExternal : public am::Dispatch {
public:
    // Holds the editor through a QPointer, so a report that arrives after the editor is deleted is
    // dropped.
    explicit EditorExternal(CMyRichEditCtrl* editor) : editor_(editor) {}

    am::HRESULT GetIDsOfNames(const std::vector<std::string>& names,
                              std::vector<int32_t>& ids) override {
        ids.clear();
        // SetBody is the only name resolved; any other name, or an empty list, is unknown.
        if (names.empty() || names[0] != "SetBody") return am::DISP_E_UNKNOWNNAME;
        ids.push_back(kSetBody);
        return am::S_OK;
    }

    am::HRESULT Invoke(int32_t dispId, uint16_t, const am::DispParams* params,
                       am::Variant* result) override {
        if (dispId != kSetBody) return am::DISP_E_MEMBERNOTFOUND;
        // Exactly one argument is accepted; a non-string argument is passed on as an empty body.
        if (!params || params->args.size() != 1) return am::DISP_E_BADPARAMCOUNT;
        const am::Variant& arg = params->args.front();
        if (editor_) editor_->TakeBody(arg.IsString() ? arg.AsString() : std::string());
        if (result) *result = am::Variant();
        return am::S_OK;
    }

private:
    static constexpr int32_t kSetBody = 1;
    QPointer<CMyRichEditCtrl> editor_;
};

// An entry with id 0 becomes a separator, and an entry with empty text gets no action.
struct ToolButton {
    int id;
    const char* text;
    const char* tip;
};

// The toolbar in its order; id 0 is a separator.
const ToolButton kButtons[] = {
    {editor_command::kBold, "B", "粗体"},
    {editor_command::kItalic, "I", "斜体"},
    {editor_command::kUnderline, "U", "下划线"},
    {editor_command::kNone1, "", ""},
    {editor_command::kHyperlink, "链接", "超链接"},
    {0, nullptr, nullptr},
    {editor_command::kCut, "剪切", "剪切"},
    {editor_command::kCopy, "复制", "复制"},
    {editor_command::kPaste, "粘贴", "粘贴"},
    {0, nullptr, nullptr},
    {editor_command::kFont, "字体", "字体"},
    {editor_command::kColour, "颜色", "颜色"},
    {0, nullptr, nullptr},
    {editor_command::kNone2, "", ""},
    {editor_command::kAlignLeft, "左", "左对齐"},
    {editor_command::kCentre, "中", "居中"},
    {editor_command::kAlignRight, "右", "右对齐"},
    {editor_command::kNone3, "", ""},
};

}  // namespace

// Maps the toolbar ids to the page's edit-command names. Every other id, including the clipboard,
// font and colour ids that OnCommand handles itself, gives an empty name, which ExecEditCommand
// ignores.
std::string EditorCommandName(int commandId) {
    switch (commandId) {
        case editor_command::kBold:
            return "bold";
        case editor_command::kItalic:
            return "italic";
        case editor_command::kUnderline:
            return "underline";
        case editor_command::kHyperlink:
            return "createLink";
        case editor_command::kAlignLeft:
            return "justifyLeft";
        case editor_command::kCentre:
            return "justifyCenter";
        case editor_command::kAlignRight:
            return "justifyRight";
        default:
            return {};
    }
}

EditorChoosers DefaultEditorChoosers() {
    EditorChoosers choosers;
    // A cancelled font dialog leaves the font unchanged and returns false.
    choosers.chooseFont = [](QWidget* parent, QFont& font) {
        bool ok = false;
        const QFont chosen = QFontDialog::getFont(&ok, font, parent);
        if (ok) font = chosen;
        return ok;
    };
    choosers.chooseColour = [](QWidget* parent, QColor& colour) {
        const QColor chosen = QColorDialog::getColor(colour, parent);
        // A cancelled colour dialog returns an invalid colour, which is reported as no choice.
        if (!chosen.isValid()) return false;
        colour = chosen;
        return true;
    };
    return choosers;
}

CMyRichEditCtrl::CMyRichEditCtrl(QWidget* parent)
    : QWidget(parent), m_choosers(DefaultEditorChoosers()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_pToolBar = new QToolBar(this);
    m_pToolBar->setFixedHeight(kToolbarHeight);
    for (const ToolButton& button : kButtons) {
        if (button.id == 0) {
            m_pToolBar->addSeparator();
            continue;
        }
        // The slots without an action keep their place but do nothing.
        if (!*button.text) continue;
        QAction* action = m_pToolBar->addAction(QString::fromUtf8(button.text));
        action->setToolTip(QString::fromUtf8(button.tip));
        // The id is copied so the lambda captures a plain int rather than the table entry.
        const int id = button.id;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
    layout->addWidget(m_pToolBar);

    m_pView = new platform::browser::WebView(this);
    m_pView->SetLocalPagesFolder(GetPluginDir() + "/Html");
    QPointer<CMyRichEditCtrl> self(this);
    m_pView->SetExternalFactory([self]() -> am::Ref<am::Dispatch> {
        return am::Ref<am::Dispatch>::Adopt(new EditorExternal(self.data()));
    });
    // A link clicked in the editor opens nothing of the plug-in.
    m_pView->SetNewWindowHandler([]() -> platform::browser::WebView* { return nullptr; });
    // A stretch of 1 gives the page all the height the fixed-height toolbar leaves.
    layout->addWidget(m_pView, 1);
    connect(m_pView, &QWebEngineView::loadFinished, this, [this](bool ok) { OnLoaded(ok); });
    // Loading starts here, before a caller can set content; until the first completion,
    // SetDocumentHTML only buffers.
    m_pView->Navigate(CYVHtmlDialog::PageUrl(kEditorPage));
}

CMyRichEditCtrl::~CMyRichEditCtrl() = default;

void CMyRichEditCtrl::OnLoaded(bool ok) {
    // Only the first completion counts. A failed load still marks the editor ready; the page
    // functions are then called behind existence checks, so scripts do nothing instead of failing.
    if (m_bReady) return;
    if (!ok) platform::log::Warning(kLogWhere, "the editor page did not load");
    m_bReady = true;
    if (m_bPendingSet) {
        m_bPendingSet = false;
        SetDocumentHTML(m_strPending);
        m_strPending.clear();
    }
}

void CMyRichEditCtrl::SetDocumentHTML(const std::string& html) {
    const std::string body = BodyInnerHtml(html);
    // m_strBody is updated at once, even when the page cannot take the body yet.
    m_strBody = body;
    if (!m_bReady) {
        // Only the latest body is kept: two calls before the load leave just the second pending.
        m_strPending = body;
        m_bPendingSet = true;
        return;
    }
    m_pView->RunPageScript("window.vostrySetBody && window.vostrySetBody(" + ScriptString(body) +
                           ");");
}

bool CMyRichEditCtrl::ReadBody() {
    if (!m_bReady) return false;
    // The script's report is one more call of the page's, served in order
    // while RunPageScript waits; a page that did not run it reports nothing.
    const unsigned before = m_nReports;
    m_pView->RunPageScript("window.vostryReport && window.vostryReport();");
    if (m_nReports != before) return true;
    platform::log::Warning(kLogWhere,
                           "the editor's body could not be read; its last report stands");
    return false;
}

void CMyRichEditCtrl::ExecEditCommand(const std::string& name, const std::string& value,
                                      bool supportedIsEnough) {
    // An empty name, which is what EditorCommandName returns for unmapped ids, makes this a no-op,
    // as does an editor whose page is not ready.
    if (!m_bReady || name.empty()) return;
    m_pView->RunPageScript("window.vostryExec && window.vostryExec(" + ScriptString(name) + ", " +
                           ScriptString(value) + ", " + (supportedIsEnough ? "true" : "false") +
                           ");");
}

void CMyRichEditCtrl::OnCommand(int commandId) {
    using namespace editor_command;
    switch (commandId) {
        case kCopy:
            // Clipboard commands use the browser's own page actions instead of the page script.
            m_pView->page()->triggerAction(QWebEnginePage::Copy);
            return;
        case kCut:
            m_pView->page()->triggerAction(QWebEnginePage::Cut);
            return;
        case kPaste:
            m_pView->page()->triggerAction(QWebEnginePage::Paste);
            return;
        case kHyperlink: {
            bool ok = false;
            const QString url =
                QInputDialog::getText(this, QStringLiteral("超链接"), QStringLiteral("地址："),
                                      QLineEdit::Normal, QStringLiteral("http://"), &ok);
            // A cancelled or blank address does nothing; the address is trimmed before use.
            if (ok && !url.trimmed().isEmpty())
                ExecEditCommand("createLink", url.trimmed().toStdString(), true);
            return;
        }
        case kFont: {
            // The chooser starts from the widget's font, not from the selection's font.
            QFont font = this->font();
            if (!m_choosers.chooseFont || !m_choosers.chooseFont(this, font)) return;
            ExecEditCommand("fontName", font.family().toStdString());
            const double points =
                font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
            ExecEditCommand("fontSize", std::to_string(HtmlFontSize(points)));
            return;
        }
        case kColour: {
            QColor colour(Qt::black);
            if (!m_choosers.chooseColour || !m_choosers.chooseColour(this, colour)) return;
            // Sent as #rrggbb, for example #ff0000 for pure red; the chooser starts at black.
            ExecEditCommand("foreColor", colour.name(QColor::HexRgb).toStdString());
            return;
        }
        default:
            ExecEditCommand(EditorCommandName(commandId), std::string());
    }
}

}  // namespace vostry
