// UTF-8 <-> UTF-16LE for the typed hex forms of the hive files (hex(1),
// hex(2)), and a name's length in UTF-16 code units. Bytes that are not valid
// UTF-8 travel as lone surrogates U+DC80..U+DCFF so that they come back
// unchanged. Internal to the registry library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry::detail {

// The length of a name as the registry counts it: UTF-16 code units, each
// byte that is not UTF-8 counting as one unit (as it is stored).
bool NameTooLong(std::string_view name);

std::vector<uint8_t> Utf8ToUtf16Le(std::string_view s);
std::string Utf16LeToUtf8(const uint8_t* data, size_t size);

}  // namespace platform::registry::detail
