// The mail library's MIME writer and reader.
#include "platform/mail/mime.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include "platform/text/text.h"

namespace ostrel {

namespace {

constexpr const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Nesting deeper than this is not followed (a hostile mail could nest without end).
constexpr int kMaxDepth = 8;

using platform::text::CharsetToUtf8;
using platform::text::EqualsNoCase;
using platform::text::LocaleLower;
using platform::text::StartsWithNoCase;
using platform::text::Trim;

// Length of the UTF-8 sequence starting with `lead` (1 for a stray byte).
size_t Utf8Length(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// RFC 5322: a header line should not pass 78 characters and must not pass
// 998 (a relaying server refuses the mail). Every line written here keeps
// within 78 where it can be folded, and within 998 always.
constexpr size_t kFoldColumn = 78;
constexpr size_t kMaxLine = 998;

// The header line "name: text" with the text as RFC 2047 encoded words (cut
// between characters), as many bytes in each as keep each line within 78
// characters, the words folded onto continuation lines.
std::string EncodedField(std::string_view name, std::string_view text) {
    std::string out = std::string(name) + ":";
    if (text.empty()) return out + " \r\n";
    size_t column = out.size();
    size_t pos = 0;
    while (pos < text.size()) {
        // " =?UTF-8?B?" + base64 + "?=": 4 characters for every 3 bytes.
        const size_t room = kFoldColumn - column - 13;
        const size_t most = std::max<size_t>(room / 4 * 3, 3);
        size_t end = pos;
        while (end < text.size()) {
            size_t len = Utf8Length(static_cast<unsigned char>(text[end]));
            if (end + len - pos > most && end > pos) break;
            end = std::min(text.size(), end + len);
        }
        out += " =?UTF-8?B?" + Base64Encode(text.substr(pos, end - pos), 0) + "?=";
        pos = end;
        if (pos < text.size()) out += "\r\n";
        column = 0;
    }
    return out + "\r\n";
}

// The header line "name: a, b, c", folded after a comma where the next
// address would pass 78 characters. An address too long for any line is left
// out: no mail system delivers to it.
std::string AddressField(std::string_view name, const std::vector<std::string>& addresses) {
    std::string out = std::string(name) + ":";
    size_t column = out.size();
    bool first = true;
    for (const std::string& address : addresses) {
        if (address.size() + name.size() + 3 > kMaxLine) continue;
        if (!first) {
            out += ',';
            ++column;
            if (column + 1 + address.size() + 1 > kFoldColumn) {
                out += "\r\n";
                column = 0;
            }
        }
        out += " " + address;
        column += 1 + address.size();
        first = false;
    }
    return out + "\r\n";
}

// Percent-encodes what RFC 2231 does not let stand in a parameter value.
std::string PercentEncode(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string QuotedPrintableDecode(std::string_view text, bool headerForm) {
    std::string out;
    out.reserve(text.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else if (c == '=' && i + 1 < text.size() && text[i + 1] == '\n') {
            i += 1;  // soft line break
        } else if (c == '=' && i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
            i += 2;
        } else if (c == '_' && headerForm) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// The header fields the reader uses. A part keeps only these, each once, so
// that a flood of other or repeated lines costs nothing to hold.
constexpr std::string_view kReadHeaders[] = {"content-type",
                                             "content-transfer-encoding",
                                             "content-disposition",
                                             "x-ostrel-part",
                                             "from",
                                             "to",
                                             "subject",
                                             "date",
                                             "return-path",
                                             "x-ostrel-from",
                                             "x-ostrel-to",
                                             "x-ostrel-extra1",
                                             "x-ostrel-extra2"};

struct Part {
    std::vector<std::pair<std::string, std::string>> headers;  // lower-case name, raw value
    std::string_view body;
    // The topmost Return-Path went on past its own line. The receiving
    // server writes it as one line above the mail; what follows that line is
    // the sender's, and a continuation there is the sender's too.
    bool returnPathContinued = false;

    std::string Header(std::string_view name) const {
        for (const auto& [n, v] : headers)
            if (n == name) return v;
        return "";
    }

    // Keeps a header line the reader uses: the first of a name (the topmost
    // Return-Path, the first Content-Type), but the last of the suite's own
    // X-Ostrel fields, as they were always read. Returns the value kept, for
    // continuation lines, or nullptr when the line is not kept.
    std::string* Keep(std::string_view rawName, std::string_view value) {
        for (std::string_view known : kReadHeaders) {
            if (!platform::text::EqualsNoCase(rawName, known)) continue;
            for (auto& [n, v] : headers) {
                if (n != known) continue;
                if (!platform::text::StartsWithNoCase(known, "x-ostrel-")) return nullptr;
                v = std::string(value);
                return &v;
            }
            headers.emplace_back(std::string(known), std::string(value));
            return &headers.back().second;
        }
        return nullptr;
    }
};

// RFC 5322's field name: printable ASCII but the colon, no blank in it or
// around it. A line with anything else before its colon ("From :") is no
// header field, as a submission server's reader takes it too.
bool IsFieldName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x7f;
    });
}

// Splits header block and body; unfolds continuation lines.
Part SplitPart(std::string_view raw) {
    Part part;
    size_t pos = 0;
    std::string* last = nullptr;
    bool lastIsReturnPath = false;
    while (pos < raw.size()) {
        size_t eol = raw.find('\n', pos);
        size_t next = eol == std::string_view::npos ? raw.size() : eol + 1;
        std::string_view line = raw.substr(pos, next - pos);
        std::string_view content = line;
        while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
            content.remove_suffix(1);
        if (content.empty()) {
            pos = next;
            part.body = raw.substr(pos);
            return part;
        }
        if ((content.front() == ' ' || content.front() == '\t') && last != nullptr) {
            *last += std::string(content);
            if (lastIsReturnPath) part.returnPathContinued = true;
        } else {
            size_t colon = content.find(':');
            std::string_view name =
                colon == std::string_view::npos ? std::string_view() : content.substr(0, colon);
            last = IsFieldName(name) ? part.Keep(name, content.substr(colon + 1)) : nullptr;
            lastIsReturnPath = last != nullptr && EqualsNoCase(name, "return-path");
        }
        pos = next;
    }
    part.body = raw.substr(raw.size());
    return part;
}

std::string PercentDecode(std::string_view encoded) {
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string decoded;
    decoded.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 2 < encoded.size() && hex(encoded[i + 1]) &&
            hex(encoded[i + 2])) {
            decoded +=
                static_cast<char>(std::stoi(std::string(encoded.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            decoded += encoded[i];
        }
    }
    return decoded;
}

// Splits RFC 2231's "charset'language'value" into charset and value.
std::pair<std::string, std::string_view> SplitCharset(std::string_view text) {
    size_t q1 = text.find('\'');
    size_t q2 = q1 == std::string_view::npos ? std::string_view::npos : text.find('\'', q1 + 1);
    if (q2 == std::string_view::npos) return {"", text};
    return {std::string(text.substr(0, q1)), text.substr(q2 + 1)};
}

// More sections than this are not joined (a name is a few hundred bytes;
// the writer's longest fills fewer, and all of them are within the
// parameters read).
constexpr int kMaxParameterSections = 250;
// A file name the writer sends keeps at most this many bytes (its end).
constexpr size_t kMaxSentFileName = 16384;
// Parameters past this many are not read: no mail program writes more than a
// few dozen, and a hostile header may hold millions.
constexpr int kMaxParameters = 256;
static_assert(kMaxParameterSections < kMaxParameters);

// Calls `visit(key, value)` for each parameter of a structured header
// ("multipart/mixed; boundary=x") in order, at most kMaxParameters of them:
// the key as written (trimmed), the value as written (with its quotes, if
// any). A parameter without "=" counts but is not visited.
template <typename Visit>
void ForEachParameter(std::string_view value, Visit visit) {
    size_t pos = value.find(';');
    for (int count = 0; pos != std::string_view::npos && count < kMaxParameters; ++count) {
        ++pos;
        size_t stop = value.find_first_of(";=", pos);
        if (stop == std::string_view::npos) return;
        if (value[stop] == ';') {
            pos = stop;
            continue;
        }
        std::string_view key = Trim(value.substr(pos, stop - pos));
        size_t vstart = stop + 1;
        while (vstart < value.size() && (value[vstart] == ' ' || value[vstart] == '\t')) ++vstart;
        size_t vend;
        if (vstart < value.size() && value[vstart] == '"') {
            vend = vstart + 1;
            while (vend < value.size() && value[vend] != '"') vend += value[vend] == '\\' ? 2 : 1;
            vend = std::min(vend + 1, value.size());
        } else {
            vend = std::min(value.find(';', vstart), value.size());
        }
        visit(key, value.substr(vstart, vend - vstart));
        pos = value.find(';', vend);
    }
}

// A parameter value as written, without its quotes and escapes.
std::string ParameterText(std::string_view written) {
    if (written.empty() || written.front() != '"') return std::string(Trim(written));
    std::string text;
    for (size_t i = 1; i < written.size() && written[i] != '"'; ++i) {
        if (written[i] == '\\' && i + 1 < written.size()) ++i;
        text += written[i];
    }
    return text;
}

// A parameter of a structured header, as RFC 2231 lets mail programs write
// it: "name*=charset''percent-encoded", or split into numbered sections
// "name*0*=charset''...; name*1*=...; name*2=\"plain\"" in any order, which
// are decoded and joined before the one charset conversion; else the plain
// "name=". `extended` tells whether one of the RFC 2231 forms gave it. One
// pass that keeps only this name's values.
std::string Parameter(std::string_view value, std::string_view name, bool* extended = nullptr) {
    if (extended) *extended = false;
    std::optional<std::string> whole;  // "name*="
    std::optional<std::string> plain;  // "name="
    // Sections by number: text and whether it is percent-encoded.
    std::vector<std::optional<std::pair<std::string, bool>>> sections;
    ForEachParameter(value, [&](std::string_view key, std::string_view written) {
        if (whole || !StartsWithNoCase(key, name)) return;
        std::string_view rest = key.substr(name.size());
        if (rest.empty()) {
            if (!plain) plain = ParameterText(written);
            return;
        }
        if (rest.front() != '*') return;
        rest.remove_prefix(1);
        if (rest.empty()) {
            whole = ParameterText(written);
            return;
        }
        bool encoded = rest.back() == '*';
        if (encoded) rest.remove_suffix(1);
        if (rest.empty() || rest.size() > 3 || (rest.size() > 1 && rest[0] == '0') ||
            !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return;
        size_t index = static_cast<size_t>(std::stoi(std::string(rest)));
        if (index >= kMaxParameterSections) return;
        if (sections.size() <= index) sections.resize(index + 1);
        if (!sections[index]) sections[index].emplace(ParameterText(written), encoded);
    });
    if (whole) {
        auto [charset, encoded] = SplitCharset(*whole);
        if (extended) *extended = true;
        return CharsetToUtf8(PercentDecode(encoded), charset);
    }
    if (!sections.empty() && sections[0]) {
        // Section 0 names the charset when it is encoded; the sections run
        // without a gap, and what follows a missing one is not this value.
        std::string charset;
        std::string bytes;
        for (size_t i = 0; i < sections.size() && sections[i]; ++i) {
            std::string_view text = sections[i]->first;
            if (!sections[i]->second) {
                bytes += text;
                continue;
            }
            if (i == 0) {
                auto split = SplitCharset(text);
                charset = std::move(split.first);
                text = split.second;
            }
            bytes += PercentDecode(text);
        }
        if (extended) *extended = true;
        return CharsetToUtf8(bytes, charset);
    }
    return plain ? *std::move(plain) : std::string();
}

std::string MediaType(std::string_view contentType) {
    size_t semi = contentType.find(';');
    return LocaleLower(Trim(contentType.substr(0, semi)));
}

std::string DecodeTransfer(std::string_view body, const std::string& encoding) {
    std::string enc = LocaleLower(Trim(encoding));
    if (enc == "base64") return Base64Decode(body);
    if (enc == "quoted-printable") return QuotedPrintableDecode(body, false);
    return std::string(body);
}

void ReadPart(std::string_view raw, MailTexts& mail, bool& haveOwnBody, bool& haveText, int depth) {
    Part part = SplitPart(raw);
    std::string contentType = part.Header("content-type");
    std::string type = MediaType(contentType);
    if (type.rfind("multipart/", 0) == 0) {
        std::string boundary = Parameter(contentType, "boundary");
        if (boundary.empty() || depth >= kMaxDepth) return;
        std::string delimiter = "--" + boundary;
        std::string_view body = part.body;
        // Each part begins after a delimiter line and ends before the CRLF
        // that precedes the next one.
        size_t pos = body.find(delimiter);
        while (pos != std::string_view::npos) {
            if (pos > 0 && body[pos - 1] != '\n') {
                pos = body.find(delimiter, pos + 1);
                continue;
            }
            size_t after = pos + delimiter.size();
            if (body.substr(after, 2) == "--") return;  // closing delimiter
            size_t lineEnd = body.find('\n', after);
            if (lineEnd == std::string_view::npos) return;
            size_t start = lineEnd + 1;
            size_t next = start;
            while (true) {
                next = body.find(delimiter, next);
                if (next == std::string_view::npos || body[next - 1] == '\n') break;
                ++next;
            }
            size_t end = next == std::string_view::npos ? body.size() : next;
            // Drop the line break before the delimiter: it belongs to it.
            if (next != std::string_view::npos) {
                if (end > start && body[end - 1] == '\n') --end;
                if (end > start && body[end - 1] == '\r') --end;
            }
            ReadPart(body.substr(start, end - start), mail, haveOwnBody, haveText, depth + 1);
            pos = next;
        }
        return;
    }
    const std::string encoding = part.Header("content-transfer-encoding");
    std::string role = LocaleLower(Trim(part.Header("x-ostrel-part")));
    // Our own parts carry UTF-8, which passes unchanged; a text in any other
    // charset is read as UTF-8 as well as it goes.
    if (role == "body") {
        mail.body =
            CharsetToUtf8(DecodeTransfer(part.body, encoding), Parameter(contentType, "charset"));
        haveOwnBody = true;
        return;
    }
    if (role == "headers") {
        mail.headers =
            CharsetToUtf8(DecodeTransfer(part.body, encoding), Parameter(contentType, "charset"));
        return;
    }
    std::string disposition = part.Header("content-disposition");
    bool extended = false;
    std::string filename = Parameter(disposition, "filename", &extended);
    if (filename.empty()) filename = Parameter(contentType, "name", &extended);
    bool attachment =
        LocaleLower(Trim(disposition.substr(0, disposition.find(';')))) == "attachment";
    if (attachment || !filename.empty()) {
        // Past the limit a file is counted, never decoded.
        if (++mail.fileParts > kMaxMailFiles) return;
        // Many programs put encoded words into a plain file name parameter.
        if (!extended) filename = DecodeHeaderValue(filename);
        mail.files.push_back({filename, DecodeTransfer(part.body, encoding)});
        return;
    }
    if (!haveOwnBody && !haveText && (type.empty() || type.rfind("text/", 0) == 0)) {
        mail.body =
            CharsetToUtf8(DecodeTransfer(part.body, encoding), Parameter(contentType, "charset"));
        haveText = true;
    }
}

// The one address of an address header, read from the raw value (encoded
// words belong to display names, never to an address); empty when the header
// names none or more than one, or one that is not UTF-8.
std::string SingleAddress(std::string_view value) {
    std::vector<std::string> addresses = EnvelopeAddresses(value);
    if (addresses.size() != 1 || !platform::text::IsValidUtf8(addresses.front())) return {};
    return addresses.front();
}

// The address of a Return-Path as the receiving server writes it: one
// "<address>" with nothing but blanks and comments around it. Empty for
// anything else: "<>", two addresses, a word beside the brackets.
std::string ReturnPathAddress(std::string_view value) {
    std::string spec;
    int brackets = 0;  // "<...>" groups seen
    bool inside = false;
    size_t comment = 0;  // nesting depth
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (comment > 0) {
            if (c == '\\') {
                if (inside && i + 1 < value.size()) spec += value.substr(i, 2);
                ++i;
                continue;
            }
            if (c == '(') ++comment;
            if (c == ')') --comment;
            if (inside) spec += c;
            continue;
        }
        if (c == '(') {
            comment = 1;
            if (inside) spec += c;
        } else if (inside) {
            if (c == '<') return {};
            if (c == '>')
                inside = false;
            else
                spec += c;
        } else if (c == '<') {
            if (++brackets > 1) return {};
            inside = true;
        } else if (c != ' ' && c != '\t') {
            return {};
        }
    }
    if (inside || comment > 0 || brackets != 1) return {};
    return SingleAddress(spec);
}

// The sender the mail system vouches for: the From header's one address,
// when the topmost Return-Path (written by the receiving server from the
// envelope, on a line of its own) names that same address. A mail without
// one, or whose Return-Path names no single address or goes on past its
// line, vouches for nobody.
std::string VouchedSender(const Part& top) {
    if (top.returnPathContinued) return {};
    std::string from = SingleAddress(top.Header("from"));
    if (from.empty()) return {};
    for (const auto& [name, value] : top.headers) {
        if (name != "return-path") continue;
        std::string path = ReturnPathAddress(value);
        if (path.empty() || LocaleLower(path) != LocaleLower(from)) return {};
        return from;
    }
    return {};
}

// The Content-Disposition of an attached file, its name written as RFC 2231
// writes one: UTF-8, percent-encoded, on the line when it fits in 78
// characters, else in numbered sections on lines of their own, each of whole
// characters (some readers decode each section apart), no more sections than
// the reader joins. A name past kMaxSentFileName bytes keeps its end.
std::string FileNameField(std::string_view name) {
    if (name.size() > kMaxSentFileName) {
        size_t start = name.size() - kMaxSentFileName;
        while (start < name.size() && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80)
            ++start;
        name.remove_prefix(start);
    }
    const std::string head = "Content-Disposition: attachment;";
    const std::string whole = PercentEncode(name);
    if (head.size() + 18 + whole.size() <= kFoldColumn) return head + " filename*=UTF-8''" + whole;
    constexpr size_t kSections = kMaxParameterSections;
    constexpr size_t kOverhead = 23;  // " filename*NNN*=UTF-8''" ... ";"
    constexpr size_t kLongest = 12;   // one character, percent-encoded
    // Each section but the last holds more than width - kLongest.
    const size_t width =
        std::max(kFoldColumn - kOverhead, whole.size() / (kSections - 1) + kLongest + 1);
    std::vector<std::string> sections(1);
    for (size_t pos = 0; pos < name.size();) {
        size_t len = std::min(Utf8Length(static_cast<unsigned char>(name[pos])), name.size() - pos);
        std::string character = PercentEncode(name.substr(pos, len));
        pos += len;
        if (!sections.back().empty() && sections.back().size() + character.size() > width)
            sections.emplace_back();
        sections.back() += character;
    }
    std::string out = head;
    for (size_t i = 0; i < sections.size(); ++i) {
        out += "\r\n filename*" + std::to_string(i) + "*=" + (i == 0 ? "UTF-8''" : "") +
               sections[i] + (i + 1 < sections.size() ? ";" : "");
    }
    return out;
}

const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string Base64Encode(std::string_view bytes, size_t lineLength) {
    std::string out;
    out.reserve(bytes.size() * 4 / 3 + bytes.size() / 40 + 8);
    size_t column = 0;
    auto put = [&](char c) {
        if (lineLength > 0 && column == lineLength) {
            out += "\r\n";
            column = 0;
        }
        out += c;
        ++column;
    };
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        put(kB64[(v >> 18) & 63]);
        put(kB64[(v >> 12) & 63]);
        put(kB64[(v >> 6) & 63]);
        put(kB64[v & 63]);
    }
    if (i < bytes.size()) {
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        put(kB64[(v >> 18) & 63]);
        put(kB64[(v >> 12) & 63]);
        put(i + 1 < bytes.size() ? kB64[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

std::string Base64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=')
            break;
        else
            continue;  // line breaks and stray bytes
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

std::string DecodeHeaderValue(std::string_view value) {
    std::string out;
    // Bytes not yet converted: plain text, or the words of one charset in a
    // row, joined first (some programs cut a character between two words).
    std::string pending;
    std::optional<std::string> pendingCharset;  // set: `pending` holds words
    auto flush = [&]() {
        out += CharsetToUtf8(pending, pendingCharset.value_or(""));
        pending.clear();
        pendingCharset.reset();
    };
    auto addPlain = [&](std::string_view text) {
        if (text.empty()) return;
        if (pendingCharset) flush();
        pending += text;
    };
    size_t pos = 0;
    bool lastWasWord = false;
    while (pos < value.size()) {
        size_t start = value.find("=?", pos);
        if (start == std::string_view::npos) break;
        size_t q1 = value.find('?', start + 2);
        size_t q2 = q1 == std::string_view::npos ? q1 : value.find('?', q1 + 1);
        // No word can end after this point: the rest is plain text.
        if (q2 == std::string_view::npos) break;
        size_t end = q2 != q1 + 2 ? std::string_view::npos : value.find("?=", q2 + 1);
        if (q2 == q1 + 2 && end == std::string_view::npos) break;
        if (end == std::string_view::npos) {
            addPlain(value.substr(pos, start + 2 - pos));
            pos = start + 2;
            lastWasWord = false;
            continue;
        }
        std::string_view between = value.substr(pos, start - pos);
        // White space between two encoded words is dropped.
        if (!(lastWasWord && Trim(between).empty())) addPlain(between);
        std::string charset(value.substr(start + 2, q1 - start - 2));
        size_t star = charset.find('*');  // RFC 2231 language tag
        if (star != std::string::npos) charset.erase(star);
        char enc = static_cast<char>(std::toupper(static_cast<unsigned char>(value[q1 + 1])));
        std::string_view text = value.substr(q2 + 1, end - q2 - 1);
        if (!pendingCharset || !EqualsNoCase(*pendingCharset, charset)) {
            flush();
            pendingCharset = std::move(charset);
        }
        pending += enc == 'B'   ? Base64Decode(text)
                   : enc == 'Q' ? QuotedPrintableDecode(text, true)
                                : std::string(text);
        pos = end + 2;
        lastWasWord = true;
    }
    addPlain(value.substr(std::min(pos, value.size())));
    flush();
    return out;
}

std::vector<std::string> EnvelopeAddresses(std::string_view list) {
    constexpr size_t npos = std::string::npos;
    std::vector<std::string> out;
    std::string entry;    // the entry read so far, a blank in place of each comment
    size_t open = npos;   // the last "<" of `entry` outside quoted strings
    size_t close = npos;  // the first ">" after it
    auto flush = [&]() {
        std::string_view e(entry);
        std::string_view spec =
            open != npos && close != npos ? e.substr(open + 1, close - open - 1) : e;
        // Blanks (and comments) may stand around the "@" and the dots; one
        // elsewhere leaves two words, which is no address.
        spec = Trim(spec);
        std::string addr;
        for (size_t i = 0; i < spec.size();) {
            if (spec[i] != ' ' && spec[i] != '\t') {
                addr += spec[i++];
                continue;
            }
            size_t next = spec.find_first_not_of(" \t", i);  // trimmed: there is one
            if (addr.back() != '@' && addr.back() != '.' && spec[next] != '@' && spec[next] != '.')
                addr += ' ';
            i = next;
        }
        bool ok = addr.find('@') != npos && std::none_of(addr.begin(), addr.end(), [](char c) {
                      unsigned char u = static_cast<unsigned char>(c);
                      return u <= ' ' || u == 0x7f || c == '<' || c == '>' || c == '"' ||
                             c == ',' || c == ';' || c == '(' || c == ')';
                  });
        if (ok) out.push_back(std::move(addr));
        entry.clear();
        open = close = npos;
    };
    bool quoted = false;
    size_t comment = 0;  // nesting depth
    for (size_t i = 0; i < list.size(); ++i) {
        char c = list[i];
        if (comment > 0) {
            if (c == '\\')
                ++i;  // a quoted pair
            else if (c == '(')
                ++comment;
            else if (c == ')' && --comment == 0)
                entry += ' ';
            continue;
        }
        if (quoted) {
            entry += c;
            if (c == '\\' && i + 1 < list.size())
                entry += list[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == ',' || c == ';') {
            flush();
            continue;
        }
        if (c == '(') {
            comment = 1;
            continue;
        }
        if (c == '"') quoted = true;
        if (c == '<') open = entry.size(), close = npos;
        if (c == '>' && open != npos && close == npos) close = entry.size();
        entry += c;
    }
    flush();
    return out;
}

std::string SanitiseFileName(std::string_view name, size_t maxBytes) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) {
            out += '_';
        } else if (c == '.' && i + 1 < name.size() && name[i + 1] == '.') {
            out += '_';
            while (i + 1 < name.size() && name[i + 1] == '.') ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (out.size() > maxBytes) {
        // Keep the end (the extension) and cut the front between characters.
        size_t start = out.size() - maxBytes;
        while (start < out.size() && (static_cast<unsigned char>(out[start]) & 0xC0) == 0x80)
            ++start;
        out.erase(0, start);
    }
    if (out.empty() || out == ".") out = "attachment";
    return out;
}

std::string FormatLocalTime(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    localtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

int64_t ParseMailDate(std::string_view text) {
    std::string s(Trim(text));
    size_t comma = s.find(',');
    if (comma != std::string::npos) s.erase(0, comma + 1);
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char month[4] = {0};
    char zone[16] = {0};
    int n = std::sscanf(s.c_str(), " %d %3s %d %d:%d:%d %15s", &day, month, &year, &hour, &minute,
                        &second, zone);
    if (n < 6) {
        zone[0] = '\0';
        n = std::sscanf(s.c_str(), " %d %3s %d %d:%d %15s", &day, month, &year, &hour, &minute,
                        zone);
        second = 0;
        if (n < 5) return 0;
    }
    int mon = -1;
    for (int i = 0; i < 12; ++i)
        if (EqualsNoCase(month, kMonths[i])) mon = i;
    if (year < 100) year += year < 50 ? 2000 : 1900;
    if (mon < 0 || day < 1 || day > 31 || year < 1970 || year > 9999 || hour > 23 || minute > 59 ||
        second > 60 || hour < 0 || minute < 0 || second < 0)
        return 0;
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    int64_t t = timegm(&tm);
    int offset = 0;
    if ((zone[0] == '+' || zone[0] == '-') && std::strlen(zone) >= 5) {
        int hh = (zone[1] - '0') * 10 + (zone[2] - '0');
        int mm = (zone[3] - '0') * 10 + (zone[4] - '0');
        if (std::isdigit(static_cast<unsigned char>(zone[1])) &&
            std::isdigit(static_cast<unsigned char>(zone[2])) &&
            std::isdigit(static_cast<unsigned char>(zone[3])) &&
            std::isdigit(static_cast<unsigned char>(zone[4])))
            offset = (hh * 60 + mm) * 60 * (zone[0] == '-' ? -1 : 1);
    }
    return t - offset;
}

std::string ComposeMessage(const MailTexts& mail, int64_t now, const std::string& token) {
    std::string boundary = "=_ostrel_" + token;
    std::string m;
    time_t t = static_cast<time_t>(now);
    struct tm tm {};
    localtime_r(&t, &tm);
    long off = tm.tm_gmtoff / 60;
    char date[64];
    std::snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour,
                  tm.tm_min, tm.tm_sec, off < 0 ? '-' : '+', std::labs(off) / 60,
                  std::labs(off) % 60);
    std::vector<std::string> from = EnvelopeAddresses(mail.from);
    if (from.size() > 1) from.resize(1);
    m += "Date: " + std::string(date) + "\r\n";
    m += AddressField("From", from);
    m += AddressField("To", EnvelopeAddresses(mail.to));
    m += "Message-ID: <" + token + "@ostrel>\r\n";
    m += EncodedField("Subject", mail.subject);
    m += "MIME-Version: 1.0\r\n";
    m += EncodedField("X-Ostrel-From", mail.from);
    m += EncodedField("X-Ostrel-To", mail.to);
    m += EncodedField("X-Ostrel-Extra1", mail.extra1);
    m += EncodedField("X-Ostrel-Extra2", mail.extra2);
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
    m += "\r\nThis is a multi-part message in MIME format.\r\n";
    m += "--" + boundary + "\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: base64\r\n";
    m += "X-Ostrel-Part: body\r\n\r\n";
    m += Base64Encode(mail.body) + "\r\n";
    m += "--" + boundary + "\r\n";
    m += "Content-Type: application/x-ostrel-headers\r\n";
    m += "Content-Transfer-Encoding: base64\r\n";
    m += "X-Ostrel-Part: headers\r\n\r\n";
    m += Base64Encode(mail.headers) + "\r\n";
    for (const MailFile& file : mail.files) {
        m += "--" + boundary + "\r\n";
        m += "Content-Type: application/octet-stream\r\n";
        m += "Content-Transfer-Encoding: base64\r\n";
        m += FileNameField(file.name) + "\r\n\r\n";
        m += Base64Encode(file.data) + "\r\n";
    }
    m += "--" + boundary + "--\r\n";
    return m;
}

MailTexts ParseMessage(std::string_view raw) {
    MailTexts mail;
    Part top = SplitPart(raw);
    bool haveOwnFrom = false;
    bool haveOwnTo = false;
    for (const auto& [name, value] : top.headers) {
        if (name == "x-ostrel-from") {
            mail.from = DecodeHeaderValue(Trim(value));
            haveOwnFrom = true;
        } else if (name == "x-ostrel-to") {
            mail.to = DecodeHeaderValue(Trim(value));
            haveOwnTo = true;
        } else if (name == "x-ostrel-extra1") {
            mail.extra1 = DecodeHeaderValue(Trim(value));
        } else if (name == "x-ostrel-extra2") {
            mail.extra2 = DecodeHeaderValue(Trim(value));
        }
    }
    if (!haveOwnFrom) mail.from = DecodeHeaderValue(Trim(top.Header("from")));
    mail.vouchedFrom = VouchedSender(top);
    if (!haveOwnTo) mail.to = DecodeHeaderValue(Trim(top.Header("to")));
    mail.subject = DecodeHeaderValue(Trim(top.Header("subject")));
    mail.date = ParseMailDate(top.Header("date"));
    bool haveOwnBody = false;
    bool haveText = false;
    ReadPart(raw, mail, haveOwnBody, haveText, 0);
    return mail;
}

}  // namespace ostrel
