// Drives tests/support/skin-host: starts it with Glaverin.so, sends command
// lines and reads one answer line each.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// The test's own environment, copied into the host's.
extern char** environ;

namespace skin_test {

// Owns one host process and both ends of its stdin and stdout pipes. Copying is deleted because
// the destructor closes the descriptors and reaps the pid.
class SkinHost {
public:
    // `env` entries ("NAME=value") are added to the test's own environment.
    explicit SkinHost(const std::vector<std::string>& env = {}) {
        // All four ends are close-on-exec. In the child, dup2 places the host's ends on fd 0 and
        // 1, where that flag is cleared.
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> vars;
        // Drops each inherited variable that an `env` entry names, comparing up to and including
        // '='. "LANG=C" therefore replaces "LANG=…" but keeps "LANGUAGE=…". The `env` entries are
        // appended after, and each must contain '='.
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            bool replaced = false;
            for (const auto& o : env)
                replaced |= var.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
            if (!replaced) vars.push_back(var);
        }
        vars.insert(vars.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        // posix_spawn needs mutable char*, so the paths are copied into local strings. The host
        // gets the library path as its only argument.
        std::string exe = SKIN_HOST_EXE, so = GLAVERIN_SO;
        char* argv[] = {exe.data(), so.data(), nullptr};
        const int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps only its ends: it writes commands to the host's stdin and reads answers
        // from its stdout.
        toHost_ = in[1];
        fromHost_ = out[0];
        if (rc != 0) throw std::runtime_error("cannot start the skin host");
    }
    // Closing the host's input asks it to exit. The loop then checks 50 times, 100 ms apart, about
    // 5 s in all, before killing the host and waiting so no zombie is left.
    ~SkinHost() {
        if (pid_ > 0) {
            ::close(toHost_);  // the host ends at the end of its input
            int status = 0;
            for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(100000);
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        ::close(fromHost_);
    }
    SkinHost(const SkinHost&) = delete;
    SkinHost& operator=(const SkinHost&) = delete;

    // The answer line to `command` ("" when the host gave none in 20 s).
    std::string Send(const std::string& command) {
        // The command and its newline go in one write, and a short write gives "".
        const std::string line = command + "\n";
        if (::write(toHost_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return "";
        // Answers are split at '\n'. Any bytes after the returned line stay in buffer_ for the
        // next Send, so answers pair with commands in order.
        for (;;) {
            const auto eol = buffer_.find('\n');
            if (eol != std::string::npos) {
                std::string answer = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 1);
                return answer;
            }
            pollfd p{fromHost_, POLLIN, 0};
            // Each wait for more output lasts up to 20 s. A read of 0 means the host closed its
            // output, which also gives "".
            if (::poll(&p, 1, 20000) <= 0) return "";
            char buf[4096];
            const ssize_t n = ::read(fromHost_, buf, sizeof buf);
            if (n <= 0) return "";
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }

    // "state <id>" as a map of its key=value fields.
    std::map<std::string, std::string> State(const std::string& id) {
        // The answer is split on whitespace, so values cannot contain spaces.
        std::istringstream in(Send("state " + id));
        std::map<std::string, std::string> fields;
        std::string word;
        in >> word;
        // Anything other than a leading "ok" gives an empty map. Words without '=' are skipped,
        // and a repeated key keeps its last value.
        if (word != "ok") return fields;
        while (in >> word) {
            const auto eq = word.find('=');
            if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
        return fields;
    }

private:
    // Stays -1 until posix_spawn fills it in. The destructor only waits when it is positive.
    pid_t pid_ = -1;
    int toHost_ = -1, fromHost_ = -1;
    // Holds output already read but not yet returned as a line.
    std::string buffer_;
};

}  // namespace skin_test
