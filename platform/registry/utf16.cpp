/*
 * Converts UTF-8 text to UTF-16LE bytes and back, and measures a name in UTF-16 code units.
 * DecodeUtf8 checks one sequence at a time. Utf8ToUtf16Le writes each byte that starts no valid
 * sequence as the lone surrogate 0xDC00 plus that byte. Utf16LeToUtf8 turns 0xDC80..0xDCFF back
 * into the same byte, so invalid input survives the round trip. NameTooLong counts units exactly
 * as Utf8ToUtf16Le would emit them.
 */
#include "platform/registry/utf16.h"

#include "platform/registry/registry.h"

namespace platform::registry::detail {
namespace {

// Low byte first, then high byte; the unit must fit in 16 bits.
void AppendUtf16(std::vector<uint8_t>& out, uint32_t unit) {
    out.push_back(static_cast<uint8_t>(unit & 0xff));
    out.push_back(static_cast<uint8_t>(unit >> 8));
}

// Decodes the UTF-8 sequence at s[i] into `cp`; its length, or 0 when the
// byte there does not start a valid sequence.
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp) {
    auto b0 = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xe0) == 0xc0) {
        cp = b0 & 0x1f;
        len = 2;
    } else if ((b0 & 0xf0) == 0xe0) {
        cp = b0 & 0x0f;
        len = 3;
    } else if ((b0 & 0xf8) == 0xf0) {
        cp = b0 & 0x07;
        len = 4;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused, so the caller handles its lead byte
    // alone.
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3f);
    }
    // Indexed by length to refuse overlong forms: C0 80 decodes to 0, below kMin[2] = 0x80, and
    // returns 0. Entries 0 and 1 are never read.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

// Writes one to four bytes by range; U+20AC gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

}  // namespace

bool NameTooLong(std::string_view name) {
    // Every unit takes at most three bytes.
    if (name.size() <= kMaxNameLength) return false;
    if (name.size() > 3 * kMaxNameLength) return true;
    // Between the two bounds the units must be counted one by one.
    size_t units = 0;
    for (size_t i = 0; i < name.size();) {
        uint32_t cp = 0;
        size_t len = DecodeUtf8(name, i, cp);
        // A supplementary character becomes a surrogate pair and counts as two units; an invalid
        // byte counts as one.
        units += (len > 0 && cp >= 0x10000) ? 2 : 1;
        i += len > 0 ? len : 1;
    }
    return units > kMaxNameLength;
}

std::vector<uint8_t> Utf8ToUtf16Le(std::string_view s) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < s.size()) {
        uint32_t cp = 0;
        size_t len = DecodeUtf8(s, i, cp);
        if (len == 0) {
            // Each invalid byte is always 0x80 or above, since DecodeUtf8 accepts every byte below
            // 0x80. So 0xFF gives 0xDCFF. Only one byte is skipped, so the bytes after it are
            // decoded again from the start.
            AppendUtf16(out, 0xdc00 + static_cast<unsigned char>(s[i]));
            i += 1;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600: 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF = 0x200 gives DE00.
            cp -= 0x10000;
            AppendUtf16(out, 0xd800 + (cp >> 10));
            AppendUtf16(out, 0xdc00 + (cp & 0x3ff));
        } else {
            AppendUtf16(out, cp);
        }
        i += len;
    }
    return out;
}

std::string Utf16LeToUtf8(const uint8_t* data, size_t size) {
    std::string out;
    // An odd trailing byte is dropped.
    size_t n = size / 2;
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = data[2 * i] | (data[2 * i + 1] << 8);
        // A high surrogate is joined only when the next unit is a low surrogate; otherwise it
        // falls through as a lone unit.
        if (u >= 0xd800 && u <= 0xdbff && i + 1 < n) {
            uint32_t v = data[2 * i + 2] | (data[2 * i + 3] << 8);
            if (v >= 0xdc00 && v <= 0xdfff) {
                AppendUtf8(out, 0x10000 + ((u - 0xd800) << 10) + (v - 0xdc00));
                ++i;
                continue;
            }
        }
        // Only lone units in this range return as raw bytes. Every other lone surrogate, including
        // 0xDC00..0xDC7F and an unpaired high surrogate, becomes U+FFFD.
        if (u >= 0xdc80 && u <= 0xdcff) {
            out += static_cast<char>(u - 0xdc00);  // a byte that was not UTF-8
        } else if (u >= 0xd800 && u <= 0xdfff) {
            AppendUtf8(out, 0xfffd);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

}  // namespace platform::registry::detail
