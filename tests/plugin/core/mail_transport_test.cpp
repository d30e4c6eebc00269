// The mail road through the real mail library and a real mail system (a
// private Postfix + Dovecot from the shipped configuration): what the plug-in sends comes back as
// it was sent, received files stay in the Files folder, and the receiving side pages through the
// mailbox with the last id.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/mail/mime.h"
#include "platform/mail/pop3.h"
#include "platform/process/process.h"
#include "plugin/core/MailBase.h"
#include "support/fixtures/temp_dir.h"
#include "support/mailserver/mail_server.h"
#include "support/mailserver/slow_server.h"

namespace {

namespace fs = std::filesystem;
using vostry::CMailData;
using vostry::CMailPop3;
using vostry::CMailSmtp;

// The name of a stored attachment, "<16 lower-case hex digits>__<name>", gives <name>; nullopt
// when it has another form (or the name holds a line break).
std::optional<std::string> StoredName(const std::string& file) {
    constexpr size_t kDigits = 16;
    if (file.size() < kDigits + 2 ||
        file.substr(0, kDigits).find_first_not_of("0123456789abcdef") != std::string::npos ||
        file.compare(kDigits, 2, "__") != 0) {
        return std::nullopt;
    }
    std::string name = file.substr(kDigits + 2);
    if (name.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    return name;
}

const char* kBureau = "bureau@tax.test";
const char* kBureauPassword = "局:密码1";
const char* kCorp = "ent@corp.test";
const char* kCorpPassword = "pw-ent";
const char* kBulk = "bulk@corp.test";
const char* kBulkPassword = "pw-bulk";
const char* kDesk = "desk@corp.test";
const char* kDeskPassword = "pw-desk";
const char* kLarge = "large@corp.test";
const char* kLargePassword = "pw-large";
const char* kBatch = "batch@corp.test";
const char* kBatchPassword = "pw-batch";
const char* kSlow = "slow@corp.test";
const char* kSlowPassword = "pw-slow";
const char* kPeer = "peer@corp.test";
const char* kPeerPassword = "pw-peer";
const char* kScan = "scan@corp.test";
const char* kScanPassword = "pw-scan";
const char* kFlood = "flood@corp.test";
const char* kFloodPassword = "pw-flood";
const char* kFiles = "files@corp.test";
const char* kFilesPassword = "pw-files";

// One server pair and one host folder (with Ostrel.so) for the program.
class MailRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new test_support::MailServer(
            {std::string(kBureau) + ":" + kBureauPassword, std::string(kCorp) + ":" + kCorpPassword,
             std::string(kBulk) + ":" + kBulkPassword, std::string(kDesk) + ":" + kDeskPassword,
             std::string(kLarge) + ":" + kLargePassword, std::string(kBatch) + ":" + kBatchPassword,
             std::string(kSlow) + ":" + kSlowPassword, std::string(kPeer) + ":" + kPeerPassword,
             std::string(kScan) + ":" + kScanPassword, std::string(kFlood) + ":" + kFloodPassword,
             std::string(kFiles) + ":" + kFilesPassword},
            false, {}, test_support::MailSystem::Postfix);
        host_ = new test_support::TempDir("mail-host");
        if (server_->Running()) server_->InstallMailLibrary(host_->path());
    }
    static void TearDownTestSuite() {
        platform::process::SetProgramFolder({});
        delete server_;
        delete host_;
    }
    void SetUp() override {
        ASSERT_TRUE(server_->Running()) << server_->Error();
        platform::process::SetProgramFolder(host_->path());
    }

    static std::unique_ptr<CMailSmtp> Sender(const char* user, const char* password) {
        auto smtp = std::make_unique<CMailSmtp>();
        smtp->SetServer("127.0.0.1");
        smtp->SetAccount(user, password);
        return smtp;
    }
    static std::unique_ptr<CMailPop3> Receiver(const char* user, const char* password) {
        auto pop3 = std::make_unique<CMailPop3>();
        pop3->SetServer("127.0.0.1");
        pop3->SetAccount(user, password);
        return pop3;
    }

    // Sends a mail of `bodySize` letters with this subject from the bureau.
    static void SendSized(const char* to, const std::string& subject, size_t bodySize) {
        CMailData mail;
        mail.From = kBureau;
        mail.To = to;
        mail.Subject = subject;
        mail.Body = std::string(bodySize, 'x');
        std::string error;
        ASSERT_NE(Sender(kBureau, kBureauPassword)->Send(mail, &error), 0) << error;
        // Delivered before the next, so the mailbox holds them in this order.
        ASSERT_TRUE(server_->Settle());
    }

    // Points the program at a host folder of its own whose Ostrel.ini also
    // holds these lines.
    static std::unique_ptr<test_support::TempDir> HostWith(const std::string& ini) {
        auto host = std::make_unique<test_support::TempDir>("mail-limited");
        EXPECT_TRUE(server_->InstallMailLibrary(host->path())) << server_->Error();
        std::ofstream(host->path() / "Ostrel.ini", std::ios::app) << ini;
        platform::process::SetProgramFolder(host->path());
        return host;
    }
    static std::unique_ptr<test_support::TempDir> LimitedHost(const std::string& receive) {
        return HostWith("[receive]\n" + receive);
    }

    // A mail written by hand, sent through SMTP as it is by the bureau's login
    // and delivered. `reply` receives the server's last reply code.
    static bool SendRaw(const std::string& from, const std::string& to, const std::string& raw,
                        long* reply = nullptr) {
        const bool taken = test_support::SendRawMail(server_->SmtpPort(), kBureau, kBureauPassword,
                                                     from, to, raw, reply);
        EXPECT_TRUE(server_->Settle());
        return taken;
    }

    // A mail of `count` attached files of one byte each.
    static std::string MailOfFiles(const char* to, size_t count) {
        ostrel::MailTexts texts;
        texts.from = kBureau;
        texts.to = to;
        texts.subject = "files";
        for (size_t i = 0; i < count; ++i) texts.files.push_back({std::to_string(i) + ".txt", "x"});
        return ostrel::ComposeMessage(texts, std::time(nullptr), "files" + std::to_string(count));
    }

    // The library of the program's host folder, called as other clients call
    // it, with the account of this user.
    struct Library {
        void* handle = nullptr;
        decltype(&RecvMail) recv = nullptr;
        decltype(&RecvMailVouched) recvVouched = nullptr;
        decltype(&FreeMailText) freeText = nullptr;
        decltype(&SetMailStopCheck) setStop = nullptr;
        MailAccount account{};
        bool Ready() const { return recv && recvVouched && freeText && setStop; }
        ~Library() {
            if (handle != nullptr) dlclose(handle);
        }
    };
    static std::unique_ptr<Library> OpenLibrary(const char* user, const char* password) {
        auto library = std::make_unique<Library>();
        library->handle = dlopen((host_->path() / "Ostrel.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(library->handle, nullptr) << dlerror();
        if (library->handle == nullptr) return library;
        auto entry = [&](auto& to, const char* name) {
            to = reinterpret_cast<std::remove_reference_t<decltype(to)>>(
                dlsym(library->handle, name));
            EXPECT_NE(to, nullptr) << name;
        };
        entry(library->recv, "RecvMail");
        entry(library->recvVouched, "RecvMailVouched");
        entry(library->freeText, "FreeMailText");
        entry(library->setStop, "SetMailStopCheck");
        library->account.server = "127.0.0.1";
        library->account.port = 110;
        library->account.user = user;
        library->account.password = password;
        return library;
    }

    static test_support::MailServer* server_;
    static test_support::TempDir* host_;
};

test_support::MailServer* MailRoad::server_ = nullptr;
test_support::TempDir* MailRoad::host_ = nullptr;

using test_support::ReadFile;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= text.size() && !text.empty()) {
        size_t end = text.find("\r\n", pos);
        out.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos) break;
        pos = end + 2;
    }
    return out;
}

TEST_F(MailRoad, EverySlotAndBothFilesComeBack) {
    test_support::TempDir work("mail-work");
    std::string binary;
    for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 31) % 256);
    fs::path report = work.path() / "报表 2026.xls";
    fs::path note = work.path() / "说明.txt";
    test_support::WriteFile(report, binary);
    test_support::WriteFile(note, "第一行\r\n.\r\n");

    CMailData mail;
    mail.MessageId = "not sent";
    mail.Date = 0;
    mail.From = "\"税务局\" <bureau@tax.test>";
    mail.To = "ent@corp.test;\"无名\" <nobody@corp.test>";
    mail.ExtraAddress1 = kBureau;
    mail.ExtraAddress2 = "原样带回 ; <x>";
    mail.Subject = "关于2026年度汇算清缴的通知";
    // Order, a name twice, Chinese values, an empty value: all byte-exact.
    mail.Headers =
        "dataid: 6F9619FF-8B86-D011-B42D-00C04FC964FF\r\ndatatype: 1\r\ndatastate: 1\r\n"
        "smsmessage: 请查收\r\nhassmsmessage: 1\r\nreceivers: ent@corp.test\r\n"
        "receivers: nobody@corp.test\r\nsubject: 汇算清缴\r\nrefno: ";
    // The body may itself hold the wrapper's closing marker text.
    mail.Body = "<p>各纳税人：</p>\r\n</TaxDataBody>\r\n<p>此致</p>";
    mail.Attachments = report.string() + "\r\n" + note.string();

    auto smtp = Sender(kBureau, kBureauPassword);
    ASSERT_TRUE(smtp->IsLoaded());
    std::string error;
    // The server knows no "nobody": the mail goes to the others, and the
    // refusal is told.
    ASSERT_EQ(smtp->Send(mail, &error), kSentRefusedSome) << error;
    EXPECT_EQ(error.rfind("nobody@corp.test 550 5.1.1 ", 0), 0u) << error;
    EXPECT_EQ(smtp->GetLastError(), error);
    ASSERT_TRUE(server_->Settle());

    // A mail from outside names its files "../../x" and with a slash.
    ostrel::MailTexts hostile;
    hostile.from = kBureau;
    hostile.to = kCorp;
    hostile.body = "no wrapper here";
    hostile.files = {{"../../x", "escape"}, {"dir/说明.txt", "second"}};
    ASSERT_TRUE(
        SendRaw(kBureau, kCorp, ostrel::ComposeMessage(hostile, std::time(nullptr), "raw1")));

    fs::path files = work.path() / "user" / "Files";
    auto pop3 = Receiver(kCorp, kCorpPassword);
    std::string lastId;
    std::vector<CMailData> mails;
    ASSERT_EQ(pop3->Receive(lastId, mails, files.string(), &error), 2) << error;
    ASSERT_EQ(mails.size(), 2u);

    const CMailData& got = mails[0];
    EXPECT_NE(got.MessageId, "");
    EXPECT_NE(got.MessageId, "not sent");
    EXPECT_LT(std::llabs(got.Date - static_cast<int64_t>(std::time(nullptr))), 3600);
    EXPECT_EQ(got.From, mail.From);
    EXPECT_EQ(got.VouchedFrom, kBureau);
    EXPECT_EQ(got.To, mail.To);
    EXPECT_EQ(got.ExtraAddress1, mail.ExtraAddress1);
    EXPECT_EQ(got.ExtraAddress2, mail.ExtraAddress2);
    EXPECT_EQ(got.Subject, mail.Subject);
    EXPECT_EQ(got.Headers, mail.Headers);
    EXPECT_EQ(got.Body, mail.Body);
    EXPECT_EQ(got.GetHeader("smsmessage"), "请查收");

    std::vector<std::string> paths = Lines(got.Attachments);
    ASSERT_EQ(paths.size(), 2u);
    std::vector<std::pair<std::string, std::string>> expected = {{"报表 2026.xls", binary},
                                                                 {"说明.txt", "第一行\r\n.\r\n"}};
    for (size_t i = 0; i < paths.size(); ++i) {
        fs::path p = paths[i];
        EXPECT_EQ(p.parent_path(), files);
        std::string name = p.filename().string();
        const std::optional<std::string> stored = StoredName(name);
        ASSERT_TRUE(stored) << name;
        EXPECT_EQ(*stored, expected[i].first);
        EXPECT_EQ(ReadFile(p), expected[i].second);
        struct stat st {};
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }

    const CMailData& outside = mails[1];
    EXPECT_EQ(outside.Body, "no wrapper here");
    std::vector<std::string> outsidePaths = Lines(outside.Attachments);
    ASSERT_EQ(outsidePaths.size(), 2u);
    for (const std::string& path : outsidePaths) EXPECT_EQ(fs::path(path).parent_path(), files);
    std::string first = fs::path(outsidePaths[0]).filename().string();
    std::string second = fs::path(outsidePaths[1]).filename().string();
    ASSERT_TRUE(StoredName(first)) << first;
    EXPECT_EQ(*StoredName(first), "____x");
    EXPECT_EQ(ReadFile(outsidePaths[0]), "escape");
    ASSERT_TRUE(StoredName(second)) << second;
    EXPECT_EQ(*StoredName(second), "dir_说明.txt");
    EXPECT_FALSE(fs::exists(work.path() / "x"));
    EXPECT_FALSE(fs::exists(work.path() / "user" / "x"));

    EXPECT_EQ(lastId, mails[1].MessageId);
    // Nothing new: no mail, the last id stays.
    std::string again = lastId;
    mails.clear();
    EXPECT_EQ(pop3->Receive(again, mails, files.string()), 0);
    EXPECT_TRUE(mails.empty());
    EXPECT_EQ(again, lastId);
    // An id no longer on the server: everything again, mails left there.
    std::string gone = "no-such-id";
    EXPECT_EQ(pop3->Receive(gone, mails, files.string()), 2);
    EXPECT_EQ(gone, lastId);
}

// The mail system takes a mail only from its logged-in user's envelope
// sender. A From header of another's (which Postfix cannot see against the
// login; the stand-in refuses it) vouches for nobody: the library vouches
// for the From address only when the Return-Path the delivery wrote names
// the same. The suite's own sender header is no part of that.
TEST_F(MailRoad, OnlyTheLoginsOwnSenderIsVouched) {
    // Written as the officer would, by the bureau's login: `header` replaces
    // the From header (the officer's address) when it is not empty. The
    // subject tells the mails apart.
    auto compose = [](const std::string& subject, const std::string& header) {
        ostrel::MailTexts texts;
        texts.from = "\"科员\" <officer@tax.test>";
        texts.to = kDesk;
        texts.subject = subject;
        std::string raw = ostrel::ComposeMessage(texts, std::time(nullptr), "forged" + subject);
        const size_t at = raw.find("\r\nFrom: ") + 2;
        if (!header.empty()) raw.replace(at, raw.find("\r\n", at) - at, "From: " + header);
        return raw;
    };
    const bool postfix = server_->System() == test_support::MailSystem::Postfix;
    const struct {
        const char* subject;
        const char* envelope;
        std::string from;
        bool taken;
        const char* vouched;
    } cases[] = {
        {"the officer's envelope", "officer@tax.test", kBureau, false, ""},
        {"the officer's From", kBureau, "", postfix, ""},
        {"two authors", kBureau, std::string(kBureau) + ", officer@tax.test", postfix, ""},
        {"only the suite's header names the officer", kBureau, "\"局\" <Bureau@tax.test>", true,
         "Bureau@tax.test"},
        {"the From with a comment", kBureau, std::string(kBureau) + " (Tax bureau (desk))", true,
         kBureau},
    };
    std::map<std::string, std::string> vouched;  // by subject, of the mails taken
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        long reply = 0;
        EXPECT_EQ(SendRaw(c.envelope, kDesk, compose(c.subject, c.from), &reply), c.taken);
        EXPECT_EQ(reply / 100, c.taken ? 2 : 5) << reply;
        if (c.taken) vouched[c.subject] = c.vouched;
    }
    // The plug-in's own send in another's name fails with the server's text.
    CMailData mail;
    mail.From = "officer@tax.test";
    mail.To = kDesk;
    std::string error;
    EXPECT_EQ(Sender(kBureau, kBureauPassword)->Send(mail, &error), 0);
    EXPECT_NE(error.find(postfix ? "553 5.7.1 <officer@tax.test>: Sender address rejected: not "
                                   "owned by user"
                                 : "553 5.7.1 sender address is not the authenticated user's"),
              std::string::npos)
        << error;

    test_support::TempDir files("mail-desk");
    auto pop3 = Receiver(kDesk, kDeskPassword);
    std::string lastId;
    std::vector<CMailData> mails;
    ASSERT_EQ(pop3->Receive(lastId, mails, files.path().string()), static_cast<int>(vouched.size()))
        << pop3->GetLastError();
    for (const CMailData& got : mails) {
        SCOPED_TRACE(got.Subject);
        ASSERT_EQ(vouched.count(got.Subject), 1u);
        EXPECT_EQ(got.From, "\"科员\" <officer@tax.test>");
        EXPECT_EQ(got.VouchedFrom, vouched[got.Subject]);
    }
}

// Each own domain's postmaster reaches a mailbox (with the private Postfix,
// the domain's first account), a bare "postmaster" too. Postfix takes RCPT
// TO:<postmaster> from anyone without its sender rules; they hold at DATA, so
// the postmaster is no way round them.
TEST_F(MailRoad, ThePostmasterHasAMailboxAndNoWayRoundTheSenderRules) {
    if (server_->System() != test_support::MailSystem::Postfix)
        GTEST_SKIP() << "the shipped rules need the real mail system (Postfix's master needs root)";
    const std::string outsider = "someone@elsewhere.test";
    const int outside = server_->OutsidePort();
    const int submission = server_->SmtpPort();
    const struct {
        const char* subject;
        int port;
        const char* login;  // with kDeskPassword; none when empty
        std::string envelope;
        const char* to;
        long reply;
    } rows[] = {
        {"postmaster: bare, from outside", outside, "", outsider, "postmaster", 250},
        {"postmaster: of the domain, from outside", outside, "", outsider, "postmaster@tax.test",
         250},
        {"postmaster: the bureau's sender from outside", outside, "", kBureau, "postmaster", 554},
        {"postmaster: the bureau's sender, no login", submission, "", kBureau, "postmaster", 553},
        {"postmaster: the bureau's sender, another's login", submission, kDesk, kBureau,
         "postmaster", 553},
    };
    std::set<std::string> taken;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.subject);
        ostrel::MailTexts texts;
        texts.from = row.envelope;
        texts.to = row.to;
        texts.subject = row.subject;
        long reply = 0;
        const bool sent = test_support::SendRawMail(
            row.port, row.login, kDeskPassword, row.envelope, row.to,
            ostrel::ComposeMessage(texts, std::time(nullptr), "postmaster"), &reply);
        EXPECT_EQ(reply, row.reply);
        EXPECT_EQ(sent, row.reply == 250);
        if (sent) taken.insert(row.subject);
    }
    ASSERT_TRUE(server_->Settle());
    test_support::TempDir files("mail-postmaster");
    std::string lastId, error;
    std::vector<CMailData> mails;
    ASSERT_GE(
        Receiver(kBureau, kBureauPassword)->Receive(lastId, mails, files.path().string(), &error),
        0)
        << error;
    std::set<std::string> arrived;
    for (const CMailData& got : mails) {
        if (got.Subject.rfind("postmaster:", 0) == 0) arrived.insert(got.Subject);
    }
    EXPECT_EQ(arrived, taken);
    EXPECT_EQ(taken.size(), 2u);
}

// The SMTP services answer no address probe, take no mail before a greeting,
// and refuse a client that sends its commands ahead unasked (after HELO, not
// EHLO: it was never told it may).
TEST_F(MailRoad, TheSmtpServicesRefuseProbesAndShortcuts) {
    if (server_->System() != test_support::MailSystem::Postfix)
        GTEST_SKIP() << "the shipped rules need the real mail system (Postfix's master needs root)";
    const std::vector<std::string> replies = test_support::SmtpConversation(
        server_->OutsidePort(),
        {"VRFY bureau@tax.test", "MAIL FROM:<someone@elsewhere.test>", "HELO probe.test",
         "MAIL FROM:<someone@elsewhere.test>\r\nRCPT TO:<bureau@tax.test>\r\nDATA"});
    ASSERT_EQ(replies.size(), 7u);
    EXPECT_EQ(replies[1].substr(0, 3), "502") << replies[1];
    EXPECT_EQ(replies[2].substr(0, 3), "503") << replies[2];
    EXPECT_EQ(replies[3].substr(0, 3), "250") << replies[3];
    EXPECT_EQ(replies[6].substr(0, 3), "503") << replies[6];
    EXPECT_NE(replies[6].find("pipelining"), std::string::npos) << replies[6];
}

// What the shipped mail server takes, the shipped client receives: the
// server's size limit leaves the library's default maxmail room for the
// header lines delivery adds. A notice with a scanned file just under the
// limit arrives whole; one over it is refused at sending with the server's
// words, so the sender learns of it (the plug-in's send fails).
TEST_F(MailRoad, TheServersSizeLimitIsWhatTheLibraryReceives) {
    if (server_->System() != test_support::MailSystem::Postfix)
        GTEST_SKIP()
            << "the shipped limit needs the real mail system (Postfix's master needs root)";
    uint64_t limit = 0;
    const std::vector<std::string> ehlo =
        test_support::SmtpConversation(server_->SmtpPort(), {"EHLO size.test", "QUIT"});
    ASSERT_GE(ehlo.size(), 2u);
    const size_t size = ehlo[1].find("\n250-SIZE ");
    ASSERT_NE(size, std::string::npos) << ehlo[1];
    limit = std::stoull(ehlo[1].substr(size + 10));
    const uint64_t maxMail = ostrel::ReceiveLimits{}.maxMail;
    ASSERT_LT(limit, maxMail);

    // The composed notice's size with a file of `bytes`: the rest of the mail
    // and the file's base64 (76-character lines, 57 bytes each).
    ostrel::MailTexts texts;
    texts.from = kBureau;
    texts.to = kScan;
    texts.subject = "扫描件";
    texts.body = vostry::WrapMailBody("");
    texts.files = {{"scan.pdf", std::string(57, 'x')}};
    const uint64_t rest = ostrel::ComposeMessage(texts, std::time(nullptr), "0123456789").size() -
                          ostrel::Base64Encode(texts.files[0].data).size();
    auto composed = [rest](uint64_t bytes) {
        const uint64_t letters = (bytes + 2) / 3 * 4;
        return rest + letters + (letters + 75) / 76 * 2 - 2;
    };
    constexpr uint64_t kNear = 8 << 10;
    const size_t under = (limit - kNear - rest) / 78 * 57;
    const uint64_t underSize = composed(under);
    ASSERT_LE(underSize, limit - kNear);
    ASSERT_GE(underSize, limit - 2 * kNear);

    test_support::TempDir work("mail-scan");
    auto send = [&](size_t bytes, std::string* error) {
        std::string scan(bytes, '\0');
        for (size_t i = 0; i < bytes; ++i) scan[i] = static_cast<char>((i * 31 + i / 4096) % 256);
        test_support::WriteFile(work.path() / "scan.pdf", scan);
        CMailData mail;
        mail.From = kBureau;
        mail.To = kScan;
        mail.Subject = "扫描件";
        mail.Attachments = (work.path() / "scan.pdf").string();
        return std::make_pair(Sender(kBureau, kBureauPassword)->Send(mail, error), scan);
    };
    std::string error;
    const auto [sent, scan] = send(under, &error);
    ASSERT_NE(sent, 0) << error;
    ASSERT_TRUE(server_->Settle());
    // The largest mail the server takes, delivered as this one was (the
    // size POP3 lists is Dovecot's W=), is no larger than maxmail.
    uint64_t listed = 0;
    for (const char* sub : {"new", "cur"}) {
        for (const auto& entry :
             fs::directory_iterator(server_->Folder() / "mail" / kScan / "Maildir" / sub)) {
            const std::string name = entry.path().filename().string();
            const size_t w = name.find(",W=");
            if (w != std::string::npos) listed = std::stoull(name.substr(w + 3));
        }
    }
    ASSERT_GT(listed, underSize);
    EXPECT_LE(limit + (listed - underSize), maxMail) << listed;

    test_support::TempDir files("mail-scan-files");
    std::string lastId;
    std::vector<CMailData> mails;
    ASSERT_EQ(Receiver(kScan, kScanPassword)->Receive(lastId, mails, files.path().string(), &error),
              1)
        << error;
    const std::vector<std::string> paths = Lines(mails[0].Attachments);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_TRUE(ReadFile(paths[0]) == scan);

    EXPECT_EQ(send(under + 2 * kNear, &error).first, 0);
    EXPECT_NE(error.find("552 5.3.4 Message size exceeds fixed limit"), std::string::npos) << error;
}

// Other clients of the library read its ten-text records, every mail of a
// receive where it belongs; the plug-in's entry gives the vouched senders
// beside the same records.
TEST_F(MailRoad, BothReceiveEntriesFillTheTenTextRecord) {
    static_assert(sizeof(MailRecord) == 10 * sizeof(char*));
    SendSized(kPeer, "first", 10);
    SendSized(kPeer, "second", 20);
    auto library = OpenLibrary(kPeer, kPeerPassword);
    ASSERT_TRUE(library->Ready());
    const auto recv = library->recv;
    const auto recvVouched = library->recvVouched;
    const auto freeText = library->freeText;
    MailAccount& account = library->account;
    const auto release = [&](MailRecord* records, char** vouched, RecvResult& result) {
        for (int i = 0; i < 2; ++i) {
            for (char* text : records[i].slot) freeText(text);
            if (vouched) freeText(vouched[i]);
        }
        freeText(result.error);
        freeText(result.lastId);
    };

    MailRecord records[2] = {};
    RecvResult result{};
    ASSERT_EQ(recv(&account, records, 2, "", "", &result), 2) << (result.error ? result.error : "");
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(records[i].slot[kMailSlotSubject], i == 0 ? "first" : "second");
        EXPECT_STREQ(records[i].slot[kMailSlotFrom], kBureau);
        EXPECT_STREQ(records[i].slot[kMailSlotTo], kPeer);
    }
    release(records, nullptr, result);

    MailRecord again[2] = {};
    char* vouched[2] = {};
    RecvResult resultAgain{};
    ASSERT_EQ(recvVouched(&account, again, vouched, 2, "", "", &resultAgain), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(again[i].slot[kMailSlotSubject], i == 0 ? "first" : "second");
        EXPECT_STREQ(vouched[i], kBureau);
    }
    release(again, vouched, resultAgain);
}

TEST_F(MailRoad, WrongPasswordFailsWithAText) {
    CMailData mail;
    mail.From = kCorp;
    mail.To = kBureau;
    mail.Subject = "x";
    auto smtp = Sender(kCorp, "wrong");
    std::string error;
    EXPECT_EQ(smtp->Send(mail, &error), 0);
    // The server's reply goes with the code; the password never shows.
    EXPECT_NE(error.find(server_->System() == test_support::MailSystem::Postfix
                             ? "535 5.7.8 Error: authentication failed"
                             : "535 5.7.8 Authentication credentials invalid"),
              std::string::npos)
        << error;
    EXPECT_EQ(error.find("wrong"), std::string::npos) << error;
    EXPECT_EQ(smtp->GetLastError(), error);

    auto pop3 = Receiver(kCorp, "wrong");
    std::string lastId = "kept";
    std::vector<CMailData> mails;
    EXPECT_LT(pop3->Receive(lastId, mails, "/tmp"), 0);
    EXPECT_TRUE(mails.empty());
    EXPECT_NE(pop3->GetLastError().find("-ERR [AUTH] Authentication failed"), std::string::npos)
        << pop3->GetLastError();
    EXPECT_EQ(lastId, "kept");
}

TEST_F(MailRoad, HundredAndOneMailsArriveAsHundredThenOne) {
    auto smtp = Sender(kBureau, kBureauPassword);
    for (int i = 0; i < 101; ++i) {
        CMailData mail;
        mail.From = kBureau;
        mail.To = kBulk;
        mail.Subject = std::to_string(i);
        std::string error;
        ASSERT_NE(smtp->Send(mail, &error), 0) << i << ": " << error;
        ASSERT_TRUE(server_->Settle());
    }
    test_support::TempDir files("mail-files");
    auto pop3 = Receiver(kBulk, kBulkPassword);
    std::string lastId;
    std::vector<CMailData> mails;
    ASSERT_EQ(pop3->Receive(lastId, mails, files.path().string()), 100) << pop3->GetLastError();
    ASSERT_EQ(mails.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(mails[i].Subject, std::to_string(i));
    EXPECT_EQ(lastId, mails.back().MessageId);

    mails.clear();
    ASSERT_EQ(pop3->Receive(lastId, mails, files.path().string()), 1);
    EXPECT_EQ(mails[0].Subject, "100");
    EXPECT_EQ(lastId, mails[0].MessageId);
    mails.clear();
    EXPECT_EQ(pop3->Receive(lastId, mails, files.path().string()), 0);
}

// A mail over maxmail is never fetched, and one of more attached files than a
// mail may hold (tiny parts by the hundred thousand, as anyone may send) is
// never stored: either is skipped, the next one arrives, and the last id
// moves past the skipped one, also when it is the only new mail; each skip is
// logged, and nothing of it reaches the Files folder. (The mails are sent
// base64: 60000 letters are some 82 KB; 257 tiny files some 40 KB.)
TEST_F(MailRoad, AMailOverTheLimitsIsSkippedAndTheNextArrives) {
    auto host = LimitedHost("maxmail=64K\n");
    const struct {
        const char* what;
        const char* user;
        const char* password;
        std::function<void()> sendSkipped;
        const char* note;
        const char* logged;
    } rows[] = {
        {"over maxmail", kLarge, kLargePassword, [] { SendSized(kLarge, "large", 60000); },
         "邮件过大", "上限 65536 字节"},
        {"too many files", kFlood, kFloodPassword,
         [] {
             EXPECT_TRUE(SendRaw(kBureau, kFlood, MailOfFiles(kFlood, ostrel::kMaxMailFiles + 1)));
         },
         "邮件附件过多", "(257 个附件，上限 256 个)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.sendSkipped();
        SendSized(row.user, "small", 100);
        test_support::TempDir files("mail-files");
        auto pop3 = Receiver(row.user, row.password);
        std::string lastId, error;
        std::vector<CMailData> mails;
        platform::log::ScopedCapture log;
        ASSERT_EQ(pop3->Receive(lastId, mails, files.path().string(), &error), 1) << error;
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].Subject, "small");
        EXPECT_EQ(lastId, mails[0].MessageId);
        EXPECT_NE(error.find(row.note), std::string::npos) << error;
        EXPECT_NE(log.Text().find(row.logged), std::string::npos) << log.Text();

        row.sendSkipped();
        const std::string before = lastId;
        mails.clear();
        EXPECT_EQ(pop3->Receive(lastId, mails, files.path().string(), &error), 0);
        EXPECT_TRUE(mails.empty());
        EXPECT_NE(lastId, before);
        EXPECT_NE(error, "");
        EXPECT_TRUE(fs::is_empty(files.path()));
        // Passed for good: the next receive finds nothing and skips nothing.
        const std::string passed = lastId;
        EXPECT_EQ(pop3->Receive(lastId, mails, files.path().string(), &error), 0);
        EXPECT_EQ(lastId, passed);
        EXPECT_EQ(error, "");
    }
}

// The files of a mail are written one by one, each after the stop check and
// the deadline are looked at: a stop, or the deadline, that comes once the
// first file is written ends the receive there, with no file and the last id
// kept; the next receive takes the mail whole.
TEST_F(MailRoad, WritingAMailsFilesHearsTheStopAndTheDeadline) {
    ASSERT_TRUE(SendRaw(kBureau, kFiles, MailOfFiles(kFiles, ostrel::kMaxMailFiles)));
    test_support::TempDir files("mail-files");
    const auto count = [](const fs::path& folder) {
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    };
    struct Watch {
        fs::path folder;
        bool stop;  // else the clock passes the receive's deadline
        platform::clock::FakeClock* clock;
        std::ptrdiff_t filesWhenEnded = -1;
    };
    // Asked on the calling thread; ends the call once a file is written.
    const MailStopCheck check = [](void* context) {
        auto* watch = static_cast<Watch*>(context);
        const std::ptrdiff_t written =
            std::distance(fs::directory_iterator(watch->folder), fs::directory_iterator());
        if (written == 0 || watch->filesWhenEnded >= 0) return 0;
        watch->filesWhenEnded = written;
        if (watch->stop) return 1;
        watch->clock->Advance(std::chrono::seconds(901));
        return 0;
    };
    auto library = OpenLibrary(kFiles, kFilesPassword);
    ASSERT_TRUE(library->Ready());
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped" : "at the deadline");
        platform::clock::ScopedFakeClock clock;
        Watch watch{files.path(), stop, &clock};
        library->setStop(check, &watch);
        MailRecord records[1] = {};
        RecvResult result{};
        EXPECT_EQ(library->recv(&library->account, records, 1, "", files.path().c_str(), &result),
                  -1);
        library->setStop(nullptr, nullptr);
        ASSERT_NE(result.error, nullptr);
        EXPECT_EQ(std::string(result.error),
                  stop ? "邮件接收失败: 已停止" : "邮件接收失败: 超过时限 (900 秒)");
        EXPECT_STREQ(result.lastId, "");
        // Ended after the first file, before the second.
        EXPECT_EQ(watch.filesWhenEnded, 1);
        EXPECT_EQ(count(files.path()), 0);
        for (char* text : records[0].slot) EXPECT_EQ(text, nullptr);
        library->freeText(result.error);
        library->freeText(result.lastId);
    }
    auto pop3 = Receiver(kFiles, kFilesPassword);
    std::string lastId, error;
    std::vector<CMailData> mails;
    ASSERT_EQ(pop3->Receive(lastId, mails, files.path().string(), &error), 1) << error;
    EXPECT_EQ(count(files.path()), static_cast<std::ptrdiff_t>(ostrel::kMaxMailFiles));
}

// One receive holds at most maxpoll bytes: of three mails of some 42 KB with
// a limit of 100 KB, two come now and the third with the next receive.
TEST_F(MailRoad, OneReceiveHoldsAtMostMaxpollAndTheRestComeNext) {
    auto host = LimitedHost("maxmail=64K\nmaxpoll=100K\n");
    for (const char* subject : {"1", "2", "3"}) SendSized(kBatch, subject, 30000);
    test_support::TempDir files("mail-files");
    auto pop3 = Receiver(kBatch, kBatchPassword);
    std::string lastId;
    std::vector<CMailData> mails;
    ASSERT_EQ(pop3->Receive(lastId, mails, files.path().string()), 2) << pop3->GetLastError();
    EXPECT_EQ(lastId, mails.back().MessageId);
    ASSERT_EQ(pop3->Receive(lastId, mails, files.path().string()), 1) << pop3->GetLastError();
    ASSERT_EQ(mails.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mails[i].Subject, std::to_string(i + 1));
    EXPECT_EQ(lastId, mails.back().MessageId);
    EXPECT_EQ(mails[0].Body.size(), 30000u);
}

// A server whose unique ids have the 70 characters RFC 1939 allows: the last
// id of one receive serves the next.
TEST(MailRoadLongIds, SeventyCharacterIdsServeTwoReceives) {
    // 54 letters, then uidvalidity and uid as 8 hex digits each.
    test_support::MailServer server({std::string(kCorp) + ":" + kCorpPassword}, false,
                                    std::string(54, 'u') + "%08Xv%08Xu",
                                    test_support::MailSystem::Postfix);
    ASSERT_TRUE(server.Running()) << server.Error();
    test_support::TempDir host("mail-host-long");
    ASSERT_TRUE(server.InstallMailLibrary(host.path())) << server.Error();
    platform::process::SetProgramFolder(host.path());
    auto send = [&server](const std::string& subject) {
        CMailSmtp smtp;
        smtp.SetServer("127.0.0.1");
        smtp.SetAccount(kCorp, kCorpPassword);
        CMailData mail;
        mail.From = kCorp;
        mail.To = kCorp;
        mail.Subject = subject;
        std::string error;
        EXPECT_NE(smtp.Send(mail, &error), 0) << error;
        EXPECT_TRUE(server.Settle());
    };
    CMailPop3 pop3;
    pop3.SetServer("127.0.0.1");
    pop3.SetAccount(kCorp, kCorpPassword);
    test_support::TempDir files("mail-files");
    std::string lastId;
    std::vector<CMailData> mails;

    send("first");
    ASSERT_EQ(pop3.Receive(lastId, mails, files.path().string()), 1) << pop3.GetLastError();
    EXPECT_EQ(lastId.size(), 70u);
    EXPECT_EQ(lastId, mails[0].MessageId);
    send("second");
    mails.clear();
    ASSERT_EQ(pop3.Receive(lastId, mails, files.path().string()), 1) << pop3.GetLastError();
    EXPECT_EQ(mails[0].Subject, "second");
    EXPECT_EQ(lastId.size(), 70u);
    platform::process::SetProgramFolder({});
}

// A server that trickles a mail, says nothing at all, or leaves the end of
// the mail data or QUIT unanswered (libcurl waits two minutes of its own
// there), in the clear or after STARTTLS, holds a receive or a send only
// until its deadline on the suite's clock, or until a stop request,
// whichever comes first. A call stopped before its work was done fails with
// its reason (a receive keeps nothing and the last id) and the deadline is
// logged; one whose work was done (the mail taken, every mail received)
// keeps its result and logs the goodbye cut short. The next call against a
// sound server works.
TEST_F(MailRoad, SlowServersEndAtTheDeadlineOrAtAStop) {
    using Mode = test_support::SlowMailServer::Mode;
    using namespace std::chrono_literals;
    const std::string soundPorts = "[ports]\n25=" + std::to_string(server_->SmtpPort()) +
                                   "\n110=" + std::to_string(server_->Pop3Port()) + "\n";
    const std::string deadlines = "[receive]\ndeadline=120\n[send]\ndeadline=60s\n";
    const struct {
        const char* what;
        Mode mode;
        bool send;
        bool stop;          // a stop request; else the clock passes the deadline
        bool all = false;   // the stop of every call (the plug-in's unload), no flag of its own
        bool tls = false;   // STARTTLS / STLS first, required by Ostrel.ini
        bool done = false;  // the work was done before the server went quiet
    } cases[] = {
        {"POP3 trickling RETR", Mode::Trickle, false, false},
        {"POP3 trickling RETR, stopped", Mode::Trickle, false, true},
        {"POP3 saying nothing", Mode::Mute, false, false},
        {"POP3 saying nothing, stopped", Mode::Mute, false, true},
        {"SMTP saying nothing", Mode::Mute, true, false},
        {"SMTP saying nothing, stopped", Mode::Mute, true, true},
        {"SMTP saying nothing, every call stopped", Mode::Mute, true, true, true},
        {"POP3 trickling RETR, every call stopped", Mode::Trickle, false, true, true},
        {"POP3 silent at QUIT", Mode::Pop3QuietQuit, false, false, false, false, true},
        {"POP3 silent at QUIT, stopped", Mode::Pop3QuietQuit, false, true, false, false, true},
        {"POP3 silent at QUIT, every call stopped", Mode::Pop3QuietQuit, false, true, true, false,
         true},
        {"POP3 silent at QUIT after STLS", Mode::Pop3QuietQuit, false, false, false, true, true},
        {"POP3 silent at QUIT after STLS, stopped", Mode::Pop3QuietQuit, false, true, false, true,
         true},
        {"SMTP silent at the end of the data", Mode::SmtpQuietData, true, false},
        {"SMTP silent at the end of the data, stopped", Mode::SmtpQuietData, true, true},
        {"SMTP silent at the end of the data, every call stopped", Mode::SmtpQuietData, true, true,
         true},
        {"SMTP silent at the end of the data after STARTTLS", Mode::SmtpQuietData, true, false,
         false, true},
        {"SMTP silent at the end of the data after STARTTLS, stopped", Mode::SmtpQuietData, true,
         true, false, true},
        {"SMTP silent at QUIT", Mode::SmtpQuietQuit, true, false, false, false, true},
        {"SMTP silent at QUIT, stopped", Mode::SmtpQuietQuit, true, true, false, false, true},
        {"SMTP silent at QUIT after STARTTLS, stopped", Mode::SmtpQuietQuit, true, true, false,
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::SlowMailServer slow(c.mode, 4, c.tls);
        ASSERT_TRUE(slow.Running());
        test_support::TempDir host("mail-slow");
        test_support::TempDir files("mail-slow-files");
        const std::string tls =
            c.tls ? "[tls]\ncafile=" + slow.CaFile() + "\nrequire=yes\n" : std::string();
        ASSERT_TRUE(test_support::InstallMailLibraryWith(
            host.path(), std::string("[ports]\n") + (c.send ? "25=" : "110=") +
                             std::to_string(slow.Port()) + "\n" + deadlines + tls));
        platform::process::SetProgramFolder(host.path());
        platform::clock::ScopedFakeClock clock;
        platform::log::ScopedCapture log;
        auto smtp = Sender(kSlow, kSlowPassword);
        auto pop3 = Receiver(kSlow, kSlowPassword);
        CMailData mail;
        mail.From = kSlow;
        mail.To = kSlow;
        mail.Subject = "slow";
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
        int rc = 1;
        std::string error;
        std::string lastId = "kept";
        std::vector<CMailData> mails;
        std::atomic<bool>* flag = c.all ? nullptr : &stop;
        std::thread call([&] {
            rc = c.send ? smtp->Send(mail, &error, flag)
                        : pop3->Receive(lastId, mails, files.path().string(), &error, flag);
            done = true;
        });
        EXPECT_TRUE(slow.WaitForClient());
        const auto asked = std::chrono::steady_clock::now();
        if (c.all)
            vostry::StopAllMailCalls();
        else if (c.stop)
            stop = true;  // the clock stands still
        else
            clock.Advance(c.send ? 61s : 121s);
        // Only a guard against hanging: the server's hang-up ends the call.
        for (int i = 0; i < 3000 && !done; ++i) std::this_thread::sleep_for(10ms);
        const auto took = std::chrono::steady_clock::now() - asked;
        const bool ended = done;
        slow.Hangup();
        call.join();
        EXPECT_TRUE(ended);
        EXPECT_LT(took, 3s);
        if (c.done) {
            EXPECT_EQ(rc, 1) << error;
            EXPECT_NE(log.Text().find("goodbye (QUIT)"), std::string::npos) << log.Text();
            if (!c.send) {
                EXPECT_EQ(lastId, "slow-1");
                ASSERT_EQ(mails.size(), 1u);
                EXPECT_EQ(mails[0].Subject, "quick");
            }
        } else {
            EXPECT_EQ(rc, c.send ? 0 : -1);
            const std::string reason =
                c.stop ? "已停止" : std::string("超过时限 (") + (c.send ? "60" : "120") + " 秒)";
            EXPECT_NE(error.find(reason), std::string::npos) << error;
            if (!c.stop)
                EXPECT_NE(log.Text().find(std::string("ended at its deadline of ") +
                                          (c.send ? "60" : "120") + " s"),
                          std::string::npos)
                    << log.Text();
            EXPECT_EQ(lastId, "kept");
            EXPECT_TRUE(mails.empty());
        }
        EXPECT_TRUE(fs::is_empty(files.path()));

        test_support::WriteFile(host.path() / "Ostrel.ini", soundPorts + deadlines);
        vostry::ResumeMailCalls();
        stop = false;
        error.clear();
        lastId = "kept";
        if (c.send)
            EXPECT_NE(smtp->Send(mail, &error, &stop), 0) << error;
        else
            EXPECT_GE(pop3->Receive(lastId, mails, files.path().string(), &error, &stop), 0)
                << error;
    }
    platform::process::SetProgramFolder(host_->path());
}

// With [tls] require=yes the library refuses a server that does not offer
// STARTTLS (SMTP) or STLS (POP3), before it sends the password, and logs it;
// with no (the default) it goes on in the clear.
TEST_F(MailRoad, RequiredTlsRefusesAServerWithoutIt) {
    for (const char* require : {"yes", "no"}) {
        SCOPED_TRACE(require);
        auto host = HostWith(std::string("[tls]\nrequire=") + require + "\n");
        const bool refused = std::string(require) == "yes";
        platform::log::ScopedCapture log;
        CMailData mail;
        mail.From = kSlow;
        mail.To = kSlow;
        mail.Subject = "clear";
        std::string error;
        EXPECT_EQ(Sender(kSlow, kSlowPassword)->Send(mail, &error) != 0, !refused) << error;
        if (refused) EXPECT_NE(error.find("STARTTLS"), std::string::npos) << error;
        test_support::TempDir files("mail-clear");
        std::string lastId;
        std::vector<CMailData> mails;
        const int rc =
            Receiver(kSlow, kSlowPassword)->Receive(lastId, mails, files.path().string(), &error);
        EXPECT_EQ(rc < 0, refused) << error;
        if (refused) {
            EXPECT_NE(error.find("STARTTLS"), std::string::npos) << error;
            const std::string text = log.Text();
            EXPECT_NE(text.find("send over smtp://127.0.0.1"), std::string::npos) << text;
            EXPECT_NE(text.find("receive over pop3://127.0.0.1"), std::string::npos) << text;
            EXPECT_NE(text.find("[tls] require=yes"), std::string::npos) << text;
        }
    }
    platform::process::SetProgramFolder(host_->path());
}

// Receivers the server refuses at RCPT TO, while it takes the mail for
// another: the caller learns each with the server's reply, and the log has
// them; when it refuses every receiver the send fails with each reason.
// The stand-in SMTP server, which refuses the receivers a test names with the
// replies it chooses (a full mailbox and a relay refusal are hard to have
// from the real mail system at will).
class RefusingMailRoad : public MailRoad {
protected:
    static void SetUpTestSuite() {
        standIn_ = new test_support::MailServer({std::string(kBureau) + ":" + kBureauPassword,
                                                 std::string(kPeer) + ":" + kPeerPassword});
        standInHost_ = new test_support::TempDir("mail-refusing-host");
        if (standIn_->Running()) standIn_->InstallMailLibrary(standInHost_->path());
    }
    static void TearDownTestSuite() {
        platform::process::SetProgramFolder({});
        delete standIn_;
        standIn_ = nullptr;
        delete standInHost_;
        standInHost_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(standIn_->Running()) << standIn_->Error();
        platform::process::SetProgramFolder(standInHost_->path());
    }

    static test_support::MailServer* standIn_;
    static test_support::TempDir* standInHost_;
};

test_support::MailServer* RefusingMailRoad::standIn_ = nullptr;
test_support::TempDir* RefusingMailRoad::standInHost_ = nullptr;

TEST_F(RefusingMailRoad, RefusedReceiversAreNamedWithTheServersReasons) {
    const fs::path refusals = standIn_->Folder() / "refusals";
    std::ofstream(refusals) << "full@corp.test 552 5.2.2 Mailbox full\n"
                               "ghost@corp.test 550 5.1.1 <ghost@corp.test>: User unknown\n"
                               "far@elsewhere.test 554 5.7.1 <far@elsewhere.test>: Relay access "
                               "denied\n";
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove(path); }
    } cleanup{refusals};

    // What the peer holds already.
    test_support::TempDir files("mail-peer");
    std::string lastId;
    std::vector<CMailData> mails;
    auto pop3 = Receiver(kPeer, kPeerPassword);
    ASSERT_GE(pop3->Receive(lastId, mails, files.path().string()), 0) << pop3->GetLastError();
    mails.clear();

    CMailData mail;
    mail.From = kBureau;
    mail.To = std::string("full@corp.test; ") + kPeer +
              "; \"Ghost\" <ghost@corp.test>, far@elsewhere.test";
    mail.Subject = "partly refused";
    std::string error;
    platform::log::ScopedCapture log;
    EXPECT_EQ(Sender(kBureau, kBureauPassword)->Send(mail, &error), kSentRefusedSome);
    EXPECT_EQ(error,
              "full@corp.test 552 5.2.2 Mailbox full\n"
              "ghost@corp.test 550 5.1.1 <ghost@corp.test>: User unknown\n"
              "far@elsewhere.test 554 5.7.1 <far@elsewhere.test>: Relay access denied");
    for (const char* text : {"full@corp.test (552 5.2.2 Mailbox full)", "ghost@corp.test (550",
                             "far@elsewhere.test (554 5.7.1"})
        EXPECT_NE(log.Text().find(text), std::string::npos) << text << "\n" << log.Text();

    // The receiver it took has the mail once.
    ASSERT_EQ(pop3->Receive(lastId, mails, files.path().string()), 1) << pop3->GetLastError();
    EXPECT_EQ(mails[0].Subject, "partly refused");

    // Every receiver refused: a failed send, each with its reason.
    mail.To = "full@corp.test, ghost@corp.test";
    EXPECT_EQ(Sender(kBureau, kBureauPassword)->Send(mail, &error), 0);
    EXPECT_NE(error.find("\nfull@corp.test 552 5.2.2 Mailbox full"), std::string::npos) << error;
    EXPECT_NE(error.find("\nghost@corp.test 550 5.1.1"), std::string::npos) << error;
}

// Texts the library receives in fixed buffers are refused when too long,
// never cut; without the library nothing is called and the reason is kept.
TEST_F(MailRoad, RefusesWhatItCannotPass) {
    auto pop3 = Receiver(kCorp, kCorpPassword);
    std::vector<CMailData> mails;
    std::string longId(CMailPop3::kLastIdBuffer, 'A');
    std::string id = longId;
    EXPECT_LT(pop3->Receive(id, mails, "/tmp"), 0);
    EXPECT_EQ(id, longId);
    EXPECT_NE(pop3->GetLastError(), "");
    std::string shortId;
    EXPECT_LT(pop3->Receive(shortId, mails, "/tmp/" + std::string(CMailPop3::kFolderBuffer, 'f')),
              0);

    test_support::TempDir empty("mail-nohost");
    platform::process::SetProgramFolder(empty.path());
    CMailSmtp smtp;
    CMailPop3 pop;
    EXPECT_FALSE(smtp.IsLoaded());
    CMailData mail;
    mail.To = kCorp;
    EXPECT_EQ(smtp.Send(mail), 0);
    EXPECT_NE(smtp.GetLastError(), "");
    EXPECT_LT(pop.Receive(shortId, mails, "/tmp"), 0);
    EXPECT_NE(pop.GetLastError(), "");
    EXPECT_TRUE(mails.empty());
}

TEST(MailBody, UnwrapCutsAtTheLastClosingMarker) {
    struct Case {
        const char* wire;
        const char* body;
    } cases[] = {
        {"<TaxDataBody>\r\nbody\r\n</TaxDataBody>\r\n", "body"},
        {"<TaxDataBody>\r\na\r\n</TaxDataBody>\r\nb\r\n</TaxDataBody>\r\n",
         "a\r\n</TaxDataBody>\r\nb"},
        {"plain text of another sender", "plain text of another sender"},
        {"pre<TaxDataBody>\r\nno close", "no close"},
        {"<TaxDataBody>\r\n\r\n</TaxDataBody>\r\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(vostry::UnwrapMailBody(c.wire), c.body) << c.wire;
    EXPECT_EQ(vostry::UnwrapMailBody(vostry::WrapMailBody("x\r\n</TaxDataBody>\r\n")),
              "x\r\n</TaxDataBody>\r\n");
}

}  // namespace
