// A skin's Skin.ini, on any bytes: the settings stay within their ranges, and
// the frame drawn from them for any window size copies only from inside the
// bitmaps onto non-empty rectangles.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "platform/ini/ini.h"
#include "skin/core/SkinCore.h"

using namespace glaverin;

namespace {

bool Inside(const Rect& r, Size s) {
    return r.left >= 0 && r.top >= 0 && r.right <= s.width && r.bottom <= s.height && !r.Empty();
}

}  // namespace

// What a run may hold: the INI document (about 140 bytes for a line of one byte) and the frame.
constexpr fuzz::MemoryBudget kBudget{512, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const SkinConfig c = ReadSkinConfig(platform::ini::IniDocument::Parse(bytes));
    for (int v : {c.marginLeft, c.marginTop, c.marginRight, c.marginBottom, c.round, c.iconSize})
        if (v < 0 || v > kMaxSkinMetric) std::abort();
    for (const Rgb& rgb : {c.textColor, ParseTextColor(bytes)})
        for (int v : {rgb.red, rgb.green, rgb.blue})
            if (v < 0 || v > 255) std::abort();

    // Window and bitmap sizes from the first bytes.
    auto at = [&](size_t i) { return i < size ? static_cast<int>(data[i]) : 7; };
    const WindowLook look{at(0) * 16 + at(1) % 16, at(2) * 8 + at(3) % 8, (at(4) & 1) != 0,
                          (at(4) & 2) != 0};
    const Size bg{at(5), at(6)}, bm{at(7) % 128, at(8) % 64};
    ButtonTable buttons = DefaultButtons();
    const Frame f = PaintSkinFrame(c, bg, bm, look, buttons);
    for (const auto* list : {&f.caption, &f.buttons, &f.borders}) {
        for (const Draw& d : *list) {
            if (!Inside(d.source, d.bitmap == Bitmap::Background ? bg : bm)) std::abort();
            if (d.destination.Empty()) std::abort();
            if (!d.stretch && (d.source.Width() != d.destination.Width() ||
                               d.source.Height() != d.destination.Height()))
                std::abort();
        }
    }
    int y = 0;
    for (const Rect& r : RoundRectRegion(look.width, look.height, c.round)) {
        if (r.top < y || r.Empty() || r.left < 0 || r.right > look.width) std::abort();
        y = r.bottom;
    }
    (void)ClientRect(c, {0, 0, look.width, look.height});
    (void)BorderEdgesAt(c, look.width, look.height, {at(9), at(10) * 4});
    return 0;
}
