// Every client of the suite that talks to a server, against a stand-in that
// plays a good exchange and stalls at one point of it (goes silent, or
// trickles a byte at a time): each call ends within a second of the deadline
// that bounds it, or of a stop where its caller can stop it, and fails with
// its own error. One row per test, so that ctest runs the rows side by side.
//
// The bounds, per client:
//   probe                  5 s connect/read time-out per address; the start-up
//                          window's watchdog cuts a probe at 120 s (suite clock)
//   upgrade check          20 s read time-out, 60 s for the whole check (suite clock)
//   taxpayer download      5 s read time-out, 3 min per request (suite clock)
//   user sync (login list) as the taxpayer download, on its client
//   sync download/upload   20 s read time-out, 5 min per request (suite clock)
//   Wendrel download       30 s stall time-out, 5 min per file (suite clock)
//                          (Ferrix downloads nothing: it swaps files Wendrel fetched)
//   print control picture  the caller waits 5 s (suite clock), then stops it
//   tax service            30 s read time-out, 120 s per request (suite clock); Abort
//   printing               the call's time-out as a whole (real time: only libcups waits)
//   mail receive / send    Ostrel.ini [receive]/[send] deadline=... (suite clock); a stop
//
// The rows "...SilentResolver..." look a host name up through a DNS server
// that never answers (SilentResolver): the bound holds during the look-up too.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "client/commands/MyCommandHandler.h"
#include "client/login/TaxpayerDownload.h"
#include "client/session/Globle.h"
#include "client/startup/AutoUpgrader.h"
#include "client/startup/ServerProbe.h"
#include "client/sync/SyncConnection.h"
#include "client/sync/UpdateLocalData.h"
#include "platform/clock/clock.h"
#include "platform/http/http.h"
#include "platform/log/log.h"
#include "platform/printing/printing.h"
#include "platform/process/process.h"
#include "plugin/core/MailBase.h"
#include "plugin/core/TaxServiceClient.h"
#include "printctl/core/Updatedownload.h"
#include "sim/invoicing-server/invoicing_server.h"
#include "sim/tax-service/tax_service.h"
#include "support/cupsd/cupsd.h"
#include "support/fixtures/offline_fixture.h"
#include "support/fixtures/private_network.h"
#include "support/fixtures/temp_dir.h"
#include "support/httpserver/http_server.h"
#include "support/mailserver/mail_server.h"
#include "support/stall/stall_proxy.h"
#include "support/stallserver/stall_server.h"
#include "tools/updater/engine/HttpDownload.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Stall;
using test_support::StallProxy;
using Mode = Stall::Mode;
using RealClock = std::chrono::steady_clock;

// A second, and a second more for a loaded machine.
constexpr auto kWithin = 2s;
// Only a guard against a call that never ends.
constexpr auto kGuard = 90s;

enum class Target {
    Probe,
    UpgradeCheck,
    TaxpayerDownload,
    UserSync,
    SyncDownload,
    SyncUpload,
    WendrelDownload,
    PictureDownload,
    TaxService,
    PrinterStatus,
    PrinterList,
    PrinterDefault,
    PrinterCapabilities,
    PrintJob,
    SmtpSend,
    Pop3Receive,
    SmtpSendTls,
    Pop3ReceiveTls,
    // Through a DNS server that never answers.
    SmtpSendUnresolved,
    Pop3ReceiveUnresolved,
    HttpUnresolved,
};

// How the call is brought to its end.
enum class End {
    Completes,     // no stall: the exchange is good and the call succeeds
    ClockJump,     // the suite's clock jumps past the bound once the stall begins
    ClockPerByte,  // the clock moves `step` with each byte trickled
    Stop,          // the caller's stop, once the stall begins
    RealTime,      // a real time-out: the bound passes by itself
};

struct Row {
    const char* name;
    Target target;
    Stall stall;
    End end;
    std::chrono::milliseconds bound;  // the deadline or time-out that ends the row
    std::string expect;               // in the call's outcome
    std::chrono::milliseconds step{0};
    // Also right: at QUIT the server has taken the mail (or given the list),
    // so the call may report it done; what the row holds then is the time.
    std::string orExpect = "\x01";
};

Stall Silent(Stall s = {}) {
    s.mode = Mode::Silent;
    return s;
}
Stall Trickle(Stall s = {}) {
    s.mode = Mode::Trickle;
    return s;
}
Stall AfterLines(int lines, Mode mode = Mode::Silent) {
    Stall s;
    s.mode = mode;
    s.afterServerLines = lines;
    return s;
}
Stall AfterClient(std::string sent, Mode mode = Mode::Silent, int lines = 0) {
    Stall s;
    s.mode = mode;
    s.afterClientSent = std::move(sent);
    s.afterServerLines = lines;
    return s;
}
// After the reply's head: its body stalls (a head that trickles fails sooner,
// at the read time-out, since a header line counts only once it is whole).
Stall Body(Mode mode, int64_t bytes = 0) {
    Stall s;
    s.mode = mode;
    s.afterServerSent = "\r\n\r\n";
    s.afterServerBytes = bytes;
    return s;
}
Stall NoStall() {
    Stall s;
    s.mode = Mode::None;
    return s;
}
// The print server asks for TLS ("426 Upgrade Required") on its first
// connection; the one libcups opens again stalls, or trickles a TLS record
// that never ends.
Stall UpgradeThen(Mode mode) {
    Stall s;
    s.mode = mode;
    s.firstAnswer =
        "HTTP/1.1 426 Upgrade Required\r\nConnection: Upgrade\r\nUpgrade: TLS/1.2,TLS/1.1,"
        "TLS/1.0\r\nContent-Length: 0\r\n\r\n";
    if (mode == Mode::Trickle) s.trickleBytes = std::string("\x16\x03\x03\x40\x00", 5);
    return s;
}

const std::string kReadTimeout = "Read timed out after ";
const std::string kPastDeadline = "did not end within its deadline";

const std::string kTaxpayerDeadline = std::to_string(offline::kDeadlineMs);
const std::string kSyncDeadline = std::to_string(datasync::kSyncDeadlineMs);
// Wendrel tells the user in its own words; the library's go to its log.
const std::string kWendrelTimedOut = "响应超时";
const std::string kTaxDeadline = std::to_string(vostry::CUrlRetriever::kDefaultDeadlineMs);

constexpr std::chrono::milliseconds kPrintTimeout{1000};
constexpr std::chrono::milliseconds kHttpDeadline{2000};
const std::string kMailIni = "[receive]\ndeadline=120\n[send]\ndeadline=60\n";
const std::string kSendPastDeadline = "超过时限 (60 秒)";
const std::string kReceivePastDeadline = "超过时限 (120 秒)";
const std::string kMailStopped = "已停止";

const char* kMailPassword = "pw-stall";

std::chrono::milliseconds Ms(long ms) { return std::chrono::milliseconds(ms); }

const Row kRows[] = {
    // --- Fennimar ------------------------------------------------------------
    {"ProbeAnswers", Target::Probe, NoStall(), End::Completes, 0ms, "answered"},
    {"ProbeSilentBeforeTheReply", Target::Probe, Silent(), End::ClockJump,
     Ms(startup::kProbeTimeoutMs), kReadTimeout},
    {"ProbeSilentAfterTheStatusLine", Target::Probe, AfterLines(1), End::ClockJump,
     Ms(startup::kProbeTimeoutMs), kReadTimeout},
    {"ProbeTrickling", Target::Probe, Body(Mode::Trickle), End::ClockPerByte, startup::kProbeLimit,
     "cut off", 2s},
    {"UpgradeCheckSilent", Target::UpgradeCheck, Silent(), End::ClockJump, 20s, "connection lost"},
    {"UpgradeCheckTrickling", Target::UpgradeCheck, Body(Mode::Trickle), End::ClockPerByte,
     Ms(startup::kCheckDeadlineMs), "host unreachable", 10s},
    {"UpgradeCheckStopped", Target::UpgradeCheck, AfterLines(2), End::Stop, 0ms, "connection lost"},
    {"TaxpayerDownloadSilentAfterTheRequestBody", Target::TaxpayerDownload, Silent(),
     End::ClockJump, Ms(offline::kReadTimeoutMs), kReadTimeout},
    {"TaxpayerDownloadTrickling", Target::TaxpayerDownload, Body(Mode::Trickle), End::ClockPerByte,
     Ms(offline::kDeadlineMs), kPastDeadline + " of " + kTaxpayerDeadline, 2s},
    {"UserSyncSilent", Target::UserSync, Silent(), End::ClockJump, Ms(offline::kReadTimeoutMs),
     kReadTimeout},
    {"UserSyncTrickling", Target::UserSync, Body(Mode::Trickle), End::ClockPerByte,
     Ms(offline::kDeadlineMs), kPastDeadline + " of " + kTaxpayerDeadline, 2s},
    {"SyncDownloadSilent", Target::SyncDownload, Silent(), End::ClockJump,
     Ms(datasync::kSyncTimeoutMs), kReadTimeout},
    {"SyncDownloadTrickling", Target::SyncDownload, Body(Mode::Trickle), End::ClockPerByte,
     Ms(datasync::kSyncDeadlineMs), kPastDeadline + " of " + kSyncDeadline, 5s},
    {"SyncUploadSilentAfterTheRequestBody", Target::SyncUpload, Silent(), End::ClockJump,
     Ms(datasync::kSyncTimeoutMs), kReadTimeout},
    {"SyncUploadTrickling", Target::SyncUpload, Body(Mode::Trickle), End::ClockPerByte,
     Ms(datasync::kSyncDeadlineMs), kPastDeadline + " of " + kSyncDeadline, 5s},
    // --- Wendrel ---------------------------------------------------------------
    {"WendrelDownloadSilentInTheBody", Target::WendrelDownload, Body(Mode::Silent, 1000),
     End::ClockJump, Ms(CHttpDownLoad::kDefaultStallTimeoutMs), kWendrelTimedOut},
    {"WendrelDownloadTrickling", Target::WendrelDownload, Body(Mode::Trickle), End::ClockPerByte,
     Ms(CHttpDownLoad::kDeadlineMs), kWendrelTimedOut, 6s},
    // --- Print control -----------------------------------------------------------
    {"PictureDownloadSilent", Target::PictureDownload, Silent(), End::ClockJump,
     printctl::Updatedownload::kWaitLimit, "-1"},
    {"PictureDownloadTrickling", Target::PictureDownload, Body(Mode::Trickle), End::ClockPerByte,
     printctl::Updatedownload::kWaitLimit, "-1", 500ms},
    // --- Vostry: the tax service ---------------------------------------------------
    {"TaxServiceSilent", Target::TaxService, Silent(), End::ClockJump, 30s, kReadTimeout},
    {"TaxServiceTrickling", Target::TaxService, Body(Mode::Trickle), End::ClockPerByte,
     Ms(vostry::CUrlRetriever::kDefaultDeadlineMs), kPastDeadline + " of " + kTaxDeadline, 6s},
    {"TaxServiceStopped", Target::TaxService, AfterLines(1), End::Stop, 0ms, "aborted"},
    // --- The printing library --------------------------------------------------------
    {"PrinterStatusAnswers", Target::PrinterStatus, NoStall(), End::Completes, 0ms, "ready"},
    {"PrinterStatusSilent", Target::PrinterStatus, Silent(), End::RealTime, kPrintTimeout,
     "cannot open"},
    {"PrinterStatusTrickling", Target::PrinterStatus, AfterLines(1, Mode::Trickle), End::RealTime,
     kPrintTimeout, "cannot open"},
    {"PrinterListSilentInTheAnswer", Target::PrinterList, AfterLines(3), End::RealTime,
     kPrintTimeout, "not ok"},
    {"PrinterDefaultTrickling", Target::PrinterDefault, Trickle(), End::RealTime, kPrintTimeout,
     "not ok"},
    {"PrinterCapabilitiesSilent", Target::PrinterCapabilities, Silent(), End::RealTime,
     kPrintTimeout, "not ok"},
    {"PrintJobSilentBeforeTheAnswer", Target::PrintJob, Silent(), End::RealTime, kPrintTimeout,
     "not ok"},
    {"PrinterStatusUpgradeThenSilent", Target::PrinterStatus, UpgradeThen(Mode::Silent),
     End::RealTime, kPrintTimeout, "cannot open"},
    {"PrinterStatusUpgradeThenTrickling", Target::PrinterStatus, UpgradeThen(Mode::Trickle),
     End::RealTime, kPrintTimeout, "cannot open"},
    // --- Vostry: mail --------------------------------------------------------------------
    {"SmtpSends", Target::SmtpSend, NoStall(), End::Completes, 0ms, "sent"},
    {"SmtpSilentBeforeTheGreeting", Target::SmtpSend, Silent(), End::ClockJump, 60s,
     kSendPastDeadline},
    {"SmtpTricklingTheGreeting", Target::SmtpSend, Trickle(), End::ClockPerByte, 60s,
     kSendPastDeadline, 2s},
    {"SmtpSilentAfterEhlo", Target::SmtpSend, AfterClient("EHLO", Mode::Silent, 2), End::Stop, 0ms,
     kMailStopped},
    {"SmtpSilentAtTheEndOfData", Target::SmtpSend, AfterClient("\r\n.\r\n"), End::ClockJump, 60s,
     kSendPastDeadline},
    {"SmtpSilentAtTheEndOfDataStopped", Target::SmtpSend, AfterClient("\r\n.\r\n"), End::Stop, 0ms,
     kMailStopped},
    {"SmtpSilentAtQuit", Target::SmtpSend, AfterClient("QUIT"), End::ClockJump, 60s,
     kSendPastDeadline, 0ms, "sent"},
    {"SmtpSilentAtQuitStopped", Target::SmtpSend, AfterClient("QUIT"), End::Stop, 0ms, kMailStopped,
     0ms, "sent"},
    {"Pop3Receives", Target::Pop3Receive, NoStall(), End::Completes, 0ms, "received"},
    {"Pop3SilentBeforeTheGreeting", Target::Pop3Receive, Silent(), End::ClockJump, 120s,
     kReceivePastDeadline},
    {"Pop3TricklingRetr", Target::Pop3Receive, AfterClient("RETR", Mode::Trickle, 1),
     End::ClockPerByte, 120s, kReceivePastDeadline, 4s},
    {"Pop3SilentAfterTheListing", Target::Pop3Receive, AfterClient("UIDL"), End::Stop, 0ms,
     kMailStopped},
    {"Pop3SilentAtQuit", Target::Pop3Receive, AfterClient("QUIT"), End::ClockJump, 120s,
     kReceivePastDeadline, 0ms, "received"},
    {"Pop3SilentAtQuitStopped", Target::Pop3Receive, AfterClient("QUIT"), End::Stop, 0ms,
     kMailStopped, 0ms, "received"},
    {"SmtpTlsSends", Target::SmtpSendTls, NoStall(), End::Completes, 0ms, "sent"},
    {"SmtpSilentDuringTls", Target::SmtpSendTls, AfterClient("STARTTLS", Mode::Silent, 1),
     End::ClockJump, 60s, kSendPastDeadline},
    {"SmtpTricklingTls", Target::SmtpSendTls, AfterClient("STARTTLS", Mode::Trickle, 1),
     End::ClockPerByte, 60s, kSendPastDeadline, 2s},
    {"Pop3SilentDuringTls", Target::Pop3ReceiveTls, AfterClient("STLS", Mode::Silent, 1), End::Stop,
     0ms, kMailStopped},
    {"Pop3TricklingTls", Target::Pop3ReceiveTls, AfterClient("STLS", Mode::Trickle, 1),
     End::ClockPerByte, 120s, kReceivePastDeadline, 4s},
    // --- Name look-ups that never end: mail and the HTTP client ----------------------------
    {"SmtpSilentResolver", Target::SmtpSendUnresolved, NoStall(), End::ClockJump, 60s,
     kSendPastDeadline},
    {"SmtpSilentResolverStopped", Target::SmtpSendUnresolved, NoStall(), End::Stop, 0ms,
     kMailStopped},
    {"Pop3SilentResolver", Target::Pop3ReceiveUnresolved, NoStall(), End::ClockJump, 120s,
     kReceivePastDeadline},
    {"Pop3SilentResolverStopped", Target::Pop3ReceiveUnresolved, NoStall(), End::Stop, 0ms,
     kMailStopped},
    {"HttpSilentResolver", Target::HttpUnresolved, NoStall(), End::ClockJump, kHttpDeadline,
     kPastDeadline},
    {"HttpSilentResolverStopped", Target::HttpUnresolved, NoStall(), End::Stop, 0ms, "aborted"},
};

// A DNS server that never answers, for the thread that calls Enter and the
// threads it starts: that thread gets a mount namespace of its own, in which
// /etc/resolv.conf names 127.0.0.1 (and /etc/nsswitch.conf asks the files and
// DNS for hosts), and a network namespace of its own, in which a UDP socket on
// 127.0.0.1:53 takes the queries and answers none. The machine's files and
// network stay as they are. Needs root (CI runs as root).
class SilentResolver {
public:
    explicit SilentResolver(fs::path folder) : folder_(std::move(folder)) {}
    ~SilentResolver() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentResolver(const SilentResolver&) = delete;
    SilentResolver& operator=(const SilentResolver&) = delete;

    // Whether a thread of this process can enter namespaces of its own.
    static bool Possible() { return test_support::PrivateNetworkPossible(); }

    // On the thread that looks names up. Empty, or why the resolver is not
    // there (then no name may be looked up).
    std::string Enter() {
        auto failed = [](const std::string& what) {
            return what + ": " + std::system_category().message(errno);
        };
        if (std::string why = test_support::EnterPrivateNetwork(); !why.empty()) return why;
        fs::create_directories(folder_);
        test_support::WriteFile(folder_ / "resolv.conf",
                                "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
        test_support::WriteFile(folder_ / "nsswitch.conf", "hosts: files dns\n");
        for (const char* file : {"resolv.conf", "nsswitch.conf"}) {
            const std::string target = std::string("/etc/") + file;
            if (::mount((folder_ / file).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return failed("mount " + target);
        }
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            const std::string why = failed("bind 127.0.0.1:53");
            if (fd >= 0) ::close(fd);
            return why;
        }
        fd_ = fd;
        return {};
    }

    // Whether a query came (the look-up has begun) within `seconds`.
    bool WaitForQuery(int seconds) {
        const auto until = RealClock::now() + std::chrono::seconds(seconds);
        while (fd_ < 0 && RealClock::now() < until) std::this_thread::sleep_for(10ms);
        pollfd query{fd_, POLLIN, 0};
        return fd_ >= 0 && ::poll(&query, 1, seconds * 1000) == 1;
    }

private:
    fs::path folder_;
    std::atomic<int> fd_{-1};
};

// A host name that only the silent resolver is asked for.
constexpr char kUnresolvedHost[] = "mail.stall.test";

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// What a call brings: its outcome in words and how to stop it.
struct Call {
    std::function<std::string()> run;
    std::function<void()> stop;
};

class StallTable : public offline_test::OfflineTest, public ::testing::WithParamInterface<Row> {
protected:
    void TearDown() override {
        platform::process::SetProgramFolder({});
        OfflineTest::TearDown();
    }

    // The stand-in of the row's client, and the call through the proxy.
    void StartServer(Target target);
    Call MakeCall(Target target, const std::string& address);
    StallProxy MakeProxy(Stall stall);

    std::unique_ptr<sim::invoicing::Server> invoicing_;
    std::unique_ptr<sim::tax::Server> tax_;
    std::unique_ptr<test_support::HttpServer> http_;
    std::unique_ptr<test_support::PrivateCupsd> cupsd_;
    std::unique_ptr<test_support::MailServer> mail_;
    std::unique_ptr<test_support::TempDir> host_;
    std::unique_ptr<test_support::TempDir> files_;
    std::unique_ptr<SilentResolver> resolver_;
    std::string mailUser_;  // the row's own mailbox
    int upstreamPort_ = 0;
    fs::path upstreamSocket_;
    std::atomic<bool> stopFlag_{false};
};

bool IsPrinting(Target t) {
    return t == Target::PrinterStatus || t == Target::PrinterList || t == Target::PrinterDefault ||
           t == Target::PrinterCapabilities || t == Target::PrintJob;
}
bool IsUnresolved(Target t) {
    return t == Target::SmtpSendUnresolved || t == Target::Pop3ReceiveUnresolved ||
           t == Target::HttpUnresolved;
}
bool IsMail(Target t) {
    return t == Target::SmtpSend || t == Target::Pop3Receive || t == Target::SmtpSendTls ||
           t == Target::Pop3ReceiveTls || t == Target::SmtpSendUnresolved ||
           t == Target::Pop3ReceiveUnresolved;
}
bool IsSend(Target t) {
    return t == Target::SmtpSend || t == Target::SmtpSendTls || t == Target::SmtpSendUnresolved;
}
bool IsTls(Target t) { return t == Target::SmtpSendTls || t == Target::Pop3ReceiveTls; }

constexpr char kQueue[] = "Stall-Queue";
constexpr char kInfoText[] = "[Version]\nVersion=9.9.9\n";

// Each mail row has a mailbox of its own ("<row>@corp.test"), so that the
// rows share their servers (one with TLS, one without) and still run side by
// side (suite_test's SHARED_MAIL).
std::string MailUserOf(const std::string& row) {
    std::string user;
    for (char c : row) user += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return user + "@corp.test";
}
std::vector<std::string> MailAccounts() {
    std::vector<std::string> accounts;
    for (const Row& row : kRows)
        if (IsMail(row.target) && !IsUnresolved(row.target))
            accounts.push_back(MailUserOf(row.name) + ":" + kMailPassword);
    return accounts;
}

vostry::CMailData StallMail(const std::string& user) {
    vostry::CMailData mail;
    mail.From = user;
    mail.To = user;
    mail.Subject = "stall";
    mail.Body = std::string(2000, 'x');
    return mail;
}

void StallTable::StartServer(Target target) {
    mailUser_ = MailUserOf(GetParam().name);
    if (IsPrinting(target)) {
        cupsd_ = std::make_unique<test_support::PrivateCupsd>();
        ASSERT_TRUE(cupsd_->Running()) << cupsd_->Error();
        ASSERT_TRUE(cupsd_->AddQueue(kQueue)) << cupsd_->Error();
        upstreamSocket_ = cupsd_->Server();
        return;
    }
    if (IsUnresolved(target)) {
        if (!SilentResolver::Possible())
            GTEST_SKIP() << "no namespaces of its own for a thread (needs root)";
        resolver_ = std::make_unique<SilentResolver>(dir_ / "resolver");
        upstreamPort_ = 9;  // the proxy is never reached: no name resolves
        if (target == Target::HttpUnresolved) return;
        host_ = std::make_unique<test_support::TempDir>("stall-mail");
        files_ = std::make_unique<test_support::TempDir>("stall-mail-files");
        fs::copy_file(test_support::MailServer::LibraryPath(), host_->path() / "Ostrel.so");
        std::ofstream(host_->path() / "Ostrel.ini") << kMailIni;
        platform::process::SetProgramFolder(host_->path());
        return;
    }
    if (IsMail(target)) {
        mail_ = std::make_unique<test_support::MailServer>(
            MailAccounts(), IsTls(target), std::string(), test_support::MailSystem::Postfix);
        ASSERT_TRUE(mail_->Running()) << mail_->Error();
        host_ = std::make_unique<test_support::TempDir>("stall-mail");
        files_ = std::make_unique<test_support::TempDir>("stall-mail-files");
        ASSERT_TRUE(mail_->InstallMailLibrary(host_->path(), mail_->CaFile())) << mail_->Error();
        std::ofstream(host_->path() / "Ostrel.ini", std::ios::app) << kMailIni;
        platform::process::SetProgramFolder(host_->path());
        upstreamPort_ = IsSend(target) ? mail_->SmtpPort() : mail_->Pop3Port();
        if (!IsSend(target)) {
            // One mail waits on the server, sent past the proxy.
            vostry::CMailSmtp smtp;
            smtp.SetServer("127.0.0.1");
            smtp.SetAccount(mailUser_, kMailPassword);
            std::string error;
            ASSERT_NE(smtp.Send(StallMail(mailUser_), &error), 0) << error;
            ASSERT_TRUE(mail_->Settle());
        }
        return;
    }
    switch (target) {
        case Target::TaxService:
            tax_ = std::make_unique<sim::tax::Server>(SIM_TAX_DATA);
            upstreamPort_ = tax_->Start();
            return;
        case Target::Probe:
        case Target::SyncDownload:
        case Target::SyncUpload:
        case Target::UpgradeCheck:
        case Target::WendrelDownload:
            // Replies the server does not pack: every byte of a body that
            // trickles is seen as it comes (a gzip body shows only in bursts,
            // so its trickle ends at the read time-out).
            http_ = std::make_unique<test_support::HttpServer>();
            http_->Serve("/", std::string(16 * 1024, 'p'), "application/octet-stream");
            http_->Serve(sim::invoicing::kOfflineInvoicePath, std::string(16 * 1024, 's'),
                         "application/octet-stream");
            http_->Serve(startup::kInfoFilePath, kInfoText, "text/plain");
            http_->Serve("/download/Wendrel/Update.dat", std::string(64 * 1024, 'w'),
                         "application/octet-stream");
            upstreamPort_ = http_->Port();
            return;
        default:
            invoicing_ = std::make_unique<sim::invoicing::Server>(
                sim::invoicing::LoadDataSet(SIM_INVOICING_DATA));
            upstreamPort_ = invoicing_->Start(0);
            return;
    }
}

StallProxy StallTable::MakeProxy(Stall stall) {
    if (!upstreamSocket_.empty()) return StallProxy(upstreamSocket_, std::move(stall));
    return StallProxy(upstreamPort_, std::move(stall));
}

std::string Logged(const platform::log::ScopedCapture& log) { return " | " + log.Text(); }

Call StallTable::MakeCall(Target target, const std::string& address) {
    const std::string base = "http://" + address;
    SilentResolver* resolver = resolver_.get();
    switch (target) {
        case Target::HttpUnresolved: {
            auto client = std::make_shared<platform::http::Client>();
            client->options().deadlineMs = kHttpDeadline.count();
            return {[client, resolver] {
                        const std::string why = resolver->Enter();
                        if (!why.empty()) return "no silent resolver: " + why;
                        return client
                            ->Perform(platform::http::Request::Get(std::string("http://") +
                                                                   kUnresolvedHost + "/"))
                            .error;
                    },
                    [client] { client->Abort(); }};
        }
        case Target::Probe: {
            auto probe = std::make_shared<startup::ServerProbe>();
            const fs::path list = dir_ / startup::kServerListFile;
            test_support::WriteFile(list, "<?xml version=\"1.0\"?><Servers><ServerURL><URL>" +
                                              base + "/</URL></ServerURL></Servers>");
            return {[probe, list] {
                        platform::log::ScopedCapture log;
                        // The start-up window's watchdog, every few milliseconds.
                        std::atomic<bool> done{false};
                        std::thread watchdog([&] {
                            while (!done) {
                                if (probe->Started()) probe->WatchdogExpired();
                                std::this_thread::sleep_for(5ms);
                            }
                        });
                        const bool answered = probe->Run(list);
                        done = true;
                        watchdog.join();
                        return std::string(answered ? "answered" : "no answer") + Logged(log);
                    },
                    {}};
        }
        case Target::UpgradeCheck: {
            auto upgrader = std::make_shared<startup::AutoUpgrader>();
            upgrader->InfoFileURL = base + startup::kInfoFilePath;
            upgrader->VersionNumber = "1.0.0";
            return {[upgrader] {
                        std::string events;
                        upgrader->OnHostUnreachable = [&](const std::string&, const std::string&) {
                            events += "host unreachable;";
                        };
                        upgrader->OnConnLost = [&] { events += "connection lost;"; };
                        platform::log::ScopedCapture log;
                        const bool newer = upgrader->CheckUpdate(true);
                        return std::string(newer ? "newer;" : "") + events + Logged(log);
                    },
                    [upgrader] { upgrader->Abort(); }};
        }
        case Target::TaxpayerDownload:
        case Target::UserSync: {
            EXPECT_TRUE(Globle::WriteHomePage(base));
            const bool sync = target == Target::UserSync;
            Exec("SELECT 1");  // the local database, made from the schema
            return {[sync] {
                        platform::log::ScopedCapture log;
                        bool ok = false;
                        if (sync) {
                            platform::http::Client client;
                            client.options().connectTimeoutMs = offline::kConnectTimeoutMs;
                            client.options().readTimeoutMs = offline::kReadTimeoutMs;
                            client.options().deadlineMs = offline::kDeadlineMs;
                            ok = offline::SyncTaxpayerUsers(client, "440301123456789", "zhangwei");
                        } else {
                            ok = offline::DownloadTaxpayerData("440301123456789", "zhangwei");
                        }
                        return std::string(ok ? "ok" : "failed") + Logged(log);
                    },
                    {}};
        }
        case Target::SyncDownload:
        case Target::SyncUpload: {
            auto connection = std::make_shared<datasync::SyncConnection>();
            const bool upload = target == Target::SyncUpload;
            return {[connection, upload, base] {
                        platform::http::Response r;
                        if (upload) {
                            r = connection->Send(platform::http::Request::PostParts(
                                base + "/offlineinvoice.action?job=getzip",
                                {{"UpFile", "BACKUP.zip", "application/x-zip-compressed",
                                  std::string(4096, 'z')}}));
                        } else {
                            r = connection->Send(platform::http::Request::Post(
                                datasync::DownloadUrl(base, {}), "", datasync::kFormContentType));
                        }
                        return r.Completed() ? "completed " + std::to_string(r.status) : r.error;
                    },
                    {}};
        }
        case Target::WendrelDownload: {
            const fs::path local = dir_ / "Update.dat";
            return {[base, local] {
                        CHttpDownLoad download;
                        const bool ok = download.DownLoad(base + "/download/Wendrel/Update.dat",
                                                          local.string(), nullptr, {});
                        return std::string(ok ? "ok" : "failed: ") + download.GetErrorText() +
                               (fs::exists(local) ? " (file left)" : "");
                    },
                    {}};
        }
        case Target::PictureDownload: {
            return {[base] {
                        printctl::Updatedownload::DownloadFileFromUrl(
                            base + sim::invoicing::kQrPicturePath + "?cxm=ABC123", "", {});
                        const auto result = printctl::Updatedownload::WaitForDownload();
                        return result ? std::to_string(*result) : std::string("none");
                    },
                    {}};
        }
        case Target::TaxService: {
            auto client = std::make_shared<vostry::CTaxServiceClient>(base + "/");
            return {[client] {
                        platform::log::ScopedCapture log;
                        vostry::SUserInfo user;
                        const int result = client->GetUserSettings("zhangwei", user);
                        return std::to_string(result) + " " + client->GetLastError() + Logged(log);
                    },
                    [client] { client->Abort(); }};
        }
        default:
            break;
    }
    if (IsPrinting(target)) {
        const platform::printing::Options options{.timeout = kPrintTimeout, .server = address};
        return {[target, options] {
                    namespace pr = platform::printing;
                    platform::log::ScopedCapture log;
                    std::string outcome;
                    switch (target) {
                        case Target::PrinterStatus: {
                            const auto s = pr::GetQueueStatus(kQueue, options);
                            outcome = s.state == pr::QueueState::CannotOpen ? "cannot open"
                                      : s.state == pr::QueueState::Ready    ? "ready"
                                                                            : "other";
                            break;
                        }
                        case Target::PrinterList:
                            outcome = pr::ListDestinations(options).ok ? "ok" : "not ok";
                            break;
                        case Target::PrinterDefault:
                            outcome = pr::GetDefaultDestination(options).ok ? "ok" : "not ok";
                            break;
                        case Target::PrinterCapabilities:
                            outcome =
                                pr::GetQueueCapabilities(kQueue, options).ok ? "ok" : "not ok";
                            break;
                        default:
                            outcome = pr::PrintDocument(
                                          kQueue, "stall",
                                          "%PDF-1.4\n" + std::string(8192, ' ') + "\n%%EOF\n",
                                          "application/pdf", {}, options)
                                              .ok
                                          ? "ok"
                                          : "not ok";
                    }
                    return outcome + Logged(log);
                },
                {}};
    }
    // Mail: Ostrel.ini sends the port the plug-in asks for to the proxy.
    const std::string port = address.substr(address.find(':') + 1);
    std::ofstream(host_->path() / "Ostrel.ini", std::ios::app)
        << "[ports]\n"
        << (IsSend(target) ? "25=" : "110=") << port << "\n";
    const std::string folder = files_->path().string();
    const std::string server = IsUnresolved(target) ? kUnresolvedHost : "127.0.0.1";
    return {[this, target, folder, server, resolver] {
                std::string error;
                if (resolver) {
                    const std::string why = resolver->Enter();
                    if (!why.empty()) return "no silent resolver: " + why;
                }
                if (IsSend(target)) {
                    vostry::CMailSmtp smtp;
                    smtp.SetServer(server);
                    smtp.SetAccount(mailUser_, kMailPassword);
                    const int rc = smtp.Send(StallMail(mailUser_), &error, &stopFlag_);
                    return (rc != 0 ? "sent " : "not sent ") + error;
                }
                vostry::CMailPop3 pop3;
                pop3.SetServer(server);
                pop3.SetAccount(mailUser_, kMailPassword);
                std::string lastId;
                std::vector<vostry::CMailData> mails;
                const int rc = pop3.Receive(lastId, mails, folder, &error, &stopFlag_);
                return (rc > 0 ? "received " : "nothing " + std::to_string(rc) + " ") + error;
            },
            [this] { stopFlag_ = true; }};
}

TEST_P(StallTable, EndsWithinItsBound) {
    const Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartServer(row.target));
    if (IsSkipped()) return;
    const bool fakeClock =
        row.end != End::RealTime && row.end != End::Completes && !IsPrinting(row.target);
    std::optional<platform::clock::ScopedFakeClock> clock;
    if (fakeClock) clock.emplace();

    // When the bound passed (or the stop came), in real time.
    std::mutex mutex;
    std::optional<RealClock::time_point> boundAt;
    auto markBound = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        if (!boundAt) boundAt = RealClock::now();
    };
    Stall stall = row.stall;
    if (row.end == End::ClockPerByte) {
        auto moved = std::make_shared<std::chrono::milliseconds>(0);
        stall.onTrickle = [&, moved] {
            clock->Advance(row.step);
            *moved += row.step;
            if (*moved >= row.bound) markBound();
        };
    }
    StallProxy proxy = MakeProxy(std::move(stall));
    ASSERT_TRUE(proxy.Running());
    Call call = MakeCall(row.target, proxy.Address());

    std::atomic<bool> done{false};
    std::string outcome;
    std::optional<RealClock::time_point> endedAt;
    const auto started = RealClock::now();
    std::thread caller([&] {
        outcome = call.run();
        endedAt = RealClock::now();
        done = true;
    });
    if (row.end != End::Completes) {
        if (resolver_)
            EXPECT_TRUE(resolver_->WaitForQuery(60)) << "the name was never looked up";
        else
            EXPECT_TRUE(proxy.WaitForStall(60)) << "the exchange never reached the stall";
        switch (row.end) {
            case End::ClockJump:
                markBound();
                clock->Advance(row.bound + 1s);
                break;
            case End::Stop:
                markBound();
                call.stop();
                break;
            case End::RealTime:
                boundAt = started + row.bound;
                break;
            default:
                break;
        }
    }
    // A jump that came before the client began to wait would be lost on it:
    // the clock goes on jumping past the bound while the call runs.
    auto lastJump = RealClock::now();
    while (!done && RealClock::now() - started < kGuard) {
        std::this_thread::sleep_for(5ms);
        if (row.end == End::ClockJump && RealClock::now() - lastJump > 500ms) {
            clock->Advance(row.bound + 1s);
            lastJump = RealClock::now();
        }
    }
    if (!done) {
        ADD_FAILURE() << row.name << " did not end within " << kGuard.count() << " s";
        proxy.Close();  // the server hangs up: the call ends now
    }
    caller.join();
    if (row.end != End::Completes) {
        ASSERT_TRUE(boundAt.has_value()) << "the bound never passed: " << outcome;
        const auto late =
            std::chrono::duration_cast<std::chrono::milliseconds>(*endedAt - *boundAt);
        EXPECT_LE(late, kWithin) << "ended " << late.count() << " ms after its bound";
    }
    EXPECT_TRUE(outcome.find(row.expect) != std::string::npos ||
                outcome.find(row.orExpect) != std::string::npos)
        << outcome;
}

// Threads and descriptors of this process now.
std::size_t Entries(const char* folder) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        ++n;
    }
    return n;
}

// What calls given up leave behind stays a small constant whatever the server
// does: 100 status queries against a print server that answers "426 Upgrade
// Required" and then trickles the upgrade a byte every 5 s (each is given up
// at its time-out) leave the process's threads and descriptors flat, during
// the calls and after them.
TEST(StallTableLeftovers, HundredCallsGivenUpOnATricklingUpgradeLeaveNothingBehind) {
    // Every call's request is answered "426"; the connection its client
    // opens for the upgrade gets the answer trickled.
    using Server = test_support::StallServer;
    const std::string upgradeRequired =
        "HTTP/1.1 426 Upgrade Required\r\nConnection: Upgrade\r\nUpgrade: TLS/1.2,TLS/1.1,"
        "TLS/1.0\r\nContent-Length: 0\r\n\r\n";
    const std::vector<Server::Script> scripts = {
        {Server::ReadRequestHead(), Server::SendIf("POST ", upgradeRequired),
         Server::Trickle("HTTP/1.1 101 Switching Protocols\r\n", 5s)}};
    Server server(scripts);
    ASSERT_TRUE(server.Running());
    const platform::printing::Options options{.timeout = 100ms, .server = server.Address()};
    platform::log::ScopedCapture log;
    // The layer's own threads (the watchdog, this thread's worker) start with
    // the first call.
    EXPECT_EQ(platform::printing::GetQueueStatus(kQueue, options).state,
              platform::printing::QueueState::CannotOpen);
    const auto settle = [](std::size_t threads, std::size_t fds) {
        for (int i = 0; i < 300; ++i) {
            if (Entries("/proc/self/task") <= threads && Entries("/proc/self/fd") <= fds) return;
            std::this_thread::sleep_for(10ms);
        }
    };
    std::this_thread::sleep_for(300ms);  // the first call's helper and the server's side end
    const std::size_t threads = Entries("/proc/self/task");
    const std::size_t fds = Entries("/proc/self/fd");
    std::size_t mostThreads = 0, mostFds = 0;
    for (int i = 0; i < 100; ++i) {
        const auto status = platform::printing::GetQueueStatus(kQueue, options);
        EXPECT_EQ(status.state, platform::printing::QueueState::CannotOpen);
        mostThreads = std::max(mostThreads, Entries("/proc/self/task"));
        mostFds = std::max(mostFds, Entries("/proc/self/fd"));
    }
    // A helper given up on, and the server's side of its connections, may
    // still be ending.
    EXPECT_LE(mostThreads, threads + 4);
    EXPECT_LE(mostFds, fds + 8);
    settle(threads, fds);
    EXPECT_LE(Entries("/proc/self/task"), threads + 1);
    EXPECT_LE(Entries("/proc/self/fd"), fds + 2);
    EXPECT_GE(server.Connections(), 150) << "the calls never reached the upgrade";
}

INSTANTIATE_TEST_SUITE_P(Clients, StallTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
