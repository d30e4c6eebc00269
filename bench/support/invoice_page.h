// The sample invoice page that the print control's benchmarks draw: 30 fields
// in three columns, 10 item rows of 5 cells and 8 ruling lines.
#pragma once

#include <string>

#include "printctl/core/PrintState.h"

namespace bench_support {

// The 30 fields fill a grid of three columns: i % 3 picks the column (x 0.4, 3.0 or 5.6) and i / 3
// the row, 0.25 apart, so field 29 sits at x 5.6, y 0.4 + 9 * 0.25 = 2.65. Labels repeat every 10
// fields and font sizes cycle through 10, 11 and 12.
inline void FillInvoicePage(printctl::PrintState& s) {
    const char* labels[] = {"购买方名称", "纳税人识别号", "地址电话", "开户行及账号", "发票代码",
                            "发票号码",   "开票日期",     "校验码",   "机器编号",     "收款人"};
    for (int i = 0; i < 30; ++i) {
        printctl::PageParam f;
        f.text =
            std::string(labels[i % 10]) + "：深圳市示例科技有限公司 " + std::to_string(440301 + i);
        f.x = 0.4 + (i % 3) * 2.6;
        f.y = 0.4 + (i / 3) * 0.25;
        f.w = 2.4;
        f.fontSize = 10 + i % 3;
        s.pageFields.push_back(f);
    }
    // All ten item rows get the same five cells at y 3.2, placed 1.5 apart from x 0.4.
    for (int r = 0; r < 10; ++r) {
        printctl::ItemRow row;
        const char* cells[] = {"餐饮服务", "份", "2", "88.00", "176.00"};
        for (int c = 0; c < 5; ++c) {
            printctl::ItemPageParam cell;
            cell.text = cells[c];
            cell.x = 0.4 + c * 1.5;
            cell.y = 3.2;
            cell.w = 1.4;
            cell.fontSize = 10;
            row.push_back(cell);
        }
        s.itemRows.push_back(row);
    }
    // Each ruling line's second and fourth values are both 0.35 + i * 0.4, so the eighth (i = 7)
    // is at 3.15.
    for (int i = 0; i < 8; ++i) s.pageLines.push_back({0.3, 0.35 + i * 0.4, 8.1, 0.35 + i * 0.4});
}

}  // namespace bench_support
