// The child of the contact database's crash test: adds, changes and removes
// contacts in the messenger host's contact database until the parent kills it.
//
//   crash_contacts_child <profile folder>
//
// Once set up it writes one byte to standard output, so that the parent's
// kills fall inside the writes rather than in the program's start.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kill_child.h"
#include "platform/log/log.h"
#include "platform/messenger-host/host_core.h"

int main(int argc, char** argv) {
    // Each round of the crash test starts here, in a process of its own.
    crash_test::ServeForks();
    if (argc != 2) {
        std::fprintf(stderr, "usage: crash_contacts_child <profile folder>\n");
        return 2;
    }
    platform::log::SetStandardError(false);
    messenger_host::ContactDb contacts(std::string(argv[1]) + "/contacts.db");
    if (!contacts.SetSetting(0, "JABBER", "LoginName", "zhangwei")) return 3;
    if (write(STDOUT_FILENO, "R", 1) != 1) return 4;
    for (unsigned long i = 0;; ++i) {
        const auto contact = contacts.Add();
        contacts.SetProtocol(contact, "JABBER");
        contacts.SetSetting(contact, "JABBER", "jid", "user" + std::to_string(i) + "@im.example");
        contacts.SetSetting(contact, "JABBER", "Nick", "用户" + std::to_string(i));
        contacts.SetSetting(contact, "CList", "Group", i % 2 ? "临时联系人" : "Taxpayers");
        // Every other round removes the oldest temporary contact again.
        if (i % 2) {
            for (auto c : contacts.All()) {
                if (contacts.Setting(c, "CList", "Group") == "临时联系人") {
                    contacts.Remove(c);
                    break;
                }
            }
        }
    }
}
