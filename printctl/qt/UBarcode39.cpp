/*
 * Checks Code 39 text and turns it into narrow/wide module widths, with '*' at both ends of every
 * barcode. A character's value is its index in a 44-character table, and the same index picks its
 * pattern; lower-case letters count as upper-case. Verify rejects '*' and unknown characters with
 * a message box and stores the check value (sum of values mod 43) for GetValidBit. Encode builds
 * the whole pattern with a two-module gap after every character but the stop. PrintBarcode
 * upper-cases the text before handing it to the base class.
 */
#include "printctl/qt/UBarcode39.h"

#include <array>
#include <cstdio>

#include "platform/ui/messagebox.h"

namespace printctl {

namespace {

constexpr std::string_view kCharacters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%*";

// Narrow 1, wide 2; bar, space, ... bar; in the order of kCharacters.
constexpr std::array<std::string_view, 44> kPatterns = {
    "111221211", "211211112", "112211112", "212211111", "111221112", "211221111", "112221111",
    "111211212", "211211211", "112211211", "211112112", "112112112", "212112111", "111122112",
    "211122111", "112122111", "111112212", "211112211", "112112211", "111122211", "211111122",
    "112111122", "212111121", "111121122", "211121121", "112121121", "111111222", "211111221",
    "112111221", "111121221", "221111112", "122111112", "222111111", "121121112", "221121111",
    "122121111", "121111212", "221111211", "122111211", "121212111", "121211121", "121112121",
    "111212121", "121121211"};

// The gap between characters, in modules.
constexpr std::string_view kGap = "2";

void ShowInvalid(unsigned char c) {
    char text[32];
    if (c >= 0x20 && c < 0x7F)
        std::snprintf(text, sizeof text, "有非法字符[%c]!", c);
    else
        std::snprintf(text, sizeof text, "有非法字符[\\x%02X]!", c);
    platform::ui::MessageBoxRequest box;
    box.text = text;
    box.caption = "信息";
    platform::ui::Boxes().Show(box);
}

}  // namespace

void RegisterCode39Class() {
    RegisterBarcodeClass("TCode39", [] { return std::make_unique<TCode39>(); });
}

// Only a-z is folded, so 'l' becomes 'L' and gives 21; a character not in the table gives -1.
int TCode39::LocateCode(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const size_t at = kCharacters.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::string TCode39::Pattern(int value) {
    if (value < 0 || value >= static_cast<int>(kPatterns.size())) return {};
    return std::string(kPatterns[static_cast<size_t>(value)]);
}

int TCode39::GetStartBit() { return kCode39Star; }
int TCode39::GetStopBit() { return kCode39Star; }
int TCode39::GetValidBit() { return checkValue_; }

// The check value is stored whether or not the check character is on. Example: "AB" gives 10+11 =
// 21, the value of 'L'.
int TCode39::Verify(const std::string& text) {
    if (text.empty()) return -1;
    int sum = 0;
    for (char c : text) {
        const int value = LocateCode(c);
        if (value < 0 || value == kCode39Star) {
            ShowInvalid(static_cast<unsigned char>(c));
            return -1;
        }
        sum += value;
    }
    checkValue_ = sum % 43;
    return 1;
}

int TCode39::Encode(int value, std::string& pattern, bool map, bool stop) {
    // With map, value is taken as a character code; a result outside 0..43 gives an empty pattern
    // and -1.
    const int v = map ? LocateCode(static_cast<char>(value)) : value;
    pattern = Pattern(v);
    if (pattern.empty()) return -1;
    // The last piece of a barcode gets no trailing gap.
    if (!stop) pattern += kGap;
    return 1;
}

bool TCode39::Encode(const std::string& text, std::string& pattern) {
    pattern.clear();
    if (text.empty()) return false;
    int sum = 0;
    std::string piece;
    Encode(kCode39Star, piece, false, false);
    pattern += piece;
    for (char c : text) {
        const int value = LocateCode(c);
        // '*' inside the text would read as a stop, so it fails like an unknown character and the
        // partial pattern is dropped.
        if (value < 0 || value == kCode39Star) {
            pattern.clear();
            return false;
        }
        sum += value;
        Encode(value, piece, false, false);
        pattern += piece;
    }
    if (settings.checkCharacter) {
        // Unlike Verify, this adds the check piece only when the check character is on.
        Encode(sum % 43, piece, false, false);
        pattern += piece;
    }
    Encode(kCode39Star, piece, false, true);
    pattern += piece;
    return true;
}

int TCode39::PrintBarcode(const std::string& text) {
    // Lower-case letters print as their upper-case letters, text included.
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return TTagBarcode::PrintBarcode(upper);
}

}  // namespace printctl
