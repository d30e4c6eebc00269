// A private CUPS server for tests and the demo: its own ServerRoot, spool,
// cache and log in a folder of its own, listening only on a domain socket
// there (never on a network port), FileDevice on so that queues can print to
// file:///dev/null. Its programs are the system's, seen through a folder of
// its own that adds one backend ("refuse"); its TLS certificate (made on the
// first upgrade a client asks for) is kept in its folder too. It never
// touches the system's cupsd or its settings.
//
// While it runs, HOME points at a folder of its own (restored afterwards), so
// that the user's CUPS options (~/.cups/lpoptions) that printing writes stay
// inside it.
//
// Queues and their states are set with the CUPS tools (lpadmin, cupsdisable,
// cupsenable, cupsreject, cupsaccept) against this server only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/cupsd/job_listener.h"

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
    // A PDF printer (A4 default, A3, custom sizes, 600 dpi; the job's PDF
    // passes pdftopdf only) on socket://127.0.0.1:<port> of a JobListener
    // that keeps each job in Folder()/jobs/<name>; enabled and accepting.
    // Its jobs through Jobs(name).
    bool AddPdfQueue(const std::string& name = kPdfQueueName);
    // The listener of a queue added by AddPdfQueue, or null.
    const JobListener* Jobs(const std::string& name = kPdfQueueName) const;
    static constexpr const char* kPdfQueueName = "PellarinPDF";
    // A raw queue whose printer cancels every job ("Printer cannot print with
    // supplied options."), enabled and accepting.
    bool AddRefusingQueue(const std::string& name);
    // A raw queue whose printer reports being connected, as a network
    // printer does, and takes a minute to print a job (its job stays
    // processing), enabled and accepting.
    bool AddSlowQueue(const std::string& name);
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
    bool WriteServerBin();
    bool Launch();
    bool WaitForSocket();

    std::filesystem::path folder_;
    std::filesystem::path socket_;
    std::optional<std::string> oldHome_;
    bool homeSet_ = false;
    bool ownFolder_ = false;
    pid_t pid_ = -1;
    std::string error_;
    std::vector<std::pair<std::string, std::unique_ptr<JobListener>>> listeners_;
};

}  // namespace test_support
