// CHomePage: the home page that the tax-bureau side shows in the host's work
// panel. Its links open modules ("#module|keyword") and the user's software
// items ("#plugin|name"), only while the account is logged in.
#pragma once

#include <functional>
#include <string>

#include "plugin/dialogs/YVHtmlDialog.h"

namespace vostry {

class CHomePage : public CYVHtmlDialog {
public:
    CHomePage();

    // What the links open; set by the plug-in (the main panel's openers and
    // the software manager). A handler that is not set logs and does nothing.
    static void SetOpeners(std::function<void(const std::string&)> openModule,
                           std::function<void(const std::string&)> runSoftware);

protected:
    bool OnInitDialog() override;
    void OnLinkCommand(const std::string& command, const std::string& argument) override;
};

struct AppParts;

// Sets the application object's home page factory (a created CHomePage
// without parent; the caller owns it).
void InstallDialogParts(AppParts& parts);

}  // namespace vostry
