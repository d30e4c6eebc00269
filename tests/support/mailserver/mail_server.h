// The local mail servers (sim/mail-server/start: aiosmtpd for SMTP, dovecot
// for POP3) for one test program, and a messenger host folder holding the mail
// library Ostrel.so with an Ostrel.ini that sends its ports 25 and 110 there.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

class MailServer {
public:
    // Starts both servers with these accounts ("address:password"); `tls`
    // offers STARTTLS/STLS with a certificate for 127.0.0.1 (CaFile());
    // `uidlFormat`, when given, is dovecot's pop3_uidl_format (the unique
    // ids' form). Check Running() / Error().
    explicit MailServer(const std::vector<std::string>& accounts, bool tls = false,
                        const std::string& uidlFormat = {});
    // Stops both servers and removes their folder.
    ~MailServer();
    MailServer(const MailServer&) = delete;
    MailServer& operator=(const MailServer&) = delete;

    bool Running() const { return pid_ > 0; }
    const std::string& Error() const { return error_; }
    int SmtpPort() const { return smtp_; }
    int Pop3Port() const { return pop3_; }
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
    void Launch(const std::vector<std::string>& accounts, bool tls, const std::string& uidlFormat);

    pid_t pid_ = -1;
    int input_ = -1;
    int smtp_ = 0;
    int pop3_ = 0;
    std::string caFile_;
    std::filesystem::path folder_;
    std::string error_;
};

}  // namespace test_support
