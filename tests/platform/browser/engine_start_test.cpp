// Whether the browser engine can start for this user: no browser needed.
#include "platform/browser/engine_start.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EngineStart, RefusesOnlyRootWithTheSandboxOn) {
    struct Case {
        unsigned uid;
        const char* disableSandbox;
        const char* flags;
        bool refuses;
    } cases[] = {
        {1000, nullptr, nullptr, false},
        {0, nullptr, nullptr, true},
        {0, "1", nullptr, false},
        {0, "", nullptr, false},  // set at all, as the engine reads it
        {0, nullptr, "--disable-gpu --no-sandbox", false},
        {0, nullptr, "--no-sandbox", false},
        {0, nullptr, "--disable-gpu", true},
        {0, nullptr, "--no-sandboxing --disable-gpu", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::browser::RefusesToStart(c.uid, c.disableSandbox, c.flags), c.refuses)
            << c.uid << " " << (c.disableSandbox ? c.disableSandbox : "(unset)") << " "
            << (c.flags ? c.flags : "(unset)");
    }
    EXPECT_NE(
        platform::browser::RefusalText("Vostry").find("Vostry不能以系统管理员（root）身份运行"),
        std::string::npos);
}

}  // namespace
