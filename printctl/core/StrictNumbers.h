// Strict readings of the print control's number texts (method arguments,
// settings): a decimal integer (optional sign, digits, nothing else) or a
// decimal real with "." as separator; nullopt when the text is not one. The
// error texts that the control reports for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace printctl {

std::optional<int32_t> StrictInteger(std::string_view text);
std::optional<double> StrictReal(std::string_view text);
std::string IntegerErrorText(std::string_view text);
std::string RealErrorText(std::string_view text);

}  // namespace printctl
