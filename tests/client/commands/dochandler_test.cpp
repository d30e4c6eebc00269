/*
 * Tests the document host handler and the free function that maps pseudo addresses onto pages of a
 * web host. The free TranslateUrl takes the host as an argument, while the member TranslateUrl
 * reads it from the settings key under the current user and falls back to kDefaultWimboHost.
 * GetExternal hands the caller a new command object each time. The handler follows reference
 * counting: QueryInterface adds a reference for each interface it grants, and Release returns the
 * count that is left.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "client/commands/MyCommandHandler.h"
#include "client/commands/MyDocHandler.h"
#include "platform/registry/registry.h"
#include "support/fixtures/temp_dir.h"

namespace pa = platform::automation;
namespace fs = std::filesystem;

TEST(DocHandlerTranslateUrl, PseudoAddresses) {
    struct Case {
        const char* address;
        std::optional<std::string> target;
    } cases[] = {
        {"wimbo://home/", "http://h.example/index.htm"},
        {"wimbo://soft/", "http://h.example/myproj/MySoft.htm"},
        {"wimbo://article/", "http://h.example/dialy.htm"},
        // Characters six to eight are not looked at.
        {"wimboXYZhome/", "http://h.example/index.htm"},
        // The path word must end the address.
        {"wimbo://home/x", std::nullopt},
        {"wimbo://article/index.htm", std::nullopt},
        {"wimbo://home", std::nullopt},
        {"WIMBO://home/", std::nullopt},
        {"Wimbo://home/", std::nullopt},
        {"http://wimbo://home/", std::nullopt},
        {"xwimbo://home/", std::nullopt},
        {"wimbo://Home/", std::nullopt},
        {"wimbo", std::nullopt},
        {"wimbo://", std::nullopt},
        {"", std::nullopt},
        {"http://server/page.htm", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // An empty optional means the address is not translated; there is no partial result.
        EXPECT_EQ(TranslateUrl(c.address, "h.example"), c.target);
    }
}

namespace {

class DocHandlerSettings : public ::testing::Test {
protected:
    // Gives the test its own registry, so the settings key starts absent and the first call below
    // falls back to the default host.
    test_support::TempRegistry registry_;
};

}  // namespace

TEST_F(DocHandlerSettings, TranslateUrlTakesTheHostFromTheSettings) {
    // The handler starts with one reference, which the Release at the end of the test gives up.
    auto* h = new MyDocHandler();
    std::string out = "untouched";
    EXPECT_EQ(h->TranslateUrl("wimbo://home/", out), pa::S_OK);
    EXPECT_EQ(out, "http://" + std::string(kDefaultWimboHost) + "/index.htm");

    namespace reg = platform::registry;
    auto key = reg::Key::Create(reg::Hive::CurrentUser, "Software\\Fennimar\\Fennimar\\Settings");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->SetString("WimboHost", "www.example.cn"));
    // The same handler picks up the value written after it was made, so the host is read on each
    // call.
    EXPECT_EQ(h->TranslateUrl("wimbo://article/", out), pa::S_OK);
    EXPECT_EQ(out, "http://www.example.cn/dialy.htm");

    out = "untouched";
    // An address that does not translate returns S_FALSE and leaves the output string as it was.
    EXPECT_EQ(h->TranslateUrl("wimbo://article/more", out), pa::S_FALSE);
    EXPECT_EQ(out, "untouched");
    h->Release();
}

TEST(DocHandler, GetExternalGivesAFreshCommandObjectEachTime) {
    // The checked count of 1 below shows that Adopt takes over the first reference without adding
    // one.
    auto handler = pa::Ref<MyDocHandler>::Adopt(new MyDocHandler());
    pa::Dispatch* a = nullptr;
    pa::Dispatch* b = nullptr;
    ASSERT_EQ(handler->GetExternal(&a), pa::S_OK);
    ASSERT_EQ(handler->GetExternal(&b), pa::S_OK);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->RefCount(), 1u);
    EXPECT_EQ(b->RefCount(), 1u);
    EXPECT_NE(dynamic_cast<MyCommandHandler*>(a), nullptr);
    // Each object comes back with a count of 1 owned by the caller alone, and the handler's own
    // count does not grow.
    EXPECT_EQ(handler->RefCount(), 1u);  // keeps nothing of them
    EXPECT_EQ(a->Release(), 0u);
    EXPECT_EQ(b->Release(), 0u);
    EXPECT_EQ(handler->GetExternal(nullptr), pa::E_POINTER);
}

TEST(DocHandler, HostCallbacks) {
    auto* h = new MyDocHandler();
    EXPECT_EQ(h->ShowContextMenu(), pa::S_OK);
    EXPECT_FALSE(h->ContextMenuEnabled());
    // Flags the caller passes in are kept, and NO3DBORDER is ORed into them.
    uint32_t flags = 0x10 | 0x1;
    EXPECT_EQ(h->GetHostInfo(flags), pa::S_OK);
    EXPECT_EQ(flags, 0x10u | 0x1u | MyDocHandler::DOCHOSTUIFLAG_NO3DBORDER);

    void* p = nullptr;
    EXPECT_EQ(h->QueryInterface("IDocHostUIHandler", &p), pa::S_OK);
    EXPECT_EQ(p, h);
    EXPECT_EQ(h->QueryInterface("IUnknown", &p), pa::S_OK);
    EXPECT_EQ(h->QueryInterface("IDispatch", &p), pa::E_NOINTERFACE);
    // 1 at creation plus one for each of the two granted interfaces; the refused IDispatch adds
    // none.
    EXPECT_EQ(h->RefCount(), 3u);

    // The main window lets go first; the browser's references keep it alive.
    EXPECT_EQ(h->Release(), 2u);
    EXPECT_EQ(h->Release(), 1u);
    EXPECT_EQ(h->RefCount(), 1u);
    EXPECT_EQ(h->Release(), 0u);
}
