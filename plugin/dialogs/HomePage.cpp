/*
 * Home page dialog whose link commands go to a module opener or a software runner. Both handlers
 * are held in file-level statics shared by every CHomePage, so SetOpeners affects pages already
 * created. InstallDialogParts registers the factory that builds the page.
 */
#include "plugin/dialogs/HomePage.h"

#include "platform/log/log.h"
#include "plugin/app/VostryApp.h"
#include "plugin/dialogs/DialogHost.h"

namespace vostry {

namespace {

constexpr char kLogWhere[] = "Vostry/HomePage";

// One handler for all instances; it stays empty until SetOpeners assigns it.
std::function<void(const std::string&)>& ModuleOpener() {
    static std::function<void(const std::string&)> opener;
    return opener;
}

std::function<void(const std::string&)>& SoftwareRunner() {
    static std::function<void(const std::string&)> runner;
    return runner;
}

}  // namespace

CHomePage::CHomePage() : CYVHtmlDialog(IDD_CHILD_PANEL, "HomePage.html", nullptr) {}

void CHomePage::SetOpeners(std::function<void(const std::string&)> openModule,
                           std::function<void(const std::string&)> runSoftware) {
    ModuleOpener() = std::move(openModule);
    SoftwareRunner() = std::move(runSoftware);
}

bool CHomePage::OnInitDialog() {
    CYVHtmlDialog::OnInitDialog();
    setWindowTitle(QStringLiteral("Vostry"));
    return true;
}

void CHomePage::OnLinkCommand(const std::string& command, const std::string& argument) {
    // Only a logged-in account opens anything.
    const intptr_t loggedIn = dialog_host::CallService("Proto/TryLogin", 0, 0);
    // A result of 0 or VOSTRY_SERVICE_NOTFOUND (no host or no service) means not logged in, and
    // the link is dropped without a log entry.
    if (loggedIn == 0 || loggedIn == VOSTRY_SERVICE_NOTFOUND) return;
    // Commands other than "module" and "plugin" are ignored.
    if (command == "module") {
        if (ModuleOpener())
            ModuleOpener()(argument);
        else
            platform::log::Warning(kLogWhere, "no module window can be opened yet: " + argument);
    } else if (command == "plugin") {
        if (SoftwareRunner())
            SoftwareRunner()(argument);
        else
            platform::log::Warning(kLogWhere, "no software item can be run yet: " + argument);
    }
}

void InstallDialogParts(AppParts& parts) {
    // Create() runs before the page is returned, so the caller gets a built, parentless widget it
    // must own.
    parts.createHomePage = []() -> QWidget* {
        auto* page = new CHomePage();
        page->Create();
        return page;
    };
}

}  // namespace vostry
