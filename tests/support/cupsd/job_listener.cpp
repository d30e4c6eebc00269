#include "support/cupsd/job_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>

#include "support/fixtures/loopback_listener.h"

namespace test_support {
namespace fs = std::filesystem;

JobListener::JobListener(fs::path folder) : folder_(std::move(folder)) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (::pipe2(wakeFd_, O_CLOEXEC) != 0) return;
    listenFd_ = test_support::ListenOnLoopback(port_, 8);
    if (listenFd_ < 0) return;
    thread_ = std::thread([this] { Run(); });
}

JobListener::~JobListener() {
    if (wakeFd_[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write(wakeFd_[1], &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (const int fd : {listenFd_, wakeFd_[0], wakeFd_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

void JobListener::Run() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // One connection is one job: read to its end (the backend shuts its
        // side down), keep the bytes, then close so that the backend ends.
        std::string bytes;
        char buffer[65536];
        bool stopping = false;
        for (;;) {
            pollfd both[2] = {{client, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
            if (::poll(both, 2, -1) < 0 && errno != EINTR) break;
            if (both[1].revents) {
                stopping = true;
                break;
            }
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(client);
        if (stopping) return;
        if (bytes.empty()) continue;  // a probe, not a job
        const fs::path file = KeepJob(bytes);
        if (file.empty()) continue;
        std::lock_guard lock(mutex_);
        jobs_.push_back(file);
        kept_.notify_all();
    }
}

fs::path JobListener::KeepJob(const std::string& bytes) const {
    // The folder outlives this listener (the demo keeps its printouts from run
    // to run), so a job takes the number after the highest one there and never
    // replaces a file: O_EXCL moves on when another listener took the name.
    unsigned long next = 1;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= 8 || !name.starts_with("job-") || !name.ends_with(".pdf")) continue;
        const std::string digits = name.substr(4, name.size() - 8);
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) {
            continue;
        }
        next = std::max(next, std::stoul(digits) + 1);
    }
    for (;; ++next) {
        const fs::path file = folder_ / ("job-" + std::to_string(next) + ".pdf");
        // Claimed by its creation; then written as any file.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        ::close(fd);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return file;
    }
}

std::vector<fs::path> JobListener::Jobs() const {
    std::lock_guard lock(mutex_);
    return jobs_;
}

std::optional<fs::path> JobListener::WaitForJob(std::size_t count,
                                                std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    if (count == 0) return std::nullopt;
    if (!kept_.wait_for(lock, limit, [&] { return jobs_.size() >= count; })) return std::nullopt;
    return jobs_[count - 1];
}

}  // namespace test_support
