/*
 * Help centre dialog built on the configured help host. OnInitDialog loads the page and positions
 * the window. Once the page has loaded, the title image is set and the home address is navigated
 * to. A click on the search button reads "txtKeyWord" and navigates to its search address, or back
 * to home when it is empty.
 */
#include "plugin/dialogs/OnlineHelp.h"

#include "plugin/app/VostryApp.h"
#include "plugin/core/VostryUtils.h"

namespace vostry {

COnlineHelp::COnlineHelp() : CYVHtmlDialog(IDD_HTML_DIALOG, std::string(), nullptr) {
    // Only clicks on "btnSearch" are reported to OnElementClick.
    ListenToClicks({"btnSearch"});
}

std::string COnlineHelp::HelpSite() {
    const std::string& host = theApp().m_strHelpHost;
    if (host.find("://") != std::string::npos) return host;
    return "http://" + host;
}

std::string COnlineHelp::HomeUrl() { return HelpSite() + "/help/home.html"; }

std::string COnlineHelp::SearchUrl(const std::string& keyword) {
    // The keyword goes through URLEncode before being appended to the query.
    return HelpSite() + "/help/search.jsp?word=" + URLEncode(keyword);
}

bool COnlineHelp::OnInitDialog() {
    CYVHtmlDialog::OnInitDialog();
    setWindowTitle(QStringLiteral("帮助中心"));
    LoadPage("OnlineHelp.html");
    PositionDialog(0, 700, this);
    return true;
}

void COnlineHelp::OnPageLoaded() {
    ExecScript("setSkinImage('imgPageTitle', 'title_help.jpg');");
    ShowHome();
}

void COnlineHelp::ShowHome() { ExecScript("HelpNav(" + ScriptString(HomeUrl()) + ");"); }

void COnlineHelp::Search(const std::string& keyword) {
    // Clicking search with an empty box therefore returns the frame to the home page.
    if (keyword.empty()) {
        ShowHome();
        return;
    }
    ExecScript("HelpNav(" + ScriptString(SearchUrl(keyword)) + ");");
}

void COnlineHelp::OnElementClick(const std::string& id) {
    if (id == "btnSearch") OnSearchClick();
}

void COnlineHelp::OnSearchClick() {
    // The typed keyword is kept in m_strKeyWord as well as searched.
    m_strKeyWord = GetInputValue("txtKeyWord");
    Search(m_strKeyWord);
}

bool COnlineHelp::event(QEvent* e) {
    // The skin handler sees every event first; a nonzero result consumes it, and the base class
    // never sees it.
    if (SkinDefWindowProc(this, e) != 0) return true;
    return CYVHtmlDialog::event(e);
}

}  // namespace vostry
