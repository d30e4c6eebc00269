// End to end, two host programs (test mode, offscreen, the real plug-in):
// an enterprise and its tax bureau, against the stand-in tax service and the
// local mail servers, everything driven through the hosts' control sockets as
// a user would. The enterprise opens online acceptance from its panel, picks a
// template, fills its two forms, attaches a document through the file dialog
// and submits; the bureau's list shows the submission as "未处理"; the officer
// opens it and replies; the bureau's list shows "已回复" and the enterprise's
// history shows the reply.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>
#include <algorithm>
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
#include "support/mailserver/mail_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test_support::Contains;
using test_support::Has;
using test_support::Lacks;
using test_support::Ok;

const fs::path kSuite = SUITE_DIR;
// The tax mail system is one mail domain (received records from outside it
// are skipped): the sample users get their mailboxes in the bureau's domain.
const char* const kMailboxes[] = {"wangli@tax.example:wl-8888", "zhangwei@tax.example:zw-8888"};
const char* const kReply = "材料已收到，准予受理";

// The text with each "@corp-<a-z letters>.example" as "@tax.example".
std::string InTaxDomain(const std::string& text) {
    constexpr std::string_view kCorp = "@corp-", kExample = ".example";
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(kCorp); at != std::string::npos; at = text.find(kCorp, at + 1)) {
        if (at < from) continue;
        size_t end = at + kCorp.size();
        while (end < text.size() && text[end] >= 'a' && text[end] <= 'z') ++end;
        if (end == at + kCorp.size() || text.compare(end, kExample.size(), kExample) != 0) continue;
        out.append(text, from, at - from).append("@tax.example");
        from = end + kExample.size();
    }
    return out.append(text, from);
}

using Control = test_support::HostControl;

// The link of the page whose text holds `text`.
std::string LinkWithText(const std::string& text) {
    return "Array.prototype.find.call(document.querySelectorAll('a'),function(a){return "
           "a.textContent.indexOf('" +
           text + "')>=0})";
}

std::string LinkTo(const std::string& hrefStart) {
    return "document.querySelector(\"a[href^='" + hrefStart + "']\")";
}

// Moves the host's clock past its next mail poll (five minutes) until
// `arrived`, again every two seconds: a poll under way while the clock moves
// waits its full interval afterwards.
bool AfterNextPolls(Control& control, const std::function<bool()>& arrived) {
    for (int i = 0; i < 150; ++i) {
        if (i % 10 == 0) control.Ask("clock 301");
        if (arrived()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

// One host program in test mode in a folder of its own laid out as the
// suite's (the shared layers in ../lib), with the side's Setting.ini.
class Host {
public:
    Host(const fs::path& root, int apptype, const std::string& bossUrl,
         test_support::MailServer& mail)
        : root_(root), folder_(root / "Vostry") {
        fs::create_directories(root_);
        fs::create_directory_symlink(kSuite / "lib", root_ / "lib");
        installed_ = test_support::MakeHostFolder(
            kSuite, folder_, {.apptype = apptype, .serviceUrl = bossUrl}, mail);
    }
    bool Start() {
        if (!installed_) return false;
        fs::create_directories(root_ / "run");
        ::chmod((root_ / "run").c_str(), 0700);
        // The desktop's opener, standing in for a program that shows the
        // forms: it notes what it was given and says it opened it.
        fs::create_directories(root_ / "bin");
        test_support::WriteFile(root_ / "bin/xdg-open", "#!/bin/sh\necho \"$1\" >> \"" +
                                                            (root_ / "opened").string() + "\"\n");
        ::chmod((root_ / "bin/xdg-open").c_str(), 0755);
        return test_support::StartHost(process_, kSuite, folder_,
                                       {.socket = root_ / "control",
                                        .callLog = root_ / "calls.log",
                                        .stateHome = root_ / "state",
                                        .runtimeDir = root_ / "run",
                                        .pathFirst = root_ / "bin"},
                                       control);
    }
    // Logs in, goes online and lets the work panel report ready.
    void LogIn(const std::string& account) {
        EXPECT_EQ(control.Ask("account " + account), "ok");
        EXPECT_TRUE(Contains(control.Ask("status online"), "ok"));
        EXPECT_EQ(control.Ask("workpanel"), "ok");
    }
    // Online acceptance from the module panel.
    std::string OpenAcceptance() { return control.Click("MainDlg", LinkWithText("网上受理")); }
    int Quit() {
        if (control.Ask("quit") != "ok" || !process_.waitForFinished(30000)) return -1;
        return process_.exitCode();
    }
    ~Host() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    Control control;

private:
    fs::path root_;
    fs::path folder_;
    bool installed_ = false;
    QProcess process_;
};

TEST(ArchivesEndToEnd, EnterpriseFilesOfficerRepliesBothSidesShowIt) {
    test_support::TempDir root("vostry-archives-e2e");
    test_support::MailServer mail(
        std::vector<std::string>(std::begin(kMailboxes), std::end(kMailboxes)), false, {},
        test_support::MailSystem::Postfix);
    ASSERT_TRUE(mail.Running()) << mail.Error();
    {
        const std::string sample = test_support::ReadFile(fs::path(TAX_SIM_DATA));
        test_support::WriteFile(root / "tax.json", InTaxDomain(sample));
    }
    sim::tax::Server taxService{root / "tax.json"};
    taxService.Start();

    Host bureau(root / "bureau", 1, taxService.BaseUrl(), mail);
    Host corp(root / "corp", 0, taxService.BaseUrl(), mail);
    ASSERT_TRUE(bureau.Start()) << mail.Error();
    ASSERT_TRUE(corp.Start()) << mail.Error();
    bureau.LogIn("wangli@tax.example wl-8888 王立");
    corp.LogIn("zhangwei@tax.example zw-8888 张伟");

    // The enterprise: the template chooser, then the filing of "增值税纳税申报".
    Control& c = corp.control;
    const std::string panel = corp.OpenAcceptance();
    ASSERT_TRUE(Contains(panel, "clicked")) << panel << "\n" << c.Ask("text");
    const std::string chooser = c.Click("ArchivesTpList", LinkTo("#open|vat_return"));
    ASSERT_TRUE(Contains(chooser, "clicked")) << chooser << "\n"
                                              << c.Ask("windows") << "\n"
                                              << c.Ask("text");
    ASSERT_TRUE(Contains(c.Click("ArchivesNew", LinkTo("#form|0")), "clicked"));
    ASSERT_TRUE(Contains(c.Click("ArchivesNew", LinkTo("#form|1")), "clicked"));
    const fs::path document = root / "营业执照副本.pdf";
    test_support::WriteFile(document, "%PDF-1.4 licence\n");
    ASSERT_TRUE(Contains(c.Click("ArchivesNew", LinkTo("#addfile|0")), "clicked"));
    const std::string chosen = c.WaitFor("filedialog " + document.string(), "ok");
    ASSERT_EQ(chosen, "ok");
    const std::string filled = c.WaitFor("text @ArchivesNew", "营业执照副本.pdf");
    ASSERT_TRUE(Contains(filled, "营业执照副本.pdf")) << filled;
    // Both forms are filled in copies of the template's files.
    int copies = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root / "corp" / "Vostry" / "Profile"))
        copies += entry.path().extension() == ".csv";
    EXPECT_EQ(copies, 2);
    // Each went to the desktop's opener, which took it.
    const std::string opened = test_support::ReadFile(root / "corp" / "opened");
    EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 2) << opened;
    EXPECT_EQ(c.Ask("element btnSubmit").substr(0, 2), "ok");
    // The dialog closes once sent; the history shows the submission unanswered.
    const std::string history = c.WaitFor("text @ArchivesTpList", "[暂无回复]");
    ASSERT_TRUE(Contains(history, "增值税纳税申报")) << history << "\n" << c.Ask("windows");

    // The bureau: the submission arrives at its next poll and pops up; the
    // list shows it unhandled.
    Control& b = bureau.control;
    std::string popups;
    ASSERT_TRUE(AfterNextPolls(b, [&] {
        popups = b.Ask("popups");
        return popups.rfind("ok 0", 0) != 0;
    })) << popups;
    ASSERT_EQ(popups.substr(0, 4), "ok 1") << popups;
    ASSERT_TRUE(Contains(bureau.OpenAcceptance(), "clicked"));
    const std::string unhandled = b.WaitFor("text @ArchivesList2", "未处理");
    ASSERT_TRUE(Contains(unhandled, "未处理")) << unhandled;
    EXPECT_TRUE(Contains(unhandled, "张伟")) << unhandled;

    // The officer opens it, sees both forms and the document, and replies.
    ASSERT_TRUE(Contains(b.Click("ArchivesList2", LinkTo("#open1|")), "clicked"));
    const std::string view = b.WaitFor("text @ArchivesView", "营业执照副本");
    EXPECT_TRUE(Contains(view, "增值税纳税申报表主表")) << view;
    EXPECT_TRUE(Contains(view, "增值税纳税申报表附列资料")) << view;
    ASSERT_TRUE(Contains(b.WaitFor(std::string("eval @ArchivesView (function(){var t=document."
                                               "getElementById('txtReplyText');t.value='") +
                                       kReply + "';return 'set';})()",
                                   "set"),
                         "set"));
    EXPECT_EQ(b.Ask("element btnReply").substr(0, 2), "ok");
    const std::string replied = b.WaitFor("text @ArchivesList2", "已回复");
    EXPECT_TRUE(Contains(replied, "已回复")) << replied;
    EXPECT_FALSE(Contains(replied, "未处理")) << replied;

    // The enterprise: its next mail poll brings the reply into its history.
    std::string answered;
    EXPECT_TRUE(AfterNextPolls(c, [&] {
        corp.OpenAcceptance();  // shown again, its history read anew
        answered = c.Ask("text @ArchivesTpList");
        return Contains(answered, kReply);
    })) << answered;

    EXPECT_EQ(corp.Quit(), 0);
    EXPECT_EQ(bureau.Quit(), 0);
}

}  // namespace
