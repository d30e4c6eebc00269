/*
 * Checks and reads the sync upload archive and stops at the first failure, returning no result
 * and, when why is given, the reason. The archive must fit the size limit and hold exactly one zip
 * entry within the entry cap. That entry must be named <digits>_<registration number>.xml. Its
 * content must be an XML document declared utf-8 whose root CLIENT holds one KVB_INVOICE_MAIN of
 * ROW elements. Each ROW must list the kUploadColumns in order and name an invoice code and
 * number; it becomes a Row keyed by column name.
 */
#include "sim/invoicing-server/upload_reader.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/text/text.h"
#include "platform/xml/xml.h"

namespace sim::invoicing {

// The order here is the order every ROW must give its child elements; ReadRow compares them
// position by position.
const std::vector<std::string> kUploadColumns = {"INVOICE_NO",
                                                 "INVOICE_CODE",
                                                 "INVOICE_QUERY_CODE",
                                                 "INVOICE_RANDOM_CODE",
                                                 "INVOICE_SIGN_CODE",
                                                 "INVOICE_START_DATE",
                                                 "TAXPAYER_ID",
                                                 "PAYEE",
                                                 "TEL",
                                                 "TAXREGISTERNO",
                                                 "TAX_NO",
                                                 "PAYER",
                                                 "PAYER_MOBILE",
                                                 "SMALL_SUM",
                                                 "TAX_ITEM",
                                                 "OPERATOR",
                                                 "TAX_CODE",
                                                 "TAX_NAME",
                                                 "CLIENTID",
                                                 "PAYER_TYPE",
                                                 "INVOICE_NAME_CODE",
                                                 "INVOICE_PROJECT_CODE",
                                                 "ITEM_NAME",
                                                 "PRICE",
                                                 "AMOUNT",
                                                 "SUM"};

namespace {

// zip_discard closes the archive without writing anything back to the source.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Stores the reason only when the caller asked for one. It returns false so callers can return its
// result directly.
bool Fail(std::string* why, std::string reason) {
    if (why) *why = std::move(reason);
    return false;
}

// "<digits>_<letters and digits>.xml"; the registration number goes to `regNo`.
bool ReadEntryName(const std::string& name, std::string* regNo) {
    const size_t underscore = name.find('_');
    const std::string suffix = ".xml";
    // The first underscore splits the name, and at least one character must sit between it and
    // ".xml". For example, "1714998600000_91110000ABC.xml" yields "91110000ABC"; "_X.xml",
    // "123_.xml" and "123_AB.txt" fail.
    if (underscore == 0 || underscore == std::string::npos ||
        name.size() < underscore + 1 + suffix.size() + 1 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    auto all = [](auto first, auto last, int (*test)(int)) {
        return std::all_of(first, last, [test](unsigned char c) { return test(c) != 0; });
    };
    const auto stamp = name.begin() + static_cast<std::ptrdiff_t>(underscore);
    const auto tail = name.end() - static_cast<std::ptrdiff_t>(suffix.size());
    // Each byte reaches isdigit and isalnum as unsigned char, so bytes above 127 are never passed
    // as negative values. A second underscore fails the isalnum test.
    if (!all(name.begin(), stamp, isdigit) || !all(stamp + 1, tail, isalnum)) return false;
    *regNo = std::string(stamp + 1, tail);
    return true;
}

// The one entry's bytes, at most `cap` of them.
bool ReadOnlyEntry(std::string_view zipBytes, size_t cap, std::string* name, std::string* content,
                   std::string* why) {
    zip_error_t error;
    zip_error_init(&error);
    // With freep 0 the source reads zipBytes in place without taking ownership, so the bytes must
    // outlive the archive, which is closed before this function returns.
    zip_source_t* source = zip_source_buffer_create(zipBytes.data(), zipBytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        return Fail(why, "not a zip archive");
    }
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        // A failed open leaves the source owned here, so it is freed; after a successful open the
        // archive owns it.
        zip_source_free(source);
        std::string reason = std::string("not a zip archive: ") + zip_error_strerror(&error);
        zip_error_fini(&error);
        return Fail(why, reason);
    }
    zip_error_fini(&error);
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    // Zero entries, several entries, and the error value -1 all fail, and the reason reports the
    // count.
    if (entries != 1) {
        return Fail(why, "the archive holds " + std::to_string(entries) + " entries, not one");
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), 0, ZIP_FL_ENC_RAW, &stat) != 0 || !stat.name) {
        return Fail(why, "the entry cannot be read");
    }
    // A stated size over the cap fails before anything is inflated.
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > cap) {
        return Fail(why, "the entry is larger than " + std::to_string(cap) + " bytes");
    }
    *name = stat.name;
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), 0, 0));
    if (!file) return Fail(why, "the entry cannot be opened");
    // The stated size may lie: read no more than the cap, whatever it says.
    content->clear();
    char buffer[16384];
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
        if (n < 0) return Fail(why, "the entry does not inflate");
        if (n == 0) break;
        // The cap is checked before appending, so content never exceeds it. With a cap of 20000,
        // the second 16384-byte read (32768 in all) fails.
        if (content->size() + static_cast<size_t>(n) > cap) {
            return Fail(why, "the entry is larger than " + std::to_string(cap) + " bytes");
        }
        content->append(buffer, static_cast<size_t>(n));
    }
    return true;
}

bool IsUtf8Name(const std::string& encoding) {
    // The comparison ignores case, so "UTF-8" and "utf-8" both pass, while "utf8" does not.
    return platform::text::LocaleLower(encoding) == "utf-8";
}

bool ReadRow(const platform::xml::Element& row, Row* out, std::string* why) {
    const std::vector<platform::xml::Element> cells = row.Children();
    // The count is checked first and the names by position after it, so a missing, extra or
    // reordered column fails.
    if (cells.size() != kUploadColumns.size()) {
        return Fail(why, "a ROW holds " + std::to_string(cells.size()) + " elements, not " +
                             std::to_string(kUploadColumns.size()));
    }
    for (size_t i = 0; i < cells.size(); ++i) {
        if (cells[i].Name() != kUploadColumns[i]) {
            return Fail(why, "element " + std::to_string(i + 1) + " of a ROW is " +
                                 cells[i].Name() + ", not " + kUploadColumns[i]);
        }
        // A cell must hold no child element; only its text is kept.
        if (!cells[i].FirstChild().IsNull()) {
            return Fail(why, kUploadColumns[i] + " holds elements");
        }
        (*out)[kUploadColumns[i]] = cells[i].Text();
    }
    // INVOICE_CODE and INVOICE_NO must both be non-empty, since the pair keys the stored invoice.
    if ((*out)["INVOICE_CODE"].empty() || (*out)["INVOICE_NO"].empty()) {
        return Fail(why, "a ROW without INVOICE_CODE or INVOICE_NO");
    }
    return true;
}

}  // namespace

std::optional<UploadedDocument> ReadUploadArchive(std::string_view zipBytes, std::string* why,
                                                  const UploadLimits& limits) {
    // The archive's size is checked before libzip reads any of it.
    if (zipBytes.size() > limits.maxArchiveBytes) {
        Fail(why,
             "the archive is larger than " + std::to_string(limits.maxArchiveBytes) + " bytes");
        return std::nullopt;
    }
    UploadedDocument result;
    std::string content;
    if (!ReadOnlyEntry(zipBytes, limits.maxEntryBytes, &result.entryName, &content, why)) {
        return std::nullopt;
    }
    if (!ReadEntryName(result.entryName, &result.taxRegisterNo)) {
        Fail(why, "the entry name is not <milliseconds>_<registration number>.xml");
        return std::nullopt;
    }
    std::string error;
    std::optional<platform::xml::Document> doc =
        platform::xml::Document::LoadBytes(content, &error);
    if (!doc) {
        Fail(why, "the entry is not a well-formed document: " + error);
        return std::nullopt;
    }
    // The declaration must be present and name utf-8, so a document with no declaration fails.
    if (!doc->HasDeclaration() || !IsUtf8Name(doc->Encoding())) {
        Fail(why, "the document is not declared utf-8");
        return std::nullopt;
    }
    const platform::xml::Element root = doc->Root();
    const std::vector<platform::xml::Element> sections = root.Children();
    if (root.Name() != "CLIENT" || sections.size() != 1 ||
        sections[0].Name() != "KVB_INVOICE_MAIN") {
        Fail(why, "the document is not CLIENT with one KVB_INVOICE_MAIN");
        return std::nullopt;
    }
    // An empty KVB_INVOICE_MAIN passes and gives no invoices. A child not named ROW, or one bad
    // row, fails the whole archive, so no invoice is returned at all.
    for (const platform::xml::Element& row : sections[0].Children()) {
        if (row.Name() != "ROW") {
            Fail(why, "KVB_INVOICE_MAIN holds " + row.Name());
            return std::nullopt;
        }
        Row invoice;
        if (!ReadRow(row, &invoice, why)) return std::nullopt;
        result.invoices.push_back(std::move(invoice));
    }
    return result;
}

}  // namespace sim::invoicing
