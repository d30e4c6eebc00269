// CMainDlg: the plug-in's main panel, an HTML page inside the host's contact
// list (a frame on the tax-bureau side, the tab page "办税业务" on the
// enterprise side). Its start-up sets up the user's working state (account,
// user data folder, message database, software list) and starts the
// settings thread; its page lists the enabled modules and programs with their
// pending counts.
//
// Host user-interface thread only; the workers reach it by queued calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/core/SoftManagerFile.h"
#include "plugin/core/TaxData.h"
#include "plugin/dialogs/YVHtmlDialog.h"

namespace vostry {

struct SUserInfo;

// The module list the panel shows (the user's SoftMgr.xml) and the layout
// flags of the page: 0 the module panel, 1 the search row (both shown at
// first; at least one of them always is).
extern std::vector<TSoftInfo> g_SoftList;
extern bool g_bPanelShown;
extern bool g_bSearchRowShown;

class CMainDlg : public CYVHtmlDialog {
public:
    explicit CMainDlg(QWidget* contactList);
    ~CMainDlg() override;

    // Reloads the module list unless `keep`, rebuilds the module table and
    // shows the pending total (bureau: "lblTips"; enterprise: the tab text).
    // 0 when the list could not be loaded (the table stays as it was).
    int RefreshModules(bool keep);
    // The sum of the pending counts of the last rebuild.
    int PendingTotal() const { return m_nPendingTotal; }

    // Sets up the user's working state; false when it stopped early.
    bool StartupInit();

    // The items of the page's links.
    void OpenModuleItem(int index);
    void ToggleLayout(int part);

    // The plug-in's messages to the panel.
    intptr_t OnTaxSettingsLoaded(const SUserInfo& info);             // 1028
    intptr_t OnTaxDataReceived(const std::vector<CTaxData>& fresh);  // 1029
    intptr_t OnTaxPopupClicked();                                    // 1030
    intptr_t OnSoftListChanged(intptr_t keep);                       // 1031

    // The link protocol's entry (public for the page's own calls and tests).
    void OnLinkCommand(const std::string& command, const std::string& argument) override;

protected:
    bool OnInitDialog() override;
    void OnPageLoaded() override;

private:
    int m_nPendingTotal = 0;
};

// The current main panel, or null.
CMainDlg* MainPanel();

// A message of the plug-in to the main panel (WM_TAXSETTINGS_LOADED with
// lParam a SUserInfo*, WM_TAXDATA_RECEIVED with lParam a
// std::vector<CTaxData>* of what the poll brought, WM_TAXPOPUP_CLICKED,
// WM_SOFTLIST_CHANGED with lParam the keep flag); 0 without a panel or for
// another message.
intptr_t SendToMainPanel(unsigned message, uintptr_t wParam, intptr_t lParam);

// Enterprise side, once per page load: a Setting.ini whose [appsetting]
// "version" is exactly "3.02" gets "3.03". True when it was written (the
// host then applies the configured skin).
bool UpgradeSettingsVersion(const std::string& settingIni);

// The integer at the start of a text, as the page's links carry it (sign and
// digits; none gives 0).
int StrToInt(const std::string& text);

struct AppParts;
// Fills in what the panel unit provides to the application object: the main
// panel, the work-panel hand-over and the help centre.
void InstallPanelParts(AppParts& parts);

}  // namespace vostry
