#include "client/sync/SyncCommands.h"

#include <exception>
#include <stdexcept>

#include "client/session/Globle.h"
#include "client/session/Printparams.h"
#include "client/sync/SyncConnection.h"
#include "client/sync/UpdateWindowApi.h"
#include "platform/http/http.h"
#include "platform/log/log.h"

namespace datasync {

void RefreshSessionCookie() {
    static constexpr char kWhere[] = "getJSESSIONID";
    if (Printparams::TaxpayerId.empty()) return;  // no offline session
    try {
        const std::string url = Globle::ReadHomePageAddress();
        if (url.empty()) {
            platform::log::Warning(kWhere, "no start page address is set");
            return;
        }
        // A client of its own, released on every way out.
        SyncConnection connection;
        connection.SetHeader("Content-Type", kFormContentType);
        const platform::http::Response reply = connection.Send(platform::http::Request::Get(url));
        if (!reply.Completed()) {
            platform::log::Warning(kWhere, "start page request failed: " + reply.error);
        } else if (!reply.Ok()) {
            platform::log::Warning(
                kWhere, "start page answered with status " + std::to_string(reply.status));
        }
    } catch (const std::exception& e) {
        platform::log::Warning(kWhere, std::string("start page request failed: ") + e.what());
    }
}

void ShowSubmitOfflineDataWindow(const std::string& registrationNo, const std::string& secondText) {
    UpdateWindowApi* window = UpdateWindow();
    if (!window) {
        platform::log::Error("showUpdateClientWindow", "the program has no update window");
        throw std::runtime_error("no update window");
    }
    // The page's call stays open while the window runs (the window may let
    // the page go earlier, when it sends it to the offline login page).
    if (window->ShowUpdateWindow(registrationNo, secondText)) {
        // A database error is logged there; the page goes on either way.
        Printparams::ResetMonthToDateSums();
    } else {
        window->EndProgram();
    }
}

std::string ReadKeyField(int32_t) { return std::string(); }

std::string WriteKeyData(int32_t, const std::string&) { return std::string(); }

}  // namespace datasync
