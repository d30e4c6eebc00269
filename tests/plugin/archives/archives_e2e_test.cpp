// End to end: an enterprise's submission of two forms and a document reaches
// the tax bureau's messenger host (program in test mode, offscreen, the real
// plug-in on the bureau side) against the stand-in tax service and the local
// mail servers; the officer opens it from its pop-up and replies; the
// submission is then handled and the enterprise receives the reply.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/process.h"
#include "plugin/core/ArchiveMessages.h"
#include "plugin/core/TaxDataManager.h"
#include "sim/tax-service/tax_service.h"
#include "support/fixtures/temp_dir.h"
#include "support/mailserver/mail_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vostry;

namespace {

const fs::path kSuite = SUITE_DIR;
// Both sides in the one mail domain: received main records from outside it
// are skipped.
const char* const kMailboxes[] = {"wangli@tax.example:wl-8888", "zhangwei@tax.example:zw-8888"};

// One line-based connection to the host's control socket.
class Control {
public:
    bool Connect(const fs::path& path) {
        for (int i = 0; i < 600 && fd_ < 0; ++i) {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                fd_ = fd;
                break;
            }
            close(fd);
            std::this_thread::sleep_for(50ms);
        }
        return fd_ >= 0;
    }
    ~Control() {
        if (fd_ >= 0) close(fd_);
    }
    std::string Ask(const std::string& command) {
        const std::string line = command + "\n";
        if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
        std::string answer;
        char c = 0;
        while (read(fd_, &c, 1) == 1 && c != '\n') answer += c;
        return answer;
    }
    std::string AskUntil(const std::string& command,
                         const std::function<bool(const std::string&)>& done) {
        std::string answer;
        for (int i = 0; i < 300; ++i) {
            answer = Ask(command);
            if (done(answer)) break;
            std::this_thread::sleep_for(100ms);
        }
        return answer;
    }

private:
    int fd_ = -1;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int QueryInt(const fs::path& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    sqlite3_stmt* st = nullptr;
    int value = -1;
    if (sqlite3_open(db.c_str(), &handle) == SQLITE_OK &&
        sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        value = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(handle);
    return value;
}

TEST(ArchivesEndToEnd, TheOfficerAnswersASubmissionFromItsPopUp) {
    test_support::MailServer mail(
        std::vector<std::string>(std::begin(kMailboxes), std::end(kMailboxes)));
    ASSERT_TRUE(mail.Running()) << mail.Error();
    sim::tax::Server taxService{fs::path(TAX_SIM_DATA)};
    taxService.Start();

    // The bureau host's folder as in the suite, on the bureau side.
    test_support::TempDir root("vostry-archives-e2e");
    fs::create_directory_symlink(kSuite / "lib", root / "lib");
    const fs::path folder = root / "Vostry";
    fs::create_directories(folder / "Plugins");
    fs::copy_file(kSuite / "Vostry" / "Plugins" / "Vostry.so", folder / "Plugins" / "Vostry.so");
    fs::create_directory_symlink(kSuite / "Vostry" / "Plugins" / "Vostry",
                                 folder / "Plugins" / "Vostry");
    fs::create_directories(folder / "Config");
    test_support::WriteFile(folder / "Config" / "Setting.ini",
                            "[appsetting]\napptype=1\nname=Vostry\nskin=default\nversion=3.03\n");
    fs::copy_file(kSuite / "Vostry" / "Config" / "SoftMgr.xml", folder / "Config" / "SoftMgr.xml");
    test_support::WriteFile(
        folder / "Config" / "Vostry.xml",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config><server><bossurl>" +
            taxService.BaseUrl() +
            "</bossurl><server>127.0.0.1</server><usessl>0</usessl></server>"
            "<domain><im>tax.example</im><mail>tax.example</mail>"
            "</domain></config>\n");
    ASSERT_TRUE(mail.InstallMailLibrary(folder)) << mail.Error();

    // The enterprise submits two filled forms and a document.
    const fs::path corpDb = root / "corp.db";
    {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(corpDb.c_str(), &handle), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(handle, kTaxDataSchemaSql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);
    }
    platform::process::SetProgramFolder(folder);
    CTaxDataManager corp;
    ASSERT_TRUE(corp.Open(corpDb.string(), "zhangwei")) << corp.GetLastError();
    corp.Smtp().SetServer("127.0.0.1");
    corp.Smtp().SetAccount("zhangwei@tax.example", "zw-8888");
    corp.Pop3().SetServer("127.0.0.1");
    corp.Pop3().SetAccount("zhangwei@tax.example", "zw-8888");
    const fs::path own = root / "own";
    fs::create_directories(own);
    for (const char* name : {"vat_main.csv", "vat_annex.csv", "licence.pdf"})
        test_support::WriteFile(own / name, std::string("filled ") + name);
    SArchivesInfo info;
    info.id = NewGuidString();
    info.templateid = "vat_return";
    info.templatename = "增值税纳税申报";
    info.sender = "zhangwei@tax.example";
    info.sendername = "张伟";
    info.corpid = "1001";
    info.corpname = "深圳市甲科技有限公司";
    info.wfid = -1;
    info.forms = {{"申报表主表", "", "", (own / "vat_main.csv").string()},
                  {"附列资料", "", "", (own / "vat_annex.csv").string()}};
    info.attachments = {"营业执照副本|" + (own / "licence.pdf").string()};
    SErrorInfo error;
    ASSERT_EQ(SendArchive(corp, error, "wangli@tax.example", info, false), 1) << error.Message;
    platform::process::SetProgramFolder({});

    const fs::path socket = folder / "control";
    const fs::path callLog = folder / "calls.log";
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    env.insert("XDG_STATE_HOME", QString::fromStdString((folder / "state").string()));
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::ForwardedChannels);
    host.start(QString::fromStdString((kSuite / "Vostry" / "Vostry").string()),
               {"--test", "--control", QString::fromStdString(socket.string()), "--folder",
                QString::fromStdString(folder.string()), "--log",
                QString::fromStdString(callLog.string())});
    ASSERT_TRUE(host.waitForStarted(10000));
    Control control;
    ASSERT_TRUE(control.Connect(socket));

    EXPECT_EQ(control.Ask("account wangli@tax.example wl-8888 王立"), "ok");
    EXPECT_TRUE(Contains(control.Ask("status online"), "ok"));

    // The submission arrives at the first poll and pops up; a click opens it.
    const std::string popups =
        control.AskUntil("popups", [](const std::string& a) { return a.rfind("ok 0", 0) != 0; });
    ASSERT_EQ(popups.substr(0, 4), "ok 1") << popups;
    const fs::path bureauDb = folder / "Profile" / "Data" / "wangli@tax.example" / "TaxData.db";
    EXPECT_EQ(QueryInt(bureauDb, "SELECT state FROM maindata"), 0);  // "未处理"
    EXPECT_EQ(control.Ask("popup 0").substr(0, 2), "ok");
    const std::string shown =
        control.AskUntil("windows", [](const std::string& a) { return Contains(a, "网上受理"); });
    ASSERT_TRUE(Contains(shown, "网上受理")) << shown;

    // The reply goes out with the template's proposed text; the view closes.
    // The page may still be loading: the click is repeated until the view
    // is gone (a click while the reply is under way is ignored).
    std::string after = shown;
    for (int i = 0; i < 300 && Contains(after, "网上受理"); ++i) {
        control.Ask("element btnReply");
        std::this_thread::sleep_for(100ms);
        after = control.Ask("windows");
    }
    EXPECT_FALSE(Contains(after, "网上受理")) << after;
    EXPECT_EQ(QueryInt(bureauDb, "SELECT state FROM maindata"), 1);  // "已回复"

    // The enterprise's history shows the reply.
    platform::process::SetProgramFolder(folder);
    std::vector<SArchivesWF> audits;
    for (int i = 0; i < 100 && audits.empty(); ++i) {
        corp.ReceiveNew("zhangwei@tax.example");
        int total = 0;
        QueryArchiveAudits(corp, info.id, error, audits, total);
        if (audits.empty()) std::this_thread::sleep_for(100ms);
    }
    platform::process::SetProgramFolder({});
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].auditor, "wangli@tax.example");
    EXPECT_TRUE(Contains(audits[0].auditorname, "(王立)")) << audits[0].auditorname;
    EXPECT_FALSE(audits[0].body.empty());  // the template's proposed reply

    EXPECT_EQ(control.Ask("quit"), "ok");
    EXPECT_TRUE(host.waitForFinished(30000));
    EXPECT_EQ(host.exitCode(), 0);
}

}  // namespace
