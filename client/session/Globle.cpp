#include "client/session/Globle.h"

#include <exception>
#include <optional>

#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace Globle {

std::string HomePage;
std::string UserCategory;

namespace {

namespace reg = platform::registry;

std::optional<reg::Key> OpenSettings() {
    try {
        return reg::Key::Create(reg::Hive::CurrentUser, kSettingsKey);
    } catch (const std::exception&) {
        return std::nullopt;  // an unreadable registry counts as a key that cannot be opened
    }
}

// Reads a text value into `kept`; leaves `kept` alone when the key cannot be
// opened. A value that is missing or not text reads as the empty text.
const std::string& ReadSetting(std::string_view name, std::string& kept) {
    if (auto key = OpenSettings()) {
        try {
            kept = key->GetString(name).value_or(std::string());
        } catch (const std::exception&) {
            // unreadable: keep the value of the last successful read
        }
    }
    return kept;
}

bool WriteSetting(std::string_view name, std::string_view value) {
    auto key = OpenSettings();
    if (!key) return false;
    try {
        return key->SetString(name, value);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::string ReadHomePage() { return ReadSetting(kHomePageValue, HomePage); }

std::string ReadHomePageAddress() {
    return std::string(platform::text::Trim(ReadHomePage(), platform::text::kControlsAndSpace));
}

std::string ReadServerBase() {
    std::string base = ReadHomePageAddress();
    if (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

bool WriteHomePage(std::string_view address) { return WriteSetting(kHomePageValue, address); }

std::string ReadUserCategory() { return ReadSetting(kUserCategoryValue, UserCategory); }

bool WriteUserCategory(int category) {
    return WriteSetting(kUserCategoryValue, std::to_string(category));
}

std::string& BlankControlChars(std::string& text) {
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 1 && byte <= 31) c = ' ';
    }
    return text;
}

std::string BlankControlChars(std::string_view text) {
    std::string copy(text);
    BlankControlChars(copy);
    return copy;
}

}  // namespace Globle
