#include "support/mailserver/mail_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
    // The script picks free ports just before the servers bind them; another
    // program may take one in between, so a failed start is tried again.
    for (int attempt = 0; attempt < 3 && !Running(); ++attempt) Launch(accounts, tls, uidlFormat);
}

void MailServer::Launch(const std::vector<std::string>& accounts, bool tls,
                        const std::string& uidlFormat) {
    error_.clear();
    smtp_ = outside_ = pop3_ = 0;
    caFile_.clear();
    folder_.clear();
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    std::vector<std::string> args = {"/bin/bash", system_ == MailSystem::Postfix
                                                      ? MAIL_SERVER_START_POSTFIX
                                                      : MAIL_SERVER_START};
    if (tls) args.push_back("--tls");
    if (!uidlFormat.empty()) args.insert(args.end(), {"--uidl", uidlFormat});
    args.insert(args.end(), accounts.begin(), accounts.end());
    // Built before fork: the child of a threaded program only calls
    // async-signal-safe functions.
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
    input_ = in[1];
    FILE* reader = fdopen(out[0], "r");
    char line[4096];
    bool ready = false;
    while (reader != nullptr && std::fgets(line, sizeof line, reader) != nullptr) {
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
    if (reader != nullptr) std::fclose(reader);
    if (!ready || smtp_ == 0 || pop3_ == 0) {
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

MailServer::~MailServer() {
    if (pid_ > 0) {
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
            for (fs::recursive_directory_iterator it(spool / sub, ec), end; !ec && it != end;
                 it.increment(ec)) {
                if (it->is_regular_file(ec)) return true;
            }
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (queued()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

fs::path MailServer::LibraryPath() { return OSTREL_LIBRARY; }

bool MailServer::InstallMailLibrary(const fs::path& hostFolder, const std::string& caFile) {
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
                pending.append(buffer, static_cast<size_t>(n));
                continue;
            }
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            reply += (reply.empty() ? "" : "\n") + line;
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
