// The questions to the print server: its queues, its default, a queue's
// status and its paper; and what their answers say.
#include <cups/cups.h>
#include <cups/ipp.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/log.h"
#include "platform/printing/bounded.h"
#include "platform/printing/exchange.h"
#include "platform/printing/ipp_answer.h"
#include "platform/printing/printing.h"

namespace platform::printing {

using namespace internal;

namespace {

// Names of 127 bytes pass; 128 or more are refused before anything is sent.
constexpr std::size_t kMaxQueueName = 127;

}  // namespace

// Refuses an empty or overlong name, then any byte that is a blank, a control character, DEL, '/',
// '#', '?', '\\' or '%'. For example, "Office Laser" fails at the space and "office_laser" passes.
bool IsQueueName(std::string_view name) {
    if (name.empty() || name.size() > kMaxQueueName) {
        return false;
    }
    for (const char c : name) {
        // Widening through unsigned char keeps the bytes of UTF-8 names (0x80 and up) above 0x20
        // so they pass; as a signed char they would be negative and fall under the
        // control-character test.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '/' || c == '#' || c == '?' || c == '\\' || c == '%') {
            return false;
        }
    }
    return true;
}

// The checks run in a fixed order and the first that applies gives the reason. For example, state
// 5 with acceptingJobs false gives "stopped". State 3, accepting, with reasons {"none",
// "media-low-warning"} gives Ready and keeps only "media-low-warning". A printerState of 0 (not
// answered) is not treated as stopped.
QueueStatus Classify(int printerState, bool acceptingJobs,
                     const std::vector<std::string>& stateReasons) {
    QueueStatus status;
    status.printerState = printerState;
    status.acceptingJobs = acceptingJobs;
    for (const auto& reason : stateReasons) {
        if (reason != "none") {
            status.stateReasons.push_back(reason);
        }
    }
    // NotReady is set first so that every early return carries it; only the fall-through at the
    // end makes the queue Ready.
    status.state = QueueState::NotReady;
    if (printerState == IPP_PSTATE_STOPPED) {
        status.reason = "stopped";
        return status;
    }
    if (!acceptingJobs) {
        status.reason = "not accepting jobs";
        return status;
    }
    // "none" was already dropped above, so only real reasons are scanned, in the server's order;
    // the first "offline-report" or "-error" becomes the reason.
    for (const auto& reason : status.stateReasons) {
        if (reason == "offline-report" || reason.ends_with("-error")) {
            status.reason = reason;
            return status;
        }
    }
    status.state = QueueState::Ready;
    return status;
}

namespace {

// The questions themselves, run on the worker (nothing logged there: the
// caller logs what it returns).

Destinations AskDestinations(const Options& options, SteadyClock::time_point deadline) {
    Destinations result;
    auto connection = Connect(options, deadline);
    if (!connection.http) {
        result.error = connection.error;
        return result;
    }
    // Only printer-name is requested, which keeps the answer small; other attributes are not
    // needed for the list.
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    ipp_status_t status = IPP_STATUS_OK;
    // Ask gives a null answer on failure, with `result.error` and `status` filled in.
    auto answer = Ask(connection, request, "/", "CUPS-Get-Printers", result.error, &status);
    if (!answer) {
        // No queue at all is answered as "not found": an empty list, not a failure.
        if (status == IPP_STATUS_ERROR_NOT_FOUND) {
            result.error.clear();
            result.ok = true;
        }
        return result;
    }
    // Every printer-name attribute in the answer is walked, one per printer group, and the
    // server's order is kept. A value without a string is skipped rather than failing the list.
    for (ipp_attribute_t* attr = ippFindAttribute(answer.get(), "printer-name", IPP_TAG_NAME);
         attr != nullptr; attr = ippFindNextAttribute(answer.get(), "printer-name", IPP_TAG_NAME)) {
        if (const char* name = ippGetString(attr, 0, nullptr)) {
            result.names.emplace_back(name);
        }
    }
    result.ok = true;
    return result;
}

// The user's default in the environment, as libcups takes it: $LPDEST, else
// $PRINTER unless it is "lp".
std::optional<std::string> DefaultOfTheUser() {
    // A set but empty $LPDEST is returned as it is. $PRINTER is then not consulted, and AskDefault
    // treats the empty name as no user default.
    if (const char* lpdest = ::getenv("LPDEST")) return std::string(lpdest);
    if (const char* printer = ::getenv("PRINTER"); printer && std::string_view(printer) != "lp") {
        return std::string(printer);
    }
    return std::nullopt;
}

DefaultDestination AskDefault(const Options& options, SteadyClock::time_point deadline) {
    DefaultDestination result;
    // The connection is made before the environment is looked at, so a server that cannot be
    // reached is a failure even when $LPDEST names a queue.
    auto connection = Connect(options, deadline);
    if (!connection.http) {
        result.error = connection.error;
        return result;
    }
    if (auto name = DefaultOfTheUser(); name && !name->empty()) {
        result.name = std::move(*name);
        result.ok = true;
        return result;
    }
    ipp_status_t status = IPP_STATUS_OK;
    auto answer = Ask(connection, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/", "CUPS-Get-Default",
                      result.error, &status);
    if (!answer) {
        // NOT_FOUND means the server has no default: ok with an empty name, and nothing is logged.
        if (status == IPP_STATUS_ERROR_NOT_FOUND) {
            result.error.clear();
            result.ok = true;  // the server has no default
        }
        return result;
    }
    ipp_attribute_t* attr = ippFindAttribute(answer.get(), "printer-name", IPP_TAG_NAME);
    const char* name = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    // If the answer carries no printer-name, or an empty one, the call fails with NoAnswer's error
    // rather than succeeding with no name.
    if (name && *name) {
        result.name = name;
        result.ok = true;
    } else {
        result.error = NoAnswer("CUPS-Get-Default");
    }
    return result;
}

// Get-Printer-Attributes for the named queue with the attributes given; the
// answer, or nothing with `error` set ("no such printer" for a queue the
// server does not know).
template <size_t N>
Ipp AskAttributes(const std::string& name, const char* const (&attributes)[N],
                  const Options& options, SteadyClock::time_point deadline, std::string& error) {
    // N is deduced from the array, so the count sent in requested-attributes always matches the
    // list given.
    auto connection = Connect(options, deadline);
    if (!connection.http) {
        error = connection.error;
        return nullptr;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 PrinterUri(connection.port, name).c_str());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(N), nullptr, attributes);
    ipp_status_t status = IPP_STATUS_OK;
    auto answer = Ask(connection, request, "/", "Get-Printer-Attributes", error, &status);
    // This exact text replaces Ask's error; GetQueueStatus compares against it to leave unknown
    // queues out of the log.
    if (!answer && status == IPP_STATUS_ERROR_NOT_FOUND) error = "no such printer";
    return answer;
}

QueueStatus AskStatus(const std::string& name, const Options& options,
                      SteadyClock::time_point deadline) {
    static const char* const kAttributes[] = {"printer-state", "printer-state-reasons",
                                              "printer-is-accepting-jobs"};
    QueueStatus status;
    // The error is written into `status.reason`, so a failure returns the default CannotOpen state
    // with its cause.
    auto answer = AskAttributes(name, kAttributes, options, deadline, status.reason);
    if (!answer) return status;
    // The parsing is shared with StatusFromMessage, so both paths classify an answer the same way.
    return detail::StatusFromAnswer(answer.get());
}

QueueCapabilities AskCapabilities(const std::string& name, const Options& options,
                                  SteadyClock::time_point deadline) {
    static const char* const kAttributes[] = {"media-supported", "media-default",
                                              "media-col-default", "media-col-database",
                                              "printer-resolution-default"};
    QueueCapabilities caps;
    auto answer = AskAttributes(name, kAttributes, options, deadline, caps.error);
    if (!answer) return caps;
    // On failure `caps.ok` stays false with the error. CapabilitiesFromAnswer sets ok on every
    // answer it reads.
    return detail::CapabilitiesFromAnswer(answer.get());
}

}  // namespace

Destinations ListDestinations(const Options& options) {
    // The deadline is fixed once and shared with the worker. The lambda copies `options` because a
    // call that is given up returns while the worker may still run, and a reference to the
    // caller's Options could then dangle.
    const auto deadline = SteadyClock::now() + TimeoutOf(options);
    auto result = Bounded(deadline, options, [options, deadline] {
                      return AskDestinations(options, deadline);
                  }).value_or(Destinations{.error = Unanswered("CUPS-Get-Printers", options)});
    // Only failures are logged; an empty list that the server answered is not one.
    if (!result.ok) log::Warning(kWhere, "cannot list the printers: " + result.error);
    return result;
}

DefaultDestination GetDefaultDestination(const Options& options) {
    const auto deadline = SteadyClock::now() + TimeoutOf(options);
    auto result = Bounded(deadline, options, [options, deadline] {
                      return AskDefault(options, deadline);
                  }).value_or(DefaultDestination{.error = Unanswered("CUPS-Get-Default", options)});
    if (!result.ok) log::Warning(kWhere, "cannot read the default printer: " + result.error);
    return result;
}

QueueStatus GetQueueStatus(std::string_view name, const Options& options) {
    // A name refused here never reaches the worker or the server, and it is not logged.
    if (!IsQueueName(name)) {
        QueueStatus status;
        status.reason = "not a printer name";
        return status;
    }
    const auto deadline = SteadyClock::now() + TimeoutOf(options);
    // The name is copied into a std::string because the caller's string_view may not outlive a
    // worker that is still running.
    auto status = Bounded(deadline, options, [queue = std::string(name), options, deadline] {
                      return AskStatus(queue, options, deadline);
                  }).value_or(QueueStatus{.reason = Unanswered("Get-Printer-Attributes", options)});
    // An unknown queue and a queue that is NotReady are expected outcomes and are not logged; only
    // failures to ask are.
    if (status.state == QueueState::CannotOpen && status.reason != "no such printer") {
        log::Warning(kWhere, "cannot ask for printer " + std::string(name) + ": " + status.reason);
    }
    return status;
}

// The search is linear and the name must match exactly. The pointer points into `media` and is
// invalid once `media` changes.
const MediaSize* QueueCapabilities::Find(std::string_view name) const {
    for (const auto& m : media) {
        if (m.name == name) return &m;
    }
    return nullptr;
}

Margins QueueCapabilities::MarginsFor(const MediaSize& paper) const {
    // Sizes as named and as measured differ by a little (a driver's whole
    // points).
    constexpr int kSlack = 100;
    // The first pass looks at fixed entries only (min equal to max in both dimensions) and the
    // second at ranges. For example, A4 at 21000x29700 with a borderless entry {0,0,0,0} and a
    // bordered entry {318,423,318,423} gives {318,423,318,423}.
    const auto widest = [&](bool fixed) {
        std::optional<Margins> found;
        for (const auto& p : paperMargins) {
            if ((p.minWidth == p.maxWidth && p.minLength == p.maxLength) != fixed) continue;
            if (paper.width < p.minWidth - kSlack || paper.width > p.maxWidth + kSlack ||
                paper.length < p.minLength - kSlack || paper.length > p.maxLength + kSlack) {
                continue;
            }
            const Margins& m = p.margins;
            if (!found) {
                found = m;
                continue;
            }
            found->left = std::max(found->left, m.left);
            found->top = std::max(found->top, m.top);
            found->right = std::max(found->right, m.right);
            found->bottom = std::max(found->bottom, m.bottom);
        }
        return found;
    };
    if (auto fixed = widest(true)) return *fixed;
    if (auto custom = widest(false)) return *custom;
    // A size the queue gives no margins for (CUPS reports none for custom
    // sizes; a driver's are usually its widest): the widest it gives.
    Margins most{leftMargin, topMargin, rightMargin, bottomMargin};
    for (const auto& p : paperMargins) {
        most.left = std::max(most.left, p.margins.left);
        most.top = std::max(most.top, p.margins.top);
        most.right = std::max(most.right, p.margins.right);
        most.bottom = std::max(most.bottom, p.margins.bottom);
    }
    return most;
}

// The name is tried as a PWG name, then as a PPD name ("A4"), then as a legacy name. Entries
// without a positive size are refused, and the result then also has an empty name.
MediaSize MediaFromName(std::string_view name) {
    MediaSize size;
    const std::string text(name);
    if (text.empty()) return size;
    const pwg_media_t* pwg = pwgMediaForPWG(text.c_str());
    if (!pwg) pwg = pwgMediaForPPD(text.c_str());
    if (!pwg) pwg = pwgMediaForLegacy(text.c_str());
    if (!pwg || pwg->width <= 0 || pwg->length <= 0) return size;
    // The name is kept as the caller wrote it: "A4" stays "A4", with the size of A4.
    size.name = text;
    size.width = pwg->width;
    size.length = pwg->length;
    return size;
}

std::string CustomMediaName(int width, int length) {
    char name[IPP_MAX_NAME];
    // A size that is not positive, or one that cannot be formatted into IPP_MAX_NAME bytes, gives
    // an empty string.
    if (width <= 0 || length <= 0 ||
        !pwgFormatSizeName(name, sizeof name, "custom", nullptr, width, length, nullptr)) {
        return {};
    }
    return name;
}

QueueCapabilities GetQueueCapabilities(std::string_view name, const Options& options) {
    if (!IsQueueName(name)) {
        QueueCapabilities caps;
        caps.error = "not a printer name";
        return caps;
    }
    const auto deadline = SteadyClock::now() + TimeoutOf(options);
    auto caps =
        Bounded(deadline, options, [queue = std::string(name), options, deadline] {
            return AskCapabilities(queue, options, deadline);
        }).value_or(QueueCapabilities{.error = Unanswered("Get-Printer-Attributes", options)});
    // Unlike GetQueueStatus, this also logs "no such printer"; a name refused above returned
    // before this point and is not logged.
    if (!caps.ok) {
        log::Warning(kWhere,
                     "cannot read the paper of printer " + std::string(name) + ": " + caps.error);
    }
    return caps;
}

namespace detail {

namespace {

// A missing margin reads as 0, and a negative one is clamped to 0.
int MarginOf(ipp_t* col, const char* name) {
    if (auto* attr = ippFindAttribute(col, name, IPP_TAG_INTEGER)) {
        return std::max(0, ippGetInteger(attr, 0));
    }
    return 0;
}

Margins MarginsOf(ipp_t* col) {
    return {MarginOf(col, "media-left-margin"), MarginOf(col, "media-top-margin"),
            MarginOf(col, "media-right-margin"), MarginOf(col, "media-bottom-margin")};
}

// One dimension of a media-size: a size, or a range of custom sizes; false
// when it is neither.
bool DimensionOf(ipp_t* size, const char* name, int& lowest, int& highest) {
    // IPP_TAG_ZERO accepts any value tag, and the tag is checked below. An integer is a fixed size
    // and a range gives min and max: for example, 7620..21590 sets lowest to 7620 and highest to
    // 21590. A zero size or a reversed range is refused.
    ipp_attribute_t* attr = ippFindAttribute(size, name, IPP_TAG_ZERO);
    if (!attr) return false;
    if (ippGetValueTag(attr) == IPP_TAG_INTEGER) {
        lowest = highest = ippGetInteger(attr, 0);
    } else if (ippGetValueTag(attr) == IPP_TAG_RANGE) {
        lowest = ippGetRange(attr, 0, &highest);
    } else {
        return false;
    }
    return lowest > 0 && highest >= lowest;
}

}  // namespace

QueueCapabilities CapabilitiesFromAnswer(ipp_t* answer) {
    QueueCapabilities caps;
    // ok is set even when none of the attributes below are present; each one is optional and
    // leaves its field zero or empty when missing.
    caps.ok = true;
    if (auto* attr = ippFindAttribute(answer, "printer-resolution-default", IPP_TAG_RESOLUTION)) {
        // The units byte comes from the answer as it is: read it as a plain
        // integer, not as the enumeration it should be.
        static_assert(sizeof(ipp_res_t) == sizeof(int));
        // Per inch is assumed if the units are not written.
        int units = IPP_RES_PER_INCH;
        int y = 0;
        int x = ippGetResolution(attr, 0, &y, reinterpret_cast<ipp_res_t*>(&units));
        // Both values must be in 1..100000 and the units must be per inch or per cm; anything else
        // leaves the resolution at 0.
        const bool usable = x > 0 && y > 0 && x <= 100000 && y <= 100000 &&
                            (units == IPP_RES_PER_INCH || units == IPP_RES_PER_CM);
        if (usable && units == IPP_RES_PER_CM) {
            // Per cm becomes per inch, rounded: 118 per cm gives 118 × 2.54 + 0.5 = 300.22, so 300
            // dpi.
            x = static_cast<int>(x * 2.54 + 0.5);
            y = static_cast<int>(y * 2.54 + 0.5);
        }
        // This is checked again after converting, because 100000 per cm would become 254000 dpi.
        if (usable && x <= 100000 && y <= 100000) {
            caps.xResolution = x;
            caps.yResolution = y;
        }
    }
    if (auto* attr = ippFindAttribute(answer, "media-supported", IPP_TAG_ZERO)) {
        for (int i = 0, n = ippGetCount(attr); i < n; ++i) {
            const char* value = ippGetString(attr, i, nullptr);
            if (!value) continue;
            const std::string_view name = value;
            MediaSize size = MediaFromName(name);
            if (size.width <= 0) continue;
            // The custom_min_ and custom_max_ entries set the range instead of joining `media`; if
            // several appear, the last one wins. Names that MediaFromName cannot size were skipped
            // above.
            if (name.rfind("custom_min_", 0) == 0) {
                caps.customMin = size;
            } else if (name.rfind("custom_max_", 0) == 0) {
                caps.customMax = size;
            } else {
                caps.media.push_back(size);
            }
        }
    }
    if (auto* attr = ippFindAttribute(answer, "media-default", IPP_TAG_ZERO)) {
        // The default is taken as given and is not checked against `media`.
        if (const char* value = ippGetString(attr, 0, nullptr)) caps.defaultMedia = value;
    }
    if (auto* attr = ippFindAttribute(answer, "media-col-default", IPP_TAG_BEGIN_COLLECTION)) {
        if (ipp_t* col = ippGetCollection(attr, 0)) {
            const Margins margins = MarginsOf(col);
            caps.leftMargin = margins.left;
            caps.topMargin = margins.top;
            caps.rightMargin = margins.right;
            caps.bottomMargin = margins.bottom;
        }
    }
    // An entry without a media-size, or with a dimension DimensionOf refuses, is skipped, so
    // `paperMargins` may hold fewer entries than the database.
    if (auto* attr = ippFindAttribute(answer, "media-col-database", IPP_TAG_BEGIN_COLLECTION)) {
        for (int i = 0, n = ippGetCount(attr); i < n; ++i) {
            ipp_t* col = ippGetCollection(attr, i);
            ipp_attribute_t* sizeAttr =
                col ? ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION) : nullptr;
            ipp_t* size = sizeAttr ? ippGetCollection(sizeAttr, 0) : nullptr;
            PaperMargins paper;
            if (!size || !DimensionOf(size, "x-dimension", paper.minWidth, paper.maxWidth) ||
                !DimensionOf(size, "y-dimension", paper.minLength, paper.maxLength)) {
                continue;
            }
            // The margins are read from the entry itself, beside its media-size, not from inside
            // media-size.
            paper.margins = MarginsOf(col);
            caps.paperMargins.push_back(paper);
        }
    }
    return caps;
}

// Each attribute must have the expected tag, or it counts as missing. An answer with none of them
// gives state 0 and not accepting, which Classify turns into NotReady, "not accepting jobs".
QueueStatus StatusFromAnswer(ipp_t* answer) {
    int state = 0;
    if (auto* attr = ippFindAttribute(answer, "printer-state", IPP_TAG_ENUM)) {
        state = ippGetInteger(attr, 0);
    }
    bool accepting = false;
    if (auto* attr = ippFindAttribute(answer, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
        accepting = ippGetBoolean(attr, 0) != 0;
    }
    std::vector<std::string> reasons;
    if (auto* attr = ippFindAttribute(answer, "printer-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0, n = ippGetCount(attr); i < n; ++i) {
            if (const char* reason = ippGetString(attr, i, nullptr)) {
                reasons.emplace_back(reason);
            }
        }
    }
    return Classify(state, accepting, reasons);
}

QueueStatus StatusFromMessage(std::string_view bytes) {
    std::string error;
    // The raw bytes go through ReadMessage; if it fails, its error becomes the reason of a
    // CannotOpen status.
    const Ipp answer(ReadMessage(bytes, error));
    if (!answer) {
        QueueStatus status;
        status.reason = error;
        return status;
    }
    return StatusFromAnswer(answer.get());
}

QueueCapabilities CapabilitiesFromMessage(std::string_view bytes) {
    std::string error;
    // As for status: if the bytes cannot be read, ok stays false and ReadMessage's error is kept.
    const Ipp answer(ReadMessage(bytes, error));
    if (!answer) {
        QueueCapabilities caps;
        caps.error = error;
        return caps;
    }
    return CapabilitiesFromAnswer(answer.get());
}

}  // namespace detail
}  // namespace platform::printing
