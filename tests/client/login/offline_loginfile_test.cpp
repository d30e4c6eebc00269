/*
 * Tests how the offline client remembers logins in UserInfo.xml in the program folder, through
 * SaveLoginToUserInfoFile and the GetUserInfo3 command, and how LoginFile::ReadDefault picks the
 * default login. Rows are matched by exact login name. A new name is appended with DELFAULT "0",
 * or "1" when it is the first row, and a known name has its other values replaced while DELFAULT
 * is kept. A file written in another form keeps its root element and its lack of a declaration.
 * Rows missing children are kept, an unloadable file is left untouched, and failures are logged
 * without file content or passwords.
 */
#include <sys/stat.h>

#include "client/commands/MyCommandHandler.h"
#include "client/login/LoginFile.h"
#include "platform/log/log.h"
#include "platform/xml/xml.h"
#include "support/fixtures/offline_fixture.h"

namespace {

namespace pa = platform::automation;
using offline_test::OfflineTest;
using platform::xml::Document;

// The four child texts of one ROW, compared as a whole so each test states the expected file in a
// single vector.
struct RowValues {
    std::string reg, login, password, isDefault;
    bool operator==(const RowValues&) const = default;
};

// Lets gtest print rows when a comparison fails.
std::ostream& operator<<(std::ostream& os, const RowValues& r) {
    return os << "{" << r.reg << "," << r.login << "," << r.password << "," << r.isDefault << "}";
}

class OfflineLoginFile : public OfflineTest {
protected:
    std::filesystem::path File() const { return dir_ / "UserInfo.xml"; }

    bool Remember(const std::string& reg, const std::string& login, const std::string& pw) {
        auto h = pa::Ref<MyCommandHandler>::Adopt(new MyCommandHandler);
        return h->SaveLoginToUserInfoFile(reg, login, pw);
    }
    // A child missing from a row reads as empty text, which the missing-child test relies on.
    std::vector<RowValues> Rows() const {
        std::vector<RowValues> rows;
        auto doc = Document::LoadFile(File());
        EXPECT_TRUE(doc);
        if (!doc) return rows;
        for (const auto& row : doc->Root().Children("ROW")) {
            rows.push_back({row.FirstChild("TAXREGISTERNO").Text(),
                            row.FirstChild("LOGINNAME").Text(), row.FirstChild("PASSWORD").Text(),
                            row.FirstChild("DELFAULT").Text()});
        }
        return rows;
    }
    std::string Bytes() const { return test_support::ReadFile(File()); }
    void Write(const std::string& bytes) const { test_support::WriteFile(File(), bytes); }
    // Keeps only the permission bits, so the result compares with 0600 directly.
    unsigned Mode() const {
        struct stat st {};
        EXPECT_EQ(stat(File().c_str(), &st), 0);
        return st.st_mode & 0777;
    }
};

// The first row becomes the default. A new file gets a utf-8 declaration, a lower-case root and
// owner-only mode, since it holds the password as given.
TEST_F(OfflineLoginFile, FirstLoginCreatesDefaultRowOwnerOnly) {
    ASSERT_TRUE(Remember("440301123456789", "zhangwei", "123456"));
    EXPECT_EQ(Rows(), (std::vector<RowValues>{{"440301123456789", "zhangwei", "123456", "1"}}));
    EXPECT_EQ(Bytes().rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << Bytes();
    EXPECT_NE(Bytes().find("<root>"), std::string::npos);
    EXPECT_EQ(Mode(), 0600u);
}

TEST_F(OfflineLoginFile, OtherLoginsAppendSameLoginUpdatesInPlace) {
    ASSERT_TRUE(Remember("R1", "zhangwei", "p1"));
    ASSERT_TRUE(Remember("R2", "lina", "p2"));
    ASSERT_TRUE(Remember("R1", "ZhangWei", "p3"));  // letter case makes another row
    ASSERT_TRUE(Remember("R9", "lina", "p4"));      // updates, keeps DELFAULT "0"
    ASSERT_TRUE(Remember("R8", "zhangwei", "p5"));  // updates, keeps DELFAULT "1"
    // zhangwei's row, the first and so the default, now holds R8 and p5. lina's row holds R9 and
    // p4 with "0". ZhangWei is a third row because matching keeps letter case.
    EXPECT_EQ(Rows(), (std::vector<RowValues>{{"R8", "zhangwei", "p5", "1"},
                                              {"R9", "lina", "p4", "0"},
                                              {"R1", "ZhangWei", "p3", "0"}}));
}

// Markup characters and Chinese must be escaped when written and read back exactly, and the
// escaped login name must still match on the second save.
TEST_F(OfflineLoginFile, MarkupAndChineseReadBackUnchanged) {
    const std::string pw = "a<b&c\"d'e>f 密码";
    ASSERT_TRUE(Remember("税号", "用户&<名>", pw));
    EXPECT_EQ(Rows(), (std::vector<RowValues>{{"税号", "用户&<名>", pw, "1"}}));
    ASSERT_TRUE(Remember("税号", "用户&<名>", pw + "2"));
    EXPECT_EQ(Rows().at(0).password, pw + "2");
}

TEST_F(OfflineLoginFile, PluginFileUpdatedInPlaceKeepingItsForm) {
    // As the messenger plug-in writes it: "ROOT", no declaration, world-readable.
    Write(
        "<ROOT><ROW><TAXREGISTERNO>440301123456789</TAXREGISTERNO><LOGINNAME>zhangwei"
        "</LOGINNAME><PASSWORD>old</PASSWORD><DELFAULT>1</DELFAULT></ROW></ROOT>");
    // Rewriting keeps ROOT and no declaration but narrows the mode from 0644 to 0600, and
    // ReadDefault then reads the updated password.
    std::filesystem::permissions(File(), std::filesystem::perms(0644));
    ASSERT_TRUE(Remember("440301123456789", "zhangwei", "new"));
    ASSERT_TRUE(Remember("R2", "lina", "x"));
    const std::string bytes = Bytes();
    EXPECT_EQ(bytes.find("<?xml"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.rfind("<ROOT>", 0), 0u) << bytes;
    EXPECT_EQ(Rows(), (std::vector<RowValues>{{"440301123456789", "zhangwei", "new", "1"},
                                              {"R2", "lina", "x", "0"}}));
    EXPECT_EQ(Mode(), 0600u);
    auto def = LoginFile::ReadDefault(File());
    ASSERT_TRUE(def);
    EXPECT_EQ(def->password, "new");
}

TEST_F(OfflineLoginFile, RowMissingAChildNeitherStopsNorLosesRows) {
    Write(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><root>"
        "<ROW><TAXREGISTERNO>R0</TAXREGISTERNO><PASSWORD>p0</PASSWORD><DELFAULT>1</DELFAULT>"
        "</ROW>"
        "<ROW><LOGINNAME>lina</LOGINNAME><DELFAULT>0</DELFAULT></ROW>"
        "<ROW><TAXREGISTERNO>R3</TAXREGISTERNO><LOGINNAME>wang</LOGINNAME>"
        "<PASSWORD>p3</PASSWORD><DELFAULT>0</DELFAULT></ROW></root>");
    ASSERT_TRUE(Remember("R2", "lina", "p2"));  // matched row lacks two children
    ASSERT_TRUE(Remember("R4", "zhao", "p4"));  // no match: appended
    EXPECT_EQ(Rows(), (std::vector<RowValues>{{"R0", "", "p0", "1"},
                                              {"R2", "lina", "p2", "0"},
                                              {"R3", "wang", "p3", "0"},
                                              {"R4", "zhao", "p4", "0"}}));
}

// The failure is logged by the file's name; its content (a password) never.
TEST_F(OfflineLoginFile, UnloadableFileIsLeftAloneAndLoggedWithoutItsContent) {
    // The ROW element is never closed, so the document does not parse. Both the save and
    // ReadDefault refuse it, each logs its own message naming the file, and the password inside
    // never reaches the log.
    const std::string broken =
        "<root><ROW><LOGINNAME>x</LOGINNAME><PASSWORD>s3cret&amp;pw</PASSWORD>"
        "<DELFAULT>1</DELFAULT></root>";
    Write(broken);
    platform::log::ScopedCapture log;
    EXPECT_FALSE(Remember("R", "x", "newpass"));
    EXPECT_EQ(Bytes(), broken);
    EXPECT_FALSE(LoginFile::ReadDefault(File()));
    const std::string expected =
        "ERROR LoginFile: " + File().string() + " does not load as an XML document";
    EXPECT_NE(log.Text().find(expected + ", left untouched"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find(expected + ", no login remembered"), std::string::npos);
    offline_test::ExpectNoSecret(log.Text(), "s3cret");
    offline_test::ExpectNoSecret(log.Text(), "newpass");
}

TEST_F(OfflineLoginFile, UnwritableFolderGivesZeroAndIsLogged) {
    // A program folder that does not exist cannot take the file, even for root.
    platform::process::SetProgramFolder(dir_ / "missing");
    platform::log::ScopedCapture log;
    EXPECT_FALSE(Remember("R", "x", "p4ssw0rd"));
    // The save must not create the folder.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
    EXPECT_NE(log.Text().find("ERROR LoginFile: not saved: "), std::string::npos) << log.Text();
    offline_test::ExpectNoSecret(log.Text(), "p4ssw0rd");
}

TEST_F(OfflineLoginFile, DispatcherAnswersOne) {
    auto h = pa::Ref<MyCommandHandler>::Adopt(new MyCommandHandler);
    pa::Variant r;
    pa::DispParams p;
    // Script order R, L, P: the parameters hold them last first.
    p.args = {pa::Variant(std::string("P")), pa::Variant(std::string("L")),
              pa::Variant(std::string("R"))};
    EXPECT_EQ(h->Invoke(MyCommandHandler::CommandId("GetUserInfo3"), pa::DISPATCH_METHOD, &p, &r),
              pa::S_OK);
    // The answer must be a 4-byte integer, not a boolean.
    ASSERT_EQ(r.type(), pa::Variant::Type::I4);
    EXPECT_EQ(r.AsI4(), 1);
    EXPECT_EQ(Rows(), (std::vector<RowValues>{{"R", "L", "P", "1"}}));
}

TEST_F(OfflineLoginFile, DefaultIsFirstRowMarkedOne) {
    // A row with DELFAULT "0" is skipped, and a later row also marked "1" does not win. A root
    // without rows and a missing file both give no default, and only the missing file logs
    // nothing.
    Write(
        "<ROOT><ROW><LOGINNAME>a</LOGINNAME><DELFAULT>0</DELFAULT></ROW>"
        "<ROW><TAXREGISTERNO>R</TAXREGISTERNO><LOGINNAME>b</LOGINNAME><PASSWORD>p</PASSWORD>"
        "<DELFAULT>1</DELFAULT></ROW><ROW><LOGINNAME>c</LOGINNAME><DELFAULT>1</DELFAULT>"
        "</ROW></ROOT>");
    auto def = LoginFile::ReadDefault(File());
    ASSERT_TRUE(def);
    EXPECT_EQ(def->taxRegisterNo, "R");
    EXPECT_EQ(def->loginName, "b");
    Write("<ROOT/>");
    EXPECT_FALSE(LoginFile::ReadDefault(File()));
    std::filesystem::remove(File());
    platform::log::ScopedCapture log;
    EXPECT_FALSE(LoginFile::ReadDefault(File()));
    EXPECT_EQ(log.Text(), "");  // none remembered yet is no failure

    // The same from the file's bytes, as the declaration says.
    auto fromBytes = LoginFile::ReadDefaultFromBytes(
        "<?xml version=\"1.0\" encoding=\"GB2312\"?><ROOT><ROW><LOGINNAME>\xC0\xEE</LOGINNAME>"
        "<DELFAULT>1</DELFAULT></ROW></ROOT>");
    // The bytes are decoded by the GB2312 declaration into the expected UTF-8 name.
    ASSERT_TRUE(fromBytes);
    EXPECT_EQ(fromBytes->loginName, "李");
}

}  // namespace
