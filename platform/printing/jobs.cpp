// Jobs: a document sent to a queue as one job, and watched until the
// printer has it.
#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/log/log.h"
#include "platform/printing/bounded.h"
#include "platform/printing/exchange.h"
#include "platform/printing/printing.h"

namespace platform::printing {

using namespace internal;

namespace {

// A document goes to the server in blocks of this size.
constexpr std::size_t kJobBlock = 64 * 1024;
// A job just sent is looked at first after this long, then after twice as
// long each time, at most kJobLook apart, until it is known to be taken.
constexpr auto kFirstJobLook = std::chrono::milliseconds(10);
constexpr auto kJobLook = std::chrono::milliseconds(100);
// A printer that is to refuse a job may say so ("ERROR: ...", which the server
// shows only as the job's message) a moment before its backend ends and the
// server cancels the job: a job counts as at its printer once the printer has
// kept it, without an error, over looks at least this far apart.
constexpr auto kJobKept = std::chrono::milliseconds(200);

// A job being sent, shared by the caller and the worker that talks to the
// server (which may outlive a caller that gave up on a step).
struct Job {
    Options options;
    std::string queue;
    std::string title;
    std::string format;
    std::string document;
    OptionList jobOptions;
    Connection connection;
    int id = 0;
};

// The queue's resource, as libcups names it for its job requests.
std::string QueueResource(const std::string& queue) { return "/printers/" + queue; }

// A request about the job's queue (and the job, once it has an id).
ipp_t* JobRequest(ipp_op_t operation, const std::string& queue, int port, int id) {
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 PrinterUri(port, queue).c_str());
    if (id > 0) ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

// Creates the job on the server of the job's options: "" or why not.
std::string CreateJob(Job& job, SteadyClock::time_point deadline) {
    job.connection = Connect(job.options, deadline);
    if (!job.connection.http) return job.connection.error;
    ipp_t* request = JobRequest(IPP_OP_CREATE_JOB, job.queue, job.connection.port, 0);
    if (!job.title.empty()) {
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                     job.title.c_str());
    }
    cups_option_t* cupsOptions = nullptr;
    int count = 0;
    for (const auto& [key, value] : job.jobOptions) {
        count = cupsAddOption(key.c_str(), value.c_str(), count, &cupsOptions);
    }
    cupsEncodeOptions2(request, count, cupsOptions, IPP_TAG_OPERATION);
    cupsEncodeOptions2(request, count, cupsOptions, IPP_TAG_JOB);
    cupsFreeOptions(count, cupsOptions);
    std::string error;
    const auto answer =
        Ask(job.connection, request, QueueResource(job.queue).c_str(), "Create-Job", error);
    if (!answer) return error;
    ipp_attribute_t* id = ippFindAttribute(answer.get(), "job-id", IPP_TAG_INTEGER);
    job.id = id ? ippGetInteger(id, 0) : 0;
    return job.id > 0 ? "" : "Create-Job: the print server gave no job number";
}

// Starts the document: the request, then its bytes in chunks.
std::string StartDocument(Job& job, SteadyClock::time_point deadline) {
    job.connection.watch.Rearm(deadline);
    ipp_t* request = JobRequest(IPP_OP_SEND_DOCUMENT, job.queue, job.connection.port, job.id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr,
                 job.title.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 job.format.c_str());
    ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
    const Ipp owned(request);
    return SendRequest(job.connection, request, QueueResource(job.queue).c_str(), 0)
               ? ""
               : NoAnswer("Send-Document");
}

std::string SendBlock(Job& job, std::size_t at, SteadyClock::time_point deadline) {
    job.connection.watch.Rearm(deadline);
    const std::size_t n = std::min(kJobBlock, job.document.size() - at);
    return httpWrite2(job.connection.http.get(), job.document.data() + at, n) < 0
               ? NoAnswer("Send-Document")
               : "";
}

// How the server holds a job: its state and why.
struct JobState {
    int state = 0;  // job-state: 3 pending ... 7 canceled, 8 aborted, 9 completed
    std::vector<std::string> reasons;
    std::string message;  // job-printer-state-message
    // What the job's printer has reported while it has the job
    // (job-printer-state-reasons; given once the printer, or its backend,
    // has reported at all).
    bool printerReported = false;
    std::vector<std::string> printerReasons;

    static JobState Of(ipp_t* answer) {
        JobState job;
        if (auto* attr = ippFindAttribute(answer, "job-state", IPP_TAG_ENUM)) {
            job.state = ippGetInteger(attr, 0);
        }
        if (auto* attr = ippFindAttribute(answer, "job-state-reasons", IPP_TAG_KEYWORD)) {
            for (int i = 0, n = ippGetCount(attr); i < n; ++i) {
                if (const char* reason = ippGetString(attr, i, nullptr))
                    job.reasons.emplace_back(reason);
            }
        }
        if (auto* attr = ippFindAttribute(answer, "job-printer-state-message", IPP_TAG_TEXT)) {
            if (const char* text = ippGetString(attr, 0, nullptr)) job.message = text;
        }
        if (auto* attr = ippFindAttribute(answer, "job-printer-state-reasons", IPP_TAG_KEYWORD)) {
            job.printerReported = true;
            for (int i = 0, n = ippGetCount(attr); i < n; ++i) {
                if (const char* reason = ippGetString(attr, i, nullptr))
                    job.printerReasons.emplace_back(reason);
            }
        }
        return job;
    }
    bool Ended() const { return state >= IPP_JSTATE_CANCELED; }
    bool Refused() const { return state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED; }
    // Held, stopped, or waiting for a stopped printer: it will not end by
    // itself while we look.
    bool Waiting() const {
        return state == IPP_JSTATE_HELD || state == IPP_JSTATE_STOPPED ||
               std::find(reasons.begin(), reasons.end(), "printer-stopped") != reasons.end();
    }
    // Processing at a printer that has reported on it and reports no error
    // (the printer has it then; it may take far longer to complete it). A job
    // the server or its printer refuses is ended soon after (a filter or the
    // printer's backend fails on it), see kJobKept.
    bool AtPrinter() const {
        if (state != IPP_JSTATE_PROCESSING || !printerReported) return false;
        return std::none_of(printerReasons.begin(), printerReasons.end(), [](const auto& reason) {
            return reason == "offline-report" || reason.ends_with("-error");
        });
    }
    std::string Why() const {
        std::string why = state == IPP_JSTATE_CANCELED ? "the print server cancelled the job"
                                                       : "the print server aborted the job";
        if (!message.empty()) return why + ": " + message;
        for (const auto& reason : reasons) {
            if (reason != "none") return why + " (" + reason + ")";
        }
        return why;
    }
};

// Ends the document and reads the server's answer: "" or why not. The job's
// state (the answer holds it) goes to `state`.
std::string FinishDocument(Job& job, SteadyClock::time_point deadline, JobState& state) {
    job.connection.watch.Rearm(deadline);
    if (httpWrite2(job.connection.http.get(), "", 0) < 0) return NoAnswer("Send-Document");
    Answer answer;
    const http_status_t status = ReadAnswer(job.connection, "Send-Document", answer);
    if (status == HTTP_STATUS_ERROR) return NoAnswer("Send-Document");
    if (status != HTTP_STATUS_OK) return HttpFailure(job.connection, "Send-Document", status);
    if (!answer.error.empty()) return answer.error;
    state = JobState::Of(answer.ipp.get());
    return "";
}

// The job's state now (Get-Job-Attributes on the job's connection).
std::optional<JobState> LookAtJob(Job& job, SteadyClock::time_point deadline) {
    job.connection.watch.Rearm(deadline);
    ipp_t* request = JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, job.queue, job.connection.port, job.id);
    static const char* const kAttributes[] = {
        "job-state", "job-state-reasons", "job-printer-state-message", "job-printer-state-reasons"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
    std::string error;
    const auto answer =
        Ask(job.connection, request, QueueResource(job.queue).c_str(), "Get-Job-Attributes", error);
    if (!answer) return std::nullopt;
    return JobState::Of(answer.get());
}

bool CancelJob(const std::string& queue, int id, const Options& options,
               SteadyClock::time_point deadline) {
    auto connection = Connect(options, deadline);
    if (!connection.http) return false;
    std::string error;
    ipp_status_t status = IPP_STATUS_OK;
    Ask(connection, JobRequest(IPP_OP_CANCEL_JOB, queue, connection.port, id),
        QueueResource(queue).c_str(), "Cancel-Job", error, &status);
    // Already ended (or cancelled) counts: it will not print.
    return error.empty() || status == IPP_STATUS_ERROR_NOT_POSSIBLE;
}

}  // namespace

JobResult PrintDocument(std::string_view queue, std::string_view title, std::string_view document,
                        std::string_view format, const OptionList& jobOptions,
                        const Options& options) {
    JobResult result;
    const std::string name(queue);
    const auto fail = [&](std::string error) {
        result.ok = false;
        result.error = std::move(error);
        log::Error(kWhere, "job on printer " + name + " not printed: " + result.error);
        return result;
    };
    if (!IsQueueName(queue)) return fail("not a printer name");
    auto job = std::make_shared<Job>(Job{options,
                                         name,
                                         std::string(title),
                                         std::string(format),
                                         std::string(document),
                                         jobOptions,
                                         {},
                                         0});
    // Each step (create, start, a block of the document, finish, a look at
    // the job) must be done within the time-out: its answer, or none.
    const auto step = [&options, &job](auto work) {
        const auto deadline = SteadyClock::now() + TimeoutOf(options);
        return Bounded(deadline, options, [job, work, deadline] { return work(*job, deadline); });
    };
    if (auto error = step(CreateJob).value_or(Unanswered("Create-Job", options)); !error.empty()) {
        return fail(error);
    }
    result.jobId = job->id;

    std::string error = step(StartDocument).value_or(Unanswered("Send-Document", options));
    for (std::size_t at = 0; error.empty() && at < document.size(); at += kJobBlock) {
        error = step([at](Job& job, SteadyClock::time_point deadline) {
                    return SendBlock(job, at, deadline);
                }).value_or(Unanswered("Send-Document", options));
    }
    auto state = std::make_shared<JobState>();
    if (error.empty()) {
        error = step([state](Job& job, SteadyClock::time_point deadline) {
                    return FinishDocument(job, deadline, *state);
                }).value_or(Unanswered("Send-Document", options));
    }
    if (!error.empty()) {
        // A job that did not get its document whole must not print, stopped
        // or not.
        const auto deadline = SteadyClock::now() + TimeoutOf(options);
        Options unstoppable = options;
        unstoppable.stop = {};
        const bool cancelled =
            Bounded(deadline, unstoppable, [name, id = result.jobId, unstoppable, deadline] {
                return CancelJob(name, id, unstoppable, deadline);
            }).value_or(false);
        if (!cancelled) error += "; the job could not be cancelled";
        return fail(error);
    }
    // The server may still end the job at once (a printer that cannot print
    // with the options given): look at it until it is known to be taken (it
    // ended, it waits, or its printer has kept it for kJobKept) or refused,
    // or the time-out passes (then it is queued or printing, as far as we
    // know).
    const auto until = SteadyClock::now() + TimeoutOf(options);
    JobState now = *state;
    std::optional<SteadyClock::time_point> atPrinterSince;
    const auto taken = [&] {
        if (now.Ended() || now.Waiting()) return true;
        if (!now.AtPrinter()) {
            atPrinterSince.reset();
            return false;
        }
        if (!atPrinterSince) atPrinterSince = SteadyClock::now();
        return SteadyClock::now() - *atPrinterSince >= kJobKept;
    };
    SteadyClock::duration pause = kFirstJobLook;
    while (!taken() && SteadyClock::now() < until && !options.stop.stop_requested()) {
        std::this_thread::sleep_for(std::min(pause, until - SteadyClock::now()));
        pause = std::min<SteadyClock::duration>(pause * 2, kJobLook);
        auto looked = step(LookAtJob);
        if (!looked || !*looked) break;  // no answer: the job was taken, as far as we know
        now = **looked;
    }
    if (now.Refused()) return fail(now.Why());
    result.ok = true;
    return result;
}

}  // namespace platform::printing
