// Haskorn: links of the "vostry" protocol reach the messenger host's window,
// or start the host; registration in our registry and the desktop's handler
// list.
#include "tools/urllauncher/Haskorn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/ini/ini.h"
#include "platform/process/message_endpoint.h"
#include "platform/registry/registry.h"
#include "support/fixtures/program_folder.h"
#include "support/fixtures/wait_for.h"

namespace {

using test_support::ReadFile;
using test_support::WriteFile;

using test_support::WaitFor;

// ActionOf compares the whole line exactly. "" and "REG" force registration, "reg" registers, and
// any other case or a leading blank is forwarded. JoinArguments joins argv[1..argc-1] with single
// blanks, so argc 1 gives "", which forces registration.
TEST(Haskorn, TheLineChoosesWhatToDo) {
    using haskorn::Action;
    const std::pair<const char*, Action> cases[] = {
        {"", Action::RegisterForce}, {"REG", Action::RegisterForce},
        {"reg", Action::Register},   {"Reg", Action::Forward},
        {" REG", Action::Forward},   {"vostry://open/1/", Action::Forward},
    };
    for (const auto& [line, action] : cases) EXPECT_EQ(haskorn::ActionOf(line), action) << line;
    const char* argv[] = {"Haskorn", "vostry://a", "b/"};
    EXPECT_EQ(haskorn::JoinArguments(3, argv), "vostry://a b/");
    EXPECT_EQ(haskorn::JoinArguments(1, argv), "");
}

TEST(Haskorn, TheDataIsTheTextAfterTheSchemeUpToItsLastSlash) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"vostry://open/123/", "open/123"},
        {"vostry://abc", "abc"},
        {"vostry://a/b/c", "a/b"},
        {"vostry://", ""},
        {"x://y://z/w", "y://z"},
        {"vostry://群/消息/", "群/消息"},
        {"Reg", std::nullopt},
        {"vostry:open/1", std::nullopt},
        // A line break would add keys to Haskorn.ini: refused.
        {"vostry://a\r\nwnd=1/", std::nullopt},
        {"vostry://a\nb/", std::nullopt},
        {"vostry://a\tb", std::nullopt},
        {"vostry://a\x7f"
         "b",
         std::nullopt},
        {"vostry://\xff\xfe", std::nullopt},
        // What lies behind the last "/" does not count.
        {"vostry://ok/\n", "ok"},
    };
    for (const auto& [url, data] : cases) EXPECT_EQ(haskorn::DataOfUrl(url), data) << url;
}

// Valid names start with an ASCII letter followed by letters, digits, "+", "-" or "."; empty,
// non-ASCII, blanks, slashes and backslashes fail.
TEST(Haskorn, AProtocolMustBeASchemeName) {
    for (const char* good : {"vostry", "Vostry", "a", "x+y-z.1"})
        EXPECT_TRUE(haskorn::IsSchemeName(good)) << good;
    for (const char* bad : {"", "1abc", "a b", "a/b", "..", "a\\b", "a]b", "启动", "a\nb", "-a"})
        EXPECT_FALSE(haskorn::IsSchemeName(bad)) << bad;
}

// "%" is always doubled, even when the path is unquoted. A blank, "$", backslash, quote or ";"
// makes the path quoted, and inside the quotes "$", '"' and "\" each get two backslashes, so one
// backslash becomes four. "%u" is appended. ALauncherPathWithABlankRoundTrips checks this text
// against GLib's reader.
TEST(Haskorn, TheExecLineIsQuotedOnlyWhenItMustBe) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/suite/Vostry/Haskorn", "/opt/suite/Vostry/Haskorn %u"},
        {"/opt/100%/Haskorn", "/opt/100%%/Haskorn %u"},
        {"/opt/my suite/Haskorn", "\"/opt/my suite/Haskorn\" %u"},
        {"/opt/a$b/Haskorn", "\"/opt/a\\\\$b/Haskorn\" %u"},
        {"/opt/a\\b/Haskorn", "\"/opt/a\\\\\\\\b/Haskorn\" %u"},
        {"/opt/\"q\" 1%/H", "\"/opt/\\\\\"q\\\\\" 1%%/H\" %u"},
        {"/opt/a;b/H", "\"/opt/a;b/H\" %u"},
    };
    for (const auto& [path, exec] : cases) EXPECT_EQ(haskorn::ExecLine(path), exec) << path;
}

// A missing file gives the defaults shown. The file here is written as "[HASKORN]" while the
// program tests use "[haskorn]", and both are read. proto is cut to 19 characters, exe to 31 and
// wnd to 19 ("1234567890123456789" of 23 digits), and msg loses its surrounding blanks.
TEST(Haskorn, SettingsKeepTheirLengths) {
    test_support::TempDir dir;
    const auto ini = dir / "Haskorn.ini";
    auto settings = haskorn::ReadSettings(ini);
    EXPECT_EQ(settings.proto, "vostry");
    EXPECT_EQ(settings.exe, "Vostry");
    EXPECT_EQ(settings.wnd, "0");
    EXPECT_EQ(settings.msg, "1038");
    WriteFile(ini, "[HASKORN]\nproto=" + std::string(25, 'p') + "\nexe=" + std::string(40, 'e') +
                       "\nwnd=12345678901234567890123\nmsg= 2000 \n");
    settings = haskorn::ReadSettings(ini);
    EXPECT_EQ(settings.proto, std::string(19, 'p'));
    EXPECT_EQ(settings.exe, std::string(31, 'e'));
    EXPECT_EQ(settings.wnd, "1234567890123456789");
    EXPECT_EQ(settings.msg, "2000");
}

class HaskornRegistration : public ::testing::Test {
protected:
    test_support::TempRegistry registry_;
    test_support::TempDir folder_{"fennimar-haskorn"};
    test_support::TempDir home_{"fennimar-xdg"};
    // places_ holds the launcher path, the applications folder for the desktop file and the
    // mimeapps.list file, all inside the temporary folders.
    haskorn::Places places_{folder_.path() / "Haskorn", home_ / "data/applications",
                            home_ / "config/mimeapps.list"};

    // nullopt when the key does not exist under ClassesRoot; otherwise whatever GetString returns
    // for the value name ("" is the default value).
    std::optional<std::string> Value(const std::string& key, const std::string& name) {
        auto k = platform::registry::Key::Open(platform::registry::Hive::ClassesRoot, key);
        return k ? k->GetString(name) : std::nullopt;
    }
    // The identity of each file written: "reg" must leave all of them alone.
    std::vector<ino_t> Files() {
        // Order: hive file, desktop file, mimeapps.list. A missing file counts as inode 0, so
        // creating, removing or replacing any of them with a new inode changes the vector.
        std::vector<ino_t> ids;
        for (const auto& p : {registry_.Hive("HKEY_CLASSES_ROOT"),
                              places_.applications / "haskorn-vostry.desktop", places_.mimeapps}) {
            struct stat st {};
            ids.push_back(::stat(p.c_str(), &st) == 0 ? st.st_ino : 0);
        }
        return ids;
    }
};

TEST_F(HaskornRegistration, WritesTheKeysTheDesktopFileAndTheDefault) {
    // Another handler's line stays.
    std::filesystem::create_directories(places_.mimeapps.parent_path());
    WriteFile(places_.mimeapps, "[Default Applications]\ntext/html=firefox.desktop\n");
    // false means no forcing, as for the "reg" line, and on a fresh registry it still writes
    // everything.
    ASSERT_TRUE(haskorn::RegisterUrlProtocol(folder_.path(), places_, false));

    const std::string path = places_.launcher.string();
    EXPECT_EQ(Value("vostry", ""), "vostry Protocol");
    // The key was written as "vostry" and is looked up as "VOSTRY", so key names match without
    // regard to case. The "URL Protocol" value holds the launcher path.
    EXPECT_EQ(Value("VOSTRY", "URL Protocol"), path);
    EXPECT_EQ(Value("vostry\\DefaultIcon", ""), "\"" + path + "\",0");
    EXPECT_EQ(Value("vostry\\shell\\open\\command", ""), "\"" + path + "\" %1");
    EXPECT_EQ(ReadFile(places_.applications / "haskorn-vostry.desktop"),
              haskorn::DesktopFileText("vostry", places_.launcher));
    // The scheme's default is appended under [Default Applications]; the firefox line written
    // before stays in front of it.
    EXPECT_EQ(ReadFile(places_.mimeapps),
              "[Default Applications]\ntext/html=firefox.desktop\n"
              "x-scheme-handler/vostry=haskorn-vostry.desktop\n");

    // "reg" again writes nothing at all.
    const auto before = Files();
    ASSERT_TRUE(haskorn::RegisterUrlProtocol(folder_.path(), places_, false));
    EXPECT_EQ(Files(), before);
}

// The command is replaced and another default is set between calls. The unforced call keeps the
// existing command but takes the mimeapps default back, and only the forced call rewrites the
// command.
TEST_F(HaskornRegistration, RegRewritesTheValuesAndRegLeavesAnExistingKey) {
    ASSERT_TRUE(haskorn::RegisterUrlProtocol(folder_.path(), places_, true));
    auto key = platform::registry::Key::Open(platform::registry::Hive::ClassesRoot,
                                             "vostry\\shell\\open\\command");
    ASSERT_TRUE(key && key->SetString("", "other %1"));
    // Another handler took the default meanwhile.
    platform::ini::WriteString(places_.mimeapps, "Default Applications", "x-scheme-handler/vostry",
                               "other.desktop");

    ASSERT_TRUE(haskorn::RegisterUrlProtocol(folder_.path(), places_, false));
    EXPECT_EQ(Value("vostry\\shell\\open\\command", ""), "other %1");
    EXPECT_EQ(platform::ini::GetString(places_.mimeapps, "Default Applications",
                                       "x-scheme-handler/vostry"),
              "haskorn-vostry.desktop");

    ASSERT_TRUE(haskorn::RegisterUrlProtocol(folder_.path(), places_, true));
    EXPECT_EQ(Value("vostry\\shell\\open\\command", ""),
              "\"" + places_.launcher.string() + "\" %1");
}

TEST_F(HaskornRegistration, AProtocolThatIsNoSchemeWritesNothing) {
    for (const char* proto : {"a/../../x", "a]b", "x y"}) {
        // A proto that is not a scheme name must make RegisterUrlProtocol return false before any
        // hive file, data folder or mimeapps.list exists, even when forced.
        WriteFile(folder_ / "Haskorn.ini", std::string("[haskorn]\nproto=") + proto + "\n");
        EXPECT_FALSE(haskorn::RegisterUrlProtocol(folder_.path(), places_, true)) << proto;
    }
    EXPECT_FALSE(std::filesystem::exists(registry_.Hive("HKEY_CLASSES_ROOT")));
    EXPECT_FALSE(std::filesystem::exists(home_ / "data"));
    EXPECT_FALSE(std::filesystem::exists(places_.mimeapps));
}

// The real programs in a temporary "Vostry" folder, with the fake host.
class HaskornProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake host is installed as "Vostry", the default exe name, so Haskorn finds it
        // without an exe key.
        haskorn_ = folder_.Install(HASKORN_EXE, "Haskorn");
        folder_.Install(FAKE_HOST_EXE, "Vostry");
    }
    void TearDown() override {
        // Ends a host that still runs (message 18 ends the fake host).
        const auto wnd = platform::ini::GetString(folder_ / "Haskorn.ini", "haskorn", "wnd");
        // The host writes its endpoint name into wnd; posting message 18 to it ends the fake host,
        // with up to one second allowed for the post.
        platform::process::PostWindowMessage(wnd, {18, 0, 0}, std::chrono::seconds(1));
    }
    // The URL or switch goes in as one argument, and the exit status is returned.
    int Haskorn(const std::string& line) { return tools_test::RunToEnd({haskorn_, line}); }
    std::string Log() { return ReadFile(folder_ / "fake-host.log"); }
    // Starts the fake host by hand; it writes its handle into Haskorn.ini.
    std::string StartHost() {
        // The fake host gets the folder as its argument and prints its endpoint name as its first
        // output line.
        host_ = std::make_unique<testing_support::TestChild>(
            std::vector<std::string>{(folder_ / "Vostry").string(), folder_.path().string()});
        return host_->ReadLine();
    }

    test_support::TempDir state_{"fennimar-state"};
    // XDG_STATE_HOME is sent to a temporary folder so the programs' logs stay out of the user's
    // state folder.
    test_support::ScopedEnv log_{"XDG_STATE_HOME", state_.path()};
    tools_test::ProgramFolder folder_{"Vostry"};
    std::string haskorn_;
    std::unique_ptr<testing_support::TestChild> host_;
};

TEST_F(HaskornProgram, TheHostGetsTheMessageAndTheData) {
    const std::string wnd = StartHost();
    ASSERT_TRUE(platform::process::IsEndpointName(wnd));
    EXPECT_EQ(Haskorn("vostry://open/123/"), 0);
    ASSERT_TRUE(WaitFor([&] { return Log().find("message") != std::string::npos; }));
    // The log shows "message <msg> <a> <b> data=<data>": the default msg 1038 is posted with the
    // data "open/123".
    EXPECT_EQ(Log(), "started " + wnd + "\nmessage 1038 0 0 data=open/123\n");

    // A line break in the data, no "://", a message number of 1024 or none:
    // nothing written, nothing posted.
    EXPECT_EQ(Haskorn("vostry://x\r\nwnd=1/"), 0);
    EXPECT_EQ(Haskorn("Reg"), 0);
    platform::ini::WriteString(folder_ / "Haskorn.ini", "haskorn", "msg", "1024");
    EXPECT_EQ(Haskorn("vostry://late/1/"), 0);
    platform::ini::WriteString(folder_ / "Haskorn.ini", "haskorn", "msg", "abc");
    EXPECT_EQ(Haskorn("vostry://late/2/"), 0);
    // msg 1100 is accepted. Waiting for it and then finding exactly two messages shows that none
    // of the four refused runs before it posted anything.
    platform::ini::WriteString(folder_ / "Haskorn.ini", "haskorn", "msg", "1100");
    EXPECT_EQ(Haskorn("vostry://a/b/c"), 0);
    ASSERT_TRUE(WaitFor([&] { return Log().find("1100") != std::string::npos; }));
    EXPECT_EQ(Log(), "started " + wnd + "\nmessage 1038 0 0 data=open/123\n" +
                         "message 1100 0 0 data=a/b\n");
    // Forwarding leaves wnd as the host wrote it.
    EXPECT_EQ(platform::ini::GetString(folder_ / "Haskorn.ini", "haskorn", "wnd"), wnd);
}

TEST_F(HaskornProgram, AClosedWindowStartsTheHostAndDropsTheUrl) {
    {
        // The endpoint is opened and closed inside the block, so the name written as wnd belongs
        // to no live endpoint.
        auto closed = platform::process::MessageEndpoint::Open();
        WriteFile(folder_ / "Haskorn.ini", "[haskorn]\nwnd=" + closed->Name() + "\n");
    }
    EXPECT_EQ(Haskorn("vostry://open/1/"), 0);
    ASSERT_TRUE(WaitFor([&] { return Log().find("started") != std::string::npos; }));
    EXPECT_EQ(Log().find("message"), std::string::npos);
    // The host is started, but the URL is neither posted nor kept: the log has no message and
    // Haskorn.ini has no data key.
    EXPECT_FALSE(platform::ini::Load(folder_ / "Haskorn.ini").Get("haskorn", "data"));
}

TEST_F(HaskornProgram, WithoutAWindowNothingHappens) {
    // With no usable wnd (absent, "0" or "abc") Haskorn exits 0, starts nothing and leaves
    // Haskorn.ini byte for byte as it was.
    for (const char* ini : {"", "[haskorn]\nwnd=0\n", "[haskorn]\nwnd=abc\n"}) {
        WriteFile(folder_ / "Haskorn.ini", ini);
        EXPECT_EQ(Haskorn("vostry://open/1/"), 0);
        EXPECT_EQ(ReadFile(folder_ / "Haskorn.ini"), ini);
    }
    // An "exe" outside the folder is not started.
    auto closed = platform::process::MessageEndpoint::Open();
    const std::string name = closed->Name();
    closed.reset();
    // The endpoint is closed so that the host would be started, but exe climbs out of the folder.
    // The 200 ms real-time sleep gives a wrongly started program time to log.
    WriteFile(folder_ / "Haskorn.ini", "[haskorn]\nexe=../Vostry/Vostry\nwnd=" + name + "\n");
    EXPECT_EQ(Haskorn("vostry://open/1/"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Log(), "");
}

// The desktop side: xdg-mime and xdg-open (Debian's xdg-utils) find and run
// the launcher that "reg" registered.
class HaskornDesktop : public HaskornProgram {
protected:
    void SetUp() override {
        // Fails early with a hint instead of letting xdg-mime fail later inside the test.
        ASSERT_EQ(::access("/usr/bin/xdg-mime", X_OK), 0)
            << "xdg-utils is not installed (scripts/install-deps installs it)";
        HaskornProgram::SetUp();
    }
    // Home folders point into the temporary tree, and XDG_DATA_DIRS and XDG_CONFIG_DIRS point at a
    // folder that does not exist, so no system-wide handler is found. The desktop and session
    // names are cleared so the machine's desktop settings take no part.
    test_support::TempRegistry registry_;
    test_support::TempDir xdg_{"fennimar-xdg"};
    test_support::ScopedEnv data_{"XDG_DATA_HOME", (xdg_ / "data").string()};
    test_support::ScopedEnv config_{"XDG_CONFIG_HOME", (xdg_ / "config").string()};
    test_support::ScopedEnv dataDirs_{"XDG_DATA_DIRS", (xdg_ / "none").string()};
    test_support::ScopedEnv configDirs_{"XDG_CONFIG_DIRS", (xdg_ / "none").string()};
    test_support::ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", ""};
    test_support::ScopedEnv session_{"DESKTOP_SESSION", ""};

    // stdin is closed before reading so the child cannot wait for input; only the first output
    // line is returned, and the exit is waited for.
    std::string Output(const std::vector<std::string>& argv) {
        testing_support::TestChild child(argv);
        child.CloseStdin();
        const std::string line = child.ReadLine();
        child.Wait();
        return line;
    }
};

TEST_F(HaskornDesktop, XdgFindsTheLauncherAndOpensLinksWithIt) {
    // The "reg" run writes the desktop file under XDG_DATA_HOME/applications and the default under
    // XDG_CONFIG_HOME, which is where xdg-mime is asked.
    ASSERT_EQ(Haskorn("reg"), 0);
    EXPECT_EQ(Output({"/usr/bin/xdg-mime", "query", "default", "x-scheme-handler/vostry"}),
              "haskorn-vostry.desktop");
    const std::string wnd = StartHost();
    test_support::ScopedEnv display("DISPLAY", ":99");
    EXPECT_EQ(tools_test::RunToEnd({"/usr/bin/xdg-open", "vostry://from/xdg/"}), 0);
    ASSERT_TRUE(WaitFor([&] { return Log().find("message") != std::string::npos; }));
    EXPECT_NE(Log().find("message 1038 0 0 data=from/xdg\n"), std::string::npos);
}

TEST_F(HaskornDesktop, ALauncherPathWithABlankRoundTrips) {
    ASSERT_EQ(::access("/usr/bin/gio", X_OK), 0)
        << "gio is not installed (scripts/install-deps installs it)";
    // Quoted in Exec; GLib's desktop-entry reader must get the path back whole.
    tools_test::ProgramFolder blank("Vo stry $x");
    const auto launcher = blank.Install(HASKORN_EXE, "Haskorn");
    blank.Install(FAKE_HOST_EXE, "Vostry");
    ASSERT_EQ(tools_test::RunToEnd({launcher, "reg"}), 0);
    // The expected Exec text is the folder path with its "$" given two backslashes, followed by
    // "/Haskorn" in quotes and "%u".
    EXPECT_NE(ReadFile(xdg_ / "data/applications/haskorn-vostry.desktop")
                  .find("Exec=\"" +
                        blank.path().string().replace(blank.path().string().find('$'), 1, "\\\\$") +
                        "/Haskorn\" %u\n"),
              std::string::npos);
    testing_support::TestChild host(
        std::vector<std::string>{(blank / "Vostry").string(), blank.path().string()});
    const std::string wnd = host.ReadLine();
    // gio reads the desktop file through GLib; the fake host gets the message only if the quoted
    // path was read back to the real launcher.
    EXPECT_EQ(tools_test::RunToEnd({"/usr/bin/gio", "open", "vostry://blank/1/"}), 0);
    const auto log = blank / "fake-host.log";
    EXPECT_TRUE(WaitFor([&] { return ReadFile(log).find("message") != std::string::npos; }));
    EXPECT_EQ(ReadFile(log), "started " + wnd + "\nmessage 1038 0 0 data=blank/1\n");
}

}  // namespace
