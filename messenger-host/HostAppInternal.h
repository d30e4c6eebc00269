// What the host program's sources share beside HostApp.h: its log name and
// the text conversions of its windows and services.
#pragma once

#include <QString>
#include <cstring>
#include <string>

namespace messenger_host {

inline constexpr const char* kWhere = "Vostry";

inline QString Q(const std::string& text) { return QString::fromStdString(text); }

// Text of a fixed buffer of a record: up to its first NUL, never past its end.
inline std::string FixedText(const char* buffer, size_t size) {
    return std::string(buffer, strnlen(buffer, size));
}

}  // namespace messenger_host
