/*
 * Reads settings from an XML document whose root is "config": Load opens the file or makes an
 * empty document, and GetString and GetInt look up slash-separated paths below that root.
 */
#include "plugin/app/Options.h"

#include "platform/ini/ini.h"

namespace vostry {

COptions::~COptions() {
    if (loaded_) Close();
}

int COptions::Load(const std::string& path) {
    root_ = doc_.Load(path, "config", true);
    if (root_.IsNull()) root_ = doc_.Create("config");
    if (root_.IsNull()) return 0;
    path_ = path;
    loaded_ = true;
    return 1;
}

std::string COptions::GetString(const std::string& path, const std::string& fallback) {
    if (!loaded_) return {};
    const platform::xml::CXMLParse::Node node = doc_.SelectNode(root_, path);
    if (node.IsNull()) return fallback;
    return node.Text();
}

int COptions::GetInt(const std::string& path) {
    return platform::ini::ParseLeadingInt(GetString(path, "0"), 0);
}

void COptions::Close() {
    loaded_ = false;
    // The root node is cleared before the document it belongs to is closed.
    root_ = {};
    doc_.Close();
}

}  // namespace vostry
