// Descriptions of service arguments for the host's call log.
#include <cstring>
#include <sstream>

#include "platform/messenger-host/host_core.h"

namespace messenger_host {

namespace {

// A text quoted, control characters and quotes escaped; "null" for none.
std::string Quote(const char* text, size_t max = 4096) {
    // Reads at most max bytes, so a fixed-size buffer without a terminating null byte is never
    // read past its end. Bytes of 0x80 and above are copied as they are. Example: a, newline, b
    // becomes "a\x0ab".
    if (!text) return "null";
    std::string out = "\"";
    const size_t length = ::strnlen(text, max);
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Null is written as "0"; any other pointer in the stream's form.
std::string Pointer(const void* p) {
    std::ostringstream out;
    out << p;
    return p ? out.str() : "0";
}

// Checks the null pointer and cbSize against this build's size of Record before any other field is
// read; on failure the reason goes to *bad and the result is null.
template <typename Record>
const Record* Sized(VostryLParam value, std::string* bad) {
    const auto* record = reinterpret_cast<const Record*>(value);
    if (!record) {
        *bad = "null record";
        return nullptr;
    }
    if (record->cbSize != int(sizeof(Record))) {
        *bad = "bad record size " + std::to_string(record->cbSize);
        return nullptr;
    }
    return record;
}

}  // namespace

// Picks the record type by the service name. Frame and tab records come in wParam, menu items and
// work-panel pages in lParam. Services not named here give an empty string.
std::string DescribeArguments(std::string_view service, VostryWParam wParam, VostryLParam lParam) {
    std::string bad;
    const auto textW = [&] { return Quote(reinterpret_cast<const char*>(wParam)); };
    const auto textL = [&] { return Quote(reinterpret_cast<const char*>(lParam)); };

    if (service == "CListFrames/AddFrame") {
        const auto* frame = Sized<CListFrame>(VostryLParam(wParam), &bad);
        if (!frame) return bad;
        return "name=" + Quote(frame->name) + " window=" + Pointer(frame->window) +
               " align=" + std::to_string(frame->align) +
               " height=" + std::to_string(frame->height) +
               " flags=" + std::to_string(frame->flags);
    }
    if (service == "CList/AddMainTabPage") {
        const auto* tab = Sized<CListTabPage>(VostryLParam(wParam), &bad);
        if (!tab) return bad;
        return "name=" + Quote(tab->name) + " title=" + Quote(tab->title) +
               " window=" + Pointer(tab->window);
    }
    if (service == "CList/AddMainMenuItem" || service == "CList/AddContactMenuItem" ||
        service == "CList/AddSubGroupMenuItem") {
        const auto* item = Sized<CListMenuItem>(lParam, &bad);
        if (!item) return bad;
        return "name=" + Quote(item->name) + " position=" + std::to_string(item->position) +
               " icon=" + Pointer(item->icon) + " service=" + Quote(item->service);
    }
    if (service == "YVPlugin/WorkPanelAddPage") {
        const auto* page = Sized<WorkPanelPage>(lParam, &bad);
        if (!page) return bad;
        return "name=" + Quote(page->name) + " caption=" + Quote(page->caption) +
               " window=" + Pointer(page->window);
    }
    // These records have fixed-size text buffers, and sizeof bounds each Quote to its buffer.
    if (service == "PopUp/AddPopUpEx") {
        const auto* popup = reinterpret_cast<const PopupData*>(wParam);
        if (!popup) return "null record";
        return "title=" + Quote(popup->title, sizeof popup->title) +
               " text=" + Quote(popup->text, sizeof popup->text) +
               " label=" + Quote(popup->label, sizeof popup->label) +
               " seconds=" + std::to_string(popup->seconds);
    }
    if (service == "MyDetails/CicleThroughtProtocols") {
        const auto* details = reinterpret_cast<const MyDetails*>(wParam);
        if (!details) return "null record";
        return "user=" + Quote(details->userName, sizeof details->userName) +
               " org=" + Quote(details->orgName, sizeof details->orgName) +
               " orgId=" + Quote(details->orgId, sizeof details->orgId) +
               " bureau=" + Quote(details->taxBureauName, sizeof details->taxBureauName) +
               " dept=" + Quote(details->deptName, sizeof details->deptName);
    }
    if (service == "DB/Contact/GetSettingStr") {
        const auto* query = reinterpret_cast<const DbSettingQuery*>(lParam);
        if (!query) return "null record";
        return "contact=" + std::to_string(wParam) + " module=" + Quote(query->module) +
               " setting=" + Quote(query->setting);
    }
    if (service == "DB/Contact/WriteSetting") {
        const auto* write = reinterpret_cast<const DbSettingWrite*>(lParam);
        if (!write) return "null record";
        // Any setting whose name contains "Password" has its value hidden in the log.
        const bool secret = write->setting && std::string_view(write->setting).find("Password") !=
                                                  std::string_view::npos;
        return "contact=" + std::to_string(wParam) + " module=" + Quote(write->module) +
               " setting=" + Quote(write->setting) +
               " value=" + (secret ? std::string("(hidden)") : Quote(write->value.text));
    }
    if (service == "Skin/Windows/Dialog") {
        const auto* message = reinterpret_cast<const SkinDialogMessage*>(wParam);
        if (!message) return "null record";
        return "message=" + std::to_string(message->message);
    }
    if (service == "CListFrames/GetIdByName" || service == "CLUI/FilterList") {
        // For these services wParam is read as a text.
        return textW();
    }
    if (service == "CList/SetMainTabText") return textW() + " " + textL();
    if (service == "Vostry/GetHandleByJid") return textW() + " " + textL();
    if (service == "CListFrames/RemoveFrame" || service == "CListFrames/ClientFrame" ||
        service == "CList/RemoveMainTabPage" || service == "LangPack/TranslateString" ||
        service == "Proto/AddToContact") {
        return textL();
    }
    // A suffix match: any module before "/GetChatContactList" (19 characters) matches, as long as
    // at least one character comes before the slash.
    if (service.size() > 19 && service.substr(service.size() - 19) == "/GetChatContactList") {
        return "room=" + textW();
    }
    // "DB/Crypt/DecodeString" holds a password: never described.
    return {};
}

}  // namespace messenger_host
