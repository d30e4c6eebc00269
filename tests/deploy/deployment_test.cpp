// The README's steps for deploying the messenger's mail, followed as they are
// written at the paths they name (tests/deploy/follow-readme), give a working
// server on a Debian 12 with the packages they name: the mail library sends
// over port 587 after STARTTLS, checking the certificate the steps made, the
// receiver reads the mail over POP3 after STLS with the sender vouched for, a
// client that has not started TLS gets no login, and a Unix account is no
// mail account. The steps run on the machine's own files seen through layers
// of their own, in a mount, network and pid namespace of the test's own: the
// machine's files, its network and other runs stay as they are. Needs root
// (CI runs as root).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/process.h"
#include "plugin/core/MailBase.h"
#include "support/fixtures/private_network.h"
#include "support/fixtures/temp_dir.h"
#include "support/mailserver/mail_server.h"
#include "support/mailserver/slow_server.h"

namespace {

namespace fs = std::filesystem;
using vostry::CMailData;
using vostry::CMailPop3;
using vostry::CMailSmtp;

// The deployment's two names, in place of the README's.
constexpr char kDomain[] = "bureau.test";
constexpr char kHost[] = "mail.bureau.test";
// The README's sample accounts (with the domain above), in the order the
// steps ask for their passwords.
constexpr char kOfficer[] = "wangli@bureau.test";
constexpr char kOfficerPassword[] = "pw-wangli";
constexpr char kCorp[] = "zhangwei@bureau.test";
constexpr char kCorpPassword[] = "pw-zhangwei";

// follow-readme, started from the calling thread (so in its namespaces) as
// the first process of a pid namespace of its own: when it ends, so does all
// it started, and it ends when the thread that started it does.
class Deployment {
public:
    explicit Deployment(const fs::path& folder) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        std::vector<std::string> args = {
            "/usr/bin/unshare", "--pid", "--fork", "--kill-child", "/bin/bash",
            FOLLOW_README,      README,  kDomain,  kHost,          folder.string()};
        // Built before fork: the child of a threaded program only calls
        // async-signal-safe functions.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Deployment() {
        Stop();
        if (output_ >= 0) close(output_);
    }
    Deployment(const Deployment&) = delete;
    Deployment& operator=(const Deployment&) = delete;

    // Answers doveadm's question for one account: the password, twice.
    void Answer(const std::string& password) {
        const std::string twice = password + "\n" + password + "\n";
        if (input_ < 0 || write(input_, twice.data(), twice.size()) < 0) return;
    }

    // Waits (at most two minutes) until the steps have run and both servers
    // serve; false when the steps failed.
    bool Ready() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (text_.find("\nready\n") == std::string::npos && text_.rfind("ready\n", 0) != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
        }
        return true;
    }

    // Stops the servers and waits for the end. What the steps printed.
    const std::string& Stop() {
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
        if (pid_ > 0) {
            while (ReadSome(60000)) {
            }
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        return text_;
    }

private:
    bool ReadSome(int milliseconds) {
        pollfd readable{output_, POLLIN, 0};
        if (output_ < 0 || poll(&readable, 1, milliseconds) != 1) return false;
        char buffer[4096];
        const ssize_t n = read(output_, buffer, sizeof buffer);
        if (n <= 0) return false;
        text_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string text_;
};

// What the mail library does against the deployed server, on a thread in its
// namespaces: the host folder's Ostrel.ini is the README's.
void UseTheServer(const fs::path& host) {
    platform::process::SetProgramFolder(host);
    auto account = [](vostry::CMailBase& base, const char* user, const char* password) {
        base.SetServer(kHost);
        base.SetAccount(user, password);
    };
    test_support::TempDir files("deploy-files");

    CMailData mail;
    mail.From = kOfficer;
    mail.To = kCorp;
    mail.Subject = "关于汇算清缴的通知";
    mail.Body = "<p>请按期申报</p>";
    CMailSmtp smtp;
    account(smtp, kOfficer, kOfficerPassword);
    std::string error;
    ASSERT_NE(smtp.Send(mail, &error), 0) << error;

    // Postfix delivers after it answers: the mail is there within seconds.
    CMailPop3 pop3;
    account(pop3, kCorp, kCorpPassword);
    std::vector<CMailData> mails;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (mails.empty() && std::chrono::steady_clock::now() < until) {
        std::string lastId;
        ASSERT_GE(pop3.Receive(lastId, mails, files.path().string(), &error), 0) << error;
        if (mails.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Subject, mail.Subject);
    EXPECT_EQ(mails[0].Body, mail.Body);
    EXPECT_EQ(mails[0].VouchedFrom, kOfficer);

    // Submission offers nothing but STARTTLS to a client in the clear.
    const std::vector<std::string> clear = test_support::SmtpConversation(
        587, {"EHLO client.test", "AUTH PLAIN AHdhbmdsaUBidXJlYXUudGVzdABwdy13YW5nbGk="});
    ASSERT_EQ(clear.size(), 3u);
    EXPECT_EQ(clear[1].find("AUTH"), std::string::npos) << clear[1];
    EXPECT_EQ(clear[2].rfind("530 ", 0), 0u) << clear[2];

    // A Unix account with its right password is no mail account (last: a
    // failed login is answered late).
    CMailPop3 unix;
    account(unix, "unixuser", "unix-password");
    std::string lastId;
    mails.clear();
    EXPECT_LT(unix.Receive(lastId, mails, files.path().string(), &error), 0);
    EXPECT_NE(error.find("-ERR [AUTH]"), std::string::npos) << error;
}

TEST(Deployment, TheReadmesStepsGiveAWorkingMailServer) {
    if (geteuid() != 0 || !test_support::PrivateNetworkPossible())
        GTEST_SKIP() << "the steps run as root, in namespaces of their own";
    test_support::TempDir folder("deploy");
    const fs::path host = folder.path() / "host";
    ASSERT_TRUE(test_support::InstallMailLibraryWith(
        host, "[ports]\n25=587\n[tls]\nrequire=yes\ncafile=/etc/ssl/certs/fennimar-mail.pem\n"));
    std::string output;
    std::thread([&] {
        const std::string why = test_support::EnterPrivateNetwork();
        ASSERT_EQ(why, "");
        Deployment deployment(folder.path() / "layers");
        deployment.Answer(kOfficerPassword);
        deployment.Answer(kCorpPassword);
        if (deployment.Ready())
            UseTheServer(host);
        else
            ADD_FAILURE() << "the steps failed";
        output = deployment.Stop();
    }).join();
    platform::process::SetProgramFolder({});
    if (HasFailure()) ADD_FAILURE() << "what the steps printed:\n" << output;
}

}  // namespace
