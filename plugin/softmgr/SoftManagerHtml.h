// The software manager's page logic without windows: the list's HTML, the
// manager's links and moves, and the item form's filling and reading.
//
// Every text of an item reaches a page HTML-escaped (list, caption) or as a
// JSON-encoded script argument or element value, never as raw markup.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plugin/core/SoftManagerFile.h"

namespace vostry::softmgr {

// The list page's table (into "ctl_content"): one row per item with links
// "#edit|i", "#moveup|i", "#movedown|i" and, for items that are not built-in
// modules, "#delete|i".
std::string BuildSoftListHtml(const std::vector<TSoftInfo>& list);

// A link of the manager's page.
enum class ListAction { None, Edit, Delete, MoveUp, MoveDown, New };
struct ListLink {
    ListAction action = ListAction::None;
    int index = 0;  // the argument read as a decimal integer (0 when not a number)
};
ListLink ParseListLink(const std::string& command, const std::string& argument);

// Moves item `index` one place up or down. False (nothing moved) for an index
// outside the list and for the first item moved up; the last item moved down
// stays where it is and still counts as a change (true).
bool MoveItem(std::vector<TSoftInfo>& list, int index, bool up);

// One step of putting an item into the form page.
struct FormStep {
    enum class Kind { Value, Html, Script };
    Kind kind = Kind::Value;
    std::string id;    // Value: the input's id; Html: the element's id
    std::string text;  // Value: the value; Html: markup; Script: the script
};
// The steps for the form of a new item (`isNew`) or of an existing one.
std::vector<FormStep> FillFormSteps(const TSoftInfo& item, bool isNew);

// The form's texts by element id.
using FormReader = std::function<std::string(const std::string& id)>;
struct CollectResult {
    bool ok = false;
    std::string error;  // the message to show when !ok
    TSoftInfo item;     // the new record when ok
};
// Builds a record from the form and checks it. `previous` is the record being
// edited (an empty one for a new item): the values the form does not show
// (version, program file, login window text, path type of an unchanged type,
// the stored texts of the fields) are kept from it.
CollectResult CollectForm(const FormReader& read, const TSoftInfo& previous);

// The picture picker's filters.
std::vector<std::string> IconFileFilters();

}  // namespace vostry::softmgr
