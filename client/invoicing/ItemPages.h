// The item pages of an invoice: the first argument of submitInvoice is a
// script array with one element per item line, each an array of objects with
// the properties pageName and pageText. ReadItemPages copies every named value
// whose text is not empty into ItemPageList, in the page's order; it knows
// nothing of the names the issuing looks for.
//
// Texts stay UTF-8 here, whole (no length cut); they are converted where their
// bytes leave the program.
#pragma once

#include <string>
#include <vector>

#include "platform/automation/automation.h"

namespace invoicing {

struct ItemParam {
    ItemParam(std::string name, std::string value)
        : name(std::move(name)), value(std::move(value)) {}
    std::string name;
    std::string value;
};

using ItemPage = std::vector<ItemParam>;

// The item pages of the last submitInvoice call (emptied at the start of each
// call) and the item page being filled while one element is read. Only the
// user-interface thread touches them.
extern std::vector<ItemPage> ItemPageList;
extern ItemPage CurrentItemPage;

// Appends the named value to CurrentItemPage; 1.
int AddItemParam(const std::string& name, const std::string& value);

// Empties both lists and reads `pages` into ItemPageList. An element that
// cannot be read, an outer element that is no object, and a property that is
// no string are skipped; an item page with no taken value adds nothing. An
// array that has no "length" counts as empty.
void ReadItemPages(platform::automation::Dispatch* pages);

}  // namespace invoicing
