/*
 * Launches a stored software entry according to its type. Module entries open a module window; web
 * entries open a browser window that fills the site's login form; program entries write login data
 * for a local program and start it. The web path runs in WebLoginView: it loads the URL under a
 * time limit and, on the first load, checks the page is still on the URL's origin. It then
 * collects the page's elements by script, plans the fill through CSoftManagerRunWeb and runs the
 * fill script. Empty stored credentials fall back to the application's login name and password.
 */
#include "plugin/softmgr/SoftManagerRun.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <algorithm>
#include <cctype>
#include <system_error>

#include "client/login/LoginFile.h"
#include "platform/ini/ini.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/process/processes.h"
#include "platform/registry/registry.h"
#include "platform/ui/messagebox.h"
#include "plugin/app/VostryApp.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/dialogs/YVHtmlDialog.h"
#include "plugin/panel/ModuleWindows.h"

namespace vostry {

namespace {

constexpr char kWhere[] = "Vostry/SoftManagerRun";
// Time allowed from the start of the load until the view gives up with TimedOut.
constexpr int kWebLoadLimitMs = 40 * 1000;

// A process-wide observer slot, empty until SetWebLoginObserver fills it. Finish calls it only
// when it is set.
std::function<void(const WebLoginOutcome&)>& WebLoginObserver() {
    static std::function<void(const WebLoginOutcome&)> observer;
    return observer;
}

// Shows a box without an owner window, because launches can run with no dialog open.
void ShowBox(const std::string& text, const std::string& caption, platform::ui::Icon icon) {
    platform::ui::MessageBoxRequest box;
    box.text = text;
    box.caption = caption;
    box.icon = icon;
    platform::ui::Boxes().Show(box);
}

void ShowError(const std::string& text) { ShowBox(text, "错误", platform::ui::Icon::Error); }

// The page's inputs and buttons in document order, and whether one may be
// written: visible text, e-mail and password inputs only.
constexpr char kElementHelpers[] = R"JS(
function vostryLoginElements() {
  var out = [];
  var all = document.getElementsByTagName('*');
  for (var i = 0; i < all.length; i++) {
    var t = all[i].tagName.toLowerCase();
    if (t === 'input' || t === 'button') out.push(all[i]);
  }
  return out;
}
function vostryFillable(e) {
  if (e.tagName.toLowerCase() !== 'input') return false;
  var type = (e.getAttribute('type') || 'text').toLowerCase();
  if (type !== 'text' && type !== 'email' && type !== 'password') return false;
  if (e.getClientRects().length === 0) return false;
  var style = window.getComputedStyle(e);
  return style.visibility !== 'hidden' && style.display !== 'none';
}
)JS";

// The origin of a URL in the form the page's script builds from `location`:
// "scheme://host[:port]" with the host as the browser has it (lower case,
// punycode for an international name, brackets around an IPv6 address) and
// the port only when it is not the scheme's default.
std::string OriginOf(const QUrl& url) {
    const std::string scheme = url.scheme().toLower().toStdString();
    std::string host = url.host(QUrl::FullyEncoded).toLower().toStdString();
    // A host that contains a colon can only be an IPv6 address here, so it gets the brackets the
    // browser's origin shows.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    // Only http and https have a default port. For any other scheme the fallback is -1, so an
    // explicit port is always appended and a missing one is not.
    const int fallback = scheme == "https" ? 443 : (scheme == "http" ? 80 : -1);
    const int port = url.port(fallback);
    std::string origin = scheme + "://" + host;
    if (port != fallback && port >= 0) origin += ":" + std::to_string(port);
    return origin;
}

// The browser window of one auto-login: a profile of its own (nothing shared
// with the plug-in's pages or other sites' cookies) and no bridge.
class WebLoginView : public QWebEngineView {
public:
    // The runner is taken by value and kept, so the view holds its own item with the defaults
    // already applied, independent of the temporary that created it.
    explicit WebLoginView(CSoftManagerRunWeb runner)
        : runner_(std::move(runner)), profile_(new QWebEngineProfile(this)) {
        NotePluginWindow(this);
        setAttribute(Qt::WA_DeleteOnClose);
        page_ = new QWebEnginePage(profile_, this);
        setPage(page_);
        setWindowTitle(QString::fromStdString(runner_.Item().name));
        resize(1024, 768);
        const QUrl target = QUrl::fromUserInput(QString::fromStdString(runner_.Item().path));
        // The origin of the requested URL, recorded before loading, is the reference that OnLoaded
        // compares the loaded page against.
        origin_ = OriginOf(target);
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { OnTimeout(); });
        // A finished load with ok false is ignored here; failures are reported through
        // loadingChanged.
        connect(page(), &QWebEnginePage::loadFinished, this, [this](bool ok) {
            if (ok) OnLoaded();
        });
        // A page that cannot load (no server, a refused or broken answer) is
        // reported at once; a load stopped by a new navigation is not.
        connect(page(), &QWebEnginePage::loadingChanged, this,
                [this](const QWebEngineLoadingInfo& info) {
                    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
                        OnLoadFailed(info);
                });
        // The timer starts before the load, so the limit covers the whole load.
        show();
        timer_.start(kWebLoadLimitMs);
        load(target);
    }
    // The page goes before its profile.
    ~WebLoginView() override { delete page_; }

private:
    // Sets done_ so that a later timeout, failure or load cannot report a second outcome, and
    // stops the timer for the same reason.
    void Finish(const WebLoginOutcome& outcome) {
        done_ = true;
        timer_.stop();
        if (WebLoginObserver()) WebLoginObserver()(outcome);
    }

    void OnTimeout() {
        if (done_) return;
        platform::log::Warning(kWhere,
                               "the page of \"" + runner_.Item().name + "\" did not load in time");
        Finish({WebLoginOutcome::State::TimedOut, 0, false});
        ShowError(runner_.Item().name + "加载失败，请重试");
    }

    void OnLoadFailed(const QWebEngineLoadingInfo& info) {
        // Once started_ is set, failures of later navigations (such as the page after the form is
        // sent) are not reported.
        if (done_ || started_) return;
        platform::log::Warning(kWhere, "the page of \"" + runner_.Item().name +
                                           "\" did not load: " + info.errorString().toStdString() +
                                           " (" + std::to_string(info.errorCode()) + ")");
        Finish({WebLoginOutcome::State::LoadFailed, 0, false});
        ShowError(runner_.Item().name + "加载失败，请重试");
    }

    void OnLoaded() {
        // Only the first successful load is handled. Loads that follow in the same view fill
        // nothing.
        if (done_ || started_) return;
        started_ = true;
        // If redirects took the page to another origin, nothing is filled, so the stored
        // credentials only go to the stored URL's site.
        if (OriginOf(page()->url()) != origin_) {
            platform::log::Warning(kWhere, "the login page of \"" + runner_.Item().name +
                                               "\" moved to another site; nothing filled");
            Finish({WebLoginOutcome::State::OtherOrigin, 0, false});
            return;
        }
        const std::string collect =
            std::string(kElementHelpers) + CSoftManagerRunWeb::CollectElementsScript();
        // The window can close and delete itself before the asynchronous script returns; the
        // guarded pointer turns the callback into a no-op in that case.
        QPointer<WebLoginView> self(this);
        // Runs in the application world, so the helper functions are kept apart from the page's
        // own scripts.
        page()->runJavaScript(QString::fromStdString(collect), QWebEngineScript::ApplicationWorld,
                              [self](const QVariant& value) {
                                  if (self) self->Apply(value.toString().toStdString());
                              });
    }

    void Apply(const std::string& json) {
        // The collect script's JSON is parsed into elements and matched against the item's fields.
        // The fill script also receives origin_.
        const LoginPlan plan =
            CSoftManagerRunWeb::PlanLogin(runner_.Item(), CSoftManagerRunWeb::ParseElements(json));
        const std::string script =
            std::string(kElementHelpers) + CSoftManagerRunWeb::ApplyPlanScript(plan, origin_);
        QPointer<WebLoginView> self(this);
        page()->runJavaScript(
            QString::fromStdString(script), QWebEngineScript::ApplicationWorld,
            [self](const QVariant& value) {
                if (!self) return;
                // The fill script must answer "filled:<n>:<0|1>". For example, "filled:2:1" gives
                // Filled with 2 and true; any other answer is logged and reported as OtherOrigin.
                const QStringList parts = value.toString().split(':');
                if (parts.size() != 3 || parts[0] != "filled") {
                    platform::log::Warning(kWhere, "the login form was not filled");
                    self->Finish({WebLoginOutcome::State::OtherOrigin, 0, false});
                    return;
                }
                self->Finish({WebLoginOutcome::State::Filled, parts[1].toInt(), parts[2] == "1"});
            });
    }

    CSoftManagerRunWeb runner_;
    QWebEngineProfile* profile_;
    QWebEnginePage* page_ = nullptr;
    QTimer timer_;
    std::string origin_;
    // Set on the first successful load; it also silences later load failures.
    bool started_ = false;
    // Set by Finish; once set, no further outcome is reported.
    bool done_ = false;
};

}  // namespace

// --- CSoftManagerRun --------------------------------------------------------

void CSoftManagerRun::Run(const TSoftInfo& item) {
    // Type 2 starts a local program and type 1 a web login. Any other type opens the module named
    // by the item's path.
    if (item.type == 2) {
        CSoftManagerRunWinApp().Run(item);
    } else if (item.type == 1) {
        CSoftManagerRunWeb().Run(item);
    } else {
        OpenModule(item.path);
    }
}

// Looks the name up in the stored file. Nothing happens, and nothing is shown, when there is no
// user folder or the name is not found.
void CSoftManagerRun::RunByName(const std::string& name) {
    const std::string& dir = theApp().m_strUserDataDir;
    if (dir.empty()) return;
    TSoftInfo item;
    if (!CSoftManagerFile(dir + "/SoftMgr.xml").FindItem(name, item)) return;
    Run(item);
}

// --- CSoftManagerRunWeb -----------------------------------------------------

QWidget* CSoftManagerRunWeb::Run(const TSoftInfo& item) {
    // The defaults are applied to this copy, and the view then copies the runner, so it sees them.
    m_item = item;
    ApplyDefaultCredentials();
    // The view deletes itself when closed, so the caller does not own the returned pointer.
    return new WebLoginView(*this);
}

void CSoftManagerRunWeb::ApplyDefaultCredentials() {
    const CVostryApp& app = theApp();
    for (TFieldInfo& field : m_item.fields) {
        // Only empty values take defaults, and only for user-name and password fields; extra
        // fields never do.
        if (!field.value.empty()) continue;
        if (field.type == 0)
            field.value = app.m_strLoginName;
        else if (field.type == 1)
            field.value = app.m_strPassword;
    }
}

std::string WebLoginOrigin(const std::string& url) {
    return OriginOf(QUrl::fromUserInput(QString::fromStdString(url)));
}

void SetWebLoginObserver(std::function<void(const WebLoginOutcome&)> observer) {
    WebLoginObserver() = std::move(observer);
}

// --- CSoftManagerRunWinApp --------------------------------------------------

std::filesystem::path InvoicingClientFolder() {
    return std::filesystem::path(GetHostDir()) / "Plugins" / "Fennimar";
}

std::optional<TaxFilingApp> FindTaxFilingApp() {
    using platform::registry::Hive;
    using platform::registry::Key;
    struct Choice {
        const char* key;
        const char* folder;
        const char* program;
    };
    // The keys are tried in order, and the first one that exists decides the result.
    static constexpr Choice kChoices[] = {
        {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Orrinsay", "kvb/orrinsay",
         "OrrinsayUp"},
        {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Kelvath", "kvb/kelvath",
         "KelvathUp"},
    };
    for (const Choice& choice : kChoices) {
        const std::optional<Key> key = Key::Open(Hive::LocalMachine, choice.key);
        if (!key) continue;
        const std::optional<std::string> dir = key->GetString("InstallDir");
        // An existing key without an install folder ends the search with nullopt; the next key is
        // not tried.
        if (!dir || dir->empty()) return std::nullopt;
        TaxFilingApp app;
        // Joined as text: a folder ending in "/" gives "//", which the file
        // system reads as one separator.
        app.workFolder = std::filesystem::path(*dir + "/" + choice.folder);
        app.startupIni = app.workFolder / "misc" / "temp.ini";
        app.program = app.workFolder / choice.program;
        return app;
    }
    return std::nullopt;
}

void CSoftManagerRunWinApp::Run(const TSoftInfo& item) {
    const CVostryApp& app = theApp();
    std::string user, password, extra;
    for (const TFieldInfo& field : item.fields) {
        // Empty user names and passwords fall back to the application's, as on the web path. The
        // extra value comes only from the field named "txtAppExtField1", and with repeated fields
        // the last one wins.
        if (field.type == 0)
            user = field.value.empty() ? app.m_strLoginName : field.value;
        else if (field.type == 1)
            password = field.value.empty() ? app.m_strPassword : field.value;
        else if (field.type == 2 && field.name == "txtAppExtField1")
            extra = field.value;
    }
    // The item's path selects the program. An unknown code is only logged, and the user sees no
    // message.
    if (item.path == "Dunmere") {
        RunTaxFilingApp(user, password);
    } else if (item.path == "Fennimar") {
        RunInvoicingClient(extra, user, password);
    } else {
        platform::log::Warning(kWhere, "no program is known by the code \"" + item.path + "\"");
    }
}

bool CSoftManagerRunWinApp::RunTaxFilingApp(const std::string& user, const std::string& password) {
    const std::optional<TaxFilingApp> found = FindTaxFilingApp();
    if (!found) {
        ShowBox("您还未安装Dunmere软件。", "提示", platform::ui::Icon::Warning);
        return false;
    }
    std::error_code ec;
    std::string why;
    const auto ownerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    // The file holds a password: it is made, or kept, readable by its owner only
    // before anything is written into it.
    if (!std::filesystem::exists(found->startupIni, ec)) {
        std::filesystem::create_directories(found->startupIni.parent_path(), ec);
        platform::process::ReplaceFile(found->startupIni, "", true, &why);
    }
    // The permissions are set on every launch, also when the file already existed.
    std::filesystem::permissions(found->startupIni, ownerOnly, ec);
    // Both values go into the "Profile" section. If the first write fails, the second is skipped
    // and `why` holds the first failure.
    if (!platform::ini::WriteString(found->startupIni, "Profile", "username", user, &why) ||
        !platform::ini::WriteString(found->startupIni, "Profile", "password", password, &why)) {
        platform::log::Error(kWhere, "the sibling program's start-up file was not written: " + why);
        ShowError("Dunmere软件的登录信息写入失败：" + why);
        return false;
    }
    // Started detached from its work folder, so the launch does not wait for the program.
    if (!platform::process::StartDetached({found->program.string()}, found->workFolder, &why)) {
        platform::log::Error(kWhere, "the sibling program did not start: " + why);
        ShowError("Dunmere软件启动失败：" + why);
        return false;
    }
    return true;
}

bool CSoftManagerRunWinApp::RunInvoicingClient(const std::string& taxRegisterNo,
                                               const std::string& user,
                                               const std::string& password) {
    const std::filesystem::path folder = InvoicingClientFolder();
    // A failed write stops here, so the client is never started without its login file being
    // written.
    if (!LoginFile::RememberAsDefault(folder / LoginFile::kFileName, taxRegisterNo, user,
                                      password)) {
        ShowError("开票软件的登录文件写入失败。");
        return false;
    }
    std::string why;
    // Started from its own folder, with no arguments after the program path.
    if (!platform::process::StartDetached({(folder / "Fennimar").string()}, folder, &why)) {
        platform::log::Error(kWhere, "the invoicing client did not start: " + why);
        ShowError("开票软件启动失败：" + why);
        return false;
    }
    return true;
}

}  // namespace vostry
