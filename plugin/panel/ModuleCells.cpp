/*
 * Turns the software list into the HTML of the panel's module table and into the pending-count
 * texts beside it. BuildModuleTable walks the list and asks BuildModuleCell for each enabled item.
 * The cell adds a built-in module's pending count to its own label and to the running total, which
 * the table sets to zero first. CountPendingForModule maps a keyword to a data type through
 * ModuleDataType and asks the data manager for the count. The two text helpers then turn the total
 * into the bureau tip or the enterprise tab caption.
 */
#include "plugin/panel/ModuleCells.h"

#include "platform/text/text.h"
#include "plugin/core/TaxDataManager.h"
#include "plugin/core/VostryUtils.h"

namespace vostry {

namespace {

// Escapes text for an attribute value; it also serves for element text, such as the label placed
// inside the link.
std::string Html(const std::string& text) { return platform::text::EscapeXmlAttribute(text); }

// A JavaScript string literal holding the text.
std::string JsString(const std::string& text) {
    // The result holds double quotes, so the finished hover script is escaped once more with Html
    // before it goes into the single-quoted onmouseover attribute.
    return "\"" + platform::text::EscapeJsString(text) + "\"";
}

}  // namespace

int ModuleDataType(const std::string& keyword) {
    if (keyword == "Notices") return 1;
    if (keyword == "Archives") return 9;
    if (keyword == "TaxHints") return 2;
    if (keyword == "TaxLaws") return 3;
    return 0;
}

int CountPendingForModule(const std::string& keyword, CTaxDataManager* manager) {
    const int type = ModuleDataType(keyword);
    // An unknown keyword gives type 0 and never reaches the manager.
    if (type == 0 || !manager) return 0;
    const int count = manager->CountUnhandled(type);
    // Any negative count from the manager, such as -1, is clamped to 0.
    return count > 0 ? count : 0;
}

std::string BuildModuleCell(const std::vector<TSoftInfo>& list, int index, bool bureau,
                            const PendingCounter& countPending, int& pendingTotal) {
    // An out-of-range index gives an empty cell and leaves pendingTotal untouched.
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return {};
    const TSoftInfo& item = list[static_cast<std::size_t>(index)];
    std::string label = item.name;
    // Only type 0 items are counted, with item.path as the keyword. For example, path "Notices"
    // with 3 pending records gives the label "name(3)" and adds 3 to the total.
    if (item.type == 0 && countPending) {
        const int pending = countPending(item.path);
        if (pending > 0) {
            label += "(" + std::to_string(pending) + ")";
            pendingTotal += pending;
        }
    }
    // The number is the index in the full list, disabled items included, so "#open|5" still means
    // list[5] when earlier items are hidden.
    const std::string number = std::to_string(index);
    std::string cell;
    if (bureau) {
        cell = "<div>\r\n";
    } else {
        const std::string hover = "doHoverItem(this, " + JsString(number) + ", " +
                                  JsString(GetSoftIconUrl(item, false)) + ", " + JsString(label) +
                                  ", " + JsString(item.description) + ");";
        cell = "<div onmouseover='" + Html(hover) + "'>\r\n";
    }
    cell += "<table width='100%' cellpadding='0' cellspacing='0' border='0'>";
    cell += "<tr>\r\n";
    cell += "<td width='15'>&nbsp;</td>";
    cell += "<td width=24 height=24><a href='#open|" + number + "'><img src='" +
            Html(GetSoftIconUrl(item, true)) +
            "' width='32' height='29' border='0' onload='fixPNG(this)' /></a></td>\r\n";
    cell += "<td>&nbsp;&nbsp;<a href='#open|" + number + "' class='linkitem'>" + Html(label) +
            "</a></td>";
    cell += "</tr>\r\n</table>";
    cell +=
        "<div style='height:8px;'><img src='Images/lineimg.gif' width='100%' height='8' "
        "border='0' /></div>\r\n";
    cell += "</div>";
    return cell;
}

std::string BuildModuleTable(const std::vector<TSoftInfo>& list, bool bureau,
                             const PendingCounter& countPending, int& pendingTotal) {
    // Reset here, so the total covers only this rebuild.
    pendingTotal = 0;
    std::string html = "<table width='100%' cellpadding='0' cellspacing='0' border='0'>\r\n";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i].enabled) continue;
        html += "<tr>\r\n<td>" +
                BuildModuleCell(list, static_cast<int>(i), bureau, countPending, pendingTotal) +
                "</td></tr>\r\n";
    }
    html += "</table>\r\n";
    return html;
}

std::string PendingTipsText(int pendingTotal) {
    // Zero or a negative total gives an empty tip.
    if (pendingTotal < 1) return {};
    return "您有 " + std::to_string(pendingTotal) + " 条涉税事务待处理";
}

std::string PendingTabText(int pendingTotal) {
    const std::string text =
        pendingTotal < 1 ? "办税业务" : "办税业务(" + std::to_string(pendingTotal) + ")";
    // Each Chinese character takes two bytes in GBK, so "办税业务(12)" is 12 bytes and fits; the
    // 19-byte cut only shortens very long counts.
    return std::string(CutToGbkWidth(text, 19));
}

}  // namespace vostry
