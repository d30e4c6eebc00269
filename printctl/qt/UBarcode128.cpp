/*
 * Turns text into Code 128 module widths and checks it, for the three code sets. Each code set
 * class supplies its start value and its own byte-to-value LocateCode. The shared TCode128 methods
 * map a text through Values, weight the values into a check value, and join the start, data, check
 * and stop patterns from one 107-entry table. Verify stores the check value in checkValue_, which
 * GetValidBit returns, so Verify must run on a text before that text's check bar is printed. In
 * this file only the Verify methods report bad input in a message box; Encode just returns false
 * or -1.
 */
#include "printctl/qt/UBarcode128.h"

#include <array>
#include <cstdio>

#include "platform/ui/messagebox.h"

namespace printctl {

namespace {

// Bar, space, bar, space, bar, space widths of the values 0..105, and the
// stop pattern (106) with its final bar.
constexpr std::array<std::string_view, 107> kPatterns = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

void ShowMessage(const std::string& text) {
    platform::ui::MessageBoxRequest box;
    box.text = text;
    box.caption = "信息";
    platform::ui::Boxes().Show(box);
}

// Printable ASCII is shown as the character itself and any other byte as \xNN in hex, so byte 0x0D
// shows as \x0D.
void ShowInvalid(unsigned char c) {
    char text[32];
    if (c >= 0x20 && c < 0x7F)
        std::snprintf(text, sizeof text, "有非法字符[%c]!", c);
    else
        std::snprintf(text, sizeof text, "有非法字符[\\x%02X]!", c);
    ShowMessage(text);
}

}  // namespace

// Each name maps to a factory that makes a new object of that class.
void RegisterCode128Classes() {
    RegisterBarcodeClass("TCode128A", [] { return std::make_unique<TCode128A>(); });
    RegisterBarcodeClass("TCode128B", [] { return std::make_unique<TCode128B>(); });
    RegisterBarcodeClass("TCode128C", [] { return std::make_unique<TCode128C>(); });
}

std::string Code128Pattern(int value) {
    // Negative values and values above the stop value 106 give an empty pattern.
    if (value < 0 || value > kCode128Stop) return {};
    return std::string(kPatterns[static_cast<size_t>(value)]);
}

// --- TCode128 -------------------------------------------------------------------

TCode128::TCode128() { settings.checkCharacter = true; }

// The weighted sum is reduced mod 103 at each step, and positions wrap at 103, which leaves the
// result mod 103 unchanged. Example in code set B, text "AB" (values 33 and 34): 104, then
// (104+33·1)%103 = 34, then (34+34·2)%103 = 102.
int TCode128::CheckValue(int start, const std::vector<int>& values) {
    long long sum = start;
    for (size_t i = 0; i < values.size(); ++i)
        sum =
            (sum + static_cast<long long>(values[i]) * static_cast<long long>((i + 1) % 103)) % 103;
    return static_cast<int>(sum % 103);
}

// Stops at the first byte that has no value; on false, values keeps the values mapped before that
// byte.
bool TCode128::Values(const std::string& text, std::vector<int>& values) {
    values.clear();
    values.reserve(text.size());
    for (char c : text) {
        const int v = LocateCode(static_cast<unsigned char>(c), true);
        if (v < 0) return false;
        values.push_back(v);
    }
    return true;
}

// An empty text fails without a message. The check character is switched on whatever the caller
// set, and the check value goes into checkValue_ for GetValidBit.
int TCode128::Verify(const std::string& text) {
    if (text.empty()) return -1;
    settings.checkCharacter = true;
    std::vector<int> values;
    values.reserve(text.size());
    for (char c : text) {
        const int v = LocateCode(static_cast<unsigned char>(c), true);
        if (v < 0) {
            ShowInvalid(static_cast<unsigned char>(c));
            return -1;
        }
        values.push_back(v);
    }
    checkValue_ = CheckValue(GetStartBit(), values);
    return 1;
}

int TCode128::Encode(int value, std::string& pattern, bool map, bool stop) {
    // The stop flag wins over value, so the stop pattern is reached only this way; a plain value
    // must be in 0..105.
    if (stop) {
        pattern = Code128Pattern(kCode128Stop);
        return 1;
    }
    // With map only the low byte of value is looked up, so 321 (0x141) is treated as byte 0x41.
    const int v = map ? LocateCode(static_cast<unsigned char>(value & 0xFF), true) : value;
    pattern = (v >= 0 && v < kCode128Stop) ? Code128Pattern(v) : std::string();
    return pattern.empty() ? -1 : 1;
}

bool TCode128::Encode(const std::string& text, std::string& pattern) {
    pattern.clear();
    std::vector<int> values;
    if (text.empty() || !Values(text, values)) return false;
    pattern = Code128Pattern(GetStartBit());
    for (int v : values) pattern += Code128Pattern(v);
    // The check pattern is always added here, whatever settings.checkCharacter says.
    pattern += Code128Pattern(CheckValue(GetStartBit(), values));
    pattern += Code128Pattern(kCode128Stop);
    return true;
}

// --- Code sets ------------------------------------------------------------------------

int TCode128A::LocateCode(unsigned char byte, bool map) {
    if (!map) return byte;
    // Control bytes come after the printable ones: CR (13) gives 77 and 'A' (65) gives 33.
    if (byte < 32) return byte + 64;
    if (byte < 96) return byte - 32;
    switch (byte) {
        case 128:
            return 64;  // NUL
        case 193:
            return 102;  // FNC1
        case 194:
            return 97;  // FNC2
        case 195:
            return 96;  // FNC3
        case 196:
            return 101;  // FNC4
        default:
            return -1;
    }
}

int TCode128B::LocateCode(unsigned char byte, bool map) {
    if (!map) return byte;
    // DEL (127) is the last value, 95.
    if (byte >= 32 && byte <= 127) return byte - 32;
    return -1;
}

int TCode128C::LocateCode(unsigned char byte, bool map) {
    if (!map) return byte;
    if (byte >= '0' && byte <= '9') return byte - '0';
    return -1;
}

bool TCode128C::Values(const std::string& text, std::vector<int>& values) {
    values.clear();
    // An odd count fails before any value is made, so values stays empty.
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = LocateCode(static_cast<unsigned char>(text[i]), true);
        const int lo = LocateCode(static_cast<unsigned char>(text[i + 1]), true);
        if (hi < 0 || lo < 0) return false;
        // Two digits form one value, so "1234" gives 12 and 34; with start 105 the check is
        // (105+12·1+34·2)%103 = 82.
        values.push_back(hi * 10 + lo);
    }
    return true;
}

int TCode128C::Verify(const std::string& text) {
    if (text.empty()) return -1;
    settings.checkCharacter = true;
    if (text.size() % 2 != 0) {
        ShowMessage("字符数目必须为偶数个!");
        return -1;
    }
    for (char c : text) {
        if (LocateCode(static_cast<unsigned char>(c), true) < 0) {
            ShowInvalid(static_cast<unsigned char>(c));
            return -1;
        }
    }
    std::vector<int> values;
    // Every byte was checked above, so the result of Values is not needed.
    Values(text, values);
    checkValue_ = CheckValue(GetStartBit(), values);
    return 1;
}

// The order is fixed. Verify sets the check value first. If the device fails to open, -1 is
// returned and nothing is printed. Then come start, data, the readable text, check and stop; only
// the stop call passes true as its last argument.
int TCode128C::PrintBarcode(const std::string& text) {
    if (Verify(text) != 1) return -1;
    if (OpenDevice() != 1) return -1;
    std::vector<int> values;
    Values(text, values);
    const int firstX = static_cast<int>(settings.x);
    MovePen(firstX, static_cast<int>(settings.y));
    PrintABit(GetStartBit(), false, false);
    for (int v : values) PrintABit(v, false, false);
    // The text starts at the barcode's left edge, one bar height below the pen's current y.
    if (settings.showText) PrintText(firstX, PenY() + BarHeightPixels(), text);
    PrintABit(GetValidBit(), false, false);
    PrintABit(GetStopBit(), false, true);
    CloseDevice();
    return 1;
}

}  // namespace printctl
