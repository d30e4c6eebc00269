// Text conversions and escapes.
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
