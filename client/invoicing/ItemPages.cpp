/*
 * Reads a script array of item pages into the shared lists through automation property gets.
 * ReadItemPages walks the outer array by index up to its "length". For each element that is an
 * object, it reads the pageName and pageText of each inner object. AddItemParam appends the values
 * it keeps to CurrentItemPage, which is pushed onto ItemPageList and then cleared once per
 * element. Any failed get, including one that throws, becomes nullopt, so the bad entry is skipped
 * rather than ending the read.
 */
#include "client/invoicing/ItemPages.h"

#include <optional>

namespace invoicing {

namespace pa = platform::automation;

std::vector<ItemPage> ItemPageList;
ItemPage CurrentItemPage;

namespace {

// A property get by name; nullopt when the object does not know the name or
// the get fails.
std::optional<pa::Variant> Property(pa::Dispatch& object, const std::string& name) {
    std::vector<int32_t> ids;
    try {
        // A name the object does not know, or an empty ID list, returns nullopt before Invoke is
        // tried.
        if (pa::Failed(object.GetIDsOfNames({name}, ids)) || ids.empty()) return std::nullopt;
        pa::DispParams none;
        pa::Variant value;
        if (pa::Failed(object.Invoke(ids[0], pa::DISPATCH_PROPERTYGET, &none, &value)))
            return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

int32_t Count(pa::Dispatch& array) {
    auto length = Property(array, "length");
    // A length that is not a 32-bit integer, or is zero or negative, counts as 0, so the caller's
    // loop does not run.
    return length && length->type() == pa::Variant::Type::I4 && length->AsI4() > 0 ? length->AsI4()
                                                                                   : 0;
}

pa::Dispatch* ObjectOf(const std::optional<pa::Variant>& v) {
    // The pointer is taken with get() from the variant, so it is usable only while the caller's
    // optional variant (element, named) is alive.
    return v && v->type() == pa::Variant::Type::Object ? v->AsObject().get() : nullptr;
}

std::string TextOf(pa::Dispatch& object, const std::string& name) {
    auto v = Property(object, name);
    // A property that is missing or not a string gives "", which ReadItemPages treats as no value.
    return v && v->IsString() ? v->AsString() : std::string();
}

}  // namespace

int AddItemParam(const std::string& name, const std::string& value) {
    CurrentItemPage.emplace_back(name, value);
    return 1;
}

void ReadItemPages(pa::Dispatch* pages) {
    // Both lists are emptied before the null check, so a null `pages` still leaves no pages from
    // an earlier call.
    ItemPageList.clear();
    CurrentItemPage.clear();
    if (!pages) return;
    const int32_t pageCount = Count(*pages);
    for (int32_t i = 0; i < pageCount; ++i) {
        const auto element = Property(*pages, std::to_string(i));
        if (!element) continue;
        if (pa::Dispatch* page = ObjectOf(element)) {
            const int32_t valueCount = Count(*page);
            for (int32_t j = 0; j < valueCount; ++j) {
                const auto named = Property(*page, std::to_string(j));
                if (!named) continue;
                std::string name, value;
                if (pa::Dispatch* object = ObjectOf(named)) {
                    name = TextOf(*object, "pageName");
                    value = TextOf(*object, "pageText");
                }
                // The literal text "(null)" is dropped like an empty text. A kept value may still
                // have an empty name when pageName is missing.
                if (!value.empty() && value != "(null)") AddItemParam(name, value);
            }
        }
        if (!CurrentItemPage.empty()) ItemPageList.push_back(CurrentItemPage);
        // Cleared after every outer element, including non-objects, so values never carry over
        // into the next page.
        CurrentItemPage.clear();
    }
}

}  // namespace invoicing
