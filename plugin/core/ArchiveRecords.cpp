/*
 * Converts between the text forms stored with archive records and their structured values: slot
 * texts split into caption and path, CR LF path lists turned into attachment records and back, and
 * receivers entries parsed into mail-address records and formatted again. The functions share no
 * state; ParseAttachmentList calls FillAttachmentFromPath per line, and JoinAttachmentPaths writes
 * the list form it reads.
 */
#include "plugin/core/ArchiveRecords.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "platform/text/text.h"

namespace vostry {

using platform::text::kCSpace;
using platform::text::Trim;

std::string TemplateImageUrl(std::string_view relativePath) {
    return "file://" + GetPluginDir() + "/Template/Archives/" + std::string(relativePath);
}

// Searching from index 1 keeps a leading "|" in the caption: "Lease|/h/l.pdf" gives "Lease" here
// and "/h/l.pdf" from SlotPath, while "|x" is all caption with an empty path.
std::string SlotCaption(std::string_view slot) {
    const std::size_t bar = slot.find('|', 1);
    return std::string(bar == std::string_view::npos ? slot : slot.substr(0, bar));
}

std::string SlotPath(std::string_view slot) {
    const std::size_t bar = slot.find('|', 1);
    return bar == std::string_view::npos ? std::string() : std::string(slot.substr(bar + 1));
}

bool FillAttachmentFromPath(const std::string& path, SAttachment& attachment) {
    if (path.empty()) return false;
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // The dot must come after the last slash, so "/a.b/file" has no extension and is refused.
    if (slash == std::string::npos || dot == std::string::npos || dot < slash) return false;
    attachment.id.clear();
    attachment.filename = path.substr(slash + 1);
    // Received files are named "<prefix>__<name>": "/d/ab__rep.pdf" gives filename "ab__rep.pdf",
    // name "rep.pdf" and ext "PDF".
    const std::size_t mark = attachment.filename.find("__");
    attachment.name =
        mark == std::string::npos ? attachment.filename : attachment.filename.substr(mark + 2);
    attachment.ext = path.substr(dot + 1);
    std::transform(attachment.ext.begin(), attachment.ext.end(), attachment.ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    attachment.path = path;
    struct stat st {};
    // The text fields are already set here, so a missing file or a folder returns false with them
    // filled.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Whole KB rounded down and capped to fit an int: 1500 bytes gives 1, and a file under 1024
    // bytes gives 0.
    attachment.size = static_cast<int>(std::min<long long>(st.st_size / 1024, INT32_MAX));
    return true;
}

bool ParseAttachmentList(std::string_view text, std::vector<SAttachment>& list) {
    std::size_t start = 0;
    // With <=, an empty text or one ending in CR LF yields a last empty piece, which is skipped;
    // start = end + 2 then passes the size and ends the loop. Only CR LF separates, and the list
    // is appended to.
    while (start <= text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = Trim(text.substr(start, end - start), kCSpace);
        SAttachment attachment;
        if (!piece.empty() && FillAttachmentFromPath(std::string(piece), attachment))
            list.push_back(std::move(attachment));
        start = end + 2;
    }
    return true;
}

std::string JoinAttachmentPaths(const std::vector<SAttachment>& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += "\r\n";
        out += list[i].path;
    }
    return out;
}

SMailAddress::SMailAddress(std::string_view text) {
    if (!text.empty()) Parse(text);
}

void SMailAddress::Parse(std::string_view text) {
    // All fields are reset first, so a record parsed twice keeps nothing from the earlier text.
    valid = false;
    user.clear();
    name.clear();
    domain.clear();
    std::string_view work = Trim(text, kCSpace);
    const std::size_t lt = work.find('<');
    if (!work.empty() && lt != std::string_view::npos) {
        if (lt > 0) {
            std::string_view display = Trim(work.substr(0, lt), kCSpace);
            if (display.starts_with('"')) {
                display.remove_prefix(1);
                // The closing quote goes with the opening one; a name without it
                // keeps all its characters.
                if (display.ends_with('"')) display.remove_suffix(1);
            }
            name = std::string(display);
        }
        std::string_view inner = work.substr(lt + 1);
        // The address ends before the closing ">"; an entry cut short keeps all
        // it has.
        if (inner.ends_with('>')) inner.remove_suffix(1);
        work = Trim(inner, kCSpace);
    }
    if (work.empty()) return;
    const std::size_t at = work.find('@');
    if (at != std::string_view::npos && at > 0) {
        user = std::string(work.substr(0, at));
        domain = std::string(work.substr(at + 1));
        valid = true;
    } else {
        user = std::string(work);
    }
}

std::string SMailAddress::Address() const { return domain.empty() ? user : user + "@" + domain; }

std::string SMailAddress::Format() const {
    if (name.empty()) return Address();
    return "\"" + name + "\"<" + Address() + ">";
}

}  // namespace vostry
