// Ostrel.ini, the mail library's settings beside Ostrel.so: the ports used for
// the ones the plug-in asks for, TLS, the limits of one receive and the
// overall deadlines of a receive and a send.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "platform/mail/pop3.h"

namespace ostrel {

// The file is read up to this size; the rest is ignored.
constexpr size_t kMaxSettingsFile = 64 * 1024;

struct Settings {
    std::map<int, int> ports;  // [ports] asked -> used
    std::string caFile;        // [tls] cafile
    // [tls] require=yes: a server that does not offer STARTTLS (SMTP) or STLS
    // (POP3) is refused; otherwise TLS is taken when offered.
    bool requireTls = false;
    ReceiveLimits limits;  // [receive] maxmail, maxpoll
    // [receive] deadline: one receive (listings and every mail) ends with an
    // error after this long. Room for maxpoll at some 50 KB/s.
    std::chrono::seconds receiveDeadline{900};
    // [send] deadline: one send (a mail up to maxmail with its files).
    std::chrono::seconds sendDeadline{600};
};

// The settings of an Ostrel.ini text; what is missing or unreadable keeps
// its default.
Settings ParseSettings(std::string_view text);

// A deadline setting: whole seconds, optionally followed by "s", from 1 up
// to a day. 0 when the text is no such time.
std::chrono::seconds ParseSeconds(std::string_view text);

}  // namespace ostrel
