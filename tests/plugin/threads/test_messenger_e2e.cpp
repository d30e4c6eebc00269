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

// The host's folder laid out as in the suite (the plug-in finds the shared
// layers in ../../lib): the shipped plug-in files, an enterprise configuration
// naming both stand-ins, and the mail library. False when it cannot be made.
bool InstallHost(const fs::path& root, const fs::path& folder, const std::string& serviceUrl,
                 test_support::MailServer& mail) {
    fs::create_directory_symlink(kSuite / "lib", root / "lib");
    return test_support::MakeHostFolder(kSuite, folder,
                                        {.serviceUrl = serviceUrl,
                                         .imDomain = "im.corp-a.example",
                                         .mailDomain = "corp-a.example"},
                                        mail);
}

TEST(MessengerEndToEnd, ANoticeMailedBeforeArrivesAtTheFirstPollAndPopsUp) {
    test_support::MailServer mail(
        std::vector<std::string>(std::begin(kMailboxes), std::end(kMailboxes)));
    ASSERT_TRUE(mail.Running()) << mail.Error();
    sim::tax::Server taxService{fs::path(TAX_SIM_DATA)};
    taxService.Start();

    test_support::TempDir root("vostry-e2e");
    const fs::path folder = root / "Vostry";
    ASSERT_TRUE(InstallHost(root.path(), folder, taxService.BaseUrl(), mail)) << mail.Error();

    // The office mails a notice to the user first.
    {
        const fs::path db = folder / "office.db";
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(handle, kTaxDataSchemaSql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);
        platform::process::SetProgramFolder(folder);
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
    }

    const fs::path socket = folder / "control";
    const fs::path callLog = folder / "calls.log";
    QProcess host;
    Control control;
    ASSERT_TRUE(test_support::StartHost(
        host, kSuite, folder, {.socket = socket, .callLog = callLog, .stateHome = folder / "state"},
        control));

    EXPECT_EQ(control.Ask("account zhangwei@corp-a.example zw-8888 张伟"), "ok");
    EXPECT_TRUE(Contains(control.Ask("status online"), "ok"));
    EXPECT_TRUE(Contains(
        control.AskUntil("tabs", [](const std::string& a) { return Contains(a, "办税业务"); }),
        "办税业务"));

    // K1, two seconds, the first poll: one pop-up.
    const std::string popups =
        control.AskUntil("popups", [](const std::string& a) { return a.rfind("ok 0", 0) != 0; });
    EXPECT_EQ(popups.substr(0, 4), "ok 1") << popups;
    // The title is cut to 28 GBK bytes, the body is plain text of 150 + "...".
    const std::string text = "请于五月三十一日前完成汇算清缴申报。" + std::string(114, '.') + "...";
    EXPECT_TRUE(
        Contains(popups, "popup 0 关于二〇二六年度企业所得税汇... | " + text + " | 通知公告"))
        << popups;
    EXPECT_TRUE(Contains(
        control.AskUntil("tabs", [](const std::string& a) { return Contains(a, "办税业务(1)"); }),
        "办税业务(1)"));

    EXPECT_EQ(control.Ask("quit"), "ok");
    EXPECT_TRUE(host.waitForFinished(30000));
    EXPECT_EQ(host.exitCode(), 0);
    const std::string calls = test_support::ReadFile(callLog);
    EXPECT_TRUE(Contains(calls, "PopUp/AddPopUpEx")) << calls;
    EXPECT_TRUE(Contains(calls, "办税业务(1)")) << calls;
}

// A short session that opens an ordinary link of the panel in a window of its
// own: the quit unloads the plug-in and closes its library, and the host ends
// cleanly (nothing of the plug-in is left for it to close). The software list
// holds modules only, so that nothing of the session keeps the library mapped
// after it is closed.
TEST(MessengerEndToEnd, QuitAfterALinkWindowOfThePanelEndsCleanly) {
    test_support::MailServer mail(
        std::vector<std::string>(std::begin(kMailboxes), std::end(kMailboxes)));
    ASSERT_TRUE(mail.Running()) << mail.Error();
    sim::tax::Server taxService{fs::path(TAX_SIM_DATA)};
    taxService.Start();
    test_support::TempDir root("vostry-e2e-link");
    const fs::path folder = root / "Vostry";
    ASSERT_TRUE(InstallHost(root.path(), folder, taxService.BaseUrl(), mail)) << mail.Error();
    test_support::WriteFile(folder / "Config/SoftMgr.xml",
                            "<list><item><name>通知公告</name><enabled>1</enabled><type>0</type>"
                            "<modulename>Notices</modulename></item></list>\n");

    const fs::path socket = folder / "control";
    const fs::path callLog = folder / "calls.log";
    QProcess host;
    Control control;
    ASSERT_TRUE(test_support::StartHost(
        host, kSuite, folder, {.socket = socket, .callLog = callLog, .stateHome = folder / "state"},
        control));
    EXPECT_EQ(control.Ask("account zhangwei@corp-a.example zw-8888 张伟"), "ok");
    EXPECT_TRUE(Contains(control.Ask("status online"), "ok"));
    EXPECT_TRUE(Contains(control.WaitFor("tabs", "办税业务"), "办税业务"));

    // A link without "#" on the panel's page opens a window of its own.
    EXPECT_TRUE(Contains(control.WaitFor("eval @MainDlg.html typeof window.external.VostryLink",
                                         "function"),
                         "function"));
    EXPECT_TRUE(Contains(control.Click("MainDlg.html",
                                       "(function(){var a=document.createElement('a');a.href='" +
                                           taxService.BaseUrl() +
                                           "help/home.html';a.textContent='x';"
                                           "document.body.appendChild(a);return a;})()"),
                         "clicked"));
    EXPECT_TRUE(Contains(control.WaitFor("windows", "帮助中心（模拟）"), "帮助中心（模拟）"));

    EXPECT_EQ(control.Ask("quit"), "ok");
    EXPECT_TRUE(host.waitForFinished(30000));
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0);
    EXPECT_TRUE(Contains(test_support::ReadFile(callLog), "\nlibrary closed"));
}

}  // namespace
