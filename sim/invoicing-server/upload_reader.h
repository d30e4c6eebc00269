// Reader of the invoice upload archive that the invoicing client posts to
// "/offlineinvoice.action?job=getzip": a zip archive of exactly one entry named
// "<milliseconds>_<registration number>.xml", whose content is the document
//
//   <?xml version="1.0" encoding="utf-8" ?><CLIENT><KVB_INVOICE_MAIN>
//     <ROW><INVOICE_NO>..</INVOICE_NO> ... <SUM>..</SUM></ROW> ...
//   </KVB_INVOICE_MAIN></CLIENT>
//
// (no white space between the elements). Each ROW holds exactly the columns of
// kUploadColumns, in that order, each with text only; INVOICE_CODE and
// INVOICE_NO are never empty. Anything else is refused as a whole.
//
// A pure function over bytes: the server and its fuzz target share it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/invoicing-server/data_set.h"

namespace sim::invoicing {

// The 26 elements of an uploaded ROW, in document order.
extern const std::vector<std::string> kUploadColumns;

struct UploadLimits {
    size_t maxArchiveBytes = 32u << 20;  // the posted field
    size_t maxEntryBytes = 16u << 20;    // the entry once inflated (zip bombs)
};

struct UploadedDocument {
    std::string entryName;      // as stored in the archive
    std::string taxRegisterNo;  // the part of the entry name after "_"
    std::vector<Row> invoices;  // one per ROW, keyed by kUploadColumns
};

// Reads the archive; nullopt with the reason in `why` when it is refused.
std::optional<UploadedDocument> ReadUploadArchive(std::string_view zipBytes, std::string* why,
                                                  const UploadLimits& limits = {});

}  // namespace sim::invoicing
