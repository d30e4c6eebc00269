// Text conversions and escapes, trimming and lower case.
//
// Inside the programs every text is UTF-8. The "ANSI code page" of the suite is GBK (Windows code
// page 936); texts are converted to it only where bytes leave the process in that code page (files
// declared GB2312/GBK, request bodies, digests a server recomputes).
//
// Code page 936 as converted here (glibc iconv "CP936"): the single byte 0x80 is the euro sign
// U+20AC both ways, as on Windows; the double-byte GBK area covers GB2312 and the rest of the CJK
// Unified Ideographs of Unicode 1.1. Characters outside it (emoji, CJK extension B such as U+20000)
// have no GBK form: the conversion fails instead of writing "?".
#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// UTF-8 to GBK bytes; nullopt when the input is not valid UTF-8 or a character has no GBK form.
std::optional<std::string> Utf8ToGbk(std::string_view utf8);

// GBK bytes to UTF-8; nullopt when the bytes are not valid GBK (a lone lead byte, a byte pair
// that code page 936 does not define, the byte 0xFF).
std::optional<std::string> GbkToUtf8(std::string_view gbk);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Text from outside in the charset its sender named (a MIME charset name such as "gb2312" or
// "ISO-8859-1", any case; empty when none was named), always as valid UTF-8: converted from the
// named charset when it is known and the bytes are valid in it; else the bytes as they stand
// when they are valid UTF-8; else read as GB18030 (the usual charset of unlabelled Chinese
// text) when they are valid in it; else as UTF-8 with each invalid byte as U+FFFD. GB2312 and
// GBK are read as GB18030, which contains them; ASCII text stays as it is whatever the name.
std::string CharsetToUtf8(std::string_view bytes, std::string_view charset);

// For a text placed inside a quoted JavaScript string, single or double quotes: escapes the
// backslash, both quotes, CR, LF, U+2028 and U+2029, and writes every "</" as "<\/" so the text
// cannot close a script element. Everything else passes unchanged.
std::string EscapeJsString(std::string_view text);

// XML element text: & < > as entity references.
std::string EscapeXmlText(std::string_view text);

// XML attribute value: & < > " ' as entity references.
std::string EscapeXmlAttribute(std::string_view text);

// HTML element text or attribute value (in either quote): & < > " ' as &amp; &lt; &gt; &quot;
// &#39;. Everything else, NUL included, passes unchanged.
std::string EscapeHtml(std::string_view text);

// EscapeHtml(text) appended to `out`.
void AppendEscapedHtml(std::string& out, std::string_view text);

// The text with A-Z as a-z; every other byte, whatever the locale, unchanged.
std::string AsciiLower(std::string_view text);

// One byte as AsciiLower changes it.
constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when the texts are the same but for the letter case of A-Z; every other byte must be
// equal, whatever the locale. For names and words of our own and of protocols, which are ASCII.
constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// True when `text` begins with `prefix` as EqualsNoCase compares.
constexpr bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Each byte through std::tolower of the C library's current locale: A-Z as in AsciiLower, and
// in a locale of one byte a character (ISO 8859-1, say) that locale's capitals too. For the
// places that have always compared that way; new code wants AsciiLower.
inline std::string LocaleLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Sets of bytes that Trim takes off. kBlanks, the default: space, tab, CR and LF. kSpaceTab:
// space and tab only. kCSpace: what isspace takes in the C locale, kBlanks with vertical tab
// and form feed. kControlsAndSpace: every byte up to the space (0x00 to 0x20).
inline constexpr std::string_view kBlanks = " \t\r\n";
inline constexpr std::string_view kSpaceTab = " \t";
inline constexpr std::string_view kCSpace = " \t\r\n\v\f";
inline constexpr std::string_view kControlsAndSpace{
    "\0\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17\20\21\22\23\24\25\26\27\30\31\32\33\34\35\36\37 ",
    33};

// The text without the bytes of `set` at its start, at its end, or at both: a view into `text`
// (keep what it views alive). Bytes, not characters: the sets above hold no byte that a UTF-8 or
// GBK character contains. Inline, as AsciiLower(char) and LocaleLower, so that the mail library
// uses them without linking this library.
constexpr std::string_view TrimStart(std::string_view text, std::string_view set = kBlanks) {
    while (!text.empty() && set.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
    return text;
}
constexpr std::string_view TrimEnd(std::string_view text, std::string_view set = kBlanks) {
    while (!text.empty() && set.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    return text;
}
constexpr std::string_view Trim(std::string_view text, std::string_view set = kBlanks) {
    return TrimEnd(TrimStart(text, set), set);
}

// application/x-www-form-urlencoded value: every byte outside A-Z a-z 0-9 - . _ ~ becomes %XX
// (upper-case hex). Works on bytes: pass GBK bytes when the peer expects GBK.
std::string FormEncode(std::string_view bytes);

// Reverse of FormEncode: %XX (either case) becomes the byte, '+' becomes a blank. A '%' that is
// not followed by two hex digits is kept as it stands.
std::string UrlDecode(std::string_view text);

// The value of the text's leading decimal integer: blanks and tabs before it
// skipped, an optional sign, then the digits up to the first other character;
// 0 when there are none. Saturates at the limits of int64_t.
int64_t LeadingInteger(std::string_view text);

}  // namespace platform::text
