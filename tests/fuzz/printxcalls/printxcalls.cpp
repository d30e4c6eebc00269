// Calls from a page into the PrintX object: whatever arguments a script
// hands the data methods (script arrays of objects, numbers, texts, nested
// arrays, wrong counts), the object reads them without crashing, and a text
// that reads as a number reads back to the same number.
//
// Input: a sequence of calls, each [member][argument count][arguments...];
// an argument is [kind] followed by its payload (see ReadVariant).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/memory_budget.h"
#include "printctl/core/PrintState.h"
#include "printctl/qt/PrintXImpl2.h"
#include "support/fixtures/printx_script_objects.h"

namespace {

namespace pa = platform::automation;

struct Reader {
    const uint8_t* p;
    size_t n;
    bool Empty() const { return n == 0; }
    uint8_t Byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    std::string Bytes(size_t count) {
        count = count < n ? count : n;
        std::string s(reinterpret_cast<const char*>(p), count);
        p += count;
        n -= count;
        return s;
    }
};

pa::Variant ReadVariant(Reader& in, int depth) {
    switch (in.Byte() % 8) {
        case 0:
            return pa::Variant();
        case 1:
            return pa::Variant::MakeNull();
        case 2: {
            int32_t v = 0;
            const std::string b = in.Bytes(4);
            std::memcpy(&v, b.data(), b.size());
            return pa::Variant(v);
        }
        case 3: {
            double v = 0;
            const std::string b = in.Bytes(8);
            std::memcpy(&v, b.data(), b.size());
            return pa::Variant(v);
        }
        case 4:
            return pa::Variant(static_cast<bool>(in.Byte() & 1));
        case 5:
            return pa::Variant(in.Bytes(in.Byte()));
        case 6: {
            std::vector<pa::Variant> elements;
            const int count = depth < 4 ? in.Byte() % 8 : 0;
            for (int i = 0; i < count && !in.Empty(); ++i)
                elements.push_back(ReadVariant(in, depth + 1));
            return in.Byte() & 1 ? pa::Variant(std::move(elements))
                                 : printx_test::ArrayObject(elements, in.Byte() & 1);
        }
        default: {
            static const char* kNames[] = {"pageName",     "pageText",     "pageX",  "pageY",
                                           "TextFontSize", "TextBoxWidth", "length", "0"};
            std::vector<std::pair<std::string, pa::Variant>> properties;
            const int count = depth < 4 ? in.Byte() % 8 : 0;
            for (int i = 0; i < count && !in.Empty(); ++i) {
                const char* name = kNames[in.Byte() % 8];
                properties.emplace_back(name, ReadVariant(in, depth + 1));
            }
            return printx_test::Object(std::move(properties));
        }
    }
}

void CheckNumbers(const std::string& text) {
    if (auto i = printctl::StrictInteger(text)) {
        if (printctl::StrictInteger(std::to_string(*i)) != *i) std::abort();
    }
    if (auto d = printctl::StrictReal(text)) {
        if (!std::isfinite(*d)) std::abort();
    }
}

}  // namespace

// What a run may hold: the script values built from the input and the print records.
constexpr fuzz::MemoryBudget kBudget{64, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    // The members that only fill the print records (the others print, or
    // read and write settings).
    static const int32_t kMembers[] = {1, 5, 6, 8, 9, 12, 19};
    printctl::State() = printctl::PrintState();
    auto object = printctl::NewPrintX();
    Reader in{data, size};
    for (int calls = 0; calls < 16 && !in.Empty(); ++calls) {
        const int32_t member = kMembers[in.Byte() % 7];
        pa::DispParams params;
        const int count = in.Byte() % 6;
        for (int i = 0; i < count && !in.Empty(); ++i) {
            params.args.push_back(ReadVariant(in, 0));
            if (params.args.back().IsString()) CheckNumbers(params.args.back().AsString());
        }
        pa::Variant result;
        object->Invoke(member, pa::DISPATCH_METHOD, &params, &result);
    }
    for (const auto& field : printctl::State().pageFields) {
        if (field.isPrinted != 1 || field.fontName != "宋体") std::abort();
    }
    for (const auto& row : printctl::State().itemRows) {
        if (row.empty()) std::abort();
        for (const auto& cell : row) {
            if (cell.text.empty() || cell.text == "(null)") std::abort();
        }
    }
    return 0;
}
