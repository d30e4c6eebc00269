// End to end: two messenger host programs in test mode (offscreen, the real
// plug-in), a tax bureau and an enterprise, against the stand-in tax service
// and the local mail servers. The officer publishes a notice with a file and a
// receipt wanted from the enterprise user's contact menu, then a hint and a
// law item; the enterprise opens the notice from its pop-up (the read receipt
// goes back), replies with a file, and finds the hint and the law item in its
// lists. The officer's next start fetches the receipt and the reply: the list
// counts "1 / 1", the reading list names the reader and the view the reply.
//
// The hosts poll their mail once shortly after they log in, so the enterprise
// starts after the publishing and the bureau starts again for the answers.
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

#include "sim/tax-service/tax_service.h"
#include "support/fixtures/host_control.h"
#include "support/fixtures/host_folder.h"
#include "support/fixtures/temp_dir.h"
#include "support/fixtures/wait_for.h"
#include "support/mailserver/mail_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test_support::Contains;
using test_support::Has;
using test_support::Lacks;
using test_support::Ok;

const fs::path kSuite = SUITE_DIR;
// Both users in the bureau's mail domain: received main records from outside
// it are skipped.
const char* const kMailboxes[] = {"wangli@tax.example:wl-8888", "zhangwei@tax.example:zw-8888"};

using Control = test_support::HostControl;

// Page texts with their no-break spaces as plain spaces.
std::string Plain(std::string text) {
    for (size_t at = 0; (at = text.find("\xC2\xA0", at)) != std::string::npos;)
        text.replace(at, 2, " ");
    return text;
}

int QueryInt(const fs::path& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    sqlite3_stmt* st = nullptr;
    int value = -1;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        value = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(handle);
    return value;
}
int QueryIntUntil(const fs::path& db, const std::string& sql, int wanted) {
    int value = -1;
    for (int i = 0; i < 300 && (value = QueryInt(db, sql)) < wanted; ++i)
        std::this_thread::sleep_for(100ms);
    return value;
}

// A host's folder laid out as in the suite, with its side's settings.
fs::path MakeHostFolder(const fs::path& root, const std::string& name, int apptype,
                        const std::string& serviceUrl, test_support::MailServer& mail) {
    const fs::path folder = root / name;
    EXPECT_TRUE(test_support::MakeHostFolder(kSuite, folder,
                                             {.apptype = apptype, .serviceUrl = serviceUrl}, mail))
        << mail.Error();
    return folder;
}

// One running host program with its control connection, logged in.
class Host {
public:
    Host(const fs::path& folder, const std::string& account) : folder_(folder) {
        started_ = test_support::StartHost(process_, kSuite, folder,
                                           {.socket = folder / "control",
                                            .callLog = folder / "calls.log",
                                            .stateHome = folder / "state"},
                                           control_);
        if (!started_) return;
        EXPECT_EQ(control_.Ask("account " + account), "ok");
        EXPECT_TRUE(Ok(control_.Ask("status online")));
    }
    ~Host() { Quit(); }
    bool Started() const { return started_; }
    Control& operator*() { return control_; }
    Control* operator->() { return &control_; }
    // Waits until the host's call log holds the service name.
    bool WaitForCall(const std::string& service) {
        return test_support::WaitFor(
            [&] { return Contains(test_support::ReadFile(folder_ / "calls.log"), service); }, 30s,
            100ms);
    }
    void Quit() {
        if (!started_) return;
        started_ = false;
        EXPECT_EQ(control_.Ask("quit"), "ok");
        EXPECT_TRUE(process_.waitForFinished(30000));
        EXPECT_EQ(process_.exitCode(), 0);
    }
    // Clicks the panel's module link of that number (the software list's
    // order) once the panel shows it.
    void OpenModule(int number) {
        const std::string click =
            "eval @MainDlg (function(){var a=document.querySelector(\"a[href='#open|" +
            std::to_string(number) + "']\");if(a)a.click();return !!a;})()";
        EXPECT_TRUE(Contains(control_.AskUntil(click, Has("true")), "true"));
    }

private:
    fs::path folder_;
    QProcess process_;
    Control control_;
    bool started_ = false;
};

// The publishing dialog of a contact-menu item, once it shows.
void OpenPublishing(Control& bureau, const std::string& contact, const std::string& item,
                    const std::string& caption) {
    EXPECT_TRUE(Ok(bureau.Ask("menu contact " + contact + " " + item)));
    EXPECT_TRUE(Contains(bureau.AskUntil("windows", Has(caption)), caption)) << item;
}

// Clicks the button that opens a file dialog, answers the dialog with `path`
// once it shows, and waits until it has gone.
void AddFileThroughDialog(Control& host, const std::string& button, const fs::path& path) {
    EXPECT_TRUE(Ok(host.Ask("button " + button)));
    EXPECT_TRUE(Ok(host.AskUntil("filedialog " + path.string(), Ok)));
    EXPECT_TRUE(Lacks("QFileDialog")(host.AskUntil("windows", Lacks("QFileDialog"))));
}

// Sets the editor's body through its own function once its page has loaded.
void TypeBody(Control& bureau, const std::string& html) {
    EXPECT_TRUE(Contains(bureau.AskUntil("eval @RichEdit typeof vostrySetBody", Has("function")),
                         "function"));
    EXPECT_TRUE(Ok(bureau.Ask("eval @RichEdit vostrySetBody('" + html + "')")));
}

TEST(NoticesEndToEnd, ABureauNoticeIsReadAndAnsweredAndAHintAndALawItemArrive) {
    test_support::MailServer mail(
        std::vector<std::string>(std::begin(kMailboxes), std::end(kMailboxes)), false, {},
        test_support::MailSystem::Postfix);
    ASSERT_TRUE(mail.Running()) << mail.Error();
    // The sample data with the enterprise user in the bureau's mail domain.
    test_support::TempDir root("vostry-notices-e2e");
    std::string data = test_support::ReadFile(fs::path(TAX_SIM_DATA));
    const std::string oldAddress = "zhangwei@corp-a.example";
    ASSERT_NE(data.find(oldAddress), std::string::npos);
    data.replace(data.find(oldAddress), oldAddress.size(), "zhangwei@tax.example");
    test_support::WriteFile(root / "sample.json", data);
    sim::tax::Server taxService{root / "sample.json"};
    taxService.Start();

    fs::create_directory_symlink(kSuite / "lib", root / "lib");
    const fs::path bureauFolder =
        MakeHostFolder(root.path(), "Bureau", 1, taxService.BaseUrl(), mail);
    const fs::path corpFolder = MakeHostFolder(root.path(), "Corp", 0, taxService.BaseUrl(), mail);
    const fs::path bureauDb =
        bureauFolder / "Profile" / "Data" / "wangli@tax.example" / "TaxData.db";
    const fs::path corpDb = corpFolder / "Profile" / "Data" / "zhangwei@tax.example" / "TaxData.db";
    const fs::path files = root / "files";
    fs::create_directories(files);
    test_support::WriteFile(files / "清缴说明.pdf", "%PDF-1.4 the rules");
    test_support::WriteFile(files / "汇算清缴报告.txt", "our report");

    const std::string subject = "关于汇算清缴的通知";
    const std::string replyText = "已收到，按时申报";
    {
        Host bureau(bureauFolder, "wangli@tax.example wl-8888 王立");
        ASSERT_TRUE(bureau.Started());
        // The tax settings have loaded once the host was asked to show them.
        ASSERT_TRUE(bureau.WaitForCall("MyDetails/CicleThroughtProtocols"));
        const std::string added = bureau->Ask("contact zhangwei@tax.example 张伟");
        ASSERT_TRUE(Ok(added)) << added;
        const std::string contact = added.substr(3);

        // The notice: the receivers come from the contact.
        OpenPublishing(*bureau, contact, "发送通知公告", "发布通知公告");
        EXPECT_TRUE(Ok(bureau->Ask("field title " + subject)));
        TypeBody(*bureau, "<p>请于<b>五月三十一日</b>前完成汇算清缴。</p>");
        AddFileThroughDialog(*bureau, "addFile", files / "清缴说明.pdf");
        EXPECT_TRUE(Ok(bureau->Ask("button receipt")));
        EXPECT_TRUE(Ok(bureau->Ask("button publish")));
        EXPECT_TRUE(Lacks("发布通知公告")(bureau->AskUntil("windows", Lacks("发布通知公告"))));
        ASSERT_EQ(QueryInt(bureauDb, "SELECT count(*) FROM maindata WHERE datatype=1"), 1);

        // A hint and a law item to the same contact.
        OpenPublishing(*bureau, contact, "发送涉税提醒", "发布涉税提醒");
        EXPECT_TRUE(Ok(bureau->Ask("field hintText 本月十五日前完成增值税申报")));
        EXPECT_TRUE(Ok(bureau->Ask("button publish")));
        EXPECT_TRUE(Lacks("发布涉税提醒")(bureau->AskUntil("windows", Lacks("发布涉税提醒"))));
        OpenPublishing(*bureau, contact, "发送税法消息", "税法宣传");
        EXPECT_TRUE(Ok(bureau->Ask("field title 小微企业所得税优惠政策解读")));
        TypeBody(*bureau, "<p>年应纳税所得额不超过三百万元的部分减按百分之二十五计入。</p>");
        EXPECT_TRUE(Ok(bureau->Ask("button publish")));
        EXPECT_TRUE(Lacks("税法宣传")(bureau->AskUntil("windows", Lacks("税法宣传"))));
        EXPECT_EQ(QueryInt(bureauDb, "SELECT count(*) FROM maindata"), 3);
    }

    // Delivered before the enterprise's first poll (Postfix answers first).
    ASSERT_TRUE(mail.Settle());
    {
        Host corp(corpFolder, "zhangwei@tax.example zw-8888 张伟");
        ASSERT_TRUE(corp.Started());
        // All three arrive at the first poll; the notice's pop-up opens its view.
        ASSERT_EQ(QueryIntUntil(corpDb, "SELECT count(*) FROM maindata", 3), 3);
        const std::string popups = corp->AskUntil("popups", Has(subject));
        const size_t at = popups.rfind("popup ", popups.find(subject));
        ASSERT_NE(at, std::string::npos) << popups;
        const std::string number = popups.substr(at + 6, popups.find(' ', at + 6) - at - 6);
        EXPECT_TRUE(Ok(corp->Ask("popup " + number)));
        EXPECT_TRUE(Contains(corp->AskUntil("text @NoticeView", Has(subject)), subject));

        // The reply with a file; the page may still be loading: the click is
        // repeated until the dialog shows.
        std::string shown;
        for (int i = 0; i < 300 && !Contains(shown, "发送回执"); ++i) {
            corp->Ask("element btnReply");
            shown = corp->AskUntil("windows", Has("发送回执"));
        }
        ASSERT_TRUE(Contains(shown, "发送回执")) << shown;
        EXPECT_TRUE(Ok(corp->Ask("field edit1025 " + replyText)));
        AddFileThroughDialog(*corp, "addFile", files / "汇算清缴报告.txt");
        EXPECT_TRUE(Ok(corp->Ask("button send")));
        EXPECT_TRUE(Lacks("发送回执")(corp->AskUntil("windows", Lacks("发送回执"))));
        // The view lists the reply that went out.
        const std::string own = corp->AskUntil("text @NoticeView", Has(replyText));
        EXPECT_TRUE(Contains(own, replyText)) << own;
        // The hint and the law item list.
        corp.OpenModule(2);
        EXPECT_TRUE(Contains(corp->AskUntil("text @NoticeList", Has("本月十五日前完成增值税申报")),
                             "本月十五日前完成增值税申报"));
        corp.OpenModule(3);
        EXPECT_TRUE(Contains(corp->AskUntil("text @NoticeList", Has("小微企业所得税优惠政策解读")),
                             "小微企业所得税优惠政策解读"));
    }

    // The officer's next start: the receipt and the reply arrive.
    ASSERT_TRUE(mail.Settle());
    Host bureau(bureauFolder, "wangli@tax.example wl-8888 王立");
    ASSERT_TRUE(bureau.Started());
    ASSERT_EQ(QueryIntUntil(bureauDb, "SELECT count(*) FROM subdata", 2), 2);
    bureau.OpenModule(0);
    const std::string list = Plain(bureau->AskUntil(
        "text @NoticeList2", [](const std::string& a) { return Contains(Plain(a), "1 / 1"); }));
    EXPECT_TRUE(Contains(list, subject)) << list;
    EXPECT_TRUE(Contains(list, "1 / 1")) << list;

    // The reading list names the reader. (The click's own answer may come
    // back empty: the list runs modally from the page's link.)
    EXPECT_TRUE(
        Ok(bureau->Ask("eval @NoticeList2 document.querySelector(\"a[href^='#read|']\").click()")));
    const std::string readers = bureau->AskUntil("text @NoticeReadingList", Has("张伟"));
    EXPECT_TRUE(Contains(readers, "张伟")) << readers;
    EXPECT_TRUE(
        Ok(bureau->Ask("eval @NoticeReadingList document.getElementById('btnClose').click()")));
    bureau->AskUntil("text @NoticeReadingList", [](const std::string& a) { return !Ok(a); });

    // The view shows the reply with its file.
    EXPECT_TRUE(
        Ok(bureau->Ask("eval @NoticeList2 document.querySelector(\"a[href^='#open|']\").click()")));
    const std::string view = bureau->AskUntil("text @NoticeView", Has(replyText));
    EXPECT_TRUE(Contains(view, replyText)) << view;
    EXPECT_TRUE(Contains(view, "汇算清缴报告.txt")) << view;
}

}  // namespace
