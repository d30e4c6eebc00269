// The print settings as the print control leaves them.
#include "client/printer/PrintSettings.h"
#include "platform/xml/xml.h"
#include "printer_fixture.h"

namespace printer_test {
namespace {

// TemplateFile accepts only a bare file name, non-ASCII included. Empty names, "." and "..",
// either slash, absolute paths and newlines give nullopt.
TEST(PrintSettingsNames, TemplateFileTakesPlainNamesOnly) {
    const struct {
        const char* name;
        bool file;
    } cases[] = {
        {"111.xml", true},   {"发票模板.xml", true}, {"", false},
        {".", false},        {"..", false},          {"../x.xml", false},
        {"a\\b.xml", false}, {"/etc/passwd", false}, {"a\nb", false},
    };
    for (const auto& c : cases) {
        const auto path = printer::TemplateFile(c.name);
        EXPECT_EQ(path.has_value(), c.file) << c.name;
        if (path) {
            // An accepted name always lands directly in the template folder, never in a subfolder.
            EXPECT_EQ(path->parent_path(), printer::TemplateFolder());
        }
    }
}

class PrintSettingsFiles : public PrinterMachine {};

TEST_F(PrintSettingsFiles, ReadsWhatTheControlWrites) {
    // GB2312 bytes on disk, the printer name read back as UTF-8.
    ASSERT_TRUE(control.WriteTemplate("111.xml", "发票打印机", "192.168.1.9"));
    const auto file = printer::TemplateFile("111.xml");
    // The file on disk declares the gb2312 encoding, so the UTF-8 name read back proves the
    // conversion.
    EXPECT_NE(test_support::ReadFile(*file).find("gb2312"), std::string::npos);
    EXPECT_EQ(printer::ReadTemplatePrinter(*file), "发票打印机");
    // A missing file gives nullopt, not an empty name.
    EXPECT_EQ(printer::ReadTemplatePrinter(printer::TemplateFolder() / "missing.xml"),
              std::nullopt);

    // The connection IP is read from entertainment.xml, not from the report template.
    ASSERT_TRUE(control.WriteTemplate("entertainment.xml", "x", "192.168.1.9"));
    EXPECT_EQ(printer::ReadConnectionIp(), "192.168.1.9");

    ASSERT_TRUE(test_support::PrintControlWriter::WriteRegistry("111.xml", "COM2"));
    const printer::RegistrySettings settings = printer::ReadRegistrySettings();
    // keyOpened tells an opened key apart from one that was absent, since the values alone could
    // be empty either way.
    EXPECT_TRUE(settings.keyOpened);
    EXPECT_EQ(settings.reportTemplate, "111.xml");
    EXPECT_EQ(settings.receiptPort, "COM2");
}

TEST_F(PrintSettingsFiles, MissingOrBrokenFiles) {
    // On an empty machine each reader reports failure instead of throwing.
    EXPECT_FALSE(printer::ReadRegistrySettings().keyOpened);
    EXPECT_FALSE(printer::ReadReceiptDefault().readable);
    EXPECT_EQ(printer::ReadConnectionIp(), std::nullopt);

    std::filesystem::create_directories(printer::TemplateFolder());
    // An unclosed root element makes the receipt file unreadable.
    test_support::WriteFile(printer::TemplateFolder() / "yvPOSSettings.xml", "<Fennimar_POS>");
    EXPECT_FALSE(printer::ReadReceiptDefault().readable);
    test_support::WriteFile(printer::TemplateFolder() / "entertainment.xml", "<Fennimar/>");
    // A well-formed file without a Connection gives "", while a missing file gives nullopt.
    EXPECT_EQ(printer::ReadConnectionIp(), "") << "no Connection: no ip, but the file loaded";
}

// ReceiptDefaultDevice takes the first POSDetails whose delfault is 1 (B wins over C). It gives
// nullopt when no profile is default, or when the default sits outside POSDetails. A default
// without a deviceID gives "".
TEST(ReceiptProfiles, DefaultProfileTable) {
    const struct {
        const char* xml;
        std::optional<std::string> device;
    } cases[] = {
        {"<R/>", std::nullopt},
        {"<R><POSDetails><deviceID>A</deviceID></POSDetails></R>", std::nullopt},
        {"<R><POSDetails><delfault>0</delfault><deviceID>A</deviceID></POSDetails>"
         "<POSDetails><delfault>1</delfault><deviceID>B</deviceID></POSDetails>"
         "<POSDetails><delfault>1</delfault><deviceID>C</deviceID></POSDetails></R>",
         "B"},
        {"<R><POSDetails><delfault>1</delfault></POSDetails></R>", ""},
        {"<R><Other><delfault>1</delfault><deviceID>X</deviceID></Other></R>", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto doc = platform::xml::Document::LoadText(c.xml);
        // Each snippet must parse, so that a nullopt comes from the lookup rule and not from
        // broken XML.
        ASSERT_TRUE(doc) << c.xml;
        EXPECT_EQ(printer::ReceiptDefaultDevice(*doc), c.device) << c.xml;
    }
}

}  // namespace
}  // namespace printer_test
