// End to end: the messenger host program in test mode (offscreen) loads the
// real plug-in on the enterprise side, against the stand-in tax service and
// the local mail servers. Going online shows the tab page; a notice mailed to
// the user before arrives at the first poll, pops up and counts on the tab; a
// link window left open does not outlive the plug-in's library at the quit.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/process.h"
#include "plugin/core/NoticeMessages.h"
#include "plugin/core/TaxDataManager.h"
#include "sim/tax-service/tax_service.h"
#include "support/fixtures/host_control.h"
#include "support/fixtures/host_folder.h"
#include "support/fixtures/temp_dir.h"
#include "support/mailserver/mail_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vostry;

namespace {

using test_support::Contains;
using test_support::Has;
using test_support::Lacks;
using test_support::Ok;

const fs::path kSuite = SUITE_DIR;
const char* const kMailboxes[] = {"zhangwei@corp-a.example:zw-8888",
                                  "office@corp-a.example:of-8888"};

using Control = test_support::HostControl;

// A session on the enterprise side: the mail servers with both mailboxes and
// the stand-in tax service running, and the host's folder laid out as in the
// suite (the plug-in finds the shared layers in ../../lib): the shipped
// plug-in files, an enterprise configuration naming both stand-ins, and the
// mail library.
class MessengerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mail_.Running()) << mail_.Error();
        taxService_.Start();
        fs::create_directory_symlink(kSuite / "lib", root_ / "lib");
        ASSERT_TRUE(test_support::MakeHostFolder(kSuite, folder_,
                                                 {.serviceUrl = taxService_.BaseUrl(),
                                                  .imDomain = "im.corp-a.example",
                                                  .mailDomain = "corp-a.example"},
                                                 mail_))
            << mail_.Error();
    }

    fs::path CallLog() const { return folder_ / "calls.log"; }

    // Starts the host, logs the user in, goes online and waits for the tab
    // page.
    void StartOnline() {
        ASSERT_TRUE(test_support::StartHost(
            host_, kSuite, folder_,
            {.socket = folder_ / "control", .callLog = CallLog(), .stateHome = folder_ / "state"},
            control_));
        EXPECT_EQ(control_.Ask("account zhangwei@corp-a.example zw-8888 张伟"), "ok");
        EXPECT_TRUE(Contains(control_.Ask("status online"), "ok"));
        EXPECT_TRUE(Contains(control_.WaitFor("tabs", "办税业务"), "办税业务"));
    }

    // Quits the host, which ends cleanly.
    void Quit() {
        EXPECT_EQ(control_.Ask("quit"), "ok");
        EXPECT_TRUE(host_.waitForFinished(30000));
        EXPECT_EQ(host_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(host_.exitCode(), 0);
    }

    test_support::MailServer mail_{
        std::vector<std::string>(std::begin(kMailboxes), std::end(kMailboxes)),
        false,
        {},
        test_support::MailSystem::Postfix};
    sim::tax::Server taxService_{fs::path(TAX_SIM_DATA)};
    test_support::TempDir root_{"vostry-e2e"};
    const fs::path folder_ = root_ / "Vostry";
    QProcess host_;
    Control control_;
};

TEST_F(MessengerEndToEnd, ANoticeMailedBeforeArrivesAtTheFirstPollAndPopsUp) {
    // The office mails a notice to the user first.
    {
        const fs::path db = folder_ / "office.db";
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(handle, kTaxDataSchemaSql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);
        platform::process::SetProgramFolder(folder_);
        CTaxDataManager office;
        ASSERT_TRUE(office.Open(db.string(), "office")) << office.GetLastError();
        office.Smtp().SetServer("127.0.0.1");
        office.Smtp().SetAccount("office@corp-a.example", "of-8888");
        SNoticeInfo notice;
        notice.dataid = NewGuidString();
        notice.noticetype = "通知公告";
        notice.subject = "关于二〇二六年度企业所得税汇算清缴的通知";
        notice.body =
            "<p>请于<b>五月三十一日</b>前完成汇算清缴申报。" + std::string(200, '.') + "</p>";
        notice.sender = "office@corp-a.example";
        notice.sendername = "办公室";
        notice.receivers = "<zhangwei@corp-a.example>";
        SErrorInfo error;
        error.DataType = taxtype::kNotice;
        ASSERT_EQ(PublishNotice(office, notice, error, false), 1) << error.Message;
        platform::process::SetProgramFolder({});
        // In the mailbox before the first poll (Postfix answers before it delivers).
        ASSERT_TRUE(mail_.Settle());
    }

    ASSERT_NO_FATAL_FAILURE(StartOnline());

    // K1, two seconds, the first poll: one pop-up.
    const std::string popups =
        control_.AskUntil("popups", [](const std::string& a) { return a.rfind("ok 0", 0) != 0; });
    EXPECT_EQ(popups.substr(0, 4), "ok 1") << popups;
    // The title is cut to 28 GBK bytes, the body is plain text of 150 + "...".
    const std::string text = "请于五月三十一日前完成汇算清缴申报。" + std::string(114, '.') + "...";
    EXPECT_TRUE(
        Contains(popups, "popup 0 关于二〇二六年度企业所得税汇... | " + text + " | 通知公告"))
        << popups;
    EXPECT_TRUE(Contains(
        control_.AskUntil("tabs", [](const std::string& a) { return Contains(a, "办税业务(1)"); }),
        "办税业务(1)"));

    Quit();
    const std::string calls = test_support::ReadFile(CallLog());
    EXPECT_TRUE(Contains(calls, "PopUp/AddPopUpEx")) << calls;
    EXPECT_TRUE(Contains(calls, "办税业务(1)")) << calls;
}

// A short session that opens an ordinary link of the panel in a window of its
// own: the quit unloads the plug-in and closes its library, and the host ends
// cleanly (nothing of the plug-in is left for it to close). The software list
// holds modules only, so that nothing of the session keeps the library mapped
// after it is closed.
TEST_F(MessengerEndToEnd, QuitAfterALinkWindowOfThePanelEndsCleanly) {
    test_support::WriteFile(folder_ / "Config/SoftMgr.xml",
                            "<list><item><name>通知公告</name><enabled>1</enabled><type>0</type>"
                            "<modulename>Notices</modulename></item></list>\n");
    ASSERT_NO_FATAL_FAILURE(StartOnline());

    // A link without "#" on the panel's page opens a window of its own.
    EXPECT_TRUE(Contains(
        control_.WaitFor("eval @MainDlg.html typeof window.external.VostryLink", "function"),
        "function"));
    EXPECT_TRUE(Contains(
        control_.Click("MainDlg.html", "(function(){var a=document.createElement('a');a.href='" +
                                           taxService_.BaseUrl() +
                                           "help/home.html';a.textContent='x';"
                                           "document.body.appendChild(a);return a;})()"),
        "clicked"));
    EXPECT_TRUE(Contains(control_.WaitFor("windows", "帮助中心（模拟）"), "帮助中心（模拟）"));

    Quit();
    EXPECT_TRUE(Contains(test_support::ReadFile(CallLog()), "\nlibrary closed"));
}

}  // namespace
