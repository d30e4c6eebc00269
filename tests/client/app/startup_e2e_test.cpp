// Fennimar's start as a person meets it, with real processes: the program is
// started from a program folder of its own, the stand-in servers run in this
// process. The program tells what its windows show on standard error
// (FENNIMAR_TRACE=1) and answers its notices with their default button
// (FENNIMAR_AUTOANSWER_BOXES=1); the clock is never set, only recorded
// (FENNIMAR_CLOCK_SETTER=record:<file>).
//
//   newer version  the update server offers one: the notice, the updater
//                  stand-in takes over, Fennimar ends; the stand-in swaps in
//                  the new files and starts "Fennimar /afterupgrade", which
//                  registers the print control, imports the dictionary and
//                  opens the invoicing server's start page; the time server's
//                  time reaches the clock setter and panel 5.
//   offline        the invoicing server is gone but the internet answers:
//                  the offline notice, "确定", the local login page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "client/db/Sqlitedb.h"
#include "client/session/Globle.h"
#include "client/startup/AutoUpgrader.h"
#include "client/startup/ServerProbe.h"
#include "platform/registry/registry.h"
#include "sim/invoicing-server/invoicing_server.h"
#include "sim/time-server/time_server.h"
#include "sim/update-server/update_server.h"
#include "support/httpserver/http_server.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using test_support::ReadFile;
using test_support::WriteFile;

constexpr int kStartWaitMs = 90000;

// 3900000000 s after 1900 with half a second: 2023-08-02 21:20:00.500 UTC.
constexpr uint32_t kServerSeconds = 3900000000u;
constexpr uint32_t kServerFraction = 0x80000000u;
constexpr char kRecordedTime[] = "1691011200.500";

// The state letter of a process ('Z' for one that has ended but is not yet
// collected); 0 when there is no such process.
char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// The running processes started from `exe`.
std::vector<pid_t> ProcessesOf(const fs::path& exe) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code linkError;
        if (fs::read_symlink(entry.path() / "exe", linkError) != exe) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (ProcessState(pid) != 'Z') found.push_back(pid);
    }
    return found;
}

// The running browser engine processes (QtWebEngineProcess) whose parent is
// this process: those of a program that ended before them come here, the
// subreaper. Waits up to `ms` for them to go.
std::vector<pid_t> EngineOrphans(int ms) {
    std::vector<pid_t> found;
    QDeadlineTimer deadline(ms);
    do {
        found.clear();
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code linkError;
            if (fs::read_symlink(entry.path() / "exe", linkError).filename() !=
                "QtWebEngineProcess")
                continue;
            std::ifstream status(entry.path() / "status");
            std::string line;
            while (std::getline(status, line))
                if (line.rfind("PPid:", 0) == 0 && std::stol(line.substr(5)) == ::getpid() &&
                    ProcessState(std::stoi(name)) != 'Z')
                    found.push_back(static_cast<pid_t>(std::stol(name)));
        }
        if (found.empty()) break;
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return found;
}

// Ends a process that this test started (directly or through the updater
// stand-in, whose orphans this process collects) and collects it.
void End(pid_t pid) {
    ::kill(pid, SIGTERM);
    QDeadlineTimer deadline(15000);
    while (ProcessState(pid) != 0) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            deadline = QDeadlineTimer(5000);
        }
        QThread::msleep(50);
    }
}

// A program folder of Fennimar's own under a temporary folder:
//   <root>/Fennimar/   the built program copied in, with the local pages, the
//                      shipped database, the updater stand-in as "Wendrel" and
//                      the print control stand-in as "Pellarin.so"
//   <root>/lib         the suite's libraries (the program looks beside its folder)
//   <root>/run, state  the runtime and state folders; state holds the suite log
// with a registry of its own (this process's too, while the folder lives),
// and everything the processes write to standard output and error goes to
// <root>/output.txt, which outlives the program that opened it.
class ProgramFolder {
public:
    ProgramFolder() {
        const fs::path built(FENNIMAR_DIR);
        fs::create_symlink(built.parent_path() / "lib", root() / "lib");
        Install(FENNIMAR_EXE, "Fennimar");
        Install(FAKE_UPDATER, startup::kUpdaterName);
        Install(FIXTURE_CLASS_PRINTX, "Pellarin.so");
        fs::create_directories(root() / "run");
        fs::permissions(root() / "run", fs::perms::owner_all);
        fs::create_directories(root() / "state");
        WriteFile(Output(), "");
    }

    const fs::path& root() const { return folder_.root(); }
    const fs::path& program() const { return folder_.program(); }
    fs::path Exe() const { return program() / "Fennimar"; }
    fs::path Output() const { return root() / "output.txt"; }
    fs::path ClockRecord() const { return root() / "clock.txt"; }

    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString r = QString::fromStdString(root().string());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("FENNIMAR_REGISTRY_DIR", QString::fromStdString(reg_dir()));
        env.insert("XDG_RUNTIME_DIR", r + "/run");
        env.insert("XDG_STATE_HOME", r + "/state");
        env.insert("FENNIMAR_AUTOANSWER_BOXES", "1");
        env.insert("FENNIMAR_TRACE", "1");
        env.insert("FENNIMAR_CLOCK_SETTER",
                   "record:" + QString::fromStdString(ClockRecord().string()));
        if (geteuid() == 0) env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        return env;
    }

    // Starts the program; its output is appended to Output().
    void Start(QProcess& process, const QProcessEnvironment& env) const {
        process.setProcessEnvironment(env);
        process.setProgram(QString::fromStdString(Exe().string()));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(QString::fromStdString(Output().string()), QIODevice::Append);
        process.start();
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    std::string OutputText() const { return ReadFile(Output()); }

    // Waits until the output holds `text`; false when `running` turns false
    // first or the time runs out.
    bool WaitForOutput(const char* text, const std::function<bool()>& running) const {
        QDeadlineTimer deadline(kStartWaitMs);
        // A hand-over passes through moments with no program of the folder
        // running (the updater has ended, the restart not yet begun); under
        // load they last longer than one look: give up only after two
        // seconds of none.
        int idleLooks = 0;
        while (OutputText().find(text) == std::string::npos) {
            idleLooks = running() ? 0 : idleLooks + 1;
            if (idleLooks > 20 || deadline.hasExpired())
                return OutputText().find(text) != std::string::npos;
            QThread::msleep(100);
        }
        return true;
    }

    // The output and the suite log, for a failure's message.
    std::string Report() const {
        std::string report = "--- output\n" + OutputText();
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(root() / "state", ec))
            if (entry.is_regular_file())
                report += "--- " + entry.path().string() + "\n" + ReadFile(entry.path());
        return report;
    }

    void WriteServerList(const std::string& url) const {
        WriteFile(program() / startup::kServerListFile,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ServerList>\r\n"
                  "  <ServerURL><URL>" +
                      url + "</URL></ServerURL>\r\n</ServerList>\r\n");
    }
    void WriteTimeServer(uint16_t port) const {
        WriteFile(program() / "TimeServerAddr.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TimeServer>"
                  "<ServerIP>127.0.0.1</ServerIP><ServerPort>" +
                      std::to_string(port) + "</ServerPort></TimeServer>\r\n");
    }
    static void WriteSetting(const char* name, const std::string& value) {
        ASSERT_TRUE(
            reg::Key::Create(reg::Hive::CurrentUser, Globle::kSettingsKey)->SetString(name, value));
    }

private:
    std::string reg_dir() const {
        const char* dir = std::getenv("FENNIMAR_REGISTRY_DIR");
        return dir ? dir : "";
    }
    void Install(const char* from, const std::string& name) const {
        fs::copy_file(from, program() / name);
        fs::permissions(program() / name, fs::perms::owner_all);
    }

    app_test::TempProgramFolder folder_{FENNIMAR_DIR, /*shippedDatabase=*/true};
};

std::string Scalar(const fs::path& database, const std::string& sql) {
    SqliteDb db;
    db.OpenFile(database.string());
    SqliteQuery q = db.RunQuery(sql);
    return q.AtEnd() ? std::string("<no row>") : q.ColumnStr(0);
}

// The dictionary of the new version: three trades, one with a quote in its
// name and one whose remark is empty (stored as NULL).
constexpr char kNewDictionary[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<DICTIONARY UPDATED=\"1\">\r\n"
    "  <ROW><DICTIONARY_ID>1</DICTIONARY_ID><PARENT_DICTIONARY_ID>FWY</PARENT_DICTIONARY_ID>"
    "<CODE>FWY01</CODE><NAME>餐饮服务</NAME><STATUS>1</STATUS><ISENABLE>1</ISENABLE>"
    "<REMARK>新版</REMARK></ROW>\r\n"
    "  <ROW><DICTIONARY_ID>2</DICTIONARY_ID><PARENT_DICTIONARY_ID>FWY</PARENT_DICTIONARY_ID>"
    "<CODE>FWY02</CODE><NAME>住宿'服务</NAME><STATUS>1</STATUS><ISENABLE>1</ISENABLE>"
    "<REMARK>新版</REMARK></ROW>\r\n"
    "  <ROW><DICTIONARY_ID>3</DICTIONARY_ID><PARENT_DICTIONARY_ID>JZY</PARENT_DICTIONARY_ID>"
    "<CODE>JZY01</CODE><NAME>建筑安装</NAME><STATUS>1</STATUS><ISENABLE>1</ISENABLE>"
    "<REMARK></REMARK></ROW>\r\n"
    "</DICTIONARY>\r\n";

constexpr char kNewVersionText[] =
    "[提示] Fennimar有新版本可用！如果您安装了安全卫士和杀毒软件，请暂时禁用，否则可能会升级失败！";

TEST(StartupEndToEnd, NewerVersionIsHandedOverAndTheRestartImportsAndGoesOnline) {
    ProgramFolder folder;
    sim::invoicing::Server invoicing(sim::invoicing::LoadDataSet(SIM_INVOICING_DATA));
    invoicing.Start(0);
    sim::time::Server time;
    time.SetFixedTime(kServerSeconds, kServerFraction);
    const uint16_t timePort = time.Start(0);
    test_support::TempDir release;
    sim::update::Server update(release.path(), "1030");
    update.Start(0);

    folder.WriteServerList(invoicing.BaseUrl());
    folder.WriteTimeServer(timePort);
    WriteFile(folder.program() / "AutoUpdate.inf", "[Fennimar]\r\n#version=1025\r\n");
    ProgramFolder::WriteSetting(startup::kUpdateServerValue, update.BaseUrl());
    // What the updater brings.
    const fs::path newFiles = folder.root() / "new";
    fs::create_directories(newFiles);
    WriteFile(newFiles / "AutoUpdate.inf", "[Fennimar]\r\n#version=1030\r\n");
    WriteFile(newFiles / "DICTIONARY.xml", kNewDictionary);
    const fs::path updaterLog = folder.root() / "updater.txt";

    QProcessEnvironment env = folder.Environment();
    env.insert("FAKE_UPDATER_FILES", QString::fromStdString(newFiles.string()));
    env.insert("FAKE_UPDATER_LOG", QString::fromStdString(updaterLog.string()));

    // The program started again by the updater is an orphan once the updater
    // ends; this process collects it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    // 1. The first start finds the newer version, says so, hands over to the
    // updater and ends when it is told to.
    QProcess first;
    folder.Start(first, env);
    const qint64 firstPid = first.processId();
    ASSERT_TRUE(first.waitForFinished(kStartWaitMs)) << folder.Report();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    {
        const std::string output = folder.OutputText();
        EXPECT_NE(output.find(kNewVersionText), std::string::npos) << folder.Report();
        EXPECT_NE(output.find("Fennimar start-up: 有可用更新，开始更新文件"), std::string::npos)
            << folder.Report();
        // The main window never opened.
        EXPECT_EQ(output.find("Fennimar loaded:"), std::string::npos) << folder.Report();
    }
    // The browser engine, started before the start-up window, ended with the
    // program: none of its processes is left behind.
    EXPECT_EQ(EngineOrphans(15000), std::vector<pid_t>{}) << folder.Report();

    // 2. The updater ran with Wendrel's command line, naming the first
    // program's message endpoint and process.
    ASSERT_TRUE(folder.WaitForOutput("Fennimar loaded:", [&] {
        return !ProcessesOf(folder.Exe()).empty() ||
               !ProcessesOf(folder.program() / startup::kUpdaterName).empty();
    })) << folder.Report();
    const std::string handOver = ReadFile(updaterLog);
    EXPECT_EQ(handOver.rfind("app=Fennimar;hwnd=", 0), 0u) << handOver;
    EXPECT_NE(handOver.find(";pid=" + std::to_string(firstPid) + "\n"), std::string::npos)
        << handOver;
    EXPECT_EQ(std::count(handOver.begin(), handOver.end(), '\n'), 1) << handOver;

    // 3. The restart: registration and import, then the start page online.
    const std::vector<pid_t> restarted = ProcessesOf(folder.Exe());
    ASSERT_EQ(restarted.size(), 1u) << folder.Report();
    struct Ender {
        pid_t pid;
        ~Ender() { End(pid); }
    } ender{restarted.front()};
    const auto running = [&] { return ProcessState(restarted.front()) != 0; };
    ASSERT_TRUE(folder.WaitForOutput("Fennimar panel 5: 客户机时间更新成功！", running))
        << folder.Report();

    const std::string output = folder.OutputText();
    const size_t registering = output.find("Fennimar start-up: 正在注册控件");
    const size_t loaded = output.find("Fennimar loaded:");
    EXPECT_NE(registering, std::string::npos) << folder.Report();
    EXPECT_LT(registering, loaded) << folder.Report();
    const std::string loadLine = output.substr(loaded, output.find('\n', loaded) - loaded);
    EXPECT_NE(loadLine.find("ok=1 url=" + invoicing.BaseUrl() + "/"), std::string::npos)
        << loadLine;
    EXPECT_NE(loadLine.find("caption=Fennimar title=开票服务（模拟）"), std::string::npos)
        << loadLine;
    EXPECT_EQ(output.find("注册失败"), std::string::npos) << folder.Report();
    EXPECT_EQ(output.find("[错误]"), std::string::npos) << folder.Report();
    // The probe stored the server that answered.
    EXPECT_EQ(Globle::ReadHomePage(), invoicing.BaseUrl());

    // The dictionary is the new one, and is marked imported; the new version
    // file is in place; the restart asked the update server nothing.
    const fs::path db = folder.program() / "DB" / "Fennimar.txt";
    EXPECT_EQ(Scalar(db,
                     "SELECT group_concat(CODE || ':' || NAME || ':' || IFNULL(REMARK, 'NULL'), "
                     "',') FROM (SELECT * FROM KVB_DICTIONARY ORDER BY DICTIONARY_ID)"),
              "FWY01:餐饮服务:新版,FWY02:住宿'服务:新版,JZY01:建筑安装:NULL");
    EXPECT_NE(ReadFile(folder.program() / "DICTIONARY.xml").find("UPDATED=\"0\""),
              std::string::npos);
    EXPECT_EQ(ReadFile(folder.program() / "AutoUpdate.inf"), "[Fennimar]\r\n#version=1030\r\n");
    EXPECT_EQ(update.RequestLog(), "GET /download/Fennimar/AutoUpdate.inf\n");

    // The time server's time went to the recording setter, never the clock:
    // the restart's exchange (the first program may have had one too).
    const std::string recorded = ReadFile(folder.ClockRecord());
    ASSERT_FALSE(recorded.empty());
    size_t lines = 0;
    for (size_t at = 0; at < recorded.size(); at = recorded.find('\n', at) + 1) {
        EXPECT_EQ(recorded.substr(at, recorded.find('\n', at) - at), kRecordedTime) << recorded;
        ++lines;
    }
    EXPECT_LE(lines, 2u) << recorded;
    EXPECT_GE(time.Requests(), 1);
}

TEST(StartupEndToEnd, OfflineWithTheInternetUpShowsTheNoticeAndTheLocalLogin) {
    ProgramFolder folder;
    std::string gone;
    {
        sim::invoicing::Server invoicing(sim::invoicing::LoadDataSet(SIM_INVOICING_DATA));
        invoicing.Start(0);
        gone = invoicing.BaseUrl();
        invoicing.Stop();
    }
    test_support::HttpServer internet;
    internet.Serve("/", "<html><body>ok</body></html>");
    folder.WriteServerList(gone);
    ProgramFolder::WriteSetting(startup::kNetworkTestPageValue, internet.Url("/"));

    QProcess program;
    folder.Start(program, folder.Environment());
    const auto running = [&] { return program.state() != QProcess::NotRunning; };
    ASSERT_TRUE(folder.WaitForOutput("Fennimar loaded:", running)) << folder.Report();

    const std::string output = folder.OutputText();
    EXPECT_NE(output.find("Fennimar start-up: 暂无更新，进入Fennimar"), std::string::npos)
        << folder.Report();
    const size_t notice = output.find(
        "[Fennimar] 温馨提示：您已进入离线开票系统！ 在线系统部分功能将不能使用 -> 确定");
    const size_t loaded = output.find("Fennimar loaded:");
    EXPECT_NE(notice, std::string::npos) << folder.Report();
    EXPECT_LT(notice, loaded) << folder.Report();
    const std::string loadLine = output.substr(loaded, output.find('\n', loaded) - loaded);
    EXPECT_NE(loadLine.find("/html/企业端系统登录.htm"), std::string::npos) << loadLine;
    EXPECT_NE(loadLine.find("caption=Fennimar——您现在正在进行离线开票！"), std::string::npos)
        << loadLine;
    EXPECT_NE(loadLine.find("title=企业端系统登录"), std::string::npos) << loadLine;
    EXPECT_GE(internet.Hits("/"), 1);
    // Nothing answered: no start page was stored.
    EXPECT_EQ(Globle::ReadHomePage(), "");

    program.terminate();
    if (!program.waitForFinished(15000)) {
        program.kill();
        program.waitForFinished(5000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
