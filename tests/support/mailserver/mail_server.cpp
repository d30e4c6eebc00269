#include "support/mailserver/mail_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "support/mailserver/slow_server.h"

namespace test_support {

namespace fs = std::filesystem;

MailServer::MailServer(const std::vector<std::string>& accounts, bool tls,
                       const std::string& uidlFormat) {
    // The script picks free ports just before the servers bind them; another
    // program may take one in between, so a failed start is tried again.
    for (int attempt = 0; attempt < 3 && !Running(); ++attempt) Launch(accounts, tls, uidlFormat);
}

void MailServer::Launch(const std::vector<std::string>& accounts, bool tls,
                        const std::string& uidlFormat) {
    error_.clear();
    smtp_ = pop3_ = 0;
    caFile_.clear();
    folder_.clear();
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    std::vector<std::string> args = {"/bin/bash", MAIL_SERVER_START};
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
        if (key == "smtp") smtp_ = std::atoi(value.c_str());
        if (key == "pop3") pop3_ = std::atoi(value.c_str());
        if (key == "dir") folder_ = value;
        if (key == "cafile") caFile_ = value;
    }
    if (reader != nullptr) std::fclose(reader);
    if (!ready || smtp_ == 0 || pop3_ == 0) {
        error_ = "the mail servers did not start (sim/mail-server/start)";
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

}  // namespace test_support
