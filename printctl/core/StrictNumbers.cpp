/*
 * Checks a number text's exact shape by hand before converting it, so spaces, hex, "inf", "nan"
 * and trailing text are all refused. Integers are built up in 64 bits and then range-checked into
 * int32. Reals are scanned for shape and then parsed by std::from_chars. The two error builders
 * quote the rejected text.
 */
#include "printctl/core/StrictNumbers.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace printctl {

std::optional<int32_t> StrictInteger(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    // A lone sign, or an empty text, reaches the next check and is refused for having no digits.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Accumulation stops once the magnitude passes 2147483648, the largest value the negative
        // side needs, so long digit strings cannot overflow the 64-bit value.
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    // "2147483648" passes the loop but is refused here, while "-2147483648" becomes INT32_MIN.
    if (value > std::numeric_limits<int32_t>::max() ||
        value < std::numeric_limits<int32_t>::min()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

std::optional<double> StrictReal(std::string_view text) {
    // [sign] digits [. digits] [e [sign] digits], at least one digit before
    // the exponent.
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    // Texts such as ".", "+" or "e5" have no mantissa digit.
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i, ++expDigits;
        }
        if (expDigits == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    std::string_view body = text;
    // std::from_chars does not accept a leading '+', so it is dropped; a '-' is kept.
    if (!body.empty() && body.front() == '+') body.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    // An out-of-range value such as "1e999" is refused here instead of being returned as infinity.
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string IntegerErrorText(std::string_view text) {
    return "'" + std::string(text) + "' is not a valid integer value";
}

std::string RealErrorText(std::string_view text) {
    return "'" + std::string(text) + "' is not a valid floating point value";
}

}  // namespace printctl
