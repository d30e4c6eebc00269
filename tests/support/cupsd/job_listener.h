// A stand-in network printer for the private cupsd: listens on 127.0.0.1 (a
// free port) and keeps the bytes of every connection (one print job sent by
// CUPS's socket backend) as a file of its own, job-1.pdf, job-2.pdf, ... in
// its folder, numbered on from the files already there (a kept folder never
// loses a printout to a later run). A queue whose device is
// socket://127.0.0.1:<Port()> prints to it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class JobListener {
public:
    // Listens at once; check Port() (0 when the socket could not be opened).
    explicit JobListener(std::filesystem::path folder);
    ~JobListener();
    JobListener(const JobListener&) = delete;
    JobListener& operator=(const JobListener&) = delete;

    int Port() const { return port_; }
    const std::filesystem::path& Folder() const { return folder_; }

    // The files of the jobs kept so far, oldest first.
    std::vector<std::filesystem::path> Jobs() const;
    // Waits until at least `count` jobs are kept (at most `limit`); the
    // count-th job's file, or nullopt when it did not come in time.
    std::optional<std::filesystem::path> WaitForJob(
        std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

private:
    void Run();
    // Writes one job under the next free number; empty when it cannot.
    std::filesystem::path KeepJob(const std::string& bytes) const;

    std::filesystem::path folder_;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable kept_;
    std::vector<std::filesystem::path> jobs_;
};

}  // namespace test_support
