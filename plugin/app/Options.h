// COptions: the read-only reader of Config/Vostry.xml, and the defaults of
// the deployment values that the file may leave empty.
#pragma once

#include <string>

#include "platform/xml/XMLParse.h"

namespace vostry {

// Deployment defaults, used when Config/Vostry.xml leaves the value empty
// (an empty service URL is left to the JSON client's built-in one). The
// shipped file names these values, so an administrator sees them.
namespace options_default {
inline constexpr const char* kServiceJid = "vemmick";
inline constexpr const char* kImDomain = "im.tax.example";
inline constexpr const char* kMailDomain = "tax.example";
inline constexpr const char* kHelpHost = "127.0.0.1:18082";
inline constexpr const char* kLawHost = "127.0.0.1:18082";
inline constexpr const char* kMapHost = "127.0.0.1";
}  // namespace options_default

class COptions {
public:
    COptions() = default;
    virtual ~COptions();
    COptions(const COptions&) = delete;
    COptions& operator=(const COptions&) = delete;

    // 1 when a document with a "config" root is open: the file's, or a new
    // empty one when the file is missing, unreadable, not XML or has another
    // root. 0 when no document can be made.
    int Load(const std::string& path);
    // The text of the first element at the slash-separated path below the
    // root (possibly empty); `fallback` when there is none; empty when not
    // loaded.
    std::string GetString(const std::string& path, const std::string& fallback);
    // GetString(path, "0") as a decimal integer: optional sign, digits up to
    // the first non-digit, 0 without digits.
    int GetInt(const std::string& path);
    void Close();

    bool IsLoaded() const { return loaded_; }
    const std::string& Path() const { return path_; }

private:
    platform::xml::CXMLParse doc_;
    platform::xml::CXMLParse::Node root_;
    std::string path_;
    bool loaded_ = false;
};

}  // namespace vostry
