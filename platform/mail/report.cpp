/*
 * Reads what mail servers send back. SessionReplies follows the lines sent and received in a
 * session: it tracks numbered replies, the last refusal, and recipients refused right after RCPT
 * TO. ReadDeliveryReport parses a multipart/report delivery-status mail into a DeliveryReport.
 * ServerText turns server text into valid UTF-8 without control characters, cut to a byte limit;
 * every text stored in a report or refusal passes through it, apart from returnPath. ReadFields
 * unfolds header blocks and FindField searches them, while SplitHead and SplitParts cut mails into
 * views of the raw text.
 */
#include "platform/mail/report.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/mail/mime.h"
#include "platform/text/text.h"

namespace ostrel {

namespace {

using platform::text::AsciiLower;
using platform::text::EqualsNoCase;
using platform::text::StartsWithNoCase;
using platform::text::Trim;

// A line of a reply or a command is not kept past this (a real one is short).
constexpr size_t kMaxLine = 4096;
// The lines of one multi-line reply kept for its text.
constexpr size_t kMaxReply = 1024;
// Parts of a report looked at, and fields of one header block.
constexpr size_t kMaxParts = 16;
constexpr size_t kMaxFields = 256;

// Takes each line ended by LF from `pending` (after appending `data`) and
// hands it, without its CR LF, to `line`. A line longer than kMaxLine is cut.
template <typename Fn>
void EachLine(std::string& pending, std::string_view data, Fn&& line) {
    while (!data.empty()) {
        const size_t end = data.find('\n');
        const std::string_view piece = data.substr(0, end);
        // pending carries a partial line across calls, so a line split between two chunks is
        // handed over whole once its LF arrives; past kMaxLine the rest of the line is dropped,
        // but the line still ends at its LF.
        if (pending.size() < kMaxLine) pending.append(piece.substr(0, kMaxLine - pending.size()));
        if (end == std::string_view::npos) return;
        data.remove_prefix(end + 1);
        std::string_view whole(pending);
        // Only one trailing CR is removed, so bare LF lines and CR LF lines come out alike.
        if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
        line(whole);
        pending.clear();
    }
}

// The address of "<a@b>" or "a@b" (after "RCPT TO:", a Final-Recipient's
// type, ...): the text in angle brackets where there are some.
std::string BareAddress(std::string_view text) {
    text = Trim(text);
    const size_t open = text.find('<');
    if (open != std::string_view::npos) {
        const size_t close = text.find('>', open);
        // With no closing bracket, everything after '<' is taken; "<a@b> NOTIFY=x" and "a@b
        // SIZE=10" both give "a@b".
        text = text.substr(
            open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
    } else {
        text = text.substr(0, text.find_first_of(" \t"));
    }
    return std::string(Trim(text));
}

// ---- Header blocks ------------------------------------------------------------

struct Field {
    std::string name;  // lower case
    std::string value;
};

// The fields of a header block (RFC 5322 unfolding): a line that starts with a
// blank continues the field before it; a name has no blanks.
std::vector<Field> ReadFields(std::string_view block) {
    std::vector<Field> fields;
    bool open = false;  // the last line was a field's
    while (!block.empty()) {
        size_t end = block.find('\n');
        std::string_view line = block.substr(0, end);
        block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A continuation after a skipped line is dropped because open is false. The size check
        // comes before appending, so a value may pass kMaxLine by one continuation.
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            if (open && fields.back().value.size() < kMaxLine)
                fields.back().value += " " + std::string(Trim(line));
            continue;
        }
        open = false;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        const std::string_view name = line.substr(0, colon);
        if (name.find_first_of(" \t") != std::string_view::npos) continue;
        // Once kMaxFields fields are kept, the rest of the block is not read at all.
        if (fields.size() >= kMaxFields) break;
        Field field;
        field.name.reserve(name.size());
        for (char c : name) field.name += AsciiLower(c);
        field.value = std::string(Trim(line.substr(colon + 1)).substr(0, kMaxLine));
        fields.push_back(std::move(field));
        open = true;
    }
    return fields;
}

// The first field of a name wins, and the name must be lower case to match what ReadFields stored.
const std::string* FindField(const std::vector<Field>& fields, std::string_view name) {
    for (const Field& f : fields)
        if (f.name == name) return &f.value;
    return nullptr;
}

// The head and the body of a mail or a part (split at the first empty line).
std::pair<std::string_view, std::string_view> SplitHead(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A text with no empty line is all head and has an empty body. A line holding only "\r"
        // counts as empty, so CR LF mails split too, and the body starts after that line's LF.
        if (end == std::string_view::npos) return {text, {}};
        const std::string_view line = text.substr(pos, end - pos);
        if (line.empty() || line == "\r") return {text.substr(0, pos), text.substr(end + 1)};
        pos = end + 1;
    }
    return {text, {}};
}

// A Content-Type's type ("multipart/report", lower case) and a parameter.
std::string MediaType(std::string_view value) {
    // "Multipart/Report; boundary=x" gives "multipart/report".
    return AsciiLower(Trim(value.substr(0, value.find(';'))));
}

std::string Parameter(std::string_view value, std::string_view name) {
    // The parameters after the type, split at ";" outside quotes.
    size_t pos = value.find(';');
    while (pos != std::string_view::npos && pos < value.size()) {
        size_t end = pos + 1;
        bool quoted = false;
        // A ';' inside quotes does not end a parameter. The name matches in any case and one pair
        // of outer quotes is removed; "multipart/report; boundary=\"a;b\"" with "boundary" gives
        // a;b.
        while (end < value.size() && (quoted || value[end] != ';')) {
            if (value[end] == '"') quoted = !quoted;
            ++end;
        }
        const std::string_view param = Trim(value.substr(pos + 1, end - pos - 1));
        const size_t equals = param.find('=');
        if (equals != std::string_view::npos && EqualsNoCase(Trim(param.substr(0, equals)), name)) {
            std::string_view found = Trim(param.substr(equals + 1));
            if (found.size() >= 2 && found.front() == '"' && found.back() == '"')
                found = found.substr(1, found.size() - 2);
            return std::string(found);
        }
        // pos lands on the next ';' or at the end. No match returns an empty string, which
        // ReadDeliveryReport treats as no boundary.
        pos = end;
    }
    return {};
}

// The parts of a multipart body, at most kMaxParts.
std::vector<std::string_view> SplitParts(std::string_view body, const std::string& boundary) {
    std::vector<std::string_view> parts;
    const std::string dashes = "--" + boundary;
    size_t partStart = std::string_view::npos;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t end = body.find('\n', pos);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view line = Trim(body.substr(pos, end - pos));
        // After trimming, a line counts only as exactly "--boundary" or "--boundary--", so a
        // longer boundary sharing the prefix does not match. Text before the first delimiter is
        // never a part, because partStart is still npos.
        if (line.size() >= dashes.size() && line.compare(0, dashes.size(), dashes) == 0 &&
            (line.size() == dashes.size() || line.substr(dashes.size()) == "--")) {
            if (partStart != std::string_view::npos) {
                // The part runs up to the start of the delimiter line, so it keeps the line break
                // before it.
                parts.push_back(body.substr(partStart, pos - partStart));
                if (parts.size() >= kMaxParts) return parts;
            }
            if (line.size() != dashes.size()) return parts;  // the closing line
            partStart = end + 1;
        }
        pos = end + 1;
    }
    // Without a closing delimiter, the last part runs to the end of the body, which
    // kMaxReportBytes may have cut.
    if (partStart != std::string_view::npos && partStart < body.size())
        parts.push_back(body.substr(partStart));
    return parts;
}

// The per-receiver groups of a message/delivery-status part.
void ReadStatus(std::string_view text, DeliveryReport& report) {
    bool first = true;
    while (!text.empty()) {
        const auto [block, rest] = SplitHead(text);
        text = rest;
        const std::vector<Field> fields = ReadFields(block);
        if (fields.empty()) continue;
        // The first block is the per-message group: its Original-Envelope-Id is read, and it
        // becomes a receiver only if it also has a Final-Recipient.
        if (first) {
            first = false;
            if (const std::string* id = FindField(fields, "original-envelope-id"))
                report.envelopeId = ServerText(*id);
            if (FindField(fields, "final-recipient") == nullptr) continue;
        }
        const std::string* final = FindField(fields, "final-recipient");
        if (final == nullptr) final = FindField(fields, "original-recipient");
        if (final == nullptr) continue;
        // The address type before ';' is dropped, so "rfc822; <a@b>" gives "a@b"; with no ';' the
        // whole value is used.
        const size_t semicolon = final->find(';');
        DeliveryFailure failure;
        failure.recipient = ServerText(
            BareAddress(semicolon == std::string::npos ? *final : final->substr(semicolon + 1)));
        if (const std::string* v = FindField(fields, "action")) failure.action = ServerText(*v);
        if (const std::string* v = FindField(fields, "status")) failure.status = ServerText(*v);
        if (const std::string* v = FindField(fields, "diagnostic-code"))
            failure.diagnostic = ServerText(*v);
        // Reaching kMaxReportReceivers ends the reading, and the receivers already kept stay.
        if (report.receivers.size() >= kMaxReportReceivers) return;
        report.receivers.push_back(std::move(failure));
    }
}

}  // namespace

std::string ServerText(std::string_view text, size_t maxBytes) {
    // U+FFFD, put in place of each byte that does not start a well-formed sequence. Only that byte
    // is consumed, so decoding resumes at the next one.
    static const std::string kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(std::min(text.size(), maxBytes));
    bool cut = false;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::string_view piece;
        size_t length = 1;
        if (c < 0x80) {
            piece = text.substr(i, 1);
        } else {
            // The lead bytes C0, C1 and F5 to FF get length 0 and are always replaced, since they
            // would give overlong forms or code points above U+10FFFF.
            length = c >= 0xC2 && c <= 0xDF   ? 2
                     : c >= 0xE0 && c <= 0xEF ? 3
                     : c >= 0xF0 && c <= 0xF4 ? 4
                                              : 0;
            bool valid = length != 0 && i + length <= text.size();
            for (size_t k = 1; valid && k < length; ++k)
                valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (valid && length == 3) {
                const unsigned char d = static_cast<unsigned char>(text[i + 1]);
                // After E0 the next byte must be at least A0 (otherwise overlong), and after ED it
                // must be below A0 (otherwise a surrogate).
                valid = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
            }
            if (valid && length == 4) {
                const unsigned char d = static_cast<unsigned char>(text[i + 1]);
                // After F0 the next byte must be at least 90 (otherwise overlong), and after F4 it
                // must be below 90 (otherwise above U+10FFFF).
                valid = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
            }
            if (valid) {
                piece = text.substr(i, length);
            } else {
                piece = kReplacement;
                length = 1;
            }
        }
        // A whole character that would pass maxBytes stops the copy, so no multi-byte character is
        // split here.
        if (out.size() + piece.size() > maxBytes) {
            cut = true;
            break;
        }
        // Each single-byte control character, tab, CR and LF included, becomes a space, so the
        // result stays on one line.
        if (piece.size() == 1 && (static_cast<unsigned char>(piece[0]) < 0x20 || piece[0] == 0x7F))
            out += ' ';
        else
            out.append(piece);
        i += length;
    }
    if (cut) {
        // Room for the mark, cut between characters.
        while (out.size() + 3 > maxBytes && !out.empty()) {
            size_t back = out.size() - 1;
            while (back > 0 && (static_cast<unsigned char>(out[back]) & 0xC0) == 0x80) --back;
            out.resize(back);
        }
        if (maxBytes >= 3) out += "...";
    }
    return out;
}

void SessionReplies::Sent(std::string_view data) {
    // Every complete command line resets the RCPT state, so a reply is matched to an address only
    // when it follows a RCPT TO line.
    EachLine(pendingOut_, data, [this](std::string_view line) {
        // Only the command's name is looked at: the other lines may carry a
        // login.
        awaitingRcpt_ = StartsWithNoCase(line, "RCPT TO:");
        rcpt_ = awaitingRcpt_ ? BareAddress(line.substr(8)) : std::string();
    });
}

void SessionReplies::Received(std::string_view data) {
    EachLine(pendingIn_, data, [this](std::string_view line) { ReplyLine(line); });
}

void SessionReplies::ReplyLine(std::string_view line) {
    // A "-ERR" line is kept whole as the last refusal and leaves the RCPT state untouched.
    if (StartsWithNoCase(line, "-ERR")) {  // POP3
        lastRefusal_ = ServerText(line);
        return;
    }
    const bool coded = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                       std::isdigit(static_cast<unsigned char>(line[1])) &&
                       std::isdigit(static_cast<unsigned char>(line[2])) &&
                       (line.size() == 3 || line[3] == ' ' || line[3] == '-');
    // A line counts only if three digits are followed by its end, a space or a hyphen; other
    // lines, such as "+OK", are ignored.
    if (!coded) return;
    const std::string_view text = line.size() > 4 ? Trim(line.substr(4)) : std::string_view();
    // reply_ gathers a multi-line reply: the code once, then each line's text while it is shorter
    // than kMaxReply. "250-mx" then "250 OK" gives "250 mx OK".
    if (reply_.empty()) reply_ = std::string(line.substr(0, 3));
    if (!text.empty() && reply_.size() < kMaxReply) reply_ += " " + std::string(text);
    if (line.size() > 3 && line[3] == '-') return;  // more lines follow

    // The reply class is the first digit of the code stored first; reply_ cannot be empty here
    // because the code was just put in.
    const char kind = reply_[0];
    std::string reply = ServerText(reply_);
    reply_.clear();
    const bool refusal = kind == '4' || kind == '5';
    if (refusal) lastRefusal_ = reply;
    // Any final reply ends the wait for a RCPT answer, whether it refused or not.
    if (awaitingRcpt_) {
        awaitingRcpt_ = false;
        if (refusal && refused_.size() < kMaxRefused)
            refused_.push_back({ServerText(rcpt_), std::move(reply)});
    }
}

bool ReadDeliveryReport(std::string_view raw, DeliveryReport& report) {
    // The report is reset first; on a false return it still holds the return path and From read
    // before the type check.
    report = DeliveryReport();
    // Only the first kMaxReportBytes are read. All the views below point into raw, so raw must
    // outlive the parsing.
    raw = raw.substr(0, kMaxReportBytes);
    const auto [head, body] = SplitHead(raw);
    const std::vector<Field> fields = ReadFields(head);
    if (const std::string* path = FindField(fields, "return-path")) report.returnPath = *path;
    if (const std::string* from = FindField(fields, "from")) report.from = ServerText(*from);
    const std::string* type = FindField(fields, "content-type");
    if (type == nullptr || MediaType(*type) != "multipart/report" ||
        !EqualsNoCase(Parameter(*type, "report-type"), "delivery-status"))
        return false;
    const std::string boundary = Parameter(*type, "boundary");
    if (boundary.empty() || boundary.size() > 200) return false;
    bool status = false;
    for (std::string_view part : SplitParts(body, boundary)) {
        const auto [partHead, partBody] = SplitHead(part);
        const std::vector<Field> partFields = ReadFields(partHead);
        const std::string* partType = FindField(partFields, "content-type");
        // A part with no Content-Type is treated as text/plain and so is ignored.
        const std::string media = partType != nullptr ? MediaType(*partType) : "text/plain";
        if (media == "message/delivery-status" || media == "message/global-delivery-status") {
            // Only the first status part is read, and later ones are skipped.
            if (status) continue;
            status = true;
            ReadStatus(partBody, report);
        } else if (media == "text/rfc822-headers" || media == "message/rfc822" ||
                   media == "message/rfc822-headers" || media == "message/global-headers") {
            // The returned part's body is itself a mail: its own head is split off again to read
            // Message-Id and Subject, with the Subject decoded.
            const std::vector<Field> returned = ReadFields(SplitHead(partBody).first);
            if (const std::string* id = FindField(returned, "message-id"))
                report.messageId = ServerText(Trim(*id));
            if (const std::string* subject = FindField(returned, "subject"))
                report.subject = ServerText(DecodeHeaderValue(*subject));
        }
    }
    // A report counts only if it named at least one receiver.
    return !report.receivers.empty();
}

bool IsOwnMessageId(std::string_view id) {
    constexpr std::string_view kDomain = "@ostrel>";
    // Accepts only '<', then one or more hex digits in either case, then kDomain exactly as
    // written.
    if (id.size() < 2 + kDomain.size() || id.front() != '<' ||
        id.substr(id.size() - kDomain.size()) != kDomain)
        return false;
    const std::string_view token = id.substr(1, id.size() - 1 - kDomain.size());
    return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
}

}  // namespace ostrel
