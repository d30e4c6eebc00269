/*
 * Reads and writes the login XML file, whose rows are ROW elements with four child texts matched
 * by their LOGINNAME text. Remember and RememberAsDefault load the file or create a new document,
 * update the matching row or append one, and save with owner-only options. A failure before saving
 * returns false with nothing written. ReadDefault and ReadDefaultFromBytes share DefaultOf, which
 * returns the first row whose DELFAULT text is exactly "1". RememberInProgramFolder runs Remember
 * on DefaultPath and turns any exception into a logged false.
 */
#include "client/login/LoginFile.h"

#include <system_error>

#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/xml/xml.h"

namespace LoginFile {

namespace {

using platform::xml::Document;
using platform::xml::Element;

constexpr char kRow[] = "ROW";
constexpr char kTaxRegisterNo[] = "TAXREGISTERNO";
constexpr char kLoginName[] = "LOGINNAME";
constexpr char kPassword[] = "PASSWORD";
// This is the element name the file uses, and rows are read and written with this exact spelling.
constexpr char kDefault[] = "DELFAULT";
constexpr char kWhere[] = "LoginFile";

// What is logged about the file: its name and what went wrong, never its
// content (the parser's message may quote it).
void LogUnreadable(const std::filesystem::path& path, const char* consequence) {
    // The consequence is appended as given, so callers start it with ", ".
    platform::log::Error(kWhere, path.string() + " does not load as an XML document" + consequence);
}

std::optional<Login> DefaultOf(const std::optional<Document>& doc) {
    if (!doc || !doc->Root()) return std::nullopt;
    for (Element row = doc->Root().FirstChild(kRow); row; row = row.NextSibling(kRow)) {
        // Only the exact text "1" selects a row. The first such row wins, even when later rows
        // also hold "1".
        if (row.FirstChild(kDefault).Text() != "1") continue;
        return Login{row.FirstChild(kTaxRegisterNo).Text(), row.FirstChild(kLoginName).Text(),
                     row.FirstChild(kPassword).Text()};
    }
    return std::nullopt;
}

// Sets the text of the row's child `name`, adding the child when the row lacks it.
bool SetChildText(Element row, const char* name, std::string_view text) {
    Element child = row.FirstChild(name);
    if (child) return child.SetText(text);
    // An absent child is appended with the text. The returned element converts to false when the
    // append fails.
    return static_cast<bool>(row.AppendChild(name, text));
}

bool AppendRow(Element root, std::string_view taxRegisterNo, std::string_view loginName,
               std::string_view password, std::string_view isDefault) {
    // A failure after the ROW element is added leaves a partial row in the in-memory document.
    // Every caller then returns false without saving.
    Element row = root.AppendChild(kRow);
    if (!row) return false;
    return row.AppendChild(kTaxRegisterNo, taxRegisterNo) &&
           row.AppendChild(kLoginName, loginName) && row.AppendChild(kPassword, password) &&
           row.AppendChild(kDefault, isDefault);
}

}  // namespace

std::filesystem::path DefaultPath() { return platform::process::ProgramFolder() / kFileName; }

bool Remember(const std::filesystem::path& path, std::string_view taxRegisterNo,
              std::string_view loginName, std::string_view password) {
    std::error_code ec;
    // An existence check that errors counts as existing. The load is then tried, and a failed load
    // leaves the file alone instead of replacing it with a new one.
    const bool exists = std::filesystem::exists(path, ec) || ec;
    std::optional<Document> doc;
    if (exists) {
        doc = Document::LoadFile(path);
        if (!doc || !doc->Root()) {
            LogUnreadable(path, ", left untouched");
            return false;
        }
        Element root = doc->Root();
        Element match;
        // Only the first row with this login name is updated; later rows with the same name stay
        // as they are.
        for (Element row = root.FirstChild(kRow); row; row = row.NextSibling(kRow)) {
            // A row without a login name matches nothing and stays as it is.
            Element name = row.FirstChild(kLoginName);
            if (name && name.Text() == loginName) {
                match = row;
                break;
            }
        }
        if (match) {
            // A failure partway leaves some children changed only in memory, and the early return
            // means nothing is saved.
            if (!SetChildText(match, kTaxRegisterNo, taxRegisterNo) ||
                !SetChildText(match, kLoginName, loginName) ||
                !SetChildText(match, kPassword, password)) {
                platform::log::Error(kWhere, "cannot update the login's row in " + path.string());
                return false;
            }
        } else if (!AppendRow(root, taxRegisterNo, loginName, password, "0")) {
            platform::log::Error(kWhere, "cannot add a row to " + path.string());
            return false;
        }
    } else {
        // A new file gets top element "root" and a single row marked as the default "1".
        doc = Document::Create("root", "utf-8");
        if (!doc || !AppendRow(doc->Root(), taxRegisterNo, loginName, password, "1")) {
            platform::log::Error(kWhere, "cannot make a new login file");
            return false;
        }
    }
    std::string error;
    if (!doc->SaveFile(path, platform::xml::SaveOptions{.owner_only = true}, &error)) {
        platform::log::Error(kWhere, "not saved: " + error);
        return false;
    }
    return true;
}

bool RememberAsDefault(const std::filesystem::path& path, std::string_view taxRegisterNo,
                       std::string_view loginName, std::string_view password) {
    std::error_code ec;
    std::optional<Document> doc;
    // Unlike Remember, an error from the existence check counts as a missing file here, so a new
    // document is written.
    if (std::filesystem::exists(path, ec)) {
        doc = Document::LoadFile(path);
        if (!doc || !doc->Root()) {
            LogUnreadable(path, ", written new");
            doc.reset();
        }
    }
    if (!doc) doc = Document::Create("ROOT", "");
    if (!doc || !doc->Root()) {
        platform::log::Error(kWhere, "cannot make a new login file");
        return false;
    }
    Element root = doc->Root();
    Element match;
    for (Element row = root.FirstChild(kRow); row; row = row.NextSibling(kRow)) {
        Element name = row.FirstChild(kLoginName);
        // The first row with this login name becomes the match. Every other row, including later
        // rows with the same name, gets DELFAULT "0". One failed set stops the call before
        // anything is saved.
        if (!match && name && name.Text() == loginName) {
            match = row;
        } else if (!SetChildText(row, kDefault, "0")) {
            platform::log::Error(kWhere, "cannot update a row of " + path.string());
            return false;
        }
    }
    if (match) {
        if (!SetChildText(match, kTaxRegisterNo, taxRegisterNo) ||
            !SetChildText(match, kPassword, password) || !SetChildText(match, kDefault, "1")) {
            platform::log::Error(kWhere, "cannot update the login's row in " + path.string());
            return false;
        }
    } else if (!AppendRow(root, taxRegisterNo, loginName, password, "1")) {
        platform::log::Error(kWhere, "cannot add a row to " + path.string());
        return false;
    }
    std::string error;
    if (!doc->SaveFile(path, platform::xml::SaveOptions{.owner_only = true}, &error)) {
        platform::log::Error(kWhere, "not saved: " + error);
        return false;
    }
    // A file kept from before may have been readable by others.
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    return true;
}

std::optional<Login> ReadDefault(const std::filesystem::path& path) {
    std::error_code ec;
    // A missing file returns nullopt without a log. An error from the existence check goes on to
    // try the load.
    if (!std::filesystem::exists(path, ec) && !ec) return std::nullopt;  // none remembered yet
    std::optional<Document> doc = Document::LoadFile(path);
    // An unreadable file is logged and still passed on, and DefaultOf returns nullopt for it.
    if (!doc || !doc->Root()) LogUnreadable(path, ", no login remembered");
    return DefaultOf(doc);
}

std::optional<Login> ReadDefaultFromBytes(std::string_view bytes) {
    // Bytes that do not load give nullopt with no log entry.
    return DefaultOf(Document::LoadBytes(bytes));
}

}  // namespace LoginFile

bool LoginFile::RememberInProgramFolder(const std::string& registrationNo,
                                        const std::string& loginName, const std::string& password) {
    // Any exception from the path lookup, load or save becomes a logged false for the caller.
    try {
        return LoginFile::Remember(LoginFile::DefaultPath(), registrationNo, loginName, password);
    } catch (const std::exception& e) {
        platform::log::Error("GetUserInfo3", std::string("failed: ") + e.what());
        return false;
    } catch (...) {
        platform::log::Error("GetUserInfo3", "failed with an unknown exception");
        return false;
    }
}
