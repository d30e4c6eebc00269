/*
 * Overrides the platform wrapper's Load and Save so that loading always reads a file and failures
 * carry the updater's own error texts.
 */
#include "tools/updater/engine/UpdaterXMLParse.h"

CUpdaterXMLParse::Node CUpdaterXMLParse::Load(const std::string& path,
                                              const std::string& rootName) {
    if (path.empty()) return {};
    // The earlier error text is put back whenever a document was loaded, so only a file that
    // cannot be loaded changes the last error.
    const std::string before = lastError_;
    Node root = platform::xml::CXMLParse::Load(path, rootName, true);
    if (!document_) {
        lastError_ = "Can't load xml file " + path + "!";
        return {};
    }
    lastError_ = before;
    // Only the document element itself, by its exact name.
    if (root && root.Name() != rootName) return {};
    return root;
}

int CUpdaterXMLParse::Save(const std::string& path) {
    if (!document_) return 0;
    std::string error;
    if (!document_->SaveFile(path, {}, &error)) {
        lastError_ = error.empty() ? "Can't save xml file " + path + "!" : error;
        return 0;
    }
    return 1;
}
