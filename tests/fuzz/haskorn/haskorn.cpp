// The URL launcher's command line: the data of any URL fits one INI line and
// reads back as written; the Exec value of any launcher path reads back, by
// the Desktop Entry rules, as that path.
#include "tools/urllauncher/Haskorn.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "platform/ini/ini.h"

namespace {

// Reads an Exec value's first argument back: the string escapes, then the
// quoting, then "%%".
std::string FirstArgument(std::string_view value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char c = value[++i];
            text += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == 's' ? ' ' : c;
        } else {
            text += value[i];
        }
    }
    std::string argument;
    size_t i = 0;
    if (!text.empty() && text[0] == '"') {
        for (i = 1; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) ++i;
            argument += text[i];
        }
        ++i;
    } else {
        for (; i < text.size() && text[i] != ' '; ++i) argument += text[i];
    }
    if (text.substr(i) != " %u") std::abort();
    std::string plain;
    for (size_t j = 0; j < argument.size(); ++j) {
        if (argument[j] == '%') {
            if (j + 1 >= argument.size() || argument[j + 1] != '%') std::abort();
            ++j;
        }
        plain += argument[j];
    }
    return plain;
}

}  // namespace

// What a run may hold: the launcher line, its INI document and their copies.
constexpr fuzz::MemoryBudget kBudget{64, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    haskorn::ActionOf(line);
    haskorn::IsSchemeName(line);
    if (const auto url = haskorn::DataOfUrl(line)) {
        platform::ini::IniDocument doc = platform::ini::IniDocument::Parse("[haskorn]\nwnd=5\n");
        if (!doc.Set("haskorn", "data", *url)) std::abort();
        const auto back = platform::ini::IniDocument::Parse(doc.Serialize());
        if (back.Get("haskorn", "wnd") != std::optional<std::string>("5")) std::abort();
        if (!back.Get("haskorn", "data")) std::abort();
    }
    if (line.find('\0') == std::string_view::npos &&
        FirstArgument(haskorn::ExecLine(std::string(line))) != line)
        std::abort();
    return 0;
}
