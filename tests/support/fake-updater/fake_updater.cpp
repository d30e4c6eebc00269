// A stand-in for the updater Wendrel in its quiet mode, for tests and the
// demo. Installed in a program folder under the name "Wendrel".
//
// It reads "app=..;hwnd=N;pid=P" from its one argument and acts as the
// environment tells it:
//   FAKE_UPDATER_LOG      a file to which it appends its arguments, one a line
//   FAKE_UPDATER_SCRIPT   "closeapp" (default): UPDN_CLOSEAPP, wait for the
//                         caller to end, swap in the new files, start
//                         "<app> /afterupgrade"; "finished": UPDN_FINISHED;
//                         "silent": ends without a word
//   FAKE_UPDATER_FILES    the folder whose "AutoUpdate.inf" and
//                         "DICTIONARY.xml" are copied into the program folder
//   FAKE_UPDATER_WAIT_MS  longest wait for the caller to end (default 60000)
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "platform/process/message_endpoint.h"
#include "platform/process/process.h"

extern char** environ;

namespace {

constexpr uint32_t kUpdateNotify = 2088;

// The updater's reading of its command line: the value after "key=" up to
// the next ";" (else ",", else the end).
std::string Value(const std::string& line, const std::string& key) {
    const size_t at = line.find(key + "=");
    if (at == std::string::npos) return {};
    const size_t start = at + key.size() + 1;
    size_t end = line.find(';', at);
    if (end == std::string::npos) end = line.find(',', at);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string Env(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

bool Notify(const std::string& window, int64_t code) {
    if (window.empty()) return false;
    std::string why;
    const auto answer = platform::process::SendWindowMessage(window, {kUpdateNotify, code, 0},
                                                             std::chrono::seconds(30), &why);
    if (!answer) std::cerr << "fake updater: notice not delivered: " << why << "\n";
    return answer.has_value();
}

}  // namespace

int main(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
    if (const std::string log = Env("FAKE_UPDATER_LOG"); !log.empty()) {
        std::ofstream out(log, std::ios::app);
        for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    }
    const std::string app = Value(line, "app");
    const std::string window = Value(line, "hwnd");
    const long pid = std::atol(Value(line, "pid").c_str());
    const std::string script = Env("FAKE_UPDATER_SCRIPT", "closeapp");

    if (script == "silent") return 0;
    if (script == "finished") return Notify(window, 0) ? 0 : 1;

    if (!Notify(window, 1)) return 1;
    const auto waitMs =
        std::chrono::milliseconds(std::atol(Env("FAKE_UPDATER_WAIT_MS", "60000").c_str()));
    const auto until = std::chrono::steady_clock::now() + waitMs;
    while (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            std::cerr << "fake updater: the caller did not end\n";
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto folder = platform::process::ProgramFolder();
    if (const std::string files = Env("FAKE_UPDATER_FILES"); !files.empty()) {
        for (const char* name : {"AutoUpdate.inf", "DICTIONARY.xml"}) {
            std::error_code ec;
            const auto source = std::filesystem::path(files) / name;
            if (std::filesystem::exists(source, ec))
                std::filesystem::copy_file(source, folder / name,
                                           std::filesystem::copy_options::overwrite_existing, ec);
            if (ec) std::cerr << "fake updater: " << name << ": " << ec.message() << "\n";
        }
    }
    if (app.empty() || app.find('/') != std::string::npos) return 0;
    const std::string program = (folder / app).string();
    std::string sw = "/afterupgrade";
    char* args[] = {const_cast<char*>(program.c_str()), sw.data(), nullptr};
    pid_t child = -1;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, args, environ) != 0) {
        std::cerr << "fake updater: cannot start " << program << "\n";
        return 1;
    }
    return 0;
}
