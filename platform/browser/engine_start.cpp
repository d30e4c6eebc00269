/*
 * Decides, before the web engine starts, whether running as root would make it refuse, and builds
 * the message shown instead. The overload with parameters takes the user id and the two variables,
 * so the decision can be checked without the real environment.
 */
#include "platform/browser/engine_start.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace platform::browser {

bool RefusesToStart(unsigned effectiveUid, const char* disableSandbox, const char* chromiumFlags) {
    if (effectiveUid != 0) return false;
    // Qt takes the variable when it is set at all, whatever its value.
    if (disableSandbox) return false;
    if (chromiumFlags) {
        const std::string_view flags(chromiumFlags);
        // Splits on single spaces. "--x --no-sandbox" yields "--x", then "--no-sandbox". The npos
        // that find returns for the last word is clamped to the end, so that word is checked too.
        for (size_t start = 0; start < flags.size();) {
            const size_t end = std::min(flags.find(' ', start), flags.size());
            if (flags.substr(start, end - start) == "--no-sandbox") return false;
            start = end + 1;
        }
    }
    return true;
}

bool RefusesToStart() {
    return RefusesToStart(::geteuid(), std::getenv("QTWEBENGINE_DISABLE_SANDBOX"),
                          std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"));
}

std::string RefusalText(const std::string& program) {
    return program +
           "不能以系统管理员（root）身份运行：它显示网页所用的浏览器组件在 root "
           "身份下无法启用安全沙箱，因而不会启动。\n\n请以普通用户身份登录后再启动" +
           program +
           "。\n（系统管理员确需以 root 身份运行时，可设置环境变量 "
           "QTWEBENGINE_DISABLE_SANDBOX=1 关闭浏览器组件的沙箱。）";
}

}  // namespace platform::browser
