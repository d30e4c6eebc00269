// The plug-in's configuration: Config/Setting.ini and Config/Vostry.xml of
// the host's folder, read once by LoadConfig.
#include <gtest/gtest.h>

#include <string>

#include "platform/process/process.h"
#include "plugin/app/Options.h"
#include "plugin/app/VostryApp.h"
#include "support/fixtures/temp_dir.h"

namespace {

using test_support::TempDir;
using test_support::WriteFile;

// Each test gets a temporary folder with a Config subfolder, set as the program folder, so
// LoadConfig reads from there. TearDown sets an empty path so later tests do not point at the
// removed folder.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "Config");
        platform::process::SetProgramFolder(dir_.path());
    }
    void TearDown() override { platform::process::SetProgramFolder({}); }

    void WriteSetting(const std::string& text) { WriteFile(dir_ / "Config/Setting.ini", text); }
    void WriteOptions(const std::string& text) { WriteFile(dir_ / "Config/Vostry.xml", text); }

    // googletest builds a new fixture for each test, so app_ starts fresh in each one.
    TempDir dir_{"vostry-config"};
    vostry::CVostryApp app_;
};

TEST_F(ConfigTest, SettingIniSelectsTheSideNameAndSkin) {
    struct Case {
        const char* ini;
        int bureau;
        const char* name;
        const char* skin;
    };
    const std::string skin40(40, 's');
    // apptype counts only as exactly 1 after trimming; 01, true or a quoted blank give 0. Section
    // and key names match in any case. An empty skin, the wrong section or an empty file leave the
    // defaults.
    const Case cases[] = {
        {"[appsetting]\napptype=1\n", 1, "Vostry", "default"},
        {"[appsetting]\napptype= 1\n", 1, "Vostry", "default"},      // the value is trimmed
        {"[appsetting]\napptype=\" 1\"\n", 0, "Vostry", "default"},  // a quoted blank stays
        {"[appsetting]\napptype=01\n", 0, "Vostry", "default"},
        {"[appsetting]\napptype=true\n", 0, "Vostry", "default"},
        {"[other]\napptype=1\n", 0, "Vostry", "default"},
        {"", 0, "Vostry", "default"},
        {"[AppSetting]\nAppType=1\nname=税务端\nskin=blue\n", 1, "税务端", "blue"},
        {"[appsetting]\nskin=\n", 0, "Vostry", "default"},
    };
    // Every case reuses app_, so each LoadConfig must reset what the previous case set. For
    // example, the name and skin from the mixed-case case return to their defaults in the next
    // one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        WriteSetting(c.ini);
        ASSERT_TRUE(app_.LoadConfig());
        EXPECT_EQ(app_.m_bBureauMode, c.bureau);
        EXPECT_EQ(app_.m_strAppName, c.name);
        EXPECT_EQ(app_.m_strSkin, c.skin);
    }

    // Values longer than their buffers are cut: skin keeps 31 bytes, and a
    // cut never splits a character (GBK width 2 each).
    WriteSetting("[appsetting]\nskin=" + skin40 + "\nname=" + std::string(70, 'n') +
                 "\nversion=" + std::string(20, '9') + "\n");
    // Worked numbers: 40 skin bytes become 31, 70 name bytes become 63, and 20 version bytes
    // become 15.
    ASSERT_TRUE(app_.LoadConfig());
    EXPECT_EQ(app_.m_strSkin, std::string(31, 's'));
    EXPECT_EQ(app_.m_strAppName, std::string(63, 'n'));
    EXPECT_EQ(app_.m_strVersion, std::string(15, '9'));
    std::string wide;
    for (int i = 0; i < 20; ++i) wide += "税";
    // Twenty characters are 40 GBK bytes. Keeping 31 would split the sixteenth character, so 15
    // characters (30 bytes) remain, and the comparison is in UTF-8.
    WriteSetting("[appsetting]\nskin=" + wide + "\n");
    ASSERT_TRUE(app_.LoadConfig());
    std::string fifteen;
    for (int i = 0; i < 15; ++i) fifteen += "税";
    EXPECT_EQ(app_.m_strSkin, fifteen);
}

TEST_F(ConfigTest, VostryXmlValuesAndTheirDefaults) {
    WriteSetting("[appsetting]\napptype=1\n");
    // The inner server element, nested inside server, gives the mail server.
    WriteOptions(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config><server>"
        "<bossurl>http://tax.example:81/api</bossurl><server>mail.example</server>"
        "<usessl>1</usessl></server><tax><vemmickjid>help@im.example</vemmickjid></tax>"
        "<domain><im>im.example</im><mail>mail.example</mail></domain></config>");
    // These values are set before loading to show that LoadConfig clears them.
    app_.m_strOrgId = "42";
    app_.m_strMailAddress = "old@mail.example";
    app_.m_nOrgTaxFlag = 3;
    ASSERT_TRUE(app_.LoadConfig());
    EXPECT_EQ(app_.m_strServiceUrl, "http://tax.example:81/api");
    EXPECT_EQ(app_.m_strMailServer, "mail.example");
    EXPECT_EQ(app_.m_strServiceJid, "help@im.example");
    EXPECT_EQ(app_.m_strImDomain, "im.example");
    EXPECT_EQ(app_.m_strMailDomain, "mail.example");
    // No helphost element is given, so the constant default is used.
    EXPECT_EQ(app_.m_strHelpHost, vostry::options_default::kHelpHost);  // left out
    EXPECT_TRUE(app_.m_strOrgId.empty());
    EXPECT_TRUE(app_.m_strMailAddress.empty());
    EXPECT_EQ(app_.m_nOrgTaxFlag, 0);
    // LoadConfig also creates the data manager.
    ASSERT_NE(app_.m_pDataManager, nullptr);

    // Missing, not XML, or another root: an empty document, every default.
    for (const char* text : {"", "<config><server>",
                             "<settings><server><server>x</server>"
                             "</server></settings>"}) {
        SCOPED_TRACE(text);
        // An empty entry stands for a missing file, so the file is removed instead.
        if (*text)
            WriteOptions(text);
        else
            std::filesystem::remove(dir_ / "Config/Vostry.xml");
        // LoadConfig still succeeds when the XML file is absent, unparsable or has the wrong root.
        ASSERT_TRUE(app_.LoadConfig());
        EXPECT_EQ(app_.m_strServiceUrl, "");  // the client's built-in URL
        EXPECT_EQ(app_.m_strMailServer, "");
        EXPECT_EQ(app_.m_strServiceJid, vostry::options_default::kServiceJid);
        // Bureau mode comes from Setting.ini, so a bad Vostry.xml does not change it.
        EXPECT_EQ(app_.m_bBureauMode, 1);
        EXPECT_NE(app_.m_pDataManager, nullptr);
    }
}

TEST_F(ConfigTest, OptionsReadTextsAndIntegers) {
    WriteOptions(
        "<config><a><empty/><n1>12abc</n1><n2>abc</n2><n3>-7</n3><t>值</t></a>"
        "<a><t>second</t></a></config>");
    // COptions is used on its own here, first before any Load.
    vostry::COptions options;
    EXPECT_EQ(options.GetString("a/t", "d"), "");  // not loaded: empty, not the default
    // Load reports success as 1.
    ASSERT_EQ(options.Load((dir_ / "Config/Vostry.xml").string()), 1);
    EXPECT_EQ(options.GetString("a/empty", "d"), "");  // exists, empty
    EXPECT_EQ(options.GetString("a/missing", "d"), "d");
    EXPECT_EQ(options.GetString("a/t", "d"), "值");  // the first match
    // GetInt reads a leading number: 12abc gives 12, text without digits gives 0, and a minus sign
    // is kept.
    EXPECT_EQ(options.GetInt("a/n1"), 12);
    EXPECT_EQ(options.GetInt("a/n2"), 0);
    EXPECT_EQ(options.GetInt("a/n3"), -7);
    EXPECT_EQ(options.GetInt("a/missing"), 0);
    // After Close, lookups return empty again, as before Load, not the default.
    options.Close();
    EXPECT_FALSE(options.IsLoaded());
    EXPECT_EQ(options.GetString("a/t", "d"), "");
}

}  // namespace
