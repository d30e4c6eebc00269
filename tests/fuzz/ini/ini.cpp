// The INI reader, on any bytes: what it reads it writes back unchanged, and a
// write of one key changes that key and no other.
#include "platform/ini/ini.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "platform/text/text.h"

using platform::ini::IniDocument;

// What a run may hold: two documents at once, each about 140 bytes for a line of one byte
// (the densest), and their written texts.
constexpr fuzz::MemoryBudget kBudget{1024, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    IniDocument doc = IniDocument::Parse(bytes);
    const std::string once = doc.Serialize();
    if (IniDocument::Parse(once).Serialize() != once) std::abort();

    const auto wnd = doc.Get("haskorn", "wnd");
    const auto proto = doc.Get("Haskorn", "PROTO");
    if (!doc.Set("haskorn", "data", "open/123")) std::abort();
    const IniDocument back = IniDocument::Parse(doc.Serialize());
    if (back.Get("HASKORN", "Data") != std::optional<std::string>("open/123")) std::abort();
    // Bytes that are neither UTF-8 nor GBK, or GBK that reads as UTF-8 once
    // the changed line is gone, are read anew by the next reader: only a text
    // that reads the same way again keeps its values.
    std::string_view body = bytes;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    const bool text = platform::text::IsValidUtf8(body) || platform::text::GbkToUtf8(body);
    if (text && back.ReadAsGbk() == doc.ReadAsGbk() &&
        (back.Get("haskorn", "wnd") != wnd || back.Get("haskorn", "proto") != proto))
        std::abort();
    platform::ini::ParseLeadingInt(bytes, 0);
    return 0;
}
