// The updater's XML document wrapper: platform/xml's wrapper (one document at
// a time, failures kept as a last-error text instead of thrown, all texts
// UTF-8; files declared GBK or GB2312 are converted on the way in and out),
// with the updater's own way of loading: always from a file, and its own
// error texts.
#pragma once

#include <string>

#include "platform/xml/XMLParse.h"

class CUpdaterXMLParse : public platform::xml::CXMLParse {
public:
    using Node = platform::xml::CXMLParse::Node;

    // Loads the file at `path` and returns its document element when it is
    // named `rootName`. A file that cannot be loaded gives a null node with the
    // last error "Can't load xml file <path>!"; another root name gives a null
    // node and leaves the last error as it was. An empty path changes nothing.
    Node Load(const std::string& path, const std::string& rootName);
    // 1 when the document was written (atomically), 0 otherwise.
    int Save(const std::string& path);
};
