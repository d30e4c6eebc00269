/*
 * Builds the manager page's list markup, turns its link commands into an action plus an index,
 * reorders entries, and converts an item to and from the item form. Filling produces FormStep
 * values (set an input, set markup, run a script) that the dialog applies in order. Reading goes
 * through a FormReader callback, so this logic needs no window. CollectForm checks the required
 * fields for each item type. It then copies over from the previous record what the form does not
 * show, including each field's stored text as matched by PreviousText.
 */
#include "plugin/softmgr/SoftManagerHtml.h"

#include <cerrno>
#include <cstdlib>

#include "platform/text/text.h"
#include "plugin/dialogs/YVHtmlDialog.h"

namespace vostry::softmgr {

namespace {

using platform::text::EscapeHtml;
using platform::text::Trim;

// atoi: leading blanks, an optional sign and the digits that follow; 0 when
// there are none.
int ReadInt(const std::string& text) {
    // strtol stops at the first non-digit, so "12abc" gives 12 and "abc" gives 0. Values beyond
    // plus or minus one billion become 0 instead of being narrowed, so the cast to int cannot
    // overflow.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > 1000000000L || value < -1000000000L) return 0;
    return static_cast<int>(value);
}

// Builds one item's table: the icon, the name as an edit link above the description, and the
// action icons. Every link carries the position `i` at render time, so "#moveup|3" refers to list
// entry 3.
std::string ItemBlock(const TSoftInfo& item, std::size_t i) {
    const std::string n = std::to_string(i);
    std::string html =
        "<table width='100%' cellpadding='5' cellspacing='0' border='0'>\r\n"
        "<tr>\r\n";
    html += "<td width=32 height=32><img src='" + EscapeHtml(GetSoftIconUrl(item, false)) +
            "' width='73' height='66' border='0' onload='fixPNG(this)' /></td>\r\n";
    html += "<td><div style='font-weight:bold;'><a href='#edit|" + n + "' class='linktitle'>" +
            EscapeHtml(item.name) + "</a></div><div>" + EscapeHtml(item.description) +
            "</div></td>\r\n";
    html += "<td width=108><a href='#moveup|" + n +
            "'><img src='images/moveup.gif' alt='上移' border='0' width='16' height='16' "
            "/></a>&nbsp;<a href='#movedown|" +
            n +
            "'><img src='images/movedown.gif' alt='下移' border='0' width='16' height='16' "
            "/></a>&nbsp;<a href='#edit|" +
            n + "'><img src='images/edit.gif' alt='编辑' border='0' width='16' height='16' /></a>";
    // Items of type 0 get no delete icon, so the page offers no delete link for them.
    if (item.type != 0) {
        html += "&nbsp;<a href='#delete|" + n +
                "'><img src='images/delete.gif' alt='删除' border='0' width='16' height='16' "
                "/></a>";
    }
    html += "</td>\r\n</tr></table>";
    return html;
}

FormStep Value(const std::string& id, const std::string& text) {
    return {FormStep::Kind::Value, id, text};
}
FormStep Script(const std::string& script) { return {FormStep::Kind::Script, {}, script}; }

// The stored text of the previous record's field that the new one stands for.
std::string PreviousText(const TSoftInfo& previous, const TFieldInfo& field) {
    for (const TFieldInfo& old : previous.fields) {
        if (old.type != field.type) continue;
        if (field.type == 2 && old.name != field.name) continue;
        return old.text;
    }
    return {};
}

}  // namespace

std::string BuildSoftListHtml(const std::vector<TSoftInfo>& list) {
    std::string html = "<table width='100%' cellpadding='0' cellspacing='0' border='0'>\r\n";
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Rows 0, 2, 4 and so on get the alternating class, so the first item's row is the shaded
        // one.
        html += (i % 2 == 0) ? "<tr class='alternantrow'>\n" : "<tr>\n";
        html += "<td>" + ItemBlock(list[i], i) + "</td></tr>\r\n";
    }
    html += "</table>";
    return html;
}

ListLink ParseListLink(const std::string& command, const std::string& argument) {
    ListLink link;
    // An empty command is a link with only an argument. Only "new" maps to an action there, and
    // the index stays 0.
    if (command.empty()) {
        if (argument == "new") link.action = ListAction::New;
        return link;
    }
    if (command == "edit")
        link.action = ListAction::Edit;
    else if (command == "delete")
        link.action = ListAction::Delete;
    else if (command == "moveup")
        link.action = ListAction::MoveUp;
    else if (command == "movedown")
        link.action = ListAction::MoveDown;
    // Any non-empty command gets its argument read as the index, even when the command is unknown
    // and the action stays None. For example, "#edit|x" gives Edit with index 0.
    link.index = ReadInt(argument);
    return link;
}

bool MoveItem(std::vector<TSoftInfo>& list, int index, bool up) {
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return false;
    const auto at = static_cast<std::size_t>(index);
    if (up) {
        if (at == 0) return false;
        // For example, index 2 moved up swaps entries 1 and 2.
        std::swap(list[at - 1], list[at]);
        return true;
    }
    // For the last item moved down there is no swap, yet true is returned, so the caller still
    // re-renders.
    if (at + 1 < list.size()) std::swap(list[at], list[at + 1]);
    return true;
}

std::vector<FormStep> FillFormSteps(const TSoftInfo& item, bool isNew) {
    std::vector<FormStep> steps;
    steps.push_back(Script("setSkinImage('imgCaption', 'title_pluginmgr2.jpg')"));
    // A new item gets only type 1, an empty module name and the fixed caption; no input values are
    // written.
    if (isNew) {
        steps.push_back(Script("setSoftType(1)"));
        steps.push_back(Script("setModuleName('')"));
        steps.push_back({FormStep::Kind::Html, "divCaption", "添加新应用"});
        return steps;
    }
    // The caption goes in as markup, so the name is escaped; the inputs below receive plain values
    // instead.
    steps.push_back({FormStep::Kind::Html, "divCaption", EscapeHtml(item.name)});
    steps.push_back(Value("txtName", item.name));
    steps.push_back(Script("setSoftType(" + std::to_string(item.type) + ")"));
    steps.push_back(Value("txtDescription", item.description));
    // An item without an image shows a placeholder in parentheses. CollectForm treats any icon
    // text that starts with "(" as "no image", so the placeholder is never stored as a path.
    steps.push_back(Value("txtIconPath", item.image.empty() ? "(默认图标)" : item.image));
    steps.push_back(Script(std::string("setSoftEnabled(") + (item.enabled ? "1" : "0") + ")"));
    if (item.type == 0) {
        // The path reaches the page as a script argument built by ScriptString, not pasted into
        // the script text.
        steps.push_back(Script("setModuleName(" + ScriptString(item.path) + ")"));
    } else if (item.type == 1) {
        steps.push_back(Value("txtWebURL", item.path));
        // Every user-name or password field writes the same pair of inputs, so when there are
        // several of one type the last one is shown.
        for (const TFieldInfo& field : item.fields) {
            if (field.type == 0) {
                steps.push_back(Value("txtWebUserNameCtl", field.name));
                steps.push_back(Value("txtWebUserName", field.value));
            } else if (field.type == 1) {
                steps.push_back(Value("txtWebPasswordCtl", field.name));
                steps.push_back(Value("txtWebPassword", field.value));
            }
        }
        steps.push_back(Value("txtWebLoginCtl", item.enterbtn));
    } else if (item.type == 2) {
        steps.push_back(Script("setAppName(" + ScriptString(item.path) + ")"));
        for (const TFieldInfo& field : item.fields) {
            if (field.type == 0)
                steps.push_back(Value("txtAppUserName", field.value));
            else if (field.type == 1)
                steps.push_back(Value("txtAppPassword", field.value));
            else if (field.type == 2)
                steps.push_back(Value(field.name, field.value));
        }
    }
    return steps;
}

CollectResult CollectForm(const FormReader& read, const TSoftInfo& previous) {
    CollectResult result;
    TSoftInfo item;
    item.name = read("txtName");
    // The type comes from a hidden input. A non-number reads as 0 and takes the module branch.
    item.type = ReadInt(read("hidSoftType"));
    item.description = read("txtDescription");
    const std::string icon(Trim(read("txtIconPath")));
    if (!icon.empty() && icon[0] != '(') item.image = icon;
    item.enabled = read("hidEnabled") == "1";
    // The shared fields are read first; then each type checks its own required path. The first
    // failing check returns its message with ok still false.
    if (item.name.empty()) {
        result.error = "软件名称不能为空!";
        return result;
    }
    if (item.type == 0) {
        item.path = Trim(read("hidModuleName"));
        if (item.path.empty()) {
            result.error = "模块编号不能为空!";
            return result;
        }
    } else if (item.type == 1) {
        item.path = Trim(read("txtWebURL"));
        if (item.path.empty()) {
            result.error = "Web应用软件网址不能为空!";
            return result;
        }
        // Web items always get exactly one user-name field and one password field, even when they
        // are empty. Control names are trimmed; the values are not.
        item.fields.push_back(
            {0, std::string(Trim(read("txtWebUserNameCtl"))), {}, read("txtWebUserName")});
        item.fields.push_back(
            {1, std::string(Trim(read("txtWebPasswordCtl"))), {}, read("txtWebPassword")});
        item.enterbtn = Trim(read("txtWebLoginCtl"));
    } else if (item.type == 2) {
        item.path = Trim(read("hidAppName"));
        if (item.path.empty()) {
            result.error = "软件名称不能为空!";
            return result;
        }
        item.fields.push_back({0, {}, {}, read("txtAppUserName")});
        item.fields.push_back({1, {}, {}, read("txtAppPassword")});
        const std::string extra = read("txtAppExtField1");
        // The extra field is stored only when it is non-empty, under its input id, so
        // FillFormSteps can write it back to the same input.
        if (!extra.empty()) item.fields.push_back({2, "txtAppExtField1", {}, extra});
    }
    // What the form does not show stays as it was stored.
    item.version = previous.version;
    item.exename = previous.exename;
    item.loginwintext = previous.loginwintext;
    // The path type carries over only when the type is unchanged and is not 0; otherwise it keeps
    // the new record's default.
    if (item.type == previous.type && item.type != 0) item.pathtype = previous.pathtype;
    // Runs after all fields are built, so every new field looks up its stored text in `previous`.
    for (TFieldInfo& field : item.fields) field.text = PreviousText(previous, field);
    result.ok = true;
    result.item = std::move(item);
    return result;
}

std::vector<std::string> IconFileFilters() {
    return {"有效图片格式 (*.jpg *.jpeg *.gif *.png *.ico *.bmp)", "所有文件 (*)"};
}

}  // namespace vostry::softmgr
