// One run of the host program Vostry in test mode with the tests' own
// plug-in, driven through its control socket.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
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
    explicit HostRun(const TempDir& dir, const std::vector<std::string>& extraArgs = {})
        : dir_(dir) {
        std::filesystem::create_directories(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);
        std::filesystem::create_directories(dir / "Vostry");
        const std::string control = (dir / "control").string();
        const std::string log = (dir / "calls.log").string();
        const std::string folder = (dir / "Vostry").string();
        std::vector<std::string> args = {VOSTRY_HOST, "--test", "--control", control,
                                         "--folder",  folder,   "--plugin",  FIXTURE_PLUGIN,
                                         "--log",     log};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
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

    // The next answer line; empty when the program ended, or gave no answer
    // within a minute.
    std::string Next() {
        std::string answer;
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        pollfd p{fd_, POLLIN, 0};
        char c;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            if (::read(fd_, &c, 1) != 1 || c == '\n') break;
            answer += c;
        }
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
[[maybe_unused]] std::vector<size_t> Positions(const std::string& log,
                                               const std::vector<std::string>& lines) {
    std::vector<size_t> out;
    for (const auto& line : lines) out.push_back(log.find("\n" + line));
    return out;
}

}  // namespace
