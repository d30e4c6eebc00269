/*
 * Checks Globle's registry-backed settings and BlankControlChars. The home page and user category
 * are text values "HomePage" and "Delfault" under one CurrentUser key. Each Read also updates the
 * matching global. The key is created on first read. Each test runs in its own TempRegistry, and
 * the globals are cleared first, because a read from an unusable registry keeps the last value.
 */
#include "client/session/Globle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry/registry.h"
#include "support/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

// Each test gets its own registry folder and fresh globals.
class GlobleTest : public ::testing::Test {
protected:
    // The globals are statics that outlive each test, so they are emptied here.
    void SetUp() override {
        Globle::HomePage.clear();
        Globle::UserCategory.clear();
    }
    static std::optional<reg::Key> Settings() {
        return reg::Key::Open(reg::Hive::CurrentUser, "Software\\Fennimar\\Fennimar\\Settings");
    }
    test_support::TempRegistry registry_;
    // Declared after registry_, so the registry exists when its path is taken.
    const fs::path dir_ = registry_.path();
};

// Reading creates the missing key, and a missing category reads as "" rather than a default.
TEST_F(GlobleTest, ReadHomePageCreatesTheKeyAndReadsEmpty) {
    ASSERT_FALSE(Settings().has_value());
    EXPECT_EQ(Globle::ReadHomePage(), "");
    EXPECT_TRUE(Settings().has_value());
    EXPECT_EQ(Globle::ReadUserCategory(), "");  // missing is not "-1"
}

TEST_F(GlobleTest, SettingsRoundTripThroughTheRegistry) {
    ASSERT_TRUE(Globle::WriteHomePage("http://127.0.0.1:8080/fp/index.jsp"));
    EXPECT_EQ(Globle::ReadHomePage(), "http://127.0.0.1:8080/fp/index.jsp");
    EXPECT_EQ(Globle::HomePage, "http://127.0.0.1:8080/fp/index.jsp");

    // The category is written as decimal text, so -1 is stored as "-1".
    for (int category : {1, 0, -1}) {
        ASSERT_TRUE(Globle::WriteUserCategory(category));
        EXPECT_EQ(Settings()->GetString("Delfault"), std::to_string(category));
        EXPECT_EQ(Globle::ReadUserCategory(), std::to_string(category));
        EXPECT_EQ(Globle::UserCategory, std::to_string(category));
    }
    // Both values are stored as text under the one key.
    EXPECT_EQ(Settings()->GetString("HomePage"), "http://127.0.0.1:8080/fp/index.jsp");
}

TEST_F(GlobleTest, ValuesPreparedInTheHiveFileAreRead) {
    // The registry folder holds one .reg text file per hive. The key written as SOFTWARE is found
    // under the Software path, so key names match without regard to case.
    std::ofstream(dir_ / "HKEY_CURRENT_USER.reg")
        << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_CURRENT_USER\\SOFTWARE\\Fennimar\\Fennimar\\Settings]\r\n"
           "\"HomePage\"=\"http://fp.example.cn/\"\r\n"
           "\"Delfault\"=\"0\"\r\n";
    EXPECT_EQ(Globle::ReadHomePage(), "http://fp.example.cn/");
    EXPECT_EQ(Globle::ReadUserCategory(), "0");
}

TEST_F(GlobleTest, ValueThatIsNotTextCountsAsMissing) {
    ASSERT_TRUE(Globle::WriteHomePage("http://old/"));
    ASSERT_EQ(Globle::ReadHomePage(), "http://old/");
    ASSERT_TRUE(Globle::WriteUserCategory(1));
    ASSERT_EQ(Globle::ReadUserCategory(), "1");

    auto key = Settings();
    ASSERT_TRUE(key.has_value());
    // A DWORD, or binary data even when its byte is '1', is not text and reads as missing.
    ASSERT_TRUE(key->SetDword("HomePage", 1));
    ASSERT_TRUE(key->SetBinary("Delfault", {0x31}));
    EXPECT_EQ(Globle::ReadHomePage(), "");
    // The global follows the failed read and becomes "".
    EXPECT_EQ(Globle::HomePage, "");
    EXPECT_EQ(Globle::ReadUserCategory(), "");
}

TEST_F(GlobleTest, UnusableRegistryKeepsTheLastValueAndWritesNothing) {
    ASSERT_TRUE(Globle::WriteHomePage("http://kept/"));
    ASSERT_EQ(Globle::ReadHomePage(), "http://kept/");

    // A registry folder that is a plain file: nothing can be opened or created.
    const fs::path blocked = dir_ / "not-a-folder";
    // A plain file stands where the registry folder should be, so no key can be opened or created.
    std::ofstream(blocked) << "x";
    {
        test_support::ScopedEnv env("FENNIMAR_REGISTRY_DIR", blocked.string());
        // The home page keeps its last global value, while the category read gives "".
        EXPECT_EQ(Globle::ReadHomePage(), "http://kept/");
        EXPECT_EQ(Globle::ReadUserCategory(), "");
        EXPECT_FALSE(Globle::WriteHomePage("http://lost/"));
        EXPECT_FALSE(Globle::WriteUserCategory(0));
    }
    // Once the variable is restored the old registry still holds the kept page, so the failed
    // write left nothing behind.
    EXPECT_EQ(Globle::ReadHomePage(), "http://kept/");
}

// Bytes 0x01 to 0x1F become spaces, while the zero byte, 0x7F and bytes from 0x80 up stay. The
// string& overload edits in place and returns its argument; the string_view one returns a new
// string.
TEST(BlankControlChars, BlanksControlBytesOnly) {
    // "税\t号\n" in GBK: the GBK bytes (0x80 and above) stay.
    std::string text = "\xcb\xb0\t\xba\xc5\n a\x01\x1f\x7f~";
    std::string& same = Globle::BlankControlChars(text);
    EXPECT_EQ(&same, &text);
    EXPECT_EQ(text, "\xcb\xb0 \xba\xc5  a  \x7f~");

    EXPECT_EQ(Globle::BlankControlChars(std::string_view("\r\n\xe7\xa8\x8e")), "  \xe7\xa8\x8e");
    const std::string withZero("a\0b\x1b", 4);
    // The zero byte survives and only ESC (0x1B) is blanked.
    EXPECT_EQ(Globle::BlankControlChars(std::string_view(withZero)), std::string("a\0b ", 4));
}

}  // namespace
