/*
 * Converts text between UTF-8 and GBK, GB18030 or a named charset through iconv. It also checks
 * UTF-8, escapes text for JavaScript strings, XML, HTML and form bodies, lowers ASCII letters and
 * reads leading integers. Converter wraps one iconv descriptor and reports every failure as
 * nullopt. The GBK, GB18030 and reverse directions each keep one thread_local Converter, while
 * CharsetToUtf8 opens a fresh one for any other name. CharsetToUtf8 tries the named charset, then
 * the bytes as UTF-8, then GB18030, and last replaces invalid bytes with U+FFFD.
 */
#include "platform/text/text.h"

#include <iconv.h>

#include <cerrno>

namespace platform::text {
namespace {

// One conversion descriptor per thread and direction; iconv_open loads the converter once.
class Converter {
public:
    // iconv_open returns (iconv_t)-1 for a charset it cannot convert. That value is kept, so every
    // Convert call then returns nullopt and the destructor skips iconv_close.
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    std::optional<std::string> Convert(std::string_view in) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
        // The descriptor is reused across calls, and a call that failed may leave it in the middle
        // of a sequence.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        std::string out;
        // First guess at the output size; E2BIG doubles it below.
        out.resize(in.size() * 2 + 16);
        char* src = const_cast<char*>(in.data());
        size_t src_left = in.size();
        size_t used = 0;
        for (;;) {
            // The destination is recomputed from out.data() on each pass, because resize may move
            // the buffer. `used` keeps the bytes already written.
            char* dst = out.data() + used;
            size_t dst_left = out.size() - used;
            size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
            used = out.size() - dst_left;
            if (rc != static_cast<size_t>(-1)) {
                // Success with input still left over goes round again rather than stopping.
                if (src_left == 0) break;
                continue;
            }
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            return std::nullopt;  // EILSEQ: no form in the target; EINVAL: cut-off sequence
        }
        // Flush any shift state (none for these code pages, but harmless).
        for (;;) {
            char* dst = out.data() + used;
            size_t dst_left = out.size() - used;
            // Null input asks iconv to write any closing shift sequence, growing the buffer the
            // same way.
            size_t rc = iconv(cd_, nullptr, nullptr, &dst, &dst_left);
            used = out.size() - dst_left;
            if (rc != static_cast<size_t>(-1)) break;
            if (errno != E2BIG) return std::nullopt;
            out.resize(out.size() * 2);
        }
        // Cuts the unused tail of the guessed size.
        out.resize(used);
        return out;
    }

private:
    iconv_t cd_;
};

constexpr char kHex[] = "0123456789ABCDEF";

// -1 for any character that is not a hex digit; UrlDecode relies on it to leave a bad escape
// alone.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> Utf8ToGbk(std::string_view utf8) {
    if (!IsValidUtf8(utf8)) return std::nullopt;
    // The converter drops the tag characters U+E0000..U+E007F without a word; GBK has no
    // form for them, so a text with one is refused like any other such text. (In valid
    // UTF-8 they are the only sequences that start F3 A0 80 or F3 A0 81.)
    if (utf8.find("\xF3\xA0\x80") != std::string_view::npos ||
        utf8.find("\xF3\xA0\x81") != std::string_view::npos)
        return std::nullopt;
    // Opened on the first call in each thread and reused after that.
    thread_local Converter conv("CP936", "UTF-8");
    return conv.Convert(utf8);
}

// No check beforehand: bytes that are not valid in code page 936 fail inside iconv and come back
// as nullopt.
std::optional<std::string> GbkToUtf8(std::string_view gbk) {
    thread_local Converter conv("UTF-8", "CP936");
    return conv.Convert(gbk);
}

namespace {

// Length of the valid UTF-8 sequence at the start of `text` (not empty); 0 when it starts with
// none: a continuation byte, an overlong form, a surrogate, beyond U+10FFFF or cut off.
size_t ValidUtf8Length(std::string_view text) {
    // Reads p[0] without a check, so the text must not be empty.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t len;
    char32_t cp;
    // Lead bytes C0 and C1 are left out here because they can only begin overlong two-byte forms.
    // E0 and F0 can be overlong too, so they are checked after decoding.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;  // continuation byte, overlong lead C0/C1, or F5..FF
    }
    if (text.size() < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, and F4 90 80 80 to 0x110000. Both are refused.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;                                // overlong or beyond Unicode
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;  // surrogate
    return len;
}

// True for an empty text.
bool IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The text with every byte that does not begin a valid UTF-8 sequence as U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view text) {
    std::string out;
    // Room for 1.5 times the input, since each invalid byte grows from one byte to three.
    out.reserve(text.size() + text.size() / 2);
    while (!text.empty()) {
        size_t len = ValidUtf8Length(text);
        if (len == 0) {
            // A cut-off E2 82 at the end gives two U+FFFD: the lead byte is replaced, then the
            // continuation byte also starts nothing valid.
            out += "\xEF\xBF\xBD";
            len = 1;
        } else {
            out.append(text.substr(0, len));
        }
        text.remove_prefix(len);
    }
    return out;
}

// A charset name as iconv should see it, lower case; empty for a name no charset has (a sender
// may write anything there, and iconv reads suffixes such as "//IGNORE" into the name).
std::string CharsetName(std::string_view charset) {
    // Leading and trailing blanks are dropped and the name is lowered before the checks, so " GBK"
    // and "gbk" are treated alike.
    std::string name = AsciiLower(Trim(charset));
    if (name.size() > 40) return "";
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c == ':'))
            return "";
    // "GBK " trims and lowers to "gbk" and leaves as "gb18030", so it shares the thread_local
    // GB18030 converter in CharsetToUtf8.
    if (name == "gb2312" || name == "gbk" || name == "cp936" || name == "x-gbk" || name == "euc-cn")
        return "gb18030";
    return name;
}

std::optional<std::string> Gb18030ToUtf8(std::string_view bytes) {
    thread_local Converter conv("UTF-8", "GB18030");
    return conv.Convert(bytes);
}

}  // namespace

std::string CharsetToUtf8(std::string_view bytes, std::string_view charset) {
    // Checked before the name, so ASCII bytes come back unchanged even under an unknown or wrong
    // charset.
    if (IsAscii(bytes)) return std::string(bytes);
    const std::string name = CharsetName(charset);
    // If GB18030 fails here, control falls through to the UTF-8 check below.
    if (name == "gb18030") {
        if (auto text = Gb18030ToUtf8(bytes)) return *std::move(text);
    } else if (!name.empty() && name != "utf-8" && name != "utf8" && name != "us-ascii" &&
               name != "ascii") {
        // A new descriptor for each call. An unknown name leaves it unopened, Convert returns
        // nullopt, and the fallbacks below take over.
        Converter conv("UTF-8", name.c_str());
        std::optional<std::string> text = conv.Convert(bytes);
        // The converted text must also pass as strict UTF-8 before it is returned.
        if (text && IsValidUtf8(*text)) return *std::move(text);
    }
    if (IsValidUtf8(bytes)) return std::string(bytes);
    // GB18030 is not tried a second time when it was the named charset and already failed. For C4
    // E3 with no charset: not ASCII, not UTF-8 because E3 is no continuation byte, so GB18030 is
    // tried here.
    if (name != "gb18030")
        if (auto text = Gb18030ToUtf8(bytes)) return *std::move(text);
    return ReplaceInvalidUtf8(bytes);
}

bool IsValidUtf8(std::string_view text) {
    while (!text.empty()) {
        // ASCII bytes skip the full sequence check. An empty text is valid.
        size_t len = static_cast<unsigned char>(text.front()) < 0x80 ? 1 : ValidUtf8Length(text);
        if (len == 0) return false;
        text.remove_prefix(len);
    }
    return true;
}

std::string EscapeJsString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 4);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            // Only the slash after '<' is escaped and then skipped, so "</" becomes "<\/" and a
            // lone '<' stays as it is.
            case '<':
                out += '<';
                if (i + 1 < text.size() && text[i + 1] == '/') {
                    out += "\\/";
                    ++i;
                }
                break;
            // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. Any other E2 sequence passes
            // byte by byte through the default case.
            case '\xE2':
                // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR end a script line.
                if (i + 2 < text.size() && text[i + 1] == '\x80' &&
                    (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
                    out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    out += c;
                }
                break;
            default:
                out += c;
        }
    }
    return out;
}

namespace {
// '>' is always escaped. Quotes are escaped only when `attribute` is set.
std::string EscapeXml(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                if (attribute) {
                    out += "&quot;";
                } else {
                    out += c;
                }
                break;
            case '\'':
                if (attribute) {
                    out += "&apos;";
                } else {
                    out += c;
                }
                break;
            default:
                out += c;
        }
    }
    return out;
}
}  // namespace

std::string EscapeXmlText(std::string_view text) { return EscapeXml(text, false); }

std::string EscapeXmlAttribute(std::string_view text) { return EscapeXml(text, true); }

void AppendEscapedHtml(std::string& out, std::string_view text) {
    // `plain` marks the start of the current run of bytes needing no escape. Each run is copied in
    // one append, and the default case's `continue` skips the append.
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* entity;
        switch (text[i]) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            case '"':
                entity = "&quot;";
                break;
            case '\'':
                entity = "&#39;";
                break;
            default:
                continue;
        }
        out.append(text.substr(plain, i - plain));
        out += entity;
        plain = i + 1;
    }
    // The tail after the last entity; for a text with nothing to escape, this is the whole text.
    out.append(text.substr(plain));
}

std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendEscapedHtml(out, text);
    return out;
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string FormEncode(std::string_view bytes) {
    std::string out;
    // Worst case of three bytes out for each byte in.
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // 0xC4 becomes "%C4" and a space "%20". '+' becomes "%2B", so UrlDecode, which reads
            // '+' as a blank, returns the same bytes.
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string UrlDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

int64_t LeadingInteger(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    uint64_t value = 0;
    // For a negative number the limit is 2^63, the size of INT64_MIN; otherwise it is INT64_MAX.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value >= limit) {
            value = limit;
            break;
        }
    }
    if (!negative) return static_cast<int64_t>(value);
    // 2^63 cannot be negated as an int64_t, so that value maps straight to INT64_MIN.
    return value == limit ? INT64_MIN : -static_cast<int64_t>(value);
}

}  // namespace platform::text
