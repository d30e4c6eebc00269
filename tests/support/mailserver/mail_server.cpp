/*
 * Starts the mail-server script as a child process, or reuses a server that an earlier test
 * started for the run, and learns its ports and folders from the script's "key=value" lines. The
 * constructor picks the mail system, tries the shared folder for Postfix, and otherwise launches a
 * private child up to three times. Launch and UseShared both end in ReadStartLines, which fills
 * the port, folder and certificate members. A private child lives while input_ stays open and is
 * ended by the destructor; a shared one outlives the object. Free helpers send mail through
 * libcurl or hold a raw SMTP conversation over a socket.
 */
#include "support/mailserver/mail_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "support/mailserver/slow_server.h"

namespace test_support {

namespace fs = std::filesystem;

MailServer::MailServer(const std::vector<std::string>& accounts, bool tls,
                       const std::string& uidlFormat, MailSystem system)
    : system_(system == MailSystem::Postfix && geteuid() == 0 ? MailSystem::Postfix
                                                              : MailSystem::StandIn) {
    const std::vector<std::string> arguments = Arguments(accounts, tls, uidlFormat);
    const char* sharedFolder = std::getenv("FENNIMAR_SHARED_MAIL");
    // Sharing is tried only for Postfix and only when the variable names a non-empty folder; when
    // UseShared fails, the object falls through to a private launch.
    if (system_ == MailSystem::Postfix && sharedFolder != nullptr && *sharedFolder != '\0' &&
        UseShared(sharedFolder, arguments))
        return;
    // The script picks free ports just before the servers bind them; another
    // program may take one in between, so a failed start is tried again.
    for (int attempt = 0; attempt < 3 && !Running(); ++attempt) Launch(arguments);
}

std::vector<std::string> MailServer::Arguments(const std::vector<std::string>& accounts, bool tls,
                                               const std::string& uidlFormat) const {
    std::vector<std::string> args = {"/bin/bash", system_ == MailSystem::Postfix
                                                      ? MAIL_SERVER_START_POSTFIX
                                                      : MAIL_SERVER_START};
    if (tls) args.push_back("--tls");
    if (!uidlFormat.empty()) args.insert(args.end(), {"--uidl", uidlFormat});
    // Accounts come after the options: e.g. tls, uidlFormat "%u" and one account give bash,
    // script, "--tls", "--uidl", "%u", account.
    args.insert(args.end(), accounts.begin(), accounts.end());
    return args;
}

bool MailServer::ReadStartLines(int fd) {
    // Reset first, because Launch may run this more than once and UseShared may have half-filled
    // the ports from a state file it then rejected.
    smtp_ = outside_ = pop3_ = 0;
    caFile_.clear();
    folder_.clear();
    // fdopen takes over fd, so the fclose below closes it; when fdopen fails, fd is closed here,
    // so the caller never closes it.
    FILE* reader = fdopen(fd, "r");
    if (reader == nullptr) {
        close(fd);
        return false;
    }
    char line[4096];
    bool ready = false;
    while (std::fgets(line, sizeof line, reader) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text == "ready") {
            ready = true;
            break;
        }
        size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        std::string key = text.substr(0, eq);
        std::string value = text.substr(eq + 1);
        // Postfix names its submission service and its port 25; the
        // stand-in's one SMTP port is where users send.
        if (key == "submission") smtp_ = std::atoi(value.c_str());
        if (key == "smtp")
            (system_ == MailSystem::Postfix ? outside_ : smtp_) = std::atoi(value.c_str());
        if (key == "pop3") pop3_ = std::atoi(value.c_str());
        if (key == "dir") folder_ = value;
        if (key == "cafile") caFile_ = value;
    }
    std::fclose(reader);
    return ready && smtp_ != 0 && pop3_ != 0;
}

void MailServer::Launch(const std::vector<std::string>& arguments) {
    error_.clear();
    int in[2];
    int out[2];
    // Both pipes are close-on-exec; dup2 onto 0 and 1 clears that flag on the copies, so the pipe
    // ends reach the script only as its standard input and output.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    // Built before fork: the child of a threaded program only calls
    // async-signal-safe functions.
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        error_ = "fork failed";
        return;
    }
    pid_ = pid;
    // input_ holds the write end of the script's standard input open; the destructor's close of it
    // gives the script end-of-input.
    input_ = in[1];
    // A failed start leaves pid_ at -1, so Running() is false and the constructor's loop tries
    // again.
    if (!ReadStartLines(out[0])) {
        error_ = system_ == MailSystem::Postfix
                     ? "Postfix and Dovecot did not start (sim/mail-server/start-postfix)"
                     : "the mail servers did not start (sim/mail-server/start)";
        close(input_);
        input_ = -1;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

namespace {

// A name for a server's command line (FNV-1a: the same in every test program).
std::string KeyOf(const std::vector<std::string>& arguments) {
    // Each argument is hashed with a trailing zero byte, so {"ab","c"} and {"a","bc"} get
    // different keys; the result is sixteen hex digits naming the lock, state and log files.
    uint64_t hash = 14695981039346656037ull;
    for (const std::string& a : arguments) {
        for (unsigned char c : a + '\0') {
            hash ^= c;
            hash *= 1099511628211ull;
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The pid on the first line of a file, or 0.
pid_t PidIn(const fs::path& file) {
    std::ifstream in(file);
    long pid = 0;
    return in >> pid && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// Signal 0 only checks that the process exists and may be signalled; the pid > 0 test keeps 0 and
// negative values, which kill treats as process groups, from counting.
bool Alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

}  // namespace

bool MailServer::UseShared(const fs::path& folder, const std::vector<std::string>& arguments) {
    // The run (CTest) that opened the folder; its end ends the servers too.
    const pid_t owner = PidIn(folder / "owner");
    if (!Alive(owner)) return false;
    const std::string key = KeyOf(arguments);
    const fs::path state = folder / (key + ".state");
    // One test at a time looks the server up or starts it.
    const int lock = open((folder / (key + ".lock")).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) close(lock);
        return false;
    }
    bool ok = false;
    if (std::ifstream in{state}; in) {
        // "pid watcher submission smtp pop3 dir [cafile]"
        long pid = 0, watcher = 0;
        std::string folderText, caText;
        // All six fields must parse and the recorded server must still live; the optional CA file
        // then reads empty when absent.
        if (in >> pid >> watcher >> smtp_ >> outside_ >> pop3_ >> folderText && Alive(pid)) {
            in >> caText;
            pid_ = static_cast<pid_t>(pid);
            folder_ = folderText;
            caFile_ = caText;
            ok = true;
        }
    }
    if (!ok) {
        // The server lives as long as its standard input stays open: a watcher
        // holds it open while the run is there, and the folder's fixture ends
        // the watcher at the end. Both are sessions of their own, apart from
        // this test's output, so that neither the test's end nor CTest's
        // wait for its output touches them.
        const std::string log = (folder / (key + ".log")).string();
        const std::string watch =
            "while kill -0 " + std::to_string(owner) + " 2>/dev/null; do sleep 1; done";
        std::vector<std::string> args = arguments;
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string bash = "/bin/bash", dashC = "-c", watchText = watch;
        char* watchArgv[] = {bash.data(), dashC.data(), watchText.data(), nullptr};
        int keep[2];
        int out[2];
        const int logFd = open(log.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
        const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (logFd >= 0 && nullFd >= 0 && pipe2(keep, O_CLOEXEC) == 0) {
            if (pipe2(out, O_CLOEXEC) == 0) {
                const pid_t watcher = fork();
                if (watcher == 0) {
                    setsid();
                    dup2(nullFd, 0);
                    dup2(keep[1], 1);
                    dup2(nullFd, 2);
                    execv(watchArgv[0], watchArgv);
                    _exit(127);
                }
                // The server is forked only if the watcher started, so no server runs without
                // something holding its input open.
                const pid_t server = watcher > 0 ? fork() : -1;
                if (server == 0) {
                    setsid();
                    // The server's input is keep's read end: it sees end-of-input only when every
                    // write end is closed, which after the parent's closes below means when the
                    // watcher exits.
                    dup2(keep[0], 0);
                    dup2(out[1], 1);
                    dup2(logFd, 2);
                    execv(argv[0], argv.data());
                    _exit(127);
                }
                // The parent drops its copies of keep, or the server's input would stay open as
                // long as this test process lives.
                close(keep[0]);
                close(keep[1]);
                close(out[1]);
                if (server > 0 && ReadStartLines(out[0])) {
                    pid_ = server;
                    const fs::path written = folder / (key + ".state.new");
                    // Written under a temporary name and renamed into place, so a later test never
                    // reads a half-written state; the field order matches the parse above.
                    std::ofstream(written)
                        << server << " " << watcher << " " << smtp_ << " " << outside_ << " "
                        << pop3_ << " " << folder_.string() << " " << caFile_ << "\n";
                    std::error_code ec;
                    fs::rename(written, state, ec);
                    ok = !ec;
                } else {
                    // ReadStartLines closes out[0] itself once a server was forked; only when none
                    // was is it closed here.
                    if (server <= 0) close(out[0]);
                    for (const pid_t started : {server, watcher}) {
                        if (started <= 0) continue;
                        kill(started, SIGTERM);
                        waitpid(started, nullptr, 0);
                    }
                }
            } else {
                close(keep[0]);
                close(keep[1]);
            }
        }
        if (logFd >= 0) close(logFd);
        if (nullFd >= 0) close(nullFd);
        if (!ok) pid_ = -1;
    }
    flock(lock, LOCK_UN);
    close(lock);
    shared_ = ok;
    return ok;
}

MailServer::~MailServer() {
    // A shared server serves the rest of the run.
    if (pid_ > 0 && !shared_) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) close(input_);
}

bool MailServer::Settle(int seconds) const {
    if (system_ != MailSystem::Postfix) return true;
    // A mail Postfix has taken is a file in one of these until it is
    // delivered (or bounced) and removed.
    const fs::path spool = folder_ / "spool";
    auto queued = [&spool] {
        for (const char* sub : {"maildrop", "incoming", "active", "deferred", "hold"}) {
            std::error_code ec;
            // A missing queue folder sets ec and ends that loop, so it counts as empty; any
            // iteration error does the same.
            for (fs::recursive_directory_iterator it(spool / sub, ec), end; !ec && it != end;
                 it.increment(ec)) {
                if (it->is_regular_file(ec)) return true;
            }
        }
        return false;
    };
    // Example: seconds 20 with a 20 ms pause gives roughly a thousand checks before false is
    // returned while a queue file remains.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (queued()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

fs::path MailServer::LibraryPath() { return OSTREL_LIBRARY; }

bool MailServer::InstallMailLibrary(const fs::path& hostFolder, const std::string& caFile) {
    // Example: smtp_ 2525 and pop3_ 1110 give "[ports]\n25=2525\n110=1110\n"; port 25 maps to the
    // sending port, not the outside one.
    std::string ini =
        "[ports]\n25=" + std::to_string(smtp_) + "\n110=" + std::to_string(pop3_) + "\n";
    if (!caFile.empty()) ini += "[tls]\ncafile=" + caFile + "\n";
    if (!InstallMailLibraryWith(hostFolder, ini)) {
        error_ = "cannot install " + LibraryPath().string() + " with its Ostrel.ini in " +
                 hostFolder.string();
        return false;
    }
    return true;
}

bool SendRawMail(int port, const std::string& user, const std::string& password,
                 const std::string& envelopeFrom, const std::string& to, const std::string& raw,
                 long* reply) {
    CURL* h = curl_easy_init();
    if (h == nullptr) return false;
    const std::string url = "smtp://127.0.0.1:" + std::to_string(port) + "/";
    struct Feed {
        const std::string* data;
        size_t pos;
    } feed{&raw, 0};
    curl_slist* rcpt = curl_slist_append(nullptr, ("<" + to + ">").c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (!user.empty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    }
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, ("<" + envelopeFrom + ">").c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(
        h, CURLOPT_READFUNCTION,
        +[](char* buffer, size_t size, size_t count, void* data) -> size_t {
            auto* f = static_cast<Feed*>(data);
            size_t n = std::min(size * count, f->data->size() - f->pos);
            std::memcpy(buffer, f->data->data() + f->pos, n);
            f->pos += n;
            return n;
        });
    curl_easy_setopt(h, CURLOPT_READDATA, &feed);
    const CURLcode rc = curl_easy_perform(h);
    if (reply != nullptr) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, reply);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(h);
    return rc == CURLE_OK;
}

std::vector<std::string> SmtpConversation(int port, const std::vector<std::string>& steps) {
    std::vector<std::string> replies;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return replies;
    // A receive that waits 10 s fails, and readReply treats that like a closed connection.
    const timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string pending;  // read, not yet a whole reply
    // One reply: lines "ddd-..." up to the line "ddd ...".
    auto readReply = [&](std::string& reply) {
        reply.clear();
        for (;;) {
            const size_t end = pending.find("\r\n");
            if (end == std::string::npos) {
                char buffer[4096];
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) return false;
                // Bytes beyond the current reply stay in pending for the next one, as a pipelining
                // server may send several replies in one packet.
                pending.append(buffer, static_cast<size_t>(n));
                continue;
            }
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            reply += (reply.empty() ? "" : "\n") + line;
            // A line shorter than four characters or without "-" after the code ends the reply;
            // e.g. "250-slow" then "250 8BITMIME" make one reply "250-slow\n250 8BITMIME".
            if (line.size() < 4 || line[3] != '-') return true;
        }
    };
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        readReply(reply)) {
        replies.push_back(reply);
        for (const std::string& step : steps) {
            const std::string data = step + "\r\n";
            if (send(fd, data.data(), data.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(data.size()))
                break;
            // One reply for each command, i.e. each line end.
            bool open = true;
            // data always ends in CRLF, so a step "MAIL FROM:<a>\r\nRCPT TO:<b>" has two line ends
            // and reads two replies.
            for (size_t at = data.find("\r\n"); open && at != std::string::npos;
                 at = data.find("\r\n", at + 2)) {
                open = readReply(reply);
                if (open) replies.push_back(reply);
            }
            if (!open) break;
        }
    }
    close(fd);
    return replies;
}

}  // namespace test_support
