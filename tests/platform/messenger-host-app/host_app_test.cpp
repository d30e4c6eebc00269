// The host program Vostry in test mode (offscreen), with the tests' own
// plug-in: the window services answer, menus call their services with the
// right targets, pop-ups reach the plug-in's procedure, chat-room requests are
// answered later, boxes are answered from the control socket, and the exit
// runs in its order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini/ini.h"
#include "platform/process/message_endpoint.h"
#include "support/fixtures/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::TempDir;

// One run of the host program, driven through its control socket.
class HostRun {
public:
    explicit HostRun(const TempDir& dir) : dir_(dir) {
        std::filesystem::create_directories(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);
        std::filesystem::create_directories(dir / "Vostry");
        const std::string control = (dir / "control").string();
        const std::string log = (dir / "calls.log").string();
        const std::string folder = (dir / "Vostry").string();
        std::vector<std::string> args = {VOSTRY_HOST, "--test", "--control", control,
                                         "--folder",  folder,   "--plugin",  FIXTURE_PLUGIN,
                                         "--log",     log};
        // Everything the child needs is made before fork: it only execs.
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                        "XDG_STATE_HOME=" + (dir / "state").string()};
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("XDG_STATE_HOME=", 0) != 0)
                env.push_back(entry);
        }
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        // The socket is there once the program listens; then wait for "ready".
        for (int i = 0; i < 3000 && fd_ < 0; ++i) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, control.c_str(), sizeof address.sun_path - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                fd_ = fd;
            } else {
                ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        WaitForLog("\nready\n");
    }
    ~HostRun() {
        if (fd_ >= 0) ::close(fd_);
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool Connected() const { return fd_ >= 0; }

    std::string Command(const std::string& line) {
        const std::string out = line + "\n";
        if (::write(fd_, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
            return "write failed";
        return Next();
    }

    // The next answer line.
    std::string Next() {
        std::string answer;
        char c;
        while (::read(fd_, &c, 1) == 1 && c != '\n') answer += c;
        return answer;
    }

    std::string Log() const { return "\n" + ReadFile(dir_ / "calls.log"); }

    // Returns once the log holds `text` (the program's answers come by its
    // event loop), or after ten seconds.
    bool WaitForLog(const std::string& text) {
        for (int i = 0; i < 1000; ++i) {
            if (Log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void Signal(int number) { ::kill(pid_, number); }

    int WaitExit() {
        int status = 0;
        for (int i = 0; i < 1000; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -2;
    }

private:
    const TempDir& dir_;
    pid_t pid_ = -1;
    int fd_ = -1;
    bool exited_ = false;
};

// Positions of the lines in the log, in order; npos for a missing one.
std::vector<size_t> Positions(const std::string& log, const std::vector<std::string>& lines) {
    std::vector<size_t> out;
    for (const auto& line : lines) out.push_back(log.find("\n" + line));
    return out;
}

TEST(HostProgram, LoadsThePluginAndExitsInOrder) {
    TempDir dir;
    HostRun host(dir);
    ASSERT_TRUE(host.Connected());
    test_support::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
    const auto ini = dir / "Vostry" / "Haskorn.ini";
    const std::string window = platform::ini::GetString(ini, "haskorn", "wnd", "0");
    ASSERT_TRUE(platform::process::IsWindow(window)) << window;

    // The URL launcher's message: the host reads the URL's data from the file.
    platform::ini::WriteString(ini, "haskorn", "data", "open/123");
    ASSERT_TRUE(platform::process::PostWindowMessage(window, {1038, 0, 0}));
    EXPECT_TRUE(host.WaitForLog("\nurl open/123\n"));

    EXPECT_EQ(host.Command("quit"), "ok");
    EXPECT_EQ(host.WaitExit(), 0);
    const std::string log = host.Log();
    const auto at =
        Positions(log, {"plugin fixture", "load 0", "call CList/AddMainMenuItem", "modules loaded",
                        "ready", "call Vostry/CheckExitApp", "exit check 1",
                        "call Fixture/Unloaded", "unload 0", "library closed", "exit\n"});
    for (size_t i = 0; i < at.size(); ++i) {
        ASSERT_NE(at[i], std::string::npos) << i << "\n" << log;
        if (i > 0) {
            EXPECT_LT(at[i - 1], at[i]) << i << "\n" << log;
        }
    }
    EXPECT_EQ(platform::ini::GetString(ini, "haskorn", "wnd", ""), "0");
    EXPECT_FALSE(platform::process::IsWindow(window));
}

TEST(HostProgram, TerminationUnloadsThePluginFirst) {
    TempDir dir;
    HostRun host(dir);
    ASSERT_TRUE(host.Connected());
    host.Signal(SIGTERM);
    EXPECT_EQ(host.WaitExit(), 0);
    const std::string log = host.Log();
    const auto at =
        Positions(log, {"call Vostry/CheckExitApp", "unload 0", "library closed", "exit\n"});
    for (size_t i = 0; i < at.size(); ++i) {
        ASSERT_NE(at[i], std::string::npos) << i << "\n" << log;
        if (i > 0) {
            EXPECT_LT(at[i - 1], at[i]) << i << "\n" << log;
        }
    }
}

TEST(HostProgram, OnlineChangesKeepOneFrameAndTabAndWorkPanelPage) {
    TempDir dir;
    HostRun host(dir);
    ASSERT_TRUE(host.Connected());
    EXPECT_EQ(host.Command("tabs"), "ok 联系人");
    EXPECT_EQ(host.Command("account zhang secret 张三"), "ok");
    struct Step {
        const char* command;
        const char* tabs;
        const char* frames;
    };
    const Step steps[] = {
        {"status online", "ok 联系人|办税业务(1)", "ok Fixture"},
        {"status offline", "ok 联系人", "ok "},
        {"status busy", "ok 联系人|办税业务(1)", "ok Fixture"},
        {"status offline", "ok 联系人", "ok "},
        {"status online", "ok 联系人|办税业务(1)", "ok Fixture"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        EXPECT_EQ(host.Command(step.command).rfind("ok ", 0), 0u);
        EXPECT_EQ(host.Command("tabs"), step.tabs);
        EXPECT_EQ(host.Command("frames"), step.frames);
    }
    // The work panel, signalled twice, holds the home page once.
    EXPECT_EQ(host.Command("workpanel"), "ok");
    EXPECT_EQ(host.Command("workpanel"), "ok");
    EXPECT_EQ(host.Command("workpages"), "ok __HOME__");
    EXPECT_EQ(host.Command("quit"), "ok");
    EXPECT_EQ(host.WaitExit(), 0);
    // The plug-in emptied the work panel at its unload; the host logged the
    // tab text it set and never a password.
    const std::string log = host.Log();
    EXPECT_NE(log.find("call YVPlugin/WorkPanelRemoveAll"), std::string::npos);
    EXPECT_NE(log.find("办税业务(1)"), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST(HostProgram, MenusPopupsChatRoomsAndBoxes) {
    TempDir dir;
    HostRun host(dir);
    ASSERT_TRUE(host.Connected());

    // Main menu: (0, 0); contact menu: (contact, contact list); group menu:
    // the clicked group reaches the plug-in through command 40056.
    EXPECT_EQ(host.Command("menu main 问候"), "ok");
    EXPECT_TRUE(host.WaitForLog("call Fixture/Greeted w=0 l=0"));
    const std::string added = host.Command("contact wang@im.example 王五 Taxpayers");
    ASSERT_EQ(added.rfind("ok ", 0), 0u) << added;
    const std::string contact = added.substr(3);
    EXPECT_EQ(host.Command("menu contact " + contact + " 问候"), "ok");
    EXPECT_TRUE(host.WaitForLog("call Fixture/Greeted w=" + contact + " l=1"));
    EXPECT_EQ(host.Command("menu group Taxpayers 群发"), "ok");
    EXPECT_TRUE(host.WaitForLog("call CListFrames/GetIdByName"));
    EXPECT_TRUE(std::regex_search(host.Log(), std::regex("call Fixture/Group w=[1-9]")));
    EXPECT_NE(host.Log().find("\"Taxpayers\""), std::string::npos) << host.Log();
    EXPECT_EQ(host.Command("menu main 没有"), "error no such menu item");

    // Pop-ups: plain text, the label cut at its buffer; a click reaches the
    // plug-in's procedure with its data, the plug-in closes the pop-up and
    // hears last that its data may go.
    const std::string popups = host.Command("popups");
    EXPECT_EQ(popups.rfind("ok 2\tpopup 0 <b>通知</b> | 正文 | LLLLLLLLLLLLLLLL", 0), 0u) << popups;
    EXPECT_EQ(host.Command("popup 1"), "ok");
    EXPECT_TRUE(host.WaitForLog("call Fixture/Freed w=8")) << host.Log();
    const std::string log = host.Log();
    EXPECT_LT(log.find("call Fixture/Clicked w=8"), log.find("call Fixture/Freed w=8"));
    EXPECT_EQ(host.Command("popups").rfind("ok 1\t", 0), 0u);
    EXPECT_EQ(host.Command("popup 5"), "error no such popup");

    // A chat-room request waits for its answer.
    EXPECT_EQ(host.Command("menu main 成员"), "ok");
    EXPECT_TRUE(host.WaitForLog("chat request 1"));
    EXPECT_EQ(host.Command("chats"), "ok 1:room1@conference");
    EXPECT_EQ(host.Command("chat 1 ok <query><item jid=\"a@x\"/></query>"), "ok");
    EXPECT_TRUE(host.WaitForLog("call Fixture/RoomAnswered w=0"));
    EXPECT_NE(host.Log().find("<query><item jid=\\\"a@x\\\"/></query>"), std::string::npos)
        << host.Log();
    EXPECT_EQ(host.Command("chats"), "ok");
    EXPECT_EQ(host.Command("menu main 成员"), "ok");
    EXPECT_TRUE(host.WaitForLog("chat request 2"));
    EXPECT_EQ(host.Command("chat 2 cancel"), "ok");
    EXPECT_TRUE(host.WaitForLog("call Fixture/RoomAnswered w=1"));

    // Boxes: logged, answered from the queue, else with the default button.
    EXPECT_EQ(host.Command("box no"), "ok");
    EXPECT_EQ(host.Command("menu main 提问"), "ok");
    EXPECT_EQ(host.Command("menu main 提问"), "ok");
    EXPECT_TRUE(host.WaitForLog("call Fixture/BoxAnswer w=2"));
    EXPECT_NE(host.Log().find("box 提示: 继续吗?"), std::string::npos);
    const std::string boxes = host.Log();
    const size_t no = boxes.find("call Fixture/BoxAnswer w=3");   // Answer::No
    const size_t yes = boxes.find("call Fixture/BoxAnswer w=2");  // Answer::Yes, the default
    EXPECT_NE(no, std::string::npos) << boxes;
    EXPECT_NE(yes, std::string::npos) << boxes;
    EXPECT_LT(no, yes);
    EXPECT_EQ(host.Command("quit"), "ok");
    EXPECT_EQ(host.WaitExit(), 0);
}

TEST(HostProgram, PageTextsScriptsAndTheFileDialog) {
    TempDir dir;
    HostRun host(dir);
    ASSERT_TRUE(host.Connected());
    EXPECT_EQ(host.Command("text"), "error no web view");

    // Each view counts once, under its own window: the dialog's view is also a
    // child of the page's window.
    EXPECT_EQ(host.Command("menu main 页面"), "ok");
    std::string texts;
    for (int i = 0; i < 300; ++i) {
        texts = host.Command("text");
        if (texts.find("甲") != std::string::npos && texts.find("丙") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(std::count(texts.begin(), texts.end(), '\t'), 2) << texts;
    EXPECT_NE(texts.find("\t甲  乙"), std::string::npos) << texts;
    EXPECT_EQ(host.Command("text @dialog.html"), "ok\t丙");
    EXPECT_EQ(host.Command("text @nothing.html"), "error no web view");
    // A command sent while a script runs is answered after it, in order.
    EXPECT_EQ(host.Command("eval @page.html 6*7\nclock 0"), "ok\t42");
    EXPECT_EQ(host.Next(), "error clock <seconds>");
    EXPECT_EQ(host.Command("eval @page.html no_such_name"), "ok\t");

    // The open file dialog chooses the file, or is cancelled with no path.
    EXPECT_EQ(host.Command("filedialog /x"), "error no file dialog");
    const std::string file = (dir / "chosen.txt").string();
    test_support::WriteFile(file, "x");
    EXPECT_EQ(host.Command("menu main 选择"), "ok");
    std::string chosen;
    for (int i = 0; i < 300 && chosen != "ok"; ++i) {
        chosen = host.Command("filedialog " + file);
        if (chosen != "ok") std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(chosen, "ok");
    EXPECT_TRUE(host.WaitForLog("call Fixture/Chose w=" + std::to_string(file.size()) + " l=1"))
        << host.Log();
    EXPECT_EQ(host.Command("menu main 选择"), "ok");
    chosen.clear();
    for (int i = 0; i < 300 && chosen != "ok"; ++i) {
        chosen = host.Command("filedialog");
        if (chosen != "ok") std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(host.WaitForLog("call Fixture/Chose w=0 l=0")) << host.Log();
    EXPECT_EQ(host.Command("quit"), "ok");
    EXPECT_EQ(host.WaitExit(), 0);
}

}  // namespace
