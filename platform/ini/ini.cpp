/*
 * Reads, edits and writes INI text while keeping each line as it was read. IniDocument::Parse
 * splits the bytes into Line entries, each holding its text and line ending and marking section
 * headers and key lines. Get and Set walk that list, and Serialize joins it back, restoring a GBK
 * encoding and a UTF-8 BOM when the input had them. The file-level calls read the whole file
 * afresh on every call, and WriteString edits it and replaces it through ReplaceFile, so lines it
 * does not touch, comments and blank lines come back as they were.
 */
#include "platform/ini/ini.h"

#include <climits>
#include <fstream>
#include <sstream>

#include "platform/process/process.h"
#include "platform/text/text.h"

namespace platform::ini {
namespace {

using platform::text::EqualsNoCase;
using platform::text::Trim;

// The blanks around a line and its parts: LF has split the lines already.
constexpr std::string_view kLineBlanks = " \t\r";

// "[name]" (text after the "]" ignored) gives the name; nullopt otherwise.
std::optional<std::string> SectionName(std::string_view line) {
    // Blanks before "[" are allowed: "  [ Main ] ; note" gives "Main", while "[Main" has no "]"
    // and gives nullopt.
    line = Trim(line, kLineBlanks);
    if (line.empty() || line.front() != '[') return std::nullopt;
    const size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(Trim(line.substr(1, close - 1), kLineBlanks));
}

// The key of "key=value", or nullopt for a comment or a line without "=".
std::optional<std::string> KeyName(std::string_view line) {
    const std::string_view trimmed = Trim(line, kLineBlanks);
    // Only ";" marks a comment here; a line such as " = x" has an empty key and is not a key line.
    if (trimmed.empty() || trimmed.front() == ';') return std::nullopt;
    const size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = Trim(trimmed.substr(0, equals), kLineBlanks);
    if (key.empty()) return std::nullopt;
    return std::string(key);
}

std::string ValueOf(std::string_view line) {
    // Callers pass only key lines, so an "=" is there; the value starts after the first one, so
    // "a=b=c" gives "b=c", and matching quotes are removed, so "'x'" gives x.
    std::string_view value = Trim(line.substr(line.find('=') + 1), kLineBlanks);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

bool HasBreak(std::string_view text) {
    // The length 3 is given so the NUL is searched for too; built from the literal alone, the view
    // would end at the NUL.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view bytes) {
    IniDocument doc;
    std::string text;
    // The BOM is removed before the encoding check and remembered so that Serialize puts it back.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);
        doc.bom_ = true;
    }
    // UTF-8 is tried first, so ASCII-only text is never marked as GBK.
    if (platform::text::IsValidUtf8(bytes)) {
        text.assign(bytes);
    } else if (auto utf8 = platform::text::GbkToUtf8(bytes)) {
        text = std::move(*utf8);
        doc.gbk_ = true;
    } else {
        // Neither: keep the bytes; what reads as text still works.
        text.assign(bytes);
    }
    if (text.empty()) return doc;
    // The first line break decides the ending that Set gives to new lines; text without any keeps
    // eol_ as it was initialized.
    const size_t firstBreak = text.find('\n');
    if (firstBreak != std::string::npos)
        doc.eol_ = (firstBreak > 0 && text[firstBreak - 1] == '\r') ? "\r\n" : "\n";
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        Line entry;
        // A last line without "\n" keeps an empty eol, so Serialize adds no break; text ending in
        // "\n" adds no empty last entry, because `at` then reaches the size.
        if (end == std::string::npos) {
            end = text.size();
        } else {
            entry.eol = "\n";
        }
        std::string line = text.substr(at, end - at);
        // Only a "\r" right before "\n" counts as part of the ending; on an unterminated last line
        // it stays in the text and Trim hides it.
        if (!entry.eol.empty() && !line.empty() && line.back() == '\r') {
            line.pop_back();
            entry.eol = "\r\n";
        }
        at = end + 1;
        // Only a section line holds its name: a copy on every line of the
        // section would cost the name's length per line.
        if (auto name = SectionName(line)) {
            entry.section = std::move(*name);
            entry.isSection = true;
        } else if (auto key = KeyName(line)) {
            entry.key = *key;
        }
        entry.text = std::move(line);
        doc.lines_.push_back(std::move(entry));
    }
    return doc;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
    // The first section of that name counts, as its first key does.
    bool seen = false;
    // In "[A] a=1 [A] b=2", b is found because the second header has the same name, but in "[A]
    // [B] [A] b=2" the search ends at [B]. Keys before any header never match.
    for (const auto& line : lines_) {
        if (line.isSection) {
            if (seen && !EqualsNoCase(line.section, section)) return std::nullopt;
            seen = seen || EqualsNoCase(line.section, section);
            continue;
        }
        if (seen && !line.key.empty() && EqualsNoCase(line.key, key)) return ValueOf(line.text);
    }
    return std::nullopt;
}

bool IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string_view trimmedKey = Trim(key, kLineBlanks);
    const std::string_view trimmedSection = Trim(section, kLineBlanks);
    // A key containing "=" or starting with "[" or ";", or a section containing "]", would read
    // back as a different line; a break or NUL would split the line.
    if (trimmedKey.empty() || trimmedSection.empty() || HasBreak(section) || HasBreak(key) ||
        HasBreak(value) || key.find('=') != std::string_view::npos || trimmedKey.front() == '[' ||
        trimmedKey.front() == ';' || section.find(']') != std::string_view::npos)
        return false;
    const std::string newLine = std::string(trimmedKey) + "=" + std::string(value);

    // The first section of that name; its last line, to add a key after.
    size_t sectionAt = lines_.size();
    // lines_.size() means that the section has not been found yet.
    size_t lastOfSection = lines_.size();
    for (size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (line.isSection) {
            // The search ends at the first header after the section that was found.
            if (sectionAt != lines_.size()) break;
            if (EqualsNoCase(line.section, trimmedSection)) sectionAt = lastOfSection = i;
            continue;
        }
        if (sectionAt == lines_.size()) continue;
        if (!line.key.empty() && EqualsNoCase(line.key, trimmedKey)) {
            // The line is rewritten whole, so its spacing around "=" and any quotes are lost.
            lines_[i].text = line.key + "=" + std::string(value);  // the key keeps its spelling
            return true;
        }
        // New keys go after the last non-blank line, so in "[A] a=1 (blank) [B]" a new key lands
        // after a=1 and before the blank line.
        if (!Trim(line.text, kLineBlanks).empty()) lastOfSection = i;
    }
    Line added;
    added.key = std::string(trimmedKey);
    added.text = newLine;
    added.eol = eol_;
    size_t at = lastOfSection + 1;
    // A missing section gets a header appended at the end, and the key goes right after it.
    if (sectionAt == lines_.size()) {
        if (!lines_.empty() && lines_.back().eol.empty()) lines_.back().eol = eol_;
        Line header;
        header.isSection = true;
        header.section = std::string(trimmedSection);
        header.text = "[" + header.section + "]";
        header.eol = eol_;
        lines_.push_back(std::move(header));
        at = lines_.size();
    }
    // A last line without a line break gets one before a line follows it.
    if (at > 0 && lines_[at - 1].eol.empty()) lines_[at - 1].eol = eol_;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(added));
    return true;
}

std::string IniDocument::Serialize() const {
    std::string text;
    for (const auto& line : lines_) text += line.text + line.eol;
    // If converting back to GBK fails, the UTF-8 text is written instead.
    if (gbk_)
        if (auto gbk = platform::text::Utf8ToGbk(text)) text = std::move(*gbk);
    return bom_ ? "\xEF\xBB\xBF" + text : text;
}

IniDocument Load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A missing or unreadable file gives an empty document, so WriteString then writes a file
    // holding only the new section and key.
    if (!in) return {};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return IniDocument::Parse(bytes.str());
}

std::string GetString(const std::filesystem::path& file, std::string_view section,
                      std::string_view key, std::string_view fallback) {
    if (auto value = Load(file).Get(section, key)) return std::move(*value);
    return std::string(fallback);
}

int ParseLeadingInt(std::string_view value, int fallback) {
    value = Trim(value, kLineBlanks);
    if (value.empty()) return fallback;
    const int64_t number = platform::text::LeadingInteger(value);
    // The int64 result is clamped to the range of int, so "99999999999" gives INT_MAX.
    if (number > INT_MAX) return INT_MAX;
    if (number < INT_MIN) return INT_MIN;
    return static_cast<int>(number);
}

int GetInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
           int fallback) {
    const auto value = Load(file).Get(section, key);
    return value ? ParseLeadingInt(*value, fallback) : fallback;
}

bool WriteString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                 std::string_view value, std::string* why) {
    IniDocument doc = Load(file);
    // Nothing is written when Set refuses the line, so the file stays as it was.
    if (!doc.Set(section, key, value)) {
        if (why) *why = "a section, key or value that an INI line cannot hold";
        return false;
    }
    return platform::process::ReplaceFile(file, doc.Serialize(), false, why);
}

}  // namespace platform::ini
