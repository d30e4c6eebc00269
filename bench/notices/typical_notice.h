// A typical notice body of about 6 KB: headings, paragraphs with formatting,
// a table, a list and links.
#pragma once

#include <string>

namespace bench_support {

inline std::string TypicalNotice() {
    std::string html =
        "<p align=\"center\"><font size=\"4\" color=\"#C00000\"><b>关于2026年度企业所得税汇算清缴的"
        "通知</b></font></p>\r\n<p>各有关纳税人：</p>\r\n";
    // Twelve numbered paragraphs. Each link's path ends in its paragraph number, so no two links
    // are the same.
    for (int i = 1; i <= 12; ++i)
        html += "<p style=\"text-indent:2em\">" + std::to_string(i) +
                "、根据《中华人民共和国企业所得税法》及其实施条例的规定，请于<span "
                "style=\"color:red\"><b>2027年5月31日</b></span>前完成年度申报，并报送<i>财务报表"
                "</i>及相关资料。<br>详见<a href=\"https://tax.example/notice/2026/" +
                std::to_string(i) + "\" target=\"_blank\">办税指南</a>。</p>\r\n";
    html += "<table border=\"1\" cellpadding=\"4\" cellspacing=\"0\" width=\"100%\"><tbody>";
    // Eight table rows of three cells each, the last cell right-aligned.
    for (int row = 0; row < 8; ++row)
        html += "<tr><td width=\"30%\">事项" + std::to_string(row) +
                "</td><td>申报期限</td><td align=\"right\">5月31日</td></tr>";
    html +=
        "</tbody></table>\r\n<ul><li>网上申报</li><li>上门申报</li><li>邮寄申报</li></ul>\r\n"
        "<p align=\"right\">深圳市南山区税务局<br>2027年1月5日</p>";
    // The body is the same on every call, so the stored notice and a body built separately from
    // this function are identical.
    return html;
}

}  // namespace bench_support
