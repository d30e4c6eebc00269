// Printers through CUPS (libcups): the destinations (queue names, what the
// print control lists and stores), the default destination, and whether a
// queue is ready to print.
//
// The server is the one libcups would use: $CUPS_SERVER (a host, "host:port"
// or a domain socket path), else client.conf, else the local cupsd. It is
// worked out again whenever one of these has changed since the last call in
// the thread, so a change of $CUPS_SERVER or of a client.conf takes effect at
// once.
//
// Every call opens its own connection. A question and its answer (queues,
// default, status, paper) must be done within `timeout` as a whole, whatever
// libcups does meanwhile (connecting again by itself, starting TLS): a cupsd
// that is stopped, hung or never finishes its answer costs at most about
// `timeout` per call. A job gives up when one of its steps (creating it,
// starting the document, each block of 64 KiB, finishing) is not done within
// `timeout` (sending a large document may take longer as a whole). A call
// given up returns at once, and every socket of it (those opened again after
// "426 Upgrade Required" or an authentication included) is shut down then, so
// its helper ends soon after; while one given up on still runs, the next call
// to the same server waits for it within its own time-out instead of starting
// another. Every answer of the server is read by this layer itself, at most
// 1 MiB, and refused when its collections nest deeper than any real answer,
// before libcups parses it. A server that asks for a login gets none (what
// needs no one to type a password, the local cupsd's own certificate, is
// still done): the call fails at once, its error naming the server, and
// nothing prompts. Failures are logged through platform/log with their
// reason.
#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::printing {

inline constexpr std::chrono::milliseconds kDefaultTimeout{3000};

struct Options {
    // How long to wait for the server to connect and to answer a request.
    std::chrono::milliseconds timeout = kDefaultTimeout;
    // The server to ask; empty: as libcups would ($CUPS_SERVER, client.conf,
    // the local cupsd).
    std::string server;
    // A stop requested here ends the call at once (its error then says
    // "stopped"); a job that was created is still cancelled.
    std::stop_token stop;
};

// libcups asks for a password, when a print server wants a login, through a
// callback that it keeps per thread: its own prompts on the controlling
// terminal and waits for the keyboard, Qt's print support shows a dialog of
// its own. Sets, for the calling thread, one that refuses at once and logs
// the server's name. This layer's helpers have it already; a thread that
// reaches libcups otherwise (QPrinter and Qt's print dialogs) calls this once
// Qt's print support has set its own (that is, after a QPrinter was made).
void RefuseLogins();

// The names of the server's queues, sorted as the server lists them. `ok` is
// false (and `names` empty) when the server cannot be asked.
struct Destinations {
    bool ok = false;
    std::vector<std::string> names;
    std::string error;
};
Destinations ListDestinations(const Options& options = {});

// The default destination: $LPDEST / $PRINTER, the user's lpoptions, else the
// server's default. `name` is empty when there is none, or when it cannot be
// read (`ok` false then, with `error`).
struct DefaultDestination {
    bool ok = false;
    std::string name;
    std::string error;
};
DefaultDestination GetDefaultDestination(const Options& options = {});

enum class QueueState {
    Ready,       // the queue takes and prints jobs
    NotReady,    // stopped, refusing jobs, offline or in error (see `reason`)
    CannotOpen,  // no such queue, a name that is not a queue name, or no server
};

struct QueueStatus {
    QueueState state = QueueState::CannotOpen;
    // NotReady: "stopped", "not accepting jobs", or the printer-state-reason
    // that makes it not ready ("offline-report", "...-error").
    // CannotOpen: why (no such queue, server not answering, ...).
    std::string reason;
    // What the server said (filled whenever it answered for the queue):
    // printer-state (3 idle, 4 processing, 5 stopped), printer-is-accepting-jobs
    // and printer-state-reasons ("none" is left out).
    int printerState = 0;
    bool acceptingJobs = false;
    std::vector<std::string> stateReasons;

    bool Ready() const { return state == QueueState::Ready; }
};

// The status of queue `name`. A queue is ready unless its printer-state is 5
// (stopped, which is how CUPS shows a paused printer), it refuses jobs, or one
// of its printer-state-reasons is "offline-report" or ends in "-error"
// (a "-warning" or "-report" alone does not stop it). A name that is not a
// plain queue name (empty, with '/', '#', '?', '\\', spaces or control
// characters, longer than 127 bytes) is never sent to the server: CannotOpen.
QueueStatus GetQueueStatus(std::string_view name, const Options& options = {});

// The ready rule alone, on what a server answered (for callers and tests).
QueueStatus Classify(int printerState, bool acceptingJobs,
                     const std::vector<std::string>& stateReasons);

// Whether `name` may be sent to the server as a queue name (see above).
bool IsQueueName(std::string_view name);

// --- Paper and resolution of a queue -----------------------------------------

// One paper size by its PWG name ("iso_a4_210x297mm"); sizes in hundredths of
// a millimetre, as CUPS measures media.
struct MediaSize {
    std::string name;
    int width = 0;
    int length = 0;
};

// The unprintable margins of a paper, hundredths of a millimetre.
struct Margins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The margins a queue gives for one paper size, or for a range of custom
// sizes (hundredths of a millimetre).
struct PaperMargins {
    int minWidth = 0, maxWidth = 0;
    int minLength = 0, maxLength = 0;
    Margins margins;
};

// What a queue takes (Get-Printer-Attributes).
struct QueueCapabilities {
    bool ok = false;
    std::string error;
    // printer-resolution-default, dots per inch; 0 when not given.
    int xResolution = 0;
    int yResolution = 0;
    // The fixed sizes of media-supported, in the server's order.
    std::vector<MediaSize> media;
    // media-default ("" when not given).
    std::string defaultMedia;
    // The custom size range (custom_min_... / custom_max_... of
    // media-supported); zero sizes when the queue takes no custom sizes.
    MediaSize customMin;
    MediaSize customMax;
    // The unprintable margins of media-col-default (the default paper),
    // hundredths of a mm.
    int leftMargin = 0;
    int topMargin = 0;
    int rightMargin = 0;
    int bottomMargin = 0;
    // The margins per paper (media-col-database), in the server's order.
    std::vector<PaperMargins> paperMargins;

    // The media of that name, or null.
    const MediaSize* Find(std::string_view name) const;
    // The unprintable margins of a paper of that size: those the queue gives
    // for the size (within a millimetre; the widest of each side where it
    // gives several, e.g. with and without borders), else those of its
    // custom sizes that hold it, else (CUPS gives none for custom sizes) the
    // widest it gives for any paper, on each side.
    Margins MarginsFor(const MediaSize& paper) const;
};
QueueCapabilities GetQueueCapabilities(std::string_view name, const Options& options = {});

// The size a PWG media name describes ("iso_a4_210x297mm", "custom_80x100mm",
// "na_letter_8.5x11in"); zero sizes when it describes none.
MediaSize MediaFromName(std::string_view name);
// The PWG name of a custom size (hundredths of a millimetre), as CUPS names
// it: "custom_80x100mm_80x100mm".
std::string CustomMediaName(int width, int length);

// --- The user's CUPS options (lpoptions) -------------------------------------
//
// Per queue, as `lp` and the print dialogs read them: "Dest <queue> k=v ..."
// lines of ~/.cups/lpoptions ($HOME; when HOME is unset, the user's home
// folder). The file is rewritten whole through a temporary file and a rename;
// lines of other queues, and the "Default" line, are kept as they were.

using OptionList = std::vector<std::pair<std::string, std::string>>;

std::filesystem::path UserOptionsFile();
// The options kept for `queue` (empty when there are none or no file).
OptionList UserOptions(std::string_view queue);
// Replaces the options of `queue`; an empty list removes its line. False
// (logged) when the file cannot be written, or a name is not a queue name or
// an option name is empty or holds a blank, '=' or a control character.
bool SetUserOptions(std::string_view queue, const OptionList& options);
// The value of option `name` in `options`, or "".
std::string OptionValue(const OptionList& options, std::string_view name);
// Sets (or, with an empty value, removes) option `name` in `options`.
void SetOption(OptionList& options, std::string_view name, std::string_view value);

// --- Jobs ---------------------------------------------------------------------

struct JobResult {
    bool ok = false;
    int jobId = 0;
    std::string error;
};

// Sends `document` (of MIME type `format`, e.g. "application/pdf") to
// `queue` of the server of `options` as one job titled `title`, with the job
// options given. A job that was created but could not be sent whole is
// cancelled. Once sent, the job is looked at until it ends, waits for its
// printer, or `timeout` passes: a job the server cancels or aborts meanwhile
// (a printer that cannot print with the options given) is a failure, with
// the server's reason. Failures are logged.
JobResult PrintDocument(std::string_view queue, std::string_view title, std::string_view document,
                        std::string_view format, const OptionList& jobOptions,
                        const Options& options = {});

namespace detail {
// Reading and writing the lines of an lpoptions file (inside the layer, and
// for its fuzz target).
struct OptionsLine {
    std::string kind;   // "Dest" or "Default"
    std::string queue;  // "name" or "name/instance"
    OptionList options;
};
std::vector<OptionsLine> ParseUserOptions(std::string_view text);
std::string FormatUserOptions(const std::vector<OptionsLine>& lines);
}  // namespace detail

}  // namespace platform::printing
