// A child process for tests: started from an argument list, with its standard
// input and output on pipes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

// Owns one spawned child, the write end of its standard input and a stdio stream on its standard
// output. The destructor kills and reaps a child that was not waited for.
class TestChild {
public:
    explicit TestChild(const std::vector<std::string>& argv) {
        int in[2], out[2];
        // Both pipes are close-on-exec. The dup2 copies at descriptors 0 and 1 do not carry that
        // flag, so the child keeps only those two and none of the parent's ends.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // args[0] is used as a path, not searched on PATH, and the child gets this process's
        // environment.
        int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The child's ends were closed above. This lets ReadLine reach end of file when the child
        // exits, and lets the child see end of input after CloseStdin.
        if (rc != 0) {
            ::close(in[1]);
            ::close(out[0]);
            throw std::runtime_error("cannot start " + argv[0]);
        }
        stdin_ = in[1];
        stdout_ = ::fdopen(out[0], "r");
    }
    ~TestChild() {
        // Standard input is closed first, then SIGKILL and Wait, so no child outlives the object
        // or stays a zombie.
        CloseStdin();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        if (stdout_) std::fclose(stdout_);
    }

    // One line of the child's output without its line end; empty at the end.
    std::string ReadLine() {
        std::string line;
        int c;
        while ((c = std::fgetc(stdout_)) != EOF && c != '\n') line += static_cast<char>(c);
        return line;
    }
    void WriteLine(const std::string& line) {
        std::string data = line + "\n";
        if (::write(stdin_, data.data(), data.size()) < 0) throw std::runtime_error("write");
    }
    void CloseStdin() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }
    void Kill() { ::kill(pid_, SIGKILL); }
    // The exit status (or 128 + signal).
    int Wait() {
        // After one Wait, pid_ is -1, and later calls return the stored status without waiting
        // again.
        if (pid_ <= 0) return status_;
        int st = 0;
        // waitpid is retried only when a signal interrupted it.
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        // A child ended by SIGKILL (signal 9) gives 128 + 9 = 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    FILE* stdout_ = nullptr;
    int status_ = -1;
};

}  // namespace testing_support
