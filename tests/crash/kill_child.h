// The kill-at-any-moment step that every crash test shares: a child process
// runs a write path in a loop and writes 'R' on its standard output once it is
// under way; it is then left to run for a while, killed with SIGKILL and
// reaped.
//
// Starting a program of the suite costs far more than the write paths do (the
// dynamic loader, the libraries' own start-up, the sanitizers' when they are
// built in), so the program is started once per test as a fork server: it
// stops before its own set-up (ServeForks in the child), and each round forks
// a new process from there, which sets up, says 'R', runs its path and is
// killed. Each round is a process of its own that nobody but the killer
// ends; only the exec is shared.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace crash_test {

struct KillRun {
    bool started = false;  // the program could be started
    bool ready = false;    // it said it was under way before it was killed
    bool killed = false;   // it ran until SIGKILL ended it (never gave up by itself)
    int status = 0;        // its wait status
};

// The environment variable that names the fork server's reply descriptor.
inline constexpr const char* kForkServerVariable = "CRASH_FORK_SERVER";
inline constexpr int kForkServerReplies = 3;

// Child side: called first in a crash child's main. Started by a plain spawn
// it returns at once. Started as a fork server it serves the parent's
// commands on standard input ('F': fork, reply the new pid; 'W': reap that
// process, reply its wait status) and returns only in each forked process;
// the server itself ends when its standard input closes.
inline void ServeForks() {
    if (!getenv(kForkServerVariable)) return;
    auto writeAll = [](int32_t value) {
        if (write(kForkServerReplies, &value, sizeof value) != sizeof value) _exit(1);
    };
    pid_t last = -1;
    for (;;) {
        char command = 0;
        const ssize_t n = read(STDIN_FILENO, &command, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(0);
        if (command == 'F') {
            last = fork();
            if (last == 0) {
                close(kForkServerReplies);
                const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (null >= 0) dup2(null, STDIN_FILENO);
                unsetenv(kForkServerVariable);
                return;
            }
            writeAll(last);
        } else if (command == 'W') {
            int status = 0;
            while (last > 0 && waitpid(last, &status, 0) < 0 && errno == EINTR) {
            }
            last = -1;
            writeAll(status);
        }
    }
}

// Parent side: one fork server for a program, its arguments and the
// environment it was started with.
class ForkServer {
public:
    ForkServer(std::string program, std::vector<std::string> arguments)
        : program_(std::move(program)),
          arguments_(std::move(arguments)),
          environment_(Environment()) {
        int in[2], out[2], replies[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            CloseBoth(in);
            return;
        }
        if (pipe2(replies, O_CLOEXEC) != 0) {
            CloseBoth(in);
            CloseBoth(out);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, replies[1], kForkServerReplies);
        std::vector<std::string> texts{program_};
        texts.insert(texts.end(), arguments_.begin(), arguments_.end());
        std::vector<char*> argv;
        for (auto& text : texts) argv.push_back(text.data());
        argv.push_back(nullptr);
        static char serverVariable[] = "CRASH_FORK_SERVER=1";
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        envp.push_back(serverVariable);
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        close(replies[1]);
        commands_ = in[1];
        ready_ = out[0];
        replies_ = replies[0];
    }
    ~ForkServer() {
        if (commands_ >= 0) close(commands_);  // the server ends on end of input
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        if (ready_ >= 0) close(ready_);
        if (replies_ >= 0) close(replies_);
    }
    ForkServer(const ForkServer&) = delete;
    ForkServer& operator=(const ForkServer&) = delete;

    bool Serves(const std::string& program, const std::vector<std::string>& arguments) const {
        return pid_ > 0 && program == program_ && arguments == arguments_ &&
               environment_ == Environment();
    }

    // One round: a new process from the server, waited for up to 20 s to say
    // it is under way, left to run for `delay`, then killed and reaped.
    KillRun RunAndKill(std::chrono::microseconds delay) {
        KillRun run;
        int32_t pid = -1;
        if (pid_ <= 0 || write(commands_, "F", 1) != 1 || !Reply(pid) || pid <= 0) return run;
        run.started = true;
        pollfd p{ready_, POLLIN, 0};
        char byte = 0;
        run.ready = poll(&p, 1, 20000) == 1 && read(ready_, &byte, 1) == 1 && byte == 'R';
        if (run.ready) std::this_thread::sleep_for(delay);
        // The server reaps the process only when told to, so the pid is still
        // this process's (a zombie at worst) when it is killed.
        kill(pid, SIGKILL);
        int32_t status = 0;
        if (write(commands_, "W", 1) != 1 || !Reply(status)) return run;
        run.status = status;
        run.killed = WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL;
        return run;
    }

private:
    static std::string Environment() {
        std::string all;
        for (char** e = environ; *e; ++e) all.append(*e).push_back('\n');
        return all;
    }
    static void CloseBoth(int fds[2]) {
        close(fds[0]);
        close(fds[1]);
    }
    bool Reply(int32_t& value) {
        pollfd p{replies_, POLLIN, 0};
        return poll(&p, 1, 20000) == 1 && read(replies_, &value, sizeof value) == sizeof value;
    }

    std::string program_;
    std::vector<std::string> arguments_;
    std::string environment_;
    pid_t pid_ = -1;
    int commands_ = -1, ready_ = -1, replies_ = -1;
};

// Runs `program` with `arguments` once: started (through a fork server that
// is kept while the program, its arguments and the environment stay the
// same), waited for up to 20 s to say it is under way, left to run for
// `delay`, then killed and reaped.
inline KillRun RunAndKill(const std::string& program, const std::vector<std::string>& arguments,
                          std::chrono::microseconds delay) {
    static std::unique_ptr<ForkServer> server;
    if (!server || !server->Serves(program, arguments)) {
        server.reset();
        server = std::make_unique<ForkServer>(program, arguments);
    }
    return server->RunAndKill(delay);
}

}  // namespace crash_test
