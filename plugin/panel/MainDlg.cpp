/*
 * Runs the plug-in's main panel inside the host's contact-list frame. OnInitDialog loads the page
 * and registers the software-manager service and the pop-up handler. StartupInit then prepares the
 * per-user data folder and database, seeds the software list and, when the account is online,
 * starts the settings worker. Workers and pop-ups reach the panel only through SendToMainPanel,
 * which looks up the current panel and drops the message when there is none. Settings start the
 * polling, and new data flows through WM_SOFTLIST_CHANGED into RefreshModules, which redraws the
 * module table from g_SoftList.
 */
#include "plugin/panel/MainDlg.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/ini/ini.h"
#include "platform/log/log.h"
#include "platform/ui/messagebox.h"
#include "plugin/app/HostHelpers.h"
#include "plugin/app/HostLink.h"
#include "plugin/app/VostryApp.h"
#include "plugin/core/TaxDataManager.h"
#include "plugin/core/TaxServiceClient.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/panel/ModuleCells.h"
#include "plugin/panel/ModuleWindows.h"
#include "plugin/threads/TaxPopups.h"
#include "plugin/threads/TaxThreads.h"

namespace vostry {

// RefreshModules fills this list unless told to keep it, and "open" links index into it, so
// reloading the list changes what an index refers to.
std::vector<TSoftInfo> g_SoftList;
// ToggleLayout flips these two flags and never leaves both false.
bool g_bPanelShown = true;
bool g_bSearchRowShown = true;

namespace {

constexpr const char* kWhere = "Vostry";
constexpr const char* kFrameName = "Vostry";

namespace fs = std::filesystem;

// A login name becomes the name of the user's data folder: it must name one
// folder inside Data, nothing above or beside it.
bool IsFolderName(const std::string& name) {
    // Rejects "", ".", ".." and any name holding "/", "\" or NUL, so Data / name stays one level
    // below Data: "../x" fails. The string is built with length 3 so that the NUL is part of the
    // set.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Creates the folder (owner only) when it is missing; false when it cannot be.
bool MakeFolder(const fs::path& folder) {
    std::error_code ec;
    // An existing directory counts as success. create_directory fails when the path exists as
    // something other than a directory.
    if (fs::is_directory(folder, ec)) return true;
    if (!fs::create_directory(folder, ec)) {
        platform::log::Warning(kWhere,
                               "cannot create the folder " + folder.string() + ": " + ec.message());
        return false;
    }
    ::chmod(folder.c_str(), 0700);
    return true;
}

std::string SoftListPath() {
    const std::string& dir = theApp().m_strUserDataDir;
    // The path stays empty until StartupInit sets m_strUserDataDir, so both seeding and loading
    // the list first check for an empty path.
    return dir.empty() ? std::string() : dir + "/SoftMgr.xml";
}

CTaxDataManager* OpenManager() {
    CTaxDataManager* manager = theApp().m_pDataManager.get();
    // This is null both when there is no manager and when its database is not open; callers then
    // skip counting and polling.
    return manager && manager->IsOpen() ? manager : nullptr;
}

// The host takes text as an integer argument, so the pointer must stay valid for the whole call.
intptr_t HostText(const char* text) { return reinterpret_cast<intptr_t>(text); }

}  // namespace

int StrToInt(const std::string& text) { return platform::ini::ParseLeadingInt(text, 0); }

CMainDlg::CMainDlg(QWidget* contactList) : CYVHtmlDialog(IDD_CHILD_PANEL, "", contactList) {}

// The panel's settings thread reports to nobody once it goes: it ends.
CMainDlg::~CMainDlg() { StopTaxSettingsFor(this); }

// This is null when g_pMainPanel holds nothing or holds a widget of another class; SendToMainPanel
// then returns 0.
CMainDlg* MainPanel() { return dynamic_cast<CMainDlg*>(g_pMainPanel.data()); }

// Pointers in lParam point at the caller's data and are used only during the call. A null pointer
// makes the handler return 0 without calling the panel.
intptr_t SendToMainPanel(unsigned message, uintptr_t, intptr_t lParam) {
    CMainDlg* panel = MainPanel();
    if (!panel) return 0;
    switch (message) {
        case WM_TAXSETTINGS_LOADED:
            return lParam ? panel->OnTaxSettingsLoaded(*reinterpret_cast<const SUserInfo*>(lParam))
                          : 0;
        case WM_TAXDATA_RECEIVED:
            return lParam ? panel->OnTaxDataReceived(
                                *reinterpret_cast<const std::vector<CTaxData>*>(lParam))
                          : 0;
        case WM_TAXPOPUP_CLICKED:
            return panel->OnTaxPopupClicked();
        case WM_SOFTLIST_CHANGED:
            return panel->OnSoftListChanged(lParam);
        default:
            return 0;
    }
}

bool CMainDlg::OnInitDialog() {
    CYVHtmlDialog::OnInitDialog();
    LoadPage(theApp().m_bBureauMode ? "MainDlg2.html" : "MainDlg.html");
    CVostryApp& app = theApp();
    // The existence check keeps a recreated panel from registering "Vostry/SoftManager" a second
    // time.
    if (!host::Exists("Vostry/SoftManager")) {
        const PluginLink* link = host::Link();
        if (link && link->CreateServiceFunction) {
            app.m_hSoftManagerService =
                link->CreateServiceFunction("Vostry/SoftManager", &SoftManagerService);
        }
    }
    // A click on one of the plug-in's pop-ups reaches the panel of that moment.
    SetPopupClickHandler([] { SendToMainPanel(WM_TAXPOPUP_CLICKED, 0, 0); });
    StartupInit();
    return true;
}

// The account is read before anything else because the mail clients need it. The data folder must
// exist before the database opens, and the database before the software list and the worker. Every
// false return stops the later steps.
bool CMainDlg::StartupInit() {
    CVostryApp& app = theApp();
    const std::string module = ActiveModuleName();
    app.m_strLoginName = ReadAccountLoginName(module);
    app.m_strPassword = ReadAccountPassword(module);
    app.m_strUserName = ReadAccountNick(module);

    CTaxDataManager* manager = app.m_pDataManager.get();
    if (!manager) {
        platform::log::Warning(kWhere, "the main panel starts without configuration");
        return false;
    }
    manager->Smtp().SetAccount(app.m_strLoginName, app.m_strPassword);
    manager->Pop3().SetAccount(app.m_strLoginName, app.m_strPassword);

    const std::string profile = GetProfileFolder();
    if (profile.empty()) {
        platform::log::Warning(kWhere, "the host names no profile folder");
        return false;
    }
    const fs::path data = fs::path(profile) / "Data";
    if (!MakeFolder(data)) return false;
    // The login name is checked only after Data exists, and before any path is built from it.
    if (!IsFolderName(app.m_strLoginName)) {
        platform::log::Warning(kWhere, "the account's login name cannot name a data folder");
        return false;
    }
    const fs::path folder = data / app.m_strLoginName;
    const fs::path database = folder / "TaxData.db";
    std::error_code ec;
    // The empty database is copied only into a newly created folder. An existing folder is opened
    // as it stands.
    if (!fs::is_directory(folder, ec)) {
        if (!MakeFolder(folder)) return false;
        // The `|| ec` catches errors that copy_file reports through the error code.
        if (!fs::copy_file(GetPluginDir() + "/TaxData.db", database,
                           fs::copy_options::skip_existing, ec) ||
            ec) {
            platform::log::Warning(kWhere,
                                   "cannot copy the empty message database: " + ec.message());
            return false;
        }
        ::chmod(database.c_str(), 0600);
    }
    // This is set only once the folder is ready, so any earlier failure leaves SoftListPath empty.
    app.m_strUserDataDir = folder.string();

    if (!manager->Open(database.string(), app.m_strLoginName)) {
        platform::ui::MessageBoxRequest box;
        box.text = "用户数据初始化错误：\r\n" + manager->GetLastError();
        platform::log::Error(kWhere,
                             "cannot open the message database: " + manager->GetLastError());
        platform::ui::Boxes().Show(box);
        return false;
    }

    const CSoftManagerFile list(SoftListPath());
    // A failed seed is reported to the user, but startup still continues.
    if (!list.SeedFrom(GetHostDir() + "/Config/SoftMgr.xml")) {
        platform::log::Warning(kWhere,
                               "the default software list was not copied: " + list.LastError());
        platform::ui::MessageBoxRequest box;
        box.owner = this;
        box.text = "外部模块管理器加载失败";
        box.caption = "警告";
        box.icon = platform::ui::Icon::Warning;
        platform::ui::Boxes().Show(box);
    }

    // An empty module name is passed as null. The settings arrive on the worker's callback and
    // reach OnTaxSettingsLoaded through SendToMainPanel.
    if (IsAccountOnline(module.empty() ? nullptr : module.c_str()) != 0) {
        TaxWorkers().StartTaxSettings(
            app.m_strServiceUrl, app.m_strLoginName, this, [](const SUserInfo& info) {
                SendToMainPanel(WM_TAXSETTINGS_LOADED, 0, reinterpret_cast<intptr_t>(&info));
            });
    }
    return true;
}

bool UpgradeSettingsVersion(const std::string& settingIni) {
    // Read as into the 16-byte buffer of the profile functions.
    const std::string version(
        CutToGbkWidth(platform::ini::GetString(settingIni, "appsetting", "version", ""), 15));
    // Only "3.02" is moved on to "3.03". Any other value, or a failed write, returns false, and
    // the skin is then not reloaded.
    if (version != "3.02") return false;
    std::string why;
    if (!platform::ini::WriteString(settingIni, "appsetting", "version", "3.03", &why)) {
        platform::log::Warning(kWhere, "cannot update the settings' version: " + why);
        return false;
    }
    return true;
}

void CMainDlg::OnPageLoaded() {
    RefreshModules(false);
    // In bureau mode only the modules are refreshed; the settings upgrade is skipped.
    if (theApp().m_bBureauMode) return;
    if (!UpgradeSettingsVersion(GetHostDir() + "/Config/Setting.ini")) return;
    theApp().m_strVersion = "3.03";
    host::Call("YVPlugin/SelSkin", 0, 0);
}

int CMainDlg::RefreshModules(bool keep) {
    CVostryApp& app = theApp();
    // With `keep` set, the current g_SoftList is redrawn without reading the file. A failed load
    // returns 0 and leaves the page as it was.
    if (!keep) {
        const CSoftManagerFile file(SoftListPath());
        if (file.Path().empty() || !file.LoadList(g_SoftList)) {
            platform::log::Warning(
                kWhere, "the software list was not loaded" +
                            (file.Path().empty() ? std::string() : ": " + file.LastError()));
            return 0;
        }
    }
    CTaxDataManager* manager = OpenManager();
    // `manager` may be null here; CountPendingForModule receives it as it is.
    const PendingCounter count = [manager](const std::string& keyword) {
        return CountPendingForModule(keyword, manager);
    };
    const bool bureau = app.m_bBureauMode != 0;
    // m_nPendingTotal is handed to BuildModuleTable and then feeds the bureau tips or the tab
    // text.
    SetContentHtml(BuildModuleTable(g_SoftList, bureau, count, m_nPendingTotal));
    if (bureau) {
        PutElementHtml("lblTips", PendingTipsText(m_nPendingTotal));
    } else {
        const std::string text = PendingTabText(m_nPendingTotal);
        host::Call("CList/SetMainTabText", reinterpret_cast<uintptr_t>(kFrameName),
                   HostText(text.c_str()));
    }
    return 1;
}

void CMainDlg::OnLinkCommand(const std::string& command, const std::string& argument) {
    // The first two branches test the command and the next three test only the argument, whatever
    // the command. The last branch tests the command again, so this order decides which branch a
    // link reaches.
    if (command == "open") {
        OpenModuleItem(StrToInt(argument));
    } else if (command == "showhide") {
        ToggleLayout(StrToInt(argument));
    } else if (argument == "newplugin") {
        SoftManagerService(0, 0);
    } else if (argument == "systemmenu") {
        host::Call("CList/ShowMainMenu", 0, 0);
    } else if (argument == "newtips") {
        OpenModule("Archives");
    } else if (command == "searchcontact") {
        host::Call("CLUI/FilterList", reinterpret_cast<uintptr_t>(argument.c_str()), 0);
    }
}

void CMainDlg::OpenModuleItem(int index) {
    // Indices outside the list, including negative ones from StrToInt, are ignored.
    if (index < 0 || static_cast<std::size_t>(index) >= g_SoftList.size()) return;
    const TSoftInfo& item = g_SoftList[static_cast<std::size_t>(index)];
    // Type 0 items are modules opened in the host. Any other type is a program started through
    // parts.runSoftware, and a missing runner only logs a warning.
    if (item.type == 0) {
        OpenModule(item.path);
        return;
    }
    if (!theApp().parts.runSoftware) {
        platform::log::Warning(kWhere, "starting programs is not available: \"" + item.name + "\"");
        return;
    }
    theApp().parts.runSoftware(item);
}

void CMainDlg::ToggleLayout(int part) {
    // Part 0 is the module panel, part 1 the search row; any other value does nothing.
    if (part != 0 && part != 1) return;
    const intptr_t frame =
        host::Call("CListFrames/GetIdByName", reinterpret_cast<uintptr_t>(kFrameName), 0);
    const auto id = static_cast<uintptr_t>(frame);
    if (part == 0) {
        g_bPanelShown = !g_bPanelShown;
        if (g_bPanelShown) {
            ExecScript("showHidePanel0(1)");
            if (g_bSearchRowShown) {
                host::Call("CLUIFramesSetAlignalTop", id, 0);
                host::Call("CLUIFramesSetHeight", id, 300);
            } else {
                host::Call("CLUIFramesSetAlignalClient", id, 0);
                host::Call("CListFrames/ClientFrame", 0, HostText(kFrameName));
            }
        } else {
            ExecScript("showHidePanel0(0)");
            if (g_bSearchRowShown) {
                host::Call("CLUIFramesSetAlignalTop", id, 0);
            } else {
                // Hiding the panel while the search row is hidden makes the nested call show the
                // search row, with height 90. Back here, the height is set to 122. The nested call
                // takes a branch without recursion because its flag has already flipped.
                ToggleLayout(1);  // the search row comes back
            }
            host::Call("CLUIFramesSetHeight", id, 122);
        }
    } else {
        g_bSearchRowShown = !g_bSearchRowShown;
        if (g_bSearchRowShown) {
            ExecScript("showHideSearchRow(1)");
            host::Call("CLUIFramesSetAlignalTop", id, 0);
            host::Call("CLUIFramesSetHeight", id, g_bPanelShown ? 300 : 90);
            host::Call("CListFrames/ClientFrame", 0, HostText("MyContacts"));
        } else {
            ExecScript("showHideSearchRow(0)");
            if (g_bPanelShown) {
                host::Call("CLUIFramesSetAlignalClient", id, 0);
                host::Call("CListFrames/ClientFrame", 0, HostText(kFrameName));
            } else {
                // Hiding the search row while the panel is hidden brings the panel back the same
                // way, so one of the two always stays visible.
                ToggleLayout(0);  // the module panel comes back
            }
        }
    }
    update();
}

intptr_t CMainDlg::OnTaxSettingsLoaded(const SUserInfo& info) {
    CVostryApp& app = theApp();
    // Only the name is kept when the service sends an empty one; every other field is replaced
    // even when empty.
    if (!info.Name.empty()) app.m_strUserName = info.Name;
    app.m_strOrgId = info.OrgId;
    app.m_strOrgName = info.OrgName;
    app.m_nOrgTaxFlag = info.OrgTaxFlag;
    app.m_strDeptName = info.DeptName;
    app.m_strTaxBureauName = info.TaxBureauName;
    app.m_strMailAddress = info.FullEmail;
    ShowMyDetails(BuildMyDetails(app.m_strUserName, app.m_strOrgId, app.m_strOrgName,
                                 app.m_strTaxBureauName, app.m_strDeptName));
    if (CTaxDataManager* manager = OpenManager()) {
        // The handler is installed before polling starts, so the first batch already reaches the
        // panel.
        TaxWorkers().SetReceivedHandler([](const std::vector<CTaxData>& fresh) {
            SendToMainPanel(WM_TAXDATA_RECEIVED, 0, reinterpret_cast<intptr_t>(&fresh));
        });
        TaxWorkers().StartPolling(*manager, app.m_strLoginName, app.m_strMailAddress);
    }
    return 1;
}

intptr_t CMainDlg::OnTaxDataReceived(const std::vector<CTaxData>& fresh) {
    CTaxDataManager* manager = OpenManager();
    if (!manager) return 0;
    // The callback asks for a redraw with lParam 1, which keeps the current software list instead
    // of rereading the file.
    return NotifyNewTaxData(*manager, fresh, [] { SendToMainPanel(WM_SOFTLIST_CHANGED, 0, 1); });
}

intptr_t CMainDlg::OnTaxPopupClicked() {
    // The target comes from the last recorded pop-up click; a None target opens nothing.
    const STaxPopupTarget target = PopupClickTarget(LastPopupClick());
    switch (target.window) {
        case TaxPopupWindow::NoticeView:
            OpenNoticeViewWindow(target.id);
            break;
        case TaxPopupWindow::HintsForRecord:
            OpenHintsListForRecord(target.id);
            break;
        case TaxPopupWindow::LawsView:
            OpenLawsViewWindow(target.id);
            break;
        case TaxPopupWindow::ArchivesView:
            OpenArchivesViewWindow(target.id);
            break;
        case TaxPopupWindow::None:
            break;
    }
    return 0;
}

intptr_t CMainDlg::OnSoftListChanged(intptr_t keep) {
    RefreshModules(keep != 0);
    return 1;
}

void InstallPanelParts(AppParts& parts) {
    // The panel is created and Create() is called before it is returned to the caller.
    parts.createMainPanel = [](QWidget* contactList) -> QWidget* {
        auto* panel = new CMainDlg(contactList);
        panel->Create();
        return panel;
    };
    parts.addToWorkPanel = [](const std::string& name, QWidget* window) {
        AddToWorkPanel(name, window);
    };
    parts.openHelpCentre = [] { return OpenHelpCentreWindow(); };
}

}  // namespace vostry
