/*
 * Hosts the browser document. It answers for the IDocHostUIHandler interface, asks for pages
 * without a 3D border, hands each page a new MyCommandHandler as window.external, and rewrites
 * wimbo addresses to pages on a host kept in the current user's registry settings. TranslateUrl
 * reads that host on every call, so a changed registry value applies from the next address.
 */
#include "client/commands/MyDocHandler.h"

#include <array>

#include "client/commands/MyCommandHandler.h"
#include "client/session/Globle.h"
#include "platform/registry/registry.h"

namespace pa = platform::automation;

std::optional<std::string> TranslateUrl(std::string_view address, std::string_view host) {
    struct Target {
        std::string_view word;
        std::string_view page;
    };
    static constexpr std::array<Target, 3> kTargets{{
        {"home/", "index.htm"},
        {"soft/", "myproj/MySoft.htm"},
        {"article/", "dialy.htm"},
    }};
    if (address.substr(0, 5) != "wimbo") return std::nullopt;
    // Characters six to eight (normally "://") are not examined; the path
    // word must end the address.
    const std::string_view tail = address.size() > 8 ? address.substr(8, 10) : std::string_view();
    for (const auto& t : kTargets) {
        if (tail == t.word) {
            return "http://" + std::string(host) + "/" + std::string(t.page);
        }
    }
    return std::nullopt;
}

std::string ReadWimboHost() {
    namespace reg = platform::registry;
    if (auto key = reg::Key::Open(reg::Hive::CurrentUser, Globle::kSettingsKey)) {
        // A missing key, a missing value or an empty value all fall back to kDefaultWimboHost.
        if (auto host = key->GetString(kWimboHostValue); host && !host->empty()) return *host;
    }
    return std::string(kDefaultWimboHost);
}

pa::HRESULT MyDocHandler::QueryInterface(const pa::IID& iid, void** out) {
    if (!out) return pa::E_POINTER;
    if (iid == "IDocHostUIHandler") {
        *out = this;
        AddRef();
        return pa::S_OK;
    }
    return Unknown::QueryInterface(iid, out);
}

pa::HRESULT MyDocHandler::GetHostInfo(uint32_t& flags) const {
    flags |= DOCHOSTUIFLAG_NO3DBORDER;
    return pa::S_OK;
}

pa::HRESULT MyDocHandler::GetExternal(pa::Dispatch** out) {
    if (!out) return pa::E_POINTER;
    *out = new MyCommandHandler();
    return pa::S_OK;
}

pa::HRESULT MyDocHandler::TranslateUrl(std::string_view address, std::string& out) const {
    auto target = ::TranslateUrl(address, ReadWimboHost());
    // On S_FALSE, `out` is left untouched.
    if (!target) return pa::S_FALSE;
    out = std::move(*target);
    return pa::S_OK;
}
