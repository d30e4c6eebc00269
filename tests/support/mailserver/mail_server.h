// The local mail servers for one test program, and a messenger host folder
// holding the mail library Ostrel.so with an Ostrel.ini that sends its ports
// 25 and 110 there. Two mail systems:
//   Postfix  a private Postfix + Dovecot started from the configuration the
//            repository ships (sim/mail-server/start-postfix, deploy/mail/):
//            what users deploy. Its master needs root; without root the
//            stand-in serves instead (System() says which runs).
//   StandIn  sim/mail-server/start: aiosmtpd for SMTP (it delivers before it
//            answers, and checks the From header against the login itself),
//            dovecot for POP3.
//
// A Postfix costs seconds of processor time to start, and CTest runs each
// test in a process of its own. Where CTest names a folder for shared mail
// servers (FENNIMAR_SHARED_MAIL, set by suite_test's SHARED_MAIL on the
// tests that may share), the first test that asks for a Postfix with given
// accounts starts it for the rest of the run, and later tests asking for
// the same accounts use it; the folder's fixture stops them all at the end
// (tests/support/mailserver/shared-mail). Tests that share accounts run one
// after the other (the same rule as for the tests of one program run in one
// process); without the folder each server is the test's own.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

enum class MailSystem { StandIn, Postfix };

class MailServer {
public:
    // Starts both servers with these accounts ("address:password"); `tls`
    // offers STARTTLS/STLS with a certificate for 127.0.0.1 (CaFile());
    // `uidlFormat`, when given, is dovecot's pop3_uidl_format (the unique
    // ids' form). With Postfix the accounts' domains are the organisation's
    // own. Check Running() / Error().
    explicit MailServer(const std::vector<std::string>& accounts, bool tls = false,
                        const std::string& uidlFormat = {},
                        MailSystem system = MailSystem::StandIn);
    // Stops both servers and removes their folder.
    ~MailServer();
    MailServer(const MailServer&) = delete;
    MailServer& operator=(const MailServer&) = delete;

    bool Running() const { return pid_ > 0; }
    // Started for the run and used by other tests as well (see above).
    bool Shared() const { return shared_; }
    const std::string& Error() const { return error_; }
    // The mail system that runs (Postfix asked for without root: StandIn).
    MailSystem System() const { return system_; }
    // Where a logged-in user sends (Postfix's submission service).
    int SmtpPort() const { return smtp_; }
    // Postfix's port 25: mail from outside, without a login (0 with the
    // stand-in, which has none).
    int OutsidePort() const { return outside_; }
    int Pop3Port() const { return pop3_; }
    // Waits until the mail system has delivered every mail it took (Postfix
    // answers before it delivers); false when some is still queued after
    // `seconds`. At once with the stand-in.
    bool Settle(int seconds = 20) const;
    // The certificate's file (with tls), empty otherwise.
    const std::string& CaFile() const { return caFile_; }
    // The servers' folder: mail/<address>/Maildir, logs.
    const std::filesystem::path& Folder() const { return folder_; }

    // Copies Ostrel.so into `hostFolder` (created if missing) and writes its
    // Ostrel.ini: port 25 -> SmtpPort(), 110 -> Pop3Port(), and `caFile`
    // when not empty. False with the reason in Error().
    bool InstallMailLibrary(const std::filesystem::path& hostFolder,
                            const std::string& caFile = {});

    // The built mail library.
    static std::filesystem::path LibraryPath();

private:
    // The script's command line.
    std::vector<std::string> Arguments(const std::vector<std::string>& accounts, bool tls,
                                       const std::string& uidlFormat) const;
    void Launch(const std::vector<std::string>& arguments);
    // Uses, or starts for the run, the shared server of these arguments in
    // the folder; false when there is none to be had (no run owns the
    // folder, or it did not start).
    bool UseShared(const std::filesystem::path& folder, const std::vector<std::string>& arguments);
    // Reads the script's "key=value" lines up to "ready"; false without it.
    bool ReadStartLines(int fd);

    MailSystem system_ = MailSystem::StandIn;
    bool shared_ = false;
    pid_t pid_ = -1;
    int input_ = -1;
    int smtp_ = 0;
    int outside_ = 0;
    int pop3_ = 0;
    std::string caFile_;
    std::filesystem::path folder_;
    std::string error_;
};

// Sends `raw` as it stands through SMTP at 127.0.0.1:`port`, with this
// envelope, logged in as `user` unless it is empty. `reply` receives the
// server's last reply code. True when the server took the mail.
bool SendRawMail(int port, const std::string& user, const std::string& password,
                 const std::string& envelopeFrom, const std::string& to, const std::string& raw,
                 long* reply = nullptr);

// A conversation with the SMTP server at 127.0.0.1:`port`, in the clear:
// reads the greeting, then sends each step as it stands (a step of several
// CRLF-separated commands goes in one write, as a client that pipelines
// sends it) and reads one reply per command. Returns the greeting and the
// replies, each with its lines joined by "\n"; fewer when the server closes
// or stays silent for 10 s.
std::vector<std::string> SmtpConversation(int port, const std::vector<std::string>& steps);

}  // namespace test_support
