/*
 * Implements the HTML dialog base and the helpers it uses to write into its page. Init builds the
 * web view, limits it to the plug-in's Html folder, and gives the page a window.external of type
 * DialogExternal. It also sends pages that open new windows to bridge-less CWebView windows and
 * injects a click script when each top document is created. A click in the page calls VostryLink
 * or VostryClick with a JSON snapshot of the input values. Invoke stores that snapshot first and
 * then dispatches to HandleLinkClick or HandleElementClick. These do nothing until the first
 * loadFinished has set m_bPageReady. Writes go the other way through ExecScript, with every value
 * JSON-encoded by ScriptString.
 */
#include "plugin/dialogs/YVHtmlDialog.h"

#include <json/json.h>

#include <QDir>
#include <QEvent>
#include <QIcon>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <exception>
#include <memory>
#include <sstream>

#include "platform/automation/automation.h"
#include "platform/browser/webview.h"
#include "platform/log/log.h"
#include "plugin/app/VostryApp.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/dialogs/DialogHost.h"
#include "plugin/dialogs/WebView.h"

namespace vostry {

namespace am = platform::automation;

namespace {

constexpr char kLogWhere[] = "Vostry/HtmlDialog";
// InstallPageScript looks the script up by this name to remove the old copy, so a dialog never
// carries two click scripts at once.
constexpr char kPageScriptName[] = "vostry-dialog-events";

}  // namespace

// Produces a complete quoted literal. For example, the text say "hi" becomes "say \"hi\"", quotes
// included, and can then be pasted directly into script source.
std::string ScriptString(const std::string& text) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    std::string out = Json::writeString(builder, Json::Value(text));
    // Inside a script the two line separators end a string literal in older
    // engines; written escaped they are plain characters.
    std::string safe;
    safe.reserve(out.size());
    // Near the end of the string, compare looks at fewer than three bytes and cannot match, so the
    // tail is copied unchanged. The i += 2 plus the loop's ++i step over the whole three-byte
    // sequence.
    for (size_t i = 0; i < out.size(); ++i) {
        if (out.compare(i, 3, "\xE2\x80\xA8") == 0) {
            safe += "\\u2028";
            i += 2;
        } else if (out.compare(i, 3, "\xE2\x80\xA9") == 0) {
            safe += "\\u2029";
            i += 2;
        } else {
            safe += out[i];
        }
    }
    return safe;
}

namespace {

// The script put into the dialog's top document: link clicks, clicks on the
// elements the window listens to, and the input values with each. Frames
// get none of it; a frame's navigation proceeds as the frame wants.
constexpr char kPageScript[] = R"JS(
(function () {
  if (window.top !== window) return;
  var clickIds = __CLICK_IDS__;
  var stringify = JSON.stringify;
  function values() {
    var out = {};
    var list = document.querySelectorAll('input[id], textarea[id], select[id]');
    for (var i = 0; i < list.length; i++) out[list[i].id] = String(list[i].value);
    return stringify(out);
  }
  function host() {
    var e = window.external;
    return e && typeof e.VostryLink === 'function' ? e : null;
  }
  window.addEventListener('click', function (ev) {
    var h = host();
    if (!h) return;
    for (var n = ev.target; n && n.nodeType === 1; n = n.parentNode) {
      if (n.id && clickIds.indexOf(n.id) >= 0) {
        try { h.VostryClick(n.id, values()); } catch (e) {}
        break;
      }
    }
    if (ev.defaultPrevented || ev.button !== 0) return;
    var a = ev.target && ev.target.closest ? ev.target.closest('a[href], area[href]') : null;
    if (!a) return;
    var href = a.getAttribute('href');
    if (/^\s*javascript:/i.test(href)) return;
    var target = a.getAttribute('target') || '';
    // A navigation inside a named frame proceeds unchanged.
    if (target && !/^_(self|top|parent|blank)$/i.test(target)) return;
    ev.preventDefault();
    try { h.VostryLink(href, a.href, values()); } catch (e) {}
  }, false);
})();
)JS";

// window.external of a dialog's page: the dialog's side of the page script.
class DialogExternal : public am::Dispatch {
public:
    // The dialog is held through a QPointer, so a page call that arrives after the dialog is
    // deleted sees null instead of a dangling pointer.
    explicit DialogExternal(CYVHtmlDialog* dialog) : dialog_(dialog) {}

    // Only the first requested name is resolved: VostryLink gives id 1 and VostryClick gives id 2.
    // An empty list or any other name leaves ids empty and reports an unknown name.
    am::HRESULT GetIDsOfNames(const std::vector<std::string>& names,
                              std::vector<int32_t>& ids) override {
        ids.clear();
        if (names.empty()) return am::DISP_E_UNKNOWNNAME;
        if (names[0] == "VostryLink")
            ids.push_back(kLink);
        else if (names[0] == "VostryClick")
            ids.push_back(kClick);
        else
            return am::DISP_E_UNKNOWNNAME;
        return am::S_OK;
    }

    // The arguments arrive last-first and are reversed into page order; any argument that is not a
    // string becomes an empty string. VostryLink needs href, resolved address and values (3
    // arguments), and VostryClick needs id and values (2). The snapshot is taken before the
    // handler runs, so GetInputValue inside the handler sees this event's values. When the dialog
    // is gone, the result is false with S_OK and no argument check.
    am::HRESULT Invoke(int32_t dispId, uint16_t, const am::DispParams* params,
                       am::Variant* result) override {
        // The page's arguments, first to last.
        std::vector<std::string> args;
        if (params)
            for (auto it = params->args.rbegin(); it != params->args.rend(); ++it)
                args.push_back(it->IsString() ? it->AsString() : std::string());
        bool handled = false;
        if (dialog_) {
            if (dispId == kLink && args.size() >= 3) {
                dialog_->TakeInputSnapshot(args[2]);
                handled = dialog_->HandleLinkClick(args[0], args[1]);
            } else if (dispId == kClick && args.size() >= 2) {
                dialog_->TakeInputSnapshot(args[1]);
                handled = dialog_->HandleElementClick(args[0]);
            } else {
                // An unknown dispatch id and too few arguments both end here with the same error.
                return am::DISP_E_BADPARAMCOUNT;
            }
        }
        if (result) *result = am::Variant(handled);
        return am::S_OK;
    }

private:
    static constexpr int32_t kLink = 1;
    static constexpr int32_t kClick = 2;
    QPointer<CYVHtmlDialog> dialog_;
};

}  // namespace

// Splits at the first bar only. For example, "page|3" gives ("page", "3") and "a|b|c" gives ("a",
// "b|c"), while "|x" gives ("", "|x") and keeps the bar in the argument.
LinkCommand SplitLinkText(const std::string& linkText) {
    const size_t bar = linkText.find('|');
    if (bar == std::string::npos || bar == 0) return {std::string(), linkText};
    return {linkText.substr(0, bar), linkText.substr(bar + 1)};
}

std::string BuildPagerHtml(int total, int pageSize, int current) {
    // A page size of 0 or less has no pages to divide into.
    if (pageSize <= 0) return {};
    // Worked example: total 25 and pageSize 10 give fullPages 2, remainder 5, pageCount 3 and
    // lastIndex 2. With current 0 this writes "1 of 3" style text plus next link #page|1 and last
    // link #page|2.
    const int fullPages = total / pageSize;
    const int remainder = total % pageSize;
    // Fewer items than one page size, including a total of 0 or below, write no bar at all.
    if (fullPages <= 0) return {};
    const int pageCount = fullPages + (remainder != 0 ? 1 : 0);
    // lastIndex is the 0-based number of the final page: 20 items in pages of 10 give 1, and 25
    // items give 2.
    const int lastIndex = fullPages - (remainder == 0 ? 1 : 0);

    std::ostringstream html;
    html << "<table cellpadding='2' cellspacing='0'><tr><td>&nbsp;&nbsp;共" << pageCount
         << "页&nbsp;当前第" << current + 1 << "页</td>";
    // The first-page and previous-page links appear only after page 0. Each link's #page|n text
    // reaches OnLinkCommand as command "page" with argument n.
    if (current > 0)
        html << "<td><a href='#page|0'>首页</a></td><td><a href='#page|" << current - 1
             << "'>上一页</a><td>";
    // The next-page and last-page links appear only while the current page is before lastIndex.
    if (current < lastIndex)
        html << "<td><a href='#page|" << current + 1 << "'>下一页</a><td>"
             << "<td><a href='#page|" << lastIndex << "'>尾页</a><td>";
    html << "</tr></table>";
    return html.str();
}

// For id ctl_page and property innerHTML this yields a self-calling function that looks up the
// element by its quoted id and, if it exists, assigns the quoted value to e["innerHTML"].
std::string ElementPropertyScript(const std::string& id, const char* property,
                                  const std::string& value) {
    return "(function () { var e = document.getElementById(" + ScriptString(id) + "); if (e) e[" +
           ScriptString(property) + "] = " + ScriptString(value) + "; })();";
}

// Every constructor ends in Init; this one has an empty page name, so OnInitDialog loads nothing.
CYVHtmlDialog::CYVHtmlDialog() : QDialog(nullptr) { Init(IDD_HTML_DIALOG); }

CYVHtmlDialog::CYVHtmlDialog(const std::string& pageName, QWidget* parent)
    : QDialog(parent), m_strPageName(pageName) {
    Init(IDD_HTML_DIALOG);
}

CYVHtmlDialog::CYVHtmlDialog(int templateId, const std::string& pageName, QWidget* parent)
    : QDialog(parent), m_strPageName(pageName) {
    Init(templateId);
}

CYVHtmlDialog::~CYVHtmlDialog() = default;

void CYVHtmlDialog::Init(int templateId) {
    NotePluginWindow(this);
    // The child-panel template turns the dialog into a plain widget that can be embedded in a host
    // window instead of opening its own window.
    if (templateId == IDD_CHILD_PANEL) setWindowFlags(Qt::Widget);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pView = new platform::browser::WebView(this);
    layout->addWidget(m_pView);
    // Only the plug-in's own pages reach the dialog; no server is trusted.
    m_pView->SetLocalPagesFolder(GetPluginDir() + "/Html");
    // The factory may run after the dialog is deleted; the QPointer then hands DialogExternal a
    // null dialog, and every call returns false.
    QPointer<CYVHtmlDialog> self(this);
    m_pView->SetExternalFactory([self]() -> am::Ref<am::Dispatch> {
        return am::Ref<am::Dispatch>::Adopt(new DialogExternal(self.data()));
    });
    // A window the page opens itself gets a web view without the bridge.
    m_pView->SetNewWindowHandler([]() -> platform::browser::WebView* {
        auto* window = new CWebView();
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        return window->View();
    });
    // loadFinished fires on every completion, but OnLoadFinished acts on the first usable one
    // only.
    connect(m_pView, &QWebEngineView::loadFinished, this, [this](bool ok) { OnLoadFinished(ok); });
    // Installed here with an empty id list; ListenToClicks installs it again with the ids.
    InstallPageScript();
}

// The script is injected at document creation, so a page already showing keeps the previous id
// list until its next navigation.
void CYVHtmlDialog::ListenToClicks(std::vector<std::string> ids) {
    m_clickIds = std::move(ids);
    InstallPageScript();
}

void CYVHtmlDialog::InstallPageScript() {
    QWebEngineScriptCollection& scripts = m_pView->page()->scripts();
    // Removes every earlier copy by name before inserting the new one.
    for (const QWebEngineScript& old : scripts.find(kPageScriptName)) scripts.remove(old);
    Json::Value ids(Json::arrayValue);
    for (const std::string& id : m_clickIds) ids.append(id);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::string source = kPageScript;
    const std::string marker = "__CLICK_IDS__";
    // The ids go in as a JSON array; for example, ok and cancel become ["ok","cancel"], so an id
    // cannot break out into script code.
    source.replace(source.find(marker), marker.size(), Json::writeString(builder, ids));

    QWebEngineScript script;
    script.setName(kPageScriptName);
    script.setSourceCode(QString::fromStdString(source));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // The script runs in the page's own world, next to the page's scripts, and only in the top
    // frame.
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    scripts.insert(script);
}

bool CYVHtmlDialog::Create() {
    if (m_bCreated) return true;
    // The flag is set before OnInitDialog runs, so a show that happens during OnInitDialog does
    // not run it a second time. Later calls return true without doing anything.
    m_bCreated = true;
    return OnInitDialog();
}

void CYVHtmlDialog::showEvent(QShowEvent* event) {
    // Creation happens before the base showEvent, so the page load has started by the time the
    // window appears.
    if (!m_bCreated) Create();
    QDialog::showEvent(event);
}

bool CYVHtmlDialog::OnInitDialog() {
    setWindowIcon(QIcon(QString::fromStdString(GetPluginIconPath())));
    if (!m_strPageName.empty()) LoadPage(m_strPageName);
    return true;
}

QUrl CYVHtmlDialog::PageUrl(const std::string& pageName) {
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(GetPluginDir() + "/Html/" + pageName));
    url.setQuery(QStringLiteral("skin=") + QString::fromLatin1(QUrl::toPercentEncoding(
                                               QString::fromStdString(theApp().m_strSkin))));
    return url;
}

void CYVHtmlDialog::LoadPage(const std::string& pageName) { m_pView->Navigate(PageUrl(pageName)); }

void CYVHtmlDialog::OnLoadFinished(bool ok) {
    // Runs at most once; completions before a document exists, and any after the window was
    // removed, are ignored.
    if (m_bPageReady || m_pView->url().isEmpty() || IsWindowRemoved(this)) return;
    const WindowInUse inUse(this);
    // A failed load is only logged: the dialog still becomes ready and OnPageLoaded still runs.
    if (!ok)
        platform::log::Warning(
            kLogWhere, "the page " + m_pView->url().toString().toStdString() + " did not load");
    setWindowTitle(m_pView->title());
    m_bPageReady = true;
    OnPageLoaded();
}

bool CYVHtmlDialog::HandleLinkClick(const std::string& href, const std::string& resolved) {
    // Until the first page is complete, links are not interpreted; nor are
    // they once the window was removed (a click the page sent before it knew).
    if (!m_bPageReady || IsWindowRemoved(this)) return false;
    const WindowInUse inUse(this);
    // The first # anywhere in the address counts, so Page.html#open|5 is a command too, and a bare
    // # gives an empty command and argument.
    const size_t hash = href.find('#');
    if (hash != std::string::npos) {
        const LinkCommand link = SplitLinkText(href.substr(hash + 1));
        OnLinkCommand(link.command, link.argument);
        return true;
    }
    const QUrl url(QString::fromStdString(resolved), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    // Only http, https and file addresses open a window. Any other scheme, or an address that does
    // not parse, is logged and still reported as handled.
    if (!url.isValid() || (scheme != "http" && scheme != "https" && scheme != "file")) {
        platform::log::Warning(kLogWhere,
                               "a link of the page was not opened: it is no web "
                               "address");
        return true;
    }
    OpenLinkWindow(url);
    return true;
}

bool CYVHtmlDialog::HandleElementClick(const std::string& id) {
    if (!m_bPageReady || IsWindowRemoved(this)) return false;
    const WindowInUse inUse(this);
    OnElementClick(id);
    return true;
}

void CYVHtmlDialog::OpenLinkWindow(const QUrl& url) {
    auto* window = new CWebView();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->Open(url.toString(QUrl::FullyEncoded).toStdString(), QSize(700, 0));
}

void CYVHtmlDialog::TakeInputSnapshot(const std::string& valuesJson) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value values;
    std::string errors;
    // Any exception from the reader is caught below and logged like a parse error.
    bool parsed = false;
    try {
        parsed = reader->parse(valuesJson.data(), valuesJson.data() + valuesJson.size(), &values,
                               &errors);
    } catch (const std::exception& e) {
        errors = e.what();
    }
    // A snapshot that fails to parse, or is not a JSON object, leaves the previous snapshot in
    // place.
    if (!parsed || !values.isObject()) {
        platform::log::Warning(kLogWhere, "the page's input values could not be read: " + errors);
        return;
    }
    // A good snapshot replaces the old one completely; non-string members, such as {"n":1}, are
    // dropped.
    m_inputValues.clear();
    for (const std::string& name : values.getMemberNames()) {
        const Json::Value& v = values[name];
        if (v.isString()) m_inputValues[name] = v.asString();
    }
}

void CYVHtmlDialog::PutElementHtml(const std::string& id, const std::string& html) {
    ExecScript(ElementPropertyScript(id, "innerHTML", html));
}

void CYVHtmlDialog::ShowPager(int total, int pageSize, int current) {
    // An empty bar (one page or fewer) writes empty HTML and so clears ctl_page.
    PutElementHtml("ctl_page", BuildPagerHtml(total, pageSize, current));
}

void CYVHtmlDialog::ExecScript(const std::string& script) {
    // No document yet: nothing to run the script in.
    if (m_pView->url().isEmpty()) return;
    const WindowInUse inUse(this);
    if (!m_pView->RunPageScript(script))
        platform::log::Warning(kLogWhere, "a page script failed or did not run");
}

std::string CYVHtmlDialog::GetInputValue(const std::string& id) const {
    auto it = m_inputValues.find(id);
    // An id missing from the snapshot reads the same as an element whose value is empty.
    return it == m_inputValues.end() ? std::string() : it->second;
}

void CYVHtmlDialog::SetInputValue(const std::string& id, const std::string& text) {
    // The snapshot is updated even when the page has no such element or the script is dropped.
    m_inputValues[id] = text;
    ExecScript(ElementPropertyScript(id, "value", text));
}

void CYVHtmlDialog::accept() {
    // Enter in a page does not close the dialog unless the window allows it.
    if (m_bAllowOK) QDialog::accept();
}

void CYVHtmlDialog::reject() {
    // Ends a modal loop; a window with WA_DeleteOnClose is deleted.
    QDialog::reject();
}

intptr_t SkinDefWindowProc(QWidget* window, QEvent* event) {
    if (!window || !event) return 0;
    // The message lives on the stack and is valid only during the service call.
    SkinDialogMessage message{window, static_cast<uintptr_t>(event->type()),
                              reinterpret_cast<uintptr_t>(event), 0};
    const intptr_t result =
        dialog_host::CallService("Skin/Windows/Dialog", reinterpret_cast<uintptr_t>(&message), 0);
    // A missing skin service counts as "not consumed", so the event goes on to normal handling.
    return result == VOSTRY_SERVICE_NOTFOUND ? 0 : result;
}

intptr_t SkinDefWindowProcTopLevel(QWidget* window, QEvent* event) {
    // Non-zero bureau mode, or a window that is a child, returns 0 without asking the host.
    if (!window || theApp().m_bBureauMode != 0 || !window->isWindow()) return 0;
    return SkinDefWindowProc(window, event);
}

}  // namespace vostry
