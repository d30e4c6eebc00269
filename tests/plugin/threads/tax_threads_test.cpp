// The main panel's background work on the suite's fake clock, against the
// stand-in tax service and the local mail servers: the settings thread's
// tries and its one failure box, the one polling thread per account, and the
// pop-ups of what a poll brings, with what a click on one opens.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/ui/messagebox.h"
#include "plugin/app/HostLink.h"
#include "plugin/core/NoticeMessages.h"
#include "plugin/core/TaxDataManager.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/threads/TaxPopups.h"
#include "plugin/threads/TaxThreads.h"
#include "sim/tax-service/tax_service.h"
#include "support/fake-messenger/fake_messenger.h"
#include "support/fixtures/exchange_fixture.h"
#include "support/fixtures/temp_dir.h"
#include "support/mailserver/mail_server.h"
#include "support/mailserver/slow_server.h"

using namespace std::chrono_literals;
using namespace vostry;
using test_support::FakeMessengerHost;

namespace {

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test_tax_threads";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Moves the fake clock on in small steps, letting the workers and the event
// loop run, until `done` holds (false when it never does).
bool RunUntil(platform::clock::FakeClock& clock, const std::function<bool()>& done,
              platform::clock::Duration step = 250ms, int steps = 4000) {
    for (int i = 0; i < steps; ++i) {
        QCoreApplication::processEvents();
        if (done()) return true;
        clock.Advance(step);
        std::this_thread::sleep_for(2ms);
    }
    QCoreApplication::processEvents();
    return done();
}

// Lets the event loop and the workers run without moving the clock.
void Settle() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
}

class TaxSettingsThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        port_ = sim_.Start();
    }

    sim::tax::Server sim_{std::filesystem::path(TAX_SIM_DATA)};
    int port_ = 0;
    platform::clock::ScopedFakeClock clock_;
    platform::ui::ScopedRecordingBoxes boxes_;
};

TEST_F(TaxSettingsThreadTest, SettingsArriveOnTheFourthTry) {
    sim_.SetFault("K1", sim::tax::Fault::Fail, 3);
    CTaxWorkers workers;
    QObject panel;
    std::vector<SUserInfo> loaded;
    workers.StartTaxSettings(sim_.BaseUrl(), "zhangwei", &panel,
                             [&](const SUserInfo& info) { loaded.push_back(info); });
    ASSERT_TRUE(RunUntil(clock_, [&] { return !loaded.empty(); }));
    Settle();
    EXPECT_EQ(sim_.Hits("K1"), 4);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].Name, "张伟");
    EXPECT_EQ(loaded[0].OrgId, "1001");
    EXPECT_EQ(loaded[0].FullEmail, "zhangwei@corp-a.example");
    EXPECT_EQ(boxes_.Count(), 0u);
    EXPECT_FALSE(workers.IsPolling());
}

// Ten failures give one box, on the user-interface thread, and nothing else;
// a panel created again meanwhile ends the first panel's thread, which then
// reports nothing: two panels, still one box.
TEST_F(TaxSettingsThreadTest, TenFailuresGiveOneBoxAndNoSettings) {
    sim_.SetFault("K1", sim::tax::Fault::Fail);
    CTaxWorkers workers;
    QObject first, second;
    int loaded = 0;
    workers.StartTaxSettings(sim_.BaseUrl(), "zhangwei", &first,
                             [&](const SUserInfo&) { ++loaded; });
    ASSERT_TRUE(RunUntil(clock_, [&] { return sim_.Hits("K1") >= 2; }));
    const int firstHits = sim_.Hits("K1");
    workers.StartTaxSettings(sim_.BaseUrl(), "zhangwei", &second,
                             [&](const SUserInfo&) { ++loaded; });
    ASSERT_TRUE(RunUntil(clock_, [&] { return boxes_.Count() > 0; }));
    // Long after: nothing more.
    RunUntil(
        clock_, [] { return false; }, 1s, 60);
    EXPECT_LE(sim_.Hits("K1") - firstHits, CTaxWorkers::kSettingsTries + 1);
    ASSERT_EQ(boxes_.Count(), 1u);
    const auto box = boxes_.Requests()[0];
    EXPECT_EQ(box.caption, "错误");
    EXPECT_EQ(box.text, "获取涉税设置信息失败，您将无法收发涉税业务");
    EXPECT_EQ(box.icon, platform::ui::Icon::Warning);
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(loaded, 0);
    EXPECT_FALSE(workers.IsPolling());
}

// Against a service that does not answer, a stop ends the settings thread
// whenever it comes: right after the start (most often before its request
// began) or while the request waits; by Stop, or by the panel's going
// (StopTaxSettings, then joined by Stop). The suite's clock stands still, so
// no request ends by its own time-out.
TEST_F(TaxSettingsThreadTest, AStopEndsTheThreadWheneverItComes) {
    sim_.SetFault("K1", sim::tax::Fault::Slow);
    sim_.SetSlowDelay(60000);
    for (int i = 0; i < 24; ++i) {
        const bool during = i % 2 == 1;
        const bool panelGoes = i % 4 >= 2;
        SCOPED_TRACE(std::string(during ? "during" : "at once") + (panelGoes ? ", panel" : ""));
        CTaxWorkers workers;
        QObject panel;
        int loaded = 0;
        const int hits = sim_.Hits("K1");
        workers.StartTaxSettings(sim_.BaseUrl(), "zhangwei", &panel,
                                 [&](const SUserInfo&) { ++loaded; });
        if (during)
            for (int wait = 0; wait < 2500 && sim_.Hits("K1") == hits; ++wait)
                std::this_thread::sleep_for(2ms);
        const auto asked = std::chrono::steady_clock::now();
        if (panelGoes) workers.StopTaxSettings(&panel);
        workers.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
        sim_.ReleaseSlow();
        Settle();
        EXPECT_EQ(loaded, 0);
        EXPECT_LE(sim_.Hits("K1") - hits, 1);
    }
    EXPECT_EQ(boxes_.Count(), 0u);
}

TEST_F(TaxSettingsThreadTest, SettingsForAPanelThatIsGoneAreDropped) {
    CTaxWorkers workers;
    auto panel = std::make_unique<QObject>();
    int loaded = 0;
    workers.StartTaxSettings(sim_.BaseUrl(), "zhangwei", panel.get(),
                             [&](const SUserInfo&) { ++loaded; });
    // The reply comes in; the panel goes before the queued call is run.
    for (int i = 0; i < 500 && sim_.Hits("K1") == 0; ++i) std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(50ms);
    panel.reset();
    Settle();
    EXPECT_EQ(loaded, 0);
}

// A window's worker (a send): the window that goes never waits for it and
// never hears its result; a window that stays hears it on this thread. The
// plug-in's shutdown joins what still runs.
TEST(WindowWorker, AWindowThatGoesNeitherWaitsNorHearsItsResult) {
    App();
    std::atomic<bool> release{false};
    std::vector<std::string> heard;
    auto slowWork = [&](std::string name) {
        return [&release, &heard, name]() -> std::function<void()> {
            while (!release) std::this_thread::sleep_for(1ms);
            return [&heard, name] { heard.push_back(name); };
        };
    };
    auto gone = std::make_unique<QObject>();
    QObject stays;
    CWindowWorker staying;
    staying.Start(&stays, slowWork("stays"));
    {
        CWindowWorker going;
        going.Start(gone.get(), slowWork("gone"));
        const auto closing = std::chrono::steady_clock::now();
        gone.reset();
        going.Release();
        EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s);
    }
    release = true;
    staying.Wait();
    Settle();
    EXPECT_EQ(heard, std::vector<std::string>{"stays"});
    // Still running at the shutdown: joined there, and its result dropped.
    release = false;
    auto late = std::make_unique<QObject>();
    staying.Start(late.get(), slowWork("late"));
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        release = true;
    });
    ShutdownTaxWorkers();
    releaser.join();
    Settle();
    EXPECT_EQ(heard.size(), 1u);
}

// --- Polling, pop-ups and clicks --------------------------------------------

const char* const kMailboxes[] = {"zhangwei@corp-a.example:zw-8888",
                                  "office@corp-a.example:of-8888", "lina@corp-a.example:ln-8888"};

// Creates an empty message database at `path`.
void MakeDb(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const int rc = sqlite3_exec(db, kTaxDataSchemaSql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK);
}

class PollingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new test_support::MailServer(
            std::vector<std::string>(std::begin(kMailboxes), std::end(kMailboxes)), false, {},
            test_support::MailSystem::Postfix);
        host_ = new test_support::TempDir("vostry-threads-host");
        if (server_->Running()) server_->InstallMailLibrary(host_->path());
    }
    static void TearDownTestSuite() {
        delete host_;
        delete server_;
    }

    void SetUp() override {
        App();
        ASSERT_TRUE(server_->Running()) << server_->Error();
        platform::process::SetProgramFolder(host_->path());
        FakeMessengerHost::Options options;
        options.profileDir = root_ / "profile";
        host_fake_ = std::make_unique<FakeMessengerHost>(options);
        host::SetLink(host_fake_->Link());
    }
    void TearDown() override {
        SetPopupClickHandler(nullptr);
        host::SetLink(nullptr);
        host_fake_.reset();
        platform::process::SetProgramFolder({});
    }

    // A data manager of a mailbox's account over its own database.
    std::unique_ptr<CTaxDataManager> Manager(const std::string& user, int mailbox) {
        const std::string entry = kMailboxes[mailbox];
        const auto db = root_ / user / "TaxData.db";
        MakeDb(db);
        auto manager = std::make_unique<CTaxDataManager>();
        EXPECT_TRUE(manager->Open(db.string(), user)) << manager->GetLastError();
        for (CMailBase* mail : {static_cast<CMailBase*>(&manager->Smtp()),
                                static_cast<CMailBase*>(&manager->Pop3())}) {
            mail->SetServer("127.0.0.1");
            mail->SetAccount(entry.substr(0, entry.find(':')), entry.substr(entry.find(':') + 1));
        }
        return manager;
    }

    // The office (or `sender`) publishes a notice to a user; the notice sent.
    SNoticeInfo Publish(CTaxDataManager& office, const std::string& subject, const std::string& to,
                        const std::string& sender = "office@corp-a.example") {
        SNoticeInfo notice;
        notice.dataid = NewGuidString();
        notice.subject = subject;
        notice.body = "<p>" + subject + "：请按时办理。</p>";
        notice.sender = sender;
        notice.sendername = "办公室";
        notice.receivers = "<" + to + ">";
        SErrorInfo error;
        error.DataType = taxtype::kNotice;
        EXPECT_EQ(PublishNotice(office, notice, error, false), 1) << error.Message;
        // In the mailbox before the next poll (Postfix answers before it delivers).
        EXPECT_TRUE(server_->Settle());
        return notice;
    }

    static test_support::MailServer* server_;
    static test_support::TempDir* host_;
    test_support::TempDir root_{"vostry-threads"};
    std::unique_ptr<FakeMessengerHost> host_fake_;
    platform::clock::ScopedFakeClock clock_;
};

test_support::MailServer* PollingTest::server_ = nullptr;
test_support::TempDir* PollingTest::host_ = nullptr;

TEST_F(PollingTest, FiveNewMailsGiveThreePopupsNewestFirstAndFiveMorePending) {
    auto office = Manager("office", 1);
    auto user = Manager("zhangwei", 0);
    const std::vector<std::string> subjects = {"一月申报", "二月申报", "三月申报", "四月申报",
                                               "五月申报"};
    for (const std::string& subject : subjects) {
        Publish(*office, subject, "zhangwei@corp-a.example");
        clock_.Advance(1min);
    }
    ASSERT_EQ(user->CountUnhandled(taxtype::kNotice), 0);

    CTaxWorkers workers;
    int refreshed = 0;
    workers.SetReceivedHandler([&](const std::vector<CTaxData>& fresh) {
        NotifyNewTaxData(*user, fresh, [&] { ++refreshed; });
    });
    EXPECT_TRUE(workers.StartPolling(*user, "zhangwei", "zhangwei@corp-a.example"));
    EXPECT_FALSE(workers.StartPolling(*user, "zhangwei", "zhangwei@corp-a.example"));
    ASSERT_TRUE(RunUntil(clock_, [&] { return host_fake_->Popups().size() >= 3; }));
    Settle();

    EXPECT_EQ(user->CountUnhandled(taxtype::kNotice), 5);
    EXPECT_EQ(refreshed, 1);
    const auto& popups = host_fake_->Popups();
    ASSERT_EQ(popups.size(), 3u);
    EXPECT_EQ(popups[0].title, "五月申报");
    EXPECT_EQ(popups[1].title, "四月申报");
    EXPECT_EQ(popups[2].title, "三月申报");
    EXPECT_EQ(popups[0].text, "五月申报：请按时办理。");
    EXPECT_EQ(popups[0].seconds, 60);
    EXPECT_EQ(popups[0].windowProc, &PopupWndProc);

    // The next poll, five minutes on, finds nothing new: no more pop-ups.
    RunUntil(
        clock_, [] { return false; }, 10s, 35);
    EXPECT_EQ(host_fake_->Popups().size(), 3u);
    EXPECT_EQ(refreshed, 1);
    workers.Stop();  // ends the five-minute wait at once
    EXPECT_FALSE(workers.IsPolling());
}

// A notice, a hint and a law item waiting, as the bureau's dialogs publish
// them (only a law item has a category; a hint has no body), pop up together
// at one poll, each with a label and a text.
TEST_F(PollingTest, ANoticeAHintAndALawItemPopUpTogetherEachLabelledAndWithText) {
    auto office = Manager("office", 1);
    auto user = Manager("zhangwei", 0);
    const std::string hint = "请于15日前完成申报&amp;缴款<br />逾期将加收滞纳金";
    const struct {
        int type;
        std::string category, subject, body;
    } items[] = {
        {taxtype::kNotice, "", "关于汇算清缴的通知", "<p>请按时办理。</p>"},
        {taxtype::kTaxHint, "", hint, ""},
        {taxtype::kLaw, "法规", "增值税暂行条例", "<p>第一条</p>"},
    };
    for (const auto& item : items) {
        SNoticeInfo notice;
        notice.dataid = NewGuidString();
        notice.noticetype = item.category;
        notice.subject = item.subject;
        notice.body = item.body;
        notice.sender = "office@corp-a.example";
        notice.receivers = "<zhangwei@corp-a.example>";
        SErrorInfo error;
        error.DataType = item.type;
        ASSERT_EQ(PublishNotice(*office, notice, error, false), 1) << error.Message;
        ASSERT_TRUE(server_->Settle());
        clock_.Advance(1min);
    }

    CTaxWorkers workers;
    workers.SetReceivedHandler(
        [&](const std::vector<CTaxData>& fresh) { NotifyNewTaxData(*user, fresh, nullptr); });
    ASSERT_TRUE(workers.StartPolling(*user, "zhangwei", "zhangwei@corp-a.example"));
    ASSERT_TRUE(RunUntil(clock_, [&] { return host_fake_->Popups().size() >= 3; }));
    workers.Stop();
    Settle();

    const auto& popups = host_fake_->Popups();
    ASSERT_EQ(popups.size(), 3u);
    const std::string hintText = "请于15日前完成申报&缴款\n逾期将加收滞纳金";
    EXPECT_EQ(popups[0].title, "增值税暂行条例");
    EXPECT_EQ(popups[0].text, "第一条");
    EXPECT_EQ(popups[0].label, "法规");
    EXPECT_EQ(popups[1].title, std::string(CutToGbkWidth(hintText, kPopupTitleCut)) + "...");
    EXPECT_EQ(popups[1].text, hintText);
    EXPECT_EQ(popups[1].label, "涉税提醒");
    EXPECT_EQ(popups[2].title, "关于汇算清缴的通知");
    EXPECT_EQ(popups[2].text, "请按时办理。");
    EXPECT_EQ(popups[2].label, "通知公告");
}

// A poll pops up what it brought, answers included: the notice of the first
// poll, still unread, does not pop up again at the next one; the office's
// reply to the user's own notice pops up beside the new notice, named after
// the notice it answers, and a click opens that notice.
TEST_F(PollingTest, EachPollPopsUpWhatItBroughtAnswersIncluded) {
    auto office = Manager("office", 1);
    auto user = Manager("zhangwei", 0);
    Publish(*office, "一月申报", "zhangwei@corp-a.example");
    CTaxWorkers workers;
    workers.SetReceivedHandler(
        [&](const std::vector<CTaxData>& fresh) { NotifyNewTaxData(*user, fresh, nullptr); });
    ASSERT_TRUE(workers.StartPolling(*user, "zhangwei", "zhangwei@corp-a.example"));
    ASSERT_TRUE(RunUntil(clock_, [&] { return !host_fake_->Popups().empty(); }));
    // The mailbox may hold the mails of earlier tests too: this one is the newest.
    EXPECT_EQ(host_fake_->Popups()[0].title, "一月申报");
    const size_t first = host_fake_->Popups().size();

    const SNoticeInfo own =
        Publish(*user, "关于发票领用的请示", "office@corp-a.example", "zhangwei@corp-a.example");
    SErrorInfo error;
    SNoticeReplyInfo reply;
    reply.sender = "office@corp-a.example";
    reply.userrealname = "办公室[王立]";
    reply.body = "<p>同意领用。</p>";
    ASSERT_EQ(SendNoticeReply(*office, reply, error, own), 1) << error.Message;
    clock_.Advance(1min);
    Publish(*office, "二月申报", "zhangwei@corp-a.example");

    std::vector<STaxPopupTarget> opened;
    SetPopupClickHandler([&] { opened.push_back(PopupClickTarget(LastPopupClick())); });
    ASSERT_TRUE(RunUntil(clock_, [&] { return host_fake_->Popups().size() > first; }));
    workers.Stop();
    Settle();
    const auto& popups = host_fake_->Popups();
    ASSERT_EQ(popups.size(), first + 2);
    EXPECT_EQ(popups[first].title, "二月申报");
    EXPECT_EQ(popups[first + 1].title, "关于发票领用的请示");
    EXPECT_EQ(popups[first + 1].text, "办公室[王立]回复：同意领用。");
    EXPECT_EQ(popups[first + 1].label, "通知公告");
    EXPECT_EQ(host_fake_->ClickPopup(first + 1), 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].window, TaxPopupWindow::NoticeView);
    EXPECT_EQ(opened[0].id, own.dataid);
}

// The poller serves one account: once the data manager holds another account
// it fetches nothing into it, and only a start for the new account restarts it.
TEST_F(PollingTest, NoMailLandsInAnotherAccount) {
    auto office = Manager("office", 1);
    auto user = Manager("zhangwei", 0);
    CTaxWorkers workers;
    int reported = 0;
    workers.SetReceivedHandler([&](const std::vector<CTaxData>&) { ++reported; });
    ASSERT_TRUE(workers.StartPolling(*user, "zhangwei", "zhangwei@corp-a.example"));

    // The account changes under the poller: same manager, lina's database.
    const auto linaDb = root_ / "lina" / "TaxData.db";
    MakeDb(linaDb);
    ASSERT_TRUE(user->Open(linaDb.string(), "lina"));
    Publish(*office, "给张伟的通知", "zhangwei@corp-a.example");
    // The first poll, two seconds on, either skips or (wrongly) stores.
    platform::log::ScopedCapture log;
    RunUntil(clock_, [&] {
        return log.Text().find("the account was switched") != std::string::npos ||
               user->CountUnhandled(taxtype::kNotice) != 0;
    });
    EXPECT_EQ(user->CountUnhandled(taxtype::kNotice), 0);
    EXPECT_EQ(reported, 0);
    EXPECT_EQ(workers.PollingUser(), "zhangwei");

    EXPECT_TRUE(workers.StartPolling(*user, "lina", "lina@corp-a.example"));
    EXPECT_EQ(workers.PollingUser(), "lina");
    workers.Stop();
}

TEST_F(PollingTest, AClickOnAReceiptsPopupOpensItsParentAndClosesThePopup) {
    const std::string parent = NewGuidString();
    CTaxData receipt;
    receipt.DataId = NewGuidString();
    receipt.ParentId = parent;
    receipt.DataType = taxtype::kReadReceipt;
    receipt.SetHeader(taxheader::kSubject, "回执");
    std::vector<STaxPopupTarget> opened;
    SetPopupClickHandler([&] { opened.push_back(PopupClickTarget(LastPopupClick())); });

    ASSERT_TRUE(ShowRecordPopup(receipt));
    ASSERT_EQ(host_fake_->Popups().size(), 1u);
    EXPECT_EQ(host_fake_->ClickPopup(0), 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].window, TaxPopupWindow::NoticeView);
    EXPECT_EQ(opened[0].id, parent);
    EXPECT_FALSE(host_fake_->Popups()[0].open);
}

// A poll that throws (a large mail that took the memory) is logged and the
// poller goes on: the next poll, five minutes on, stores the mail.
TEST(PollingFaults, APollThatThrowsIsLoggedAndTheNextOneStores) {
    App();
    platform::clock::ScopedFakeClock clock;
    exchange_test::HostFolder host(FAKE_OSTREL);
    exchange_test::FakeMail mail(host.path() / "Ostrel.so");
    test_support::TempDir root("vostry-threads-throw");
    exchange_test::Account corp(root.path(), "corp", "corp@tax.example");
    mail.DeliverSlots({"m1", "2026-12-01 10:00:00", "other@tax.example", "", "", "",
                       "dataid: " + NewGuidString() + "\r\ndatatype: 1\r\ndatastate: 1", "通知",
                       "<TaxDataBody>\r\nx\r\n</TaxDataBody>\r\n", "", "other@tax.example"});
    mail.ThrowOnReceive(1);
    CTaxWorkers workers;
    int reported = 0;
    workers.SetReceivedHandler([&](const std::vector<CTaxData>&) { ++reported; });
    platform::log::ScopedCapture log;
    ASSERT_TRUE(workers.StartPolling(*corp.manager, "corp", "corp@tax.example"));
    ASSERT_TRUE(RunUntil(clock, [&] { return reported > 0; }));
    EXPECT_NE(log.Text().find("a poll for new mail failed: std::bad_alloc"), std::string::npos)
        << log.Text();
    EXPECT_EQ(corp.Rows("maindata"), 1);
    EXPECT_TRUE(workers.IsPolling());
    workers.Stop();
}

// A POP3 server that trickles its one mail, or leaves QUIT unanswered after
// serving it, holds no stop: the poller's Stop() and the plug-in's Unload
// (which shuts the workers down) return within a moment, an account switch
// at once, while the suite's clock stands still, far inside the receive's
// deadline. A switch does not wait for the old poller: a start for another
// account, and the switch as the panel makes it (the data manager opens the
// other account's database, then polling restarts for it). The old poller
// then ends by itself, and what it received is kept in neither account.
TEST(PollingFaults, StopSwitchAndUnloadDuringAStallReturnAtOnce) {
    App();
    using Mode = test_support::SlowMailServer::Mode;
    enum class Action { Stop, Switch, SwitchAccount, Unload };
    const struct {
        const char* what;
        Mode mode;
        Action action;
    } cases[] = {
        {"trickle, stop", Mode::Trickle, Action::Stop},
        {"trickle, switch", Mode::Trickle, Action::Switch},
        {"trickle, account switch", Mode::Trickle, Action::SwitchAccount},
        {"trickle, unload", Mode::Trickle, Action::Unload},
        {"silent QUIT, stop", Mode::Pop3QuietQuit, Action::Stop},
        {"silent QUIT, switch", Mode::Pop3QuietQuit, Action::Switch},
        {"silent QUIT, account switch", Mode::Pop3QuietQuit, Action::SwitchAccount},
        {"silent QUIT, unload", Mode::Pop3QuietQuit, Action::Unload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::SlowMailServer slow(c.mode);
        ASSERT_TRUE(slow.Running());
        test_support::TempDir host("vostry-threads-slow");
        ASSERT_TRUE(test_support::InstallMailLibraryWith(
            host.path(), "[ports]\n110=" + std::to_string(slow.Port()) + "\n"));
        platform::process::SetProgramFolder(host.path());
        platform::clock::ScopedFakeClock clock;
        test_support::TempDir root("vostry-threads-slow-db");
        exchange_test::Account corp(root.path(), "corp", "corp@tax.example");
        exchange_test::Account other(root.path(), "other", "other@tax.example");
        corp.manager->Pop3().SetServer("127.0.0.1");
        corp.manager->Pop3().SetAccount("corp@tax.example", "pw-corp");
        CTaxWorkers own;
        CTaxWorkers& workers = c.action == Action::Unload ? TaxWorkers() : own;
        platform::log::ScopedCapture log;
        ASSERT_TRUE(workers.StartPolling(*corp.manager, "corp", "corp@tax.example"));
        // The first poll, two seconds on; far inside the receive's deadline.
        ASSERT_TRUE(RunUntil(
            clock, [&] { return slow.Stalls() > 0; }, 250ms, 400));

        // Only a guard against hanging: the server's hang-up ends the receive.
        std::atomic<bool> returned{false};
        std::thread guard([&] {
            for (int i = 0; i < 3000 && !returned; ++i) std::this_thread::sleep_for(10ms);
            slow.Hangup();
        });
        if (c.action == Action::SwitchAccount) {
            // The panel opens the other account's database first: it waits
            // for no server, though opening a database is not timed here.
            const auto opening = std::chrono::steady_clock::now();
            EXPECT_TRUE(corp.manager->Open(other.Db().string(), "other"));
            EXPECT_LT(std::chrono::steady_clock::now() - opening, 3s);
        }
        const auto asked = std::chrono::steady_clock::now();
        switch (c.action) {
            case Action::Stop:
                workers.Stop();
                break;
            case Action::Switch:
            case Action::SwitchAccount:
                EXPECT_TRUE(workers.StartPolling(*corp.manager, "other", "other@tax.example"));
                break;
            case Action::Unload:
                ShutdownTaxWorkers();
                break;
        }
        const auto took = std::chrono::steady_clock::now() - asked;
        const bool switching = c.action == Action::Switch || c.action == Action::SwitchAccount;
        EXPECT_LT(took, switching ? 100ms : 3s);
        // A switch leaves the old poller to end by itself, within a moment.
        bool stopped = false;
        for (int i = 0; i < 300 && !stopped; ++i) {
            stopped = log.Text().find(c.action == Action::SwitchAccount && c.mode != Mode::Trickle
                                          ? "not kept: the account was switched"
                                          : "stopped") != std::string::npos;
            if (!stopped) std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(stopped) << log.Text();
        if (switching) EXPECT_EQ(workers.PollingUser(), "other");
        own.Stop();
        returned = true;
        guard.join();
        EXPECT_EQ(log.Text().find("polling for new mail failed"), std::string::npos) << log.Text();
        EXPECT_FALSE(own.IsPolling());
        EXPECT_EQ(corp.Rows("lastidlist"), 0);
        EXPECT_EQ(other.Rows("lastidlist"), 0);
    }
    platform::process::SetProgramFolder({});
}

// Own details and the pop-up's label reach the host cut to their fields'
// widths less one (an ASCII character counts one, any other two), on whole
// characters.
TEST_F(PollingTest, FixedFieldsKeepTheirWidthInWholeCharacters) {
    const std::string name32 = "深圳市甲科技有限公司深圳市乙贸易有限公司深圳市丙实业有限公司南山";
    ShowMyDetails(BuildMyDetails("张伟", std::string(40, '1'),
                                 std::string(24, 'x') + "深圳市甲科技有限公司深圳市甲科技有限公司",
                                 name32, "A" + name32.substr(0, 31 * 3)));
    const auto details = host_fake_->LastMyDetails();
    ASSERT_TRUE(details.has_value());
    EXPECT_STREQ(details->userName, "张伟");
    EXPECT_EQ(std::string(details->orgId), std::string(31, '1'));
    EXPECT_EQ(std::string(details->orgName),
              std::string(24, 'x') + "深圳市甲科技有限公司深圳市甲科技有限公");
    EXPECT_EQ(std::string(details->taxBureauName), name32.substr(0, 31 * 3));
    EXPECT_EQ(std::string(details->deptName), "A" + name32.substr(0, 31 * 3));
    EXPECT_EQ(details->reserved, 0);

    const struct {
        std::string type;
        std::string label;
    } labels[] = {
        {"通知公告", "通知公告"},
        {"重要税收政策通知", "重要税收政策通"},
        {"VAT重要税收政策通知", "VAT重要税收政策"},
        {std::string(20, 'a'), std::string(15, 'a')},
    };
    for (const auto& c : labels) {
        CTaxData law;
        law.DataType = taxtype::kLaw;
        law.SetHeader(taxheader::kSubject, "政策");
        law.SetHeader(taxheader::kNoticeType, c.type);
        ASSERT_TRUE(ShowRecordPopup(law));
        EXPECT_EQ(host_fake_->Popups().back().label, c.label) << c.type;
    }
}

// --- Pop-up texts and click targets -----------------------------------------

// Every kind's text is plain text of at most 150 GBK bytes ("..." when cut),
// a filing's template name as much as a notice's body; a title wider than 30
// becomes its first 28 + "..."; the label names the category or the kind.
TEST(TaxPopupText, TitleTextAndLabelByKind) {
    const std::string a200(200, 'a');
    struct Case {
        int type;
        std::string subject, body, noticeType, corpName, templateName;
        std::string title, text, label;
    } cases[] = {
        {taxtype::kArchive, "", "", "", "深圳市甲科技有限公司", "增值税申报",
         "深圳市甲科技有限公司", "待审业务：增值税申报", "网上预审"},
        {taxtype::kArchive, "", "", "", "乙公司", "企业所得税<季度>预缴", "乙公司",
         "待审业务：企业所得税预缴", "网上预审"},
        // "待审业务：" is 10 bytes wide.
        {taxtype::kArchive, "", "", "", "乙公司", a200, "乙公司",
         "待审业务：" + std::string(140, 'a') + "...", "网上预审"},
        // 31 GBK bytes: a letter and 15 characters; cut to 28 on whole characters.
        {taxtype::kLaw, "A关于调整增值税税率有关政策的公", "<p>" + a200 + "</p>", "增值税", "", "",
         "A关于调整增值税税率有关政策...", std::string(150, 'a') + "...", "增值税"},
        {taxtype::kNotice, "申报期通知", "<p>本月<b>15日</b>前申报</p>", "", "", "", "申报期通知",
         "本月15日前申报", "通知公告"},
        {taxtype::kTaxHint, "请于15日前申报", "", "", "", "", "请于15日前申报", "请于15日前申报",
         "涉税提醒"},
        {taxtype::kTaxHint, "提醒", "<b>请</b>申报", "", "", "", "提醒", "请申报", "涉税提醒"},
    };
    for (const Case& c : cases) {
        CTaxData record;
        record.DataType = c.type;
        if (!c.subject.empty()) record.SetHeader(taxheader::kSubject, c.subject);
        if (!c.noticeType.empty()) record.SetHeader(taxheader::kNoticeType, c.noticeType);
        if (!c.corpName.empty()) record.SetHeader(taxheader::kCorpName, c.corpName);
        if (!c.templateName.empty()) record.SetHeader(taxheader::kTemplateName, c.templateName);
        record.Body = c.body;
        const STaxPopupText popup = MakeRecordPopupText(record);
        SCOPED_TRACE(c.type);
        EXPECT_EQ(popup.title, c.title);
        EXPECT_EQ(popup.text, c.text);
        EXPECT_EQ(popup.label, c.label);
    }
}

// An answer pops up under the title and label of what it answers (a filing:
// its template's name), or of its kind when that is not held; its text says
// how and who answered.
TEST(TaxPopupText, AnAnswerTakesTheTitleAndLabelOfWhatItAnswers) {
    CTaxData filing;
    filing.DataType = taxtype::kArchive;
    filing.SetHeader(taxheader::kCorpName, "深圳市甲科技有限公司");
    filing.SetHeader(taxheader::kTemplateName, "增值税纳税申报");
    CTaxData notice;
    notice.DataType = taxtype::kNotice;
    notice.SetHeader(taxheader::kSubject, "关于汇算清缴的通知");
    struct Case {
        int type;
        const CTaxData* parent;
        std::string who, body;
        std::string title, text, label;
    } cases[] = {
        {taxtype::kAuditReply, &filing, "南山区税务局 (王立)", "<p>资料齐全，同意。</p>",
         "增值税纳税申报", "回复意见：资料齐全，同意。", "网上预审"},
        {taxtype::kReadReceipt, &notice, "张伟", "", "关于汇算清缴的通知", "张伟已阅读",
         "通知公告"},
        {taxtype::kReply, nullptr, "", "收到", "通知公告", "zw@corp.example回复：收到", "通知公告"},
    };
    for (const Case& c : cases) {
        CTaxData answer;
        answer.DataType = c.type;
        answer.ParentId = "P";
        answer.From = "zw@corp.example";
        if (!c.who.empty())
            answer.SetHeader(
                c.type == taxtype::kAuditReply ? taxheader::kAuditorName : taxheader::kUserRealName,
                c.who);
        answer.Body = c.body;
        const STaxPopupText popup = MakeRecordPopupText(answer, c.parent);
        SCOPED_TRACE(c.type);
        EXPECT_EQ(popup.title, c.title);
        EXPECT_EQ(popup.text, c.text);
        EXPECT_EQ(popup.label, c.label);
    }
}

TEST(TaxPopupText, ClickTargets) {
    struct Case {
        int type;
        std::string dataId, parentId;
        TaxPopupWindow window;
        std::string id;
    } cases[] = {
        {taxtype::kNotice, "N", "", TaxPopupWindow::NoticeView, "N"},
        {taxtype::kReadReceipt, "R", "N", TaxPopupWindow::NoticeView, "N"},
        {taxtype::kTaxHint, "H", "", TaxPopupWindow::HintsForRecord, "H"},
        {taxtype::kLaw, "L", "", TaxPopupWindow::LawsView, "L"},
        {taxtype::kArchive, "A", "", TaxPopupWindow::ArchivesView, "A"},
        {taxtype::kAuditReply, "W", "A", TaxPopupWindow::ArchivesView, "A"},
        {taxtype::kReply, "Y", "N", TaxPopupWindow::NoticeView, "N"},
        {7, "X", "", TaxPopupWindow::None, ""},
    };
    for (const Case& c : cases) {
        const STaxPopupTarget target = PopupClickTarget({c.type, c.dataId, c.parentId});
        EXPECT_EQ(target.window, c.window) << c.dataId;
        EXPECT_EQ(target.id, c.id) << c.dataId;
    }
}

}  // namespace
