// The kill-at-any-moment step that every crash test shares: a child process
// runs a write path in a loop and writes 'R' on its standard output once it is
// under way; it is then left to run for a while, killed with SIGKILL and
// reaped.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// Starts `program` with `arguments`, waits up to 20 s for its ready byte, lets
// it run for `delay`, then kills and reaps it.
inline KillRun RunAndKill(const std::string& program, const std::vector<std::string>& arguments,
                          std::chrono::microseconds delay) {
    KillRun run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    run.started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (run.started) {
        pollfd p{fds[0], POLLIN, 0};
        char byte = 0;
        run.ready = poll(&p, 1, 20000) == 1 && read(fds[0], &byte, 1) == 1 && byte == 'R';
        if (run.ready) std::this_thread::sleep_for(delay);
        kill(pid, SIGKILL);
        waitpid(pid, &run.status, 0);
        run.killed = WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL;
    }
    close(fds[0]);
    return run;
}

}  // namespace crash_test
