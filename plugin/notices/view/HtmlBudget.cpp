#include "plugin/notices/view/HtmlBudget.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "plugin/notices/view/HtmlPreScan.h"
#include "plugin/notices/view/HtmlSanitizer.h"

extern char** environ;

namespace vostry {
namespace {

// How often a wait looks at its stop request.
constexpr int kSliceMs = 20;

// The filter's answer may be longer than the body (escapes, end tags and the
// table parts the parser adds); one far longer is the parser re-creating
// elements without bound, and is not taken.
std::size_t MaxAnswerBytes(std::size_t bodyBytes) { return bodyBytes * 16 + (64u << 10); }

int SliceMs(const platform::clock::Deadline& deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.Remaining()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, kSliceMs));
}

std::string Megabytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// The program under way: its socket (standard input and output) and id.
// Ends it (killed when it still runs) and reaps it, so no zombie stays.
class Filter {
public:
    explicit Filter(const ReceivedHtmlBudget& budget) : budget_(budget) {}
    ~Filter() {
        if (socket_ >= 0) ::close(socket_);
        if (pid_ > 0) Reap(true);
    }

    // False with the reason when it cannot start.
    bool Start(std::string& why) {
        const ReceivedHtmlBudget& budget = budget_;
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            why = std::string("no socket for the filter: ") + std::strerror(errno);
            return false;
        }
        std::vector<std::string> argv = {budget.program,
                                         "--memory=" + std::to_string(budget.memoryBytes),
                                         "--time-ms=" + std::to_string(budget.time.count())};
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // Its standard input and output are its end of the socket; of the
        // host's files it keeps standard error only.
        posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
        posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGXCPU})
            sigaddset(&defaults, sig);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int rc = ::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(pair[1]);
        socket_ = pair[0];
        if (rc != 0) {
            pid_ = 0;
            why = "cannot start the filter " + budget.program + ": " + std::strerror(rc);
            return false;
        }
        ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
        return true;
    }

    // Sends `body` and takes the answer, up to `maxAnswer` bytes, until the
    // program closes its output. False with the reason when the deadline
    // passes, a stop is requested or the answer grows too long.
    bool Exchange(std::string_view body, std::size_t maxAnswer,
                  const platform::clock::Deadline& deadline, const std::stop_token& stop,
                  std::string& answer, std::string& why) {
        std::size_t sent = 0;
        bool sending = true;
        char buffer[64 * 1024];
        for (;;) {
            if (!Waiting(deadline, stop, why)) return false;
            if (sending && sent == body.size()) {
                ::shutdown(socket_, SHUT_WR);
                sending = false;
            }
            pollfd p{socket_, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, SliceMs(deadline)) < 0 && errno != EINTR) {
                why = std::string("cannot wait for the filter: ") + std::strerror(errno);
                return false;
            }
            if (sending && (p.revents & POLLOUT)) {
                const ssize_t n =
                    ::send(socket_, body.data() + sent, body.size() - sent, MSG_NOSIGNAL);
                if (n > 0)
                    sent += static_cast<std::size_t>(n);
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    sending = false;  // it went away: its exit status tells why
            }
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
                if (n == 0) return true;
                if (n < 0) {
                    if (errno == EAGAIN || errno == EINTR) continue;
                    return true;  // reset: its exit status tells why
                }
                if (answer.size() + static_cast<std::size_t>(n) > maxAnswer) {
                    why = "the filter's answer is longer than " + std::to_string(maxAnswer) +
                          " bytes";
                    return false;
                }
                answer.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }

    // Waits for the program's end within the deadline; false with the
    // reason when it has to be killed, or when it failed.
    bool Finish(const platform::clock::Deadline& deadline, const std::stop_token& stop,
                std::string& why) {
        const ReceivedHtmlBudget& budget = budget_;
        ::close(socket_);
        socket_ = -1;
        int status = 0;
        for (;;) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (r < 0 && errno != EINTR) {
                pid_ = 0;
                why = std::string("the filter is lost: ") + std::strerror(errno);
                return false;
            }
            if (!Waiting(deadline, stop, why)) return false;
            ::poll(nullptr, 0, std::min(SliceMs(deadline), 2));
        }
        pid_ = 0;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
        if (WIFEXITED(status) && WEXITSTATUS(status) == kFilterExitOverMemory)
            why = "over its memory budget of " + Megabytes(budget.memoryBytes);
        else if (WIFEXITED(status))
            why = "the filter failed with exit status " + std::to_string(WEXITSTATUS(status));
        else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
            why = "over its time budget of " + std::to_string(budget.time.count()) + " ms";
        else
            why = "the filter ended by signal " +
                  std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return false;
    }

private:
    bool Waiting(const platform::clock::Deadline& deadline, const std::stop_token& stop,
                 std::string& why) const {
        if (stop.stop_requested()) {
            why = "stopped";
            return false;
        }
        if (deadline.Expired()) {
            why = "over its time budget of " + std::to_string(budget_.time.count()) + " ms";
            return false;
        }
        return true;
    }

    void Reap(bool kill) {
        if (kill) ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }

    const ReceivedHtmlBudget& budget_;
    int socket_ = -1;
    pid_t pid_ = 0;
};

}  // namespace

BudgetedHtml SanitizeWithinBudget(std::string_view html, const ReceivedHtmlBudget& budget,
                                  std::stop_token stop) {
    // What the pre-scan refuses is refused here, without a program.
    const ReceivedHtmlScan scan = ScanReceivedHtml(html);
    if (scan.refused) return {ReceivedHtmlAsText(html), scan.refused};
    const platform::clock::Deadline deadline(budget.time);
    BudgetedHtml result;
    std::string why;
    {
        Filter filter(budget);
        if (filter.Start(why) &&
            filter.Exchange(html, MaxAnswerBytes(html.size()), deadline, stop, result.html, why) &&
            filter.Finish(deadline, stop, why))
            return result;
    }
    return {ReceivedHtmlAsText(html), why};
}

}  // namespace vostry
