// The updater end to end, with real processes in a temporary program folder:
// a caller (version N) starts Wendrel quietly; Wendrel downloads from the
// stand-in update server, asks the caller to exit, hands itself over to
// Ferrix when it has a new copy of itself, and the continue run installs the
// rest and starts the caller's new version. Faults leave version N working.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/processes.h"
#include "sim/update-server/update_server.h"
#include "support/fixtures/temp_dir.h"
#include "support/fixtures/wait_for.h"

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;

namespace {

// Every regular file below `folder` (relative path -> bytes), without the
// names `skip`.
std::map<std::string, std::string> Files(const fs::path& folder,
                                         const std::vector<std::string>& skip = {}) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        const std::string relative = fs::relative(it->path(), folder).string();
        if (std::find(skip.begin(), skip.end(), relative) != skip.end()) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) files[relative] = ReadFile(it->path());
        if (it->is_directory()) files[relative + "/"] = "";
    }
    return files;
}

// One program folder beside a link to the suite's libraries, the caller N in
// it, a release with version N+1, and the stand-in serving it.
class Scenario {
public:
    explicit Scenario(bool newUpdater) {
        fs::create_directories(app_);
        fs::create_directories(release_ / "sub");
        fs::create_directory_symlink(SUITE_LIB_DIR, dir_ / "suite" / "lib");
        fs::copy_file(WENDREL_EXE, app_ / "Wendrel");
        fs::copy_file(FERRIX_EXE, app_ / "Ferrix");
        fs::copy_file(CALLER_N_EXE, app_ / "Caller");
        WriteFile(app_ / "data.txt", "data of N");

        fs::copy_file(CALLER_N1_EXE, release_ / "Caller");
        WriteFile(release_ / "data.txt", "data of N+1");
        WriteFile(release_ / "sub" / "b.txt", "new in N+1");
        if (newUpdater) {
            // Built binaries with bytes appended: they run as before, with
            // other digests.
            WriteFile(release_ / "Wendrel", ReadFile(WENDREL_EXE) + "\nN+1");
            WriteFile(release_ / "Ferrix", ReadFile(FERRIX_EXE) + "\nN+1");
        }
        server_.Start();
        WriteFile(app_ / "Update.xml", "<info><url>" + server_.BaseUrl() + sim::update::kFolder +
                                           "</url><version>1.0.9</version></info>");
        before_ = Files(app_, {"Update.xml"});
    }

    ~Scenario() {
        // Whatever still runs from this folder ends with the test.
        for (const auto& process : platform::process::ProcessSnapshot()) {
            std::error_code ec;
            const auto exe = fs::read_symlink("/proc/" + std::to_string(process.pid) + "/exe", ec);
            if (!ec && exe.string().rfind(dir_.path().string(), 0) == 0)
                ::kill(process.pid, SIGKILL);
        }
        server_.ReleaseStalled();
        server_.Stop();
    }

    void StartCaller() {
        std::string why;
        ASSERT_TRUE(platform::process::StartDetached({(app_ / "Caller").string()}, app_, &why))
            << why;
    }

    std::string Record() const { return ReadFile(record_); }
    int Count(const std::string& text) const {
        const std::string record = Record();
        int n = 0;
        for (size_t at = record.find(text); at != std::string::npos; at = record.find(text, at + 1))
            ++n;
        return n;
    }
    // The process id of the first run of the caller.
    long FirstCallerPid() const {
        const std::string record = Record();
        const size_t at = record.find("pid=");
        return at == std::string::npos ? 0 : std::atol(record.c_str() + at + 4);
    }

    // Waits (real time: real processes) until `done` holds; a guard, not a measure.
    static bool WaitUntil(const std::function<bool()>& done) {
        return test_support::WaitFor(done, std::chrono::seconds(90), std::chrono::milliseconds(50));
    }
    // True while a Wendrel or Ferrix of this folder runs.
    bool UpdaterRunning() const {
        for (const auto& process : platform::process::ProcessSnapshot()) {
            if (process.name != "Wendrel" && process.name != "Ferrix") continue;
            std::error_code ec;
            const auto exe = fs::read_symlink("/proc/" + std::to_string(process.pid) + "/exe", ec);
            if (!ec && exe.string().rfind(app_.string(), 0) == 0) return true;
        }
        return false;
    }

    sim::update::Server& Server() { return server_; }
    const fs::path& App() const { return app_; }
    const fs::path& Root() const { return dir_.path(); }
    const fs::path& Release() const { return release_; }
    const std::map<std::string, std::string>& Before() const { return before_; }

private:
    test_support::TempDir dir_{"update-e2e"};
    fs::path app_ = dir_ / "suite" / "App";
    fs::path release_ = dir_ / "release";
    fs::path record_ = dir_ / "record.txt";
    test_support::ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
    test_support::ScopedEnv boxes_{"FENNIMAR_AUTOANSWER_BOXES", "1"};
    test_support::ScopedEnv recordEnv_{"UPDATE_CALLER_RECORD", record_.string()};
    test_support::ScopedEnv state_{"XDG_STATE_HOME", (dir_ / "state").string()};
    sim::update::Server server_{release_, "1.0.10", "Caller /afterupgrade"};
    std::map<std::string, std::string> before_;
};

TEST(UpdateEndToEnd, QuietUpdateThroughTheSelfUpdaterEndsWithTheNewCaller) {
    Scenario s(/*newUpdater=*/true);
    s.Server().SetUpperCaseMd(true);  // digests compare without regard to case
    s.StartCaller();
    ASSERT_TRUE(Scenario::WaitUntil([&] { return s.Count("run 1.0.10") > 0; })) << s.Record();
    ASSERT_TRUE(Scenario::WaitUntil([&] { return !s.UpdaterRunning(); }));

    std::istringstream lines(s.Record());
    std::string first, second, third;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, third);
    EXPECT_EQ(first.rfind("run 1.0.9 ", 0), 0u) << s.Record();
    EXPECT_EQ(second.rfind("notice 1 ", 0), 0u) << s.Record();  // UPDN_CLOSEAPP
    EXPECT_EQ(third.rfind("run 1.0.10 ", 0), 0u) << s.Record();
    EXPECT_NE(third.find("args=/afterupgrade"), std::string::npos) << third;

    // The folder holds the published files and Update.xml at N+1, nothing else.
    auto files = Files(s.App());
    const std::string config = files["Update.xml"];
    files.erase("Update.xml");
    EXPECT_EQ(files, Files(s.Release()));
    EXPECT_NE(config.find("<version>1.0.10</version>"), std::string::npos) << config;
    EXPECT_FALSE(fs::exists(s.App() / "DownLoads"));
}

TEST(UpdateEndToEnd, NoNewerVersionFinishesTheCallersWaitAtOnce) {
    Scenario s(/*newUpdater=*/false);
    s.Server().SetVersion("1.0.9");
    s.StartCaller();
    ASSERT_TRUE(Scenario::WaitUntil([&] { return s.Count("notice 0") == 1; })) << s.Record();
    ASSERT_TRUE(Scenario::WaitUntil([&] { return !s.UpdaterRunning(); }));
    EXPECT_EQ(s.Count("notice 1"), 0) << s.Record();
    EXPECT_EQ(s.Server().Hits("Version.xml"), 1);
    EXPECT_EQ(s.Server().Hits("FileList.xml"), 0);
    EXPECT_TRUE(platform::process::IsProcessAlive(s.FirstCallerPid()));
    EXPECT_EQ(Files(s.App(), {"Update.xml", "DownLoads"}), s.Before());
}

TEST(UpdateEndToEnd, FaultsLeaveVersionNWorking) {
    using sim::update::Fault;
    struct Case {
        const char* name;
        std::function<void(Scenario&)> arrange;
        bool afterCloseApp;  // the failure comes once the caller has exited
    };
    const Case cases[] = {
        {"wrong md", [](Scenario& s) { s.Server().SetWrongMd("data.txt"); }, false},
        {"cut file", [](Scenario& s) { s.Server().SetFault("data.txt.zip", Fault::CutBody); },
         false},
        {"damaged stream", [](Scenario& s) { s.Server().SetFault("data.txt.zip", Fault::Damaged); },
         false},
        {"404", [](Scenario& s) { s.Server().SetFault("sub/b.txt.zip", Fault::NotFound); }, false},
        {"500", [](Scenario& s) { s.Server().SetFault("Caller.zip", Fault::ServerError); }, false},
        {"escaping path", [](Scenario& s) { s.Server().SetEscapingEntry(true); }, false},
        {"folder in a target's way",
         [](Scenario& s) { fs::create_directories(s.App() / "sub" / "b.txt" / "x"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s(/*newUpdater=*/false);
        c.arrange(s);
        const auto before = Files(s.App(), {"Update.xml"});
        s.StartCaller();
        if (c.afterCloseApp) {
            // The caller exited on UPDN_CLOSEAPP and is started again.
            ASSERT_TRUE(Scenario::WaitUntil([&] { return s.Count("run 1.0.9") == 2; }))
                << s.Record();
            EXPECT_EQ(s.Count("notice 1"), 1) << s.Record();
        } else {
            // UPDN_FINISHED reaches the caller, which goes on running.
            ASSERT_TRUE(Scenario::WaitUntil([&] { return s.Count("notice 0") == 1; }))
                << s.Record();
            EXPECT_EQ(s.Count("notice 1"), 0) << s.Record();
            EXPECT_TRUE(platform::process::IsProcessAlive(s.FirstCallerPid()));
        }
        ASSERT_TRUE(Scenario::WaitUntil([&] { return !s.UpdaterRunning(); }));
        EXPECT_EQ(s.Count("run 1.0.10"), 0);
        EXPECT_EQ(Files(s.App(), {"Update.xml", "DownLoads"}), before);
        EXPECT_NE(ReadFile(s.App() / "Update.xml").find("<version>1.0.9</version>"),
                  std::string::npos);
        for (const fs::path& outside : {s.Root() / "evil.txt", s.Root() / "suite" / "evil.txt",
                                        s.Root().parent_path() / "evil.txt"})
            EXPECT_FALSE(fs::exists(outside)) << outside;
    }
}

}  // namespace
