// COnlineHelp: the help centre. It shows the help site inside its page
// (HelpNav) and searches it for the keyword typed into "txtKeyWord".
#pragma once

#include <string>

#include "plugin/dialogs/YVHtmlDialog.h"

namespace vostry {

class COnlineHelp : public CYVHtmlDialog {
public:
    COnlineHelp();

    // The help site's address ("http://" + the configured help host).
    static std::string HelpSite();
    // The help home, and the search address of a keyword (UTF-8,
    // percent-encoded).
    static std::string HomeUrl();
    static std::string SearchUrl(const std::string& keyword);

    void ShowHome();
    // An empty keyword shows the home.
    void Search(const std::string& keyword);

    std::string m_strKeyWord;

protected:
    bool OnInitDialog() override;
    void OnPageLoaded() override;
    void OnElementClick(const std::string& id) override;
    bool event(QEvent* event) override;

private:
    void OnSearchClick();
};

}  // namespace vostry
