// Starting the items of the software list: built-in modules, the two known
// programs ("Dunmere", the sibling tax-filing program found through its App
// Paths keys, and "Fennimar", the invoicing client in Plugins/Fennimar under
// the host folder) and web applications, which open in a browser window of
// their own and are logged into automatically.
//
// Failures are shown to the user in message boxes and logged; credentials
// are never logged.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/core/SoftManagerFile.h"

class QWidget;

namespace vostry {

// True when any '|'-separated piece of `words` occurs in `text`
// (case-sensitive; an empty piece matches everything).
bool MatchAnyWord(std::string_view text, std::string_view words);

class CSoftManagerRun {
public:
    virtual ~CSoftManagerRun() = default;
    // Type 2: the program; 1: the web application; else the built-in module
    // whose keyword is `path`.
    void Run(const TSoftInfo& item);
    // The current user's item of that name (trimmed, case ignored); nothing
    // when there is none.
    void RunByName(const std::string& name);
};

// One input or button of a login page, as the form walk sees it.
struct LoginElement {
    std::string tag;        // lower case: "input" or "button"
    std::string key;        // id, else name, else type; lower case
    bool fillable = false;  // a visible text, e-mail or password input
};

// What the walk does with a page: the values put into elements (by position
// in the element list) and the element clicked (-1: none).
struct LoginPlan {
    std::vector<std::pair<int, std::string>> fills;
    int click = -1;
};

class CSoftManagerRunWeb {
public:
    virtual ~CSoftManagerRunWeb() = default;

    // Opens the item's URL in a new browser window (a profile of its own, no
    // bridge) and logs in once the page has loaded; shows name + "加载失败，
    // 请重试" as soon as the page fails to load, or when it has not loaded
    // within 40 seconds. Returns the window (it deletes itself when closed).
    QWidget* Run(const TSoftInfo& item);

    // Empty user-name and password values take the current account's.
    void ApplyDefaultCredentials();
    const TSoftInfo& Item() const { return m_item; }
    void SetItem(const TSoftInfo& item) { m_item = item; }

    static bool MatchField(const TFieldInfo& field, const std::string& key);
    // The walk over the page's inputs and buttons in document order: each
    // element takes the value of the first field with a value that matches its
    // key (only fillable elements are written), and the walk ends at the login
    // control, which is clicked.
    static LoginPlan PlanLogin(const TSoftInfo& item, const std::vector<LoginElement>& elements);

    // The scripts run in an isolated world of the loaded page: the first
    // returns the elements as JSON; the second fills and clicks, and only
    // while the page still has `origin` (as WebLoginOrigin gives it).
    static std::string CollectElementsScript();
    static std::string ApplyPlanScript(const LoginPlan& plan, const std::string& origin);
    static std::vector<LoginElement> ParseElements(const std::string& json);

private:
    TSoftInfo m_item;
};

// The origin of a web application's URL as its page's `location` gives it:
// "scheme://host[:port]", the host in lower case, punycode for an
// international name and bracketed for IPv6, the port only when it is not
// the scheme's default.
std::string WebLoginOrigin(const std::string& url);

// The result of one auto-login, reported by the login window.
struct WebLoginOutcome {
    enum class State { Filled, OtherOrigin, TimedOut, LoadFailed } state = State::TimedOut;
    int filled = 0;
    bool clicked = false;
};
// Called by every login window when it has finished (tests, the log).
void SetWebLoginObserver(std::function<void(const WebLoginOutcome&)> observer);

// The sibling program's files, from the first App Paths key that exists.
struct TaxFilingApp {
    std::filesystem::path workFolder;
    std::filesystem::path startupIni;  // workFolder/misc/temp.ini
    std::filesystem::path program;     // workFolder/OrrinsayUp or KelvathUp
};
std::optional<TaxFilingApp> FindTaxFilingApp();

class CSoftManagerRunWinApp {
public:
    virtual ~CSoftManagerRunWinApp() = default;
    // "Dunmere" or "Fennimar" (exact); other program codes start nothing.
    void Run(const TSoftInfo& item);
    // True when the program was started; failures are shown.
    bool RunTaxFilingApp(const std::string& user, const std::string& password);
    bool RunInvoicingClient(const std::string& taxRegisterNo, const std::string& user,
                            const std::string& password);
};

// Fennimar's program folder: the host folder + "/Plugins/Fennimar".
std::filesystem::path InvoicingClientFolder();

}  // namespace vostry
