// A private CUPS server for tests and the demo: its own ServerRoot, spool,
// cache and log in a folder of its own, listening only on a domain socket
// there (never on a network port), FileDevice on so that queues can print to
// file:///dev/null. It never touches the system's cupsd or its settings.
//
// Queues and their states are set with the CUPS tools (lpadmin, cupsdisable,
// cupsenable, cupsreject, cupsaccept) against this server only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

class PrivateCupsd {
public:
    // Starts cupsd in `folder` (created if missing); an empty folder: a fresh
    // temporary one, removed again by the destructor. Waits until the server
    // answers. Check Running() / Error().
    explicit PrivateCupsd(std::filesystem::path folder = {});
    // Stops the server (and removes a temporary folder).
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    bool Running() const { return pid_ > 0; }
    // Why the server did not start, or why the last tool failed.
    const std::string& Error() const { return error_; }

    // The value for $CUPS_SERVER (the domain socket's path).
    std::string Server() const { return socket_.string(); }
    const std::filesystem::path& Folder() const { return folder_; }
    pid_t Pid() const { return pid_; }

    // A raw queue printing to file:///dev/null, enabled and accepting jobs.
    bool AddQueue(const std::string& name);
    bool RemoveQueue(const std::string& name);
    bool SetDefault(const std::string& name);
    // cupsdisable / cupsenable: stopped (printer-state 5) or back to idle.
    bool Stop(const std::string& name);
    bool Start(const std::string& name);
    // cupsreject / cupsaccept.
    bool Reject(const std::string& name);
    bool Accept(const std::string& name);

    // Runs a CUPS tool (found on PATH or in /usr/sbin) against this server.
    // Returns false (and keeps the output in Error()) when it fails.
    bool Tool(const std::string& tool, const std::vector<std::string>& arguments);

    // Stops the server now (the destructor does it too).
    void Shutdown();

private:
    bool WriteConfig();
    bool Launch();
    bool WaitForSocket();

    std::filesystem::path folder_;
    std::filesystem::path socket_;
    bool ownFolder_ = false;
    pid_t pid_ = -1;
    std::string error_;
};

}  // namespace test_support
