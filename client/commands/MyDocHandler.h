// The browser host handler: what the main window's browser asks of its host.
// It hands each page a new command object as window.external, takes away the
// pages' context menu and the three-dimensional border, and rewrites the
// three "wimbo" pseudo-addresses to pages of an outside web site.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/automation/automation.h"

// The outside site's host name: a string value under HKEY_CURRENT_USER
// "SOFTWARE\Fennimar\Fennimar\Settings"; kDefaultWimboHost when absent.
inline constexpr std::string_view kWimboHostValue = "WimboHost";
inline constexpr std::string_view kDefaultWimboHost = "www.brennick.com";

// "wimbo" + three characters not looked at + "home/", "soft/" or "article/"
// and nothing more becomes "http://" + host + "/" + "index.htm",
// "myproj/MySoft.htm" or "dialy.htm"; any other address is not translated.
std::optional<std::string> TranslateUrl(std::string_view address, std::string_view host);

// The configured host name of the outside site.
std::string ReadWimboHost();

class MyDocHandler : public platform::automation::Unknown {
public:
    using HRESULT = platform::automation::HRESULT;

    // Host-information flag: no three-dimensional border.
    static constexpr uint32_t DOCHOSTUIFLAG_NO3DBORDER = 4;

    MyDocHandler() = default;

    // Answers "IUnknown" and "IDocHostUIHandler".
    HRESULT QueryInterface(const platform::automation::IID& iid, void** out) override;

    // The pages get no context menu: S_OK, nothing shown.
    HRESULT ShowContextMenu() { return platform::automation::S_OK; }
    bool ContextMenuEnabled() const { return false; }

    // Adds DOCHOSTUIFLAG_NO3DBORDER to `flags`, keeping the others.
    HRESULT GetHostInfo(uint32_t& flags) const;

    // A new command object with one reference, handed over to the caller.
    HRESULT GetExternal(platform::automation::Dispatch** out);

    // S_OK and the target in `out` for a translated address; S_FALSE and
    // `out` untouched otherwise.
    HRESULT TranslateUrl(std::string_view address, std::string& out) const;
};
