/*
 * Tests a registry kept as text files in registry-export format, one file per hive, inside a
 * folder chosen by environment variables. The fixture points the folder variable at a fresh
 * temporary folder for each test and restores the variable afterwards, so every test starts with
 * no hive files. Tests go through Key::Create, Key::Open and DeleteKey, then check what lands in
 * the file, how hand-written files read back, and how limits on depth, name length and file size
 * are enforced. Two tests start a helper program through TestChild to check that writes by other
 * processes are seen at once and that none are lost under concurrent writers.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "platform/log/log.h"
#include "support/fixtures/temp_dir.h"
#include "support/fixtures/test_child.h"

namespace fs = std::filesystem;
using platform::registry::DeleteKey;
using platform::registry::Hive;
using platform::registry::Key;
using platform::registry::kMaxFileBytes;
using platform::registry::RegistryDir;
using platform::registry::RewriteHiveText;
using platform::registry::Value;
using platform::registry::ValueType;
using testing_support::TestChild;

namespace {

using test_support::ReadFile;
using test_support::WriteFile;

// Remembers a variable's value at construction. On destruction it restores that value, or removes
// the variable if it was unset, so tests may Set and Unset freely.
class EnvVar {
public:
    explicit EnvVar(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
    }
    ~EnvVar() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    void Set(const std::string& v) { ::setenv(name_, v.c_str(), 1); }
    void Unset() { ::unsetenv(name_); }

private:
    // Only the caller's pointer is stored, so the name must outlive the object; every use here
    // passes a string literal.
    const char* name_;
    std::optional<std::string> old_;
};

class RegistryTest : public ::testing::Test {
protected:
    // Each test starts on an empty reg subfolder of its own temporary folder. UseDir can move a
    // test to another folder midway.
    void SetUp() override { UseDir(root_ / "reg"); }
    void UseDir(const fs::path& dir) {
        dir_ = dir;
        env_.Set(dir.string());
    }
    fs::path HkcuFile() const { return dir_ / "HKEY_CURRENT_USER.reg"; }

    test_support::TempDir temp_{"registry-test"};
    // Members initialise in declaration order, so temp_ already exists when root_ takes its path.
    // env_, declared last, is destroyed first and restores the variable.
    const fs::path root_ = temp_.path();
    fs::path dir_;
    EnvVar env_{"FENNIMAR_REGISTRY_DIR"};
};

// Expected precedence: the registry variable first, then XDG_CONFIG_HOME with a fixed subfolder,
// then HOME/.config with the same subfolder.
TEST(RegistryDirTest, ComesFromTheEnvironment) {
    EnvVar reg("FENNIMAR_REGISTRY_DIR"), xdg("XDG_CONFIG_HOME"), home("HOME");
    reg.Set("/x/reg");
    xdg.Set("/x/config");
    EXPECT_EQ(RegistryDir(), fs::path("/x/reg"));
    reg.Unset();
    EXPECT_EQ(RegistryDir(), fs::path("/x/config/fennimar-suite/registry"));
    xdg.Unset();
    home.Set("/x/home");
    EXPECT_EQ(RegistryDir(), fs::path("/x/home/.config/fennimar-suite/registry"));
}

TEST_F(RegistryTest, ValuesRoundTripWithTheirTypes) {
    // The trailing backslash is dropped from the stored path, as Path() shows.
    auto key = Key::Create(Hive::CurrentUser, "Software\\Fennimar\\Settings\\");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->Path(), "Software\\Fennimar\\Settings");
    EXPECT_TRUE(key->SetString("HomePage", "http://127.0.0.1:8080/index.jsp"));
    // The empty name is the key's default value.
    EXPECT_TRUE(key->SetString("", "默认值"));
    EXPECT_TRUE(key->SetDword("Delfault", 10));
    EXPECT_TRUE(key->SetBinary("Blob", {0x00, 0xff, 0x10}));
    EXPECT_TRUE(key->SetBinary("Empty", {}));

    // Key paths and value names match without regard to case.
    auto again = Key::Open(Hive::CurrentUser, "software\\FENNIMAR\\settings");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetString("homepage"), "http://127.0.0.1:8080/index.jsp");
    EXPECT_EQ(again->GetString(""), "默认值");
    EXPECT_EQ(again->GetDword("DELFAULT"), 10u);
    auto blob = again->Get("blob");
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->type, ValueType::Binary);
    EXPECT_EQ(blob->binary, (std::vector<uint8_t>{0x00, 0xff, 0x10}));
    EXPECT_EQ(again->Get("Empty")->binary.size(), 0u);

    // Wrong type or absent.
    EXPECT_FALSE(again->GetString("Delfault"));
    // Asking for the wrong type gives nothing, the same as a missing value.
    EXPECT_FALSE(again->GetDword("HomePage"));
    EXPECT_FALSE(again->Get("Missing"));
    EXPECT_FALSE(Key::Open(Hive::CurrentUser, "Software\\Missing"));
    // The same path under another hive is separate, because each hive has its own file.
    EXPECT_FALSE(Key::Open(Hive::LocalMachine, "Software\\Fennimar"));

    // Value names come back in the order they were first set, not sorted.
    EXPECT_EQ(again->ValueNames(),
              (std::vector<std::string>{"HomePage", "", "Delfault", "Blob", "Empty"}));
}

TEST_F(RegistryTest, FirstSpellingOfANameIsKept) {
    auto a = Key::Create(Hive::CurrentUser, "SOFTWARE\\Vendor");
    ASSERT_TRUE(a);
    auto b = Key::Create(Hive::CurrentUser, "Software\\vendor\\Sub");
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->SetString("Name", "1"));
    // Setting NAME after Name overwrites the one value and keeps the spelling Name.
    EXPECT_TRUE(b->SetString("NAME", "2"));
    auto root = Key::Open(Hive::CurrentUser, "software");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->SubKeyNames(), std::vector<std::string>{"Vendor"});
    EXPECT_EQ(b->ValueNames(), std::vector<std::string>{"Name"});
    EXPECT_EQ(b->GetString("name"), "2");
    std::string file = ReadFile(HkcuFile());
    // The child key's full path in the file uses SOFTWARE, the spelling from the first Create.
    EXPECT_NE(file.find("[HKEY_CURRENT_USER\\SOFTWARE\\Vendor\\Sub]"), std::string::npos) << file;
}

TEST_F(RegistryTest, WritesTheExportFormat) {
    auto key = Key::Create(Hive::CurrentUser, "Software\\X");
    ASSERT_TRUE(key);
    key->SetString("Path", "C:\\Program Files\\\"quoted\"");
    key->SetDword("Count", 10);
    key->SetBinary("Bin", {1, 2, 0xab});
    key->SetString("", "d");
    ASSERT_TRUE(Key::Create(Hive::CurrentUser, "Software\\X\\Child"));

    // Each key, including the parent created on the way, gets a section header followed by a blank
    // line. Strings escape backslash and quote. DWORDs are eight lowercase hex digits (10 is
    // 0000000a). Binary is comma-separated bytes, and the default value is written as @.
    EXPECT_EQ(ReadFile(HkcuFile()),
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software]\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\X]\n"
              "\"Path\"=\"C:\\\\Program Files\\\\\\\"quoted\\\"\"\n"
              "\"Count\"=dword:0000000a\n"
              "\"Bin\"=hex:01,02,ab\n"
              "@=\"d\"\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\X\\Child]\n"
              "\n");
    struct stat st;
    ASSERT_EQ(::stat(HkcuFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // may hold logins
}

TEST_F(RegistryTest, ReadsHandEditedFilesLeniently) {
    fs::create_directories(dir_);
    // The file begins with a UTF-8 byte order mark and uses CRLF line ends, spaces around =, a
    // comment line and a hex value continued with a trailing backslash.
    WriteFile(HkcuFile(),
              "\xef\xbb\xbfWindows Registry Editor Version 5.00\r\n"
              "\r\n"
              "; a comment\r\n"
              "[HKEY_CURRENT_USER\\Software\\A]\r\n"
              "\"Str\" = \"a\\\\b\\\"c\"\r\n"
              "\"Num\"=dword:FFFFFFFF\r\n"
              "\"Long\"=hex:00,01,02,03,\\\r\n"
              "  04,05\r\n"
              "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
              "\"Sz\"=hex(1):61,00,0a,00,62,00,00,00\r\n"
              "\"Multi\"=hex(7):61,00,00,00,00,00\r\n"
              "\"Dw4\"=hex(4):0a,00,00,00\r\n"
              "@=\"default\"\r\n"
              "\"Unterminated\"=\"abc\r\n"
              "\"BadDword\"=dword:xyz\r\n"
              "\"TooLong\"=dword:123456789\r\n"
              "\"BadHex\"=hex:1,zz\r\n"
              "\"Deleted\"=-\r\n"
              "garbage line\r\n"
              "\"Cut\"=hex:01,\\\r\n"
              "[HKEY_CURRENT_USER\\Software\\B]\r\n"
              "\"x\"=\"1\"\r\n"
              "\"x\"=\"2\"\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
              "\"y\"=\"no\"\r\n"
              "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n"
              "\"z\"=\"no\"\r\n"
              "[HKEY_CURRENT_USER\\Software\\Unclosed\r\n"
              "\"w\"=\"no\"\r\n");
    auto a = Key::Open(Hive::CurrentUser, "Software\\A");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetString("Str"), "a\\b\"c");
    EXPECT_EQ(a->GetDword("Num"), 0xffffffffu);
    // The continuation joins 00..03 with 04,05 into one six-byte value.
    EXPECT_EQ(a->Get("Long")->binary, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
    // hex(2) and hex(1) bytes are UTF-16LE text ending in a NUL; both read back as strings, here
    // %A% and a string holding a newline.
    EXPECT_EQ(a->GetString("Expand"), "%A%");
    EXPECT_EQ(a->GetString("Sz"), "a\nb");
    // hex(7) is kept only as raw binary.
    EXPECT_EQ(a->Get("Multi")->type, ValueType::Binary);
    EXPECT_EQ(a->GetDword("Dw4"), 10u);
    EXPECT_EQ(a->GetString(""), "default");
    // A continuation followed by a section header ends the value with the bytes read so far, here
    // just 01.
    EXPECT_EQ(a->Get("Cut")->binary, std::vector<uint8_t>{1});
    // Each of these lines is dropped on its own: an unclosed quote, a non-hex DWORD, a nine-digit
    // DWORD, a malformed hex list and a deletion marker.
    for (const char* bad : {"Unterminated", "BadDword", "TooLong", "BadHex", "Deleted"}) {
        EXPECT_FALSE(a->Get(bad)) << bad;
    }
    auto b = Key::Open(Hive::CurrentUser, "Software\\B");
    ASSERT_TRUE(b);
    // A repeated name in one section keeps the last value.
    EXPECT_EQ(b->GetString("x"), "2");
    // Sections of another hive, deletion sections and an unclosed header add no keys, and the
    // values under them are skipped too.
    EXPECT_FALSE(Key::Open(Hive::CurrentUser, "Software\\Other"));
    EXPECT_FALSE(Key::Open(Hive::CurrentUser, "Software\\Gone"));
    EXPECT_FALSE(Key::Open(Hive::CurrentUser, "Software\\Unclosed"));

    // A write keeps what was read, including the typed forms.
    ASSERT_TRUE(b->SetString("new", "v"));
    std::string file = ReadFile(HkcuFile());
    // The rewrite keeps the typed hex forms as they were, now with LF line ends.
    EXPECT_NE(file.find("\"Expand\"=hex(2):25,00,41,00,25,00,00,00\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\"Multi\"=hex(7):61,00,00,00,00,00\n"), std::string::npos) << file;
}

TEST_F(RegistryTest, ReadsUtf16Exports) {
    fs::create_directories(dir_);
    std::u16string text =
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_CLASSES_ROOT\\CLSID\\{1}]\r\n@=\"打印控件\"\r\n";
    // FF FE is the UTF-16LE byte order mark; each code unit is then written low byte first.
    std::string bytes = "\xff\xfe";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xff);
        bytes += static_cast<char>(c >> 8);
    }
    WriteFile(dir_ / "HKEY_CLASSES_ROOT.reg", bytes);
    // HKEY_CLASSES_ROOT sections live in their own file.
    auto key = Key::Open(Hive::ClassesRoot, "CLSID\\{1}\\");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->GetString(""), "打印控件");
}

TEST_F(RegistryTest, GarbageNeverCrashes) {
    fs::create_directories(dir_);
    // A fixed seed feeds every run the same 200 inputs.
    std::mt19937 rng(42);
    const std::string alphabet = "[]\\\"@=:,-;()hexdword0123456789abcdefHKEY_CURRENT_USER \r\n";
    for (int round = 0; round < 200; ++round) {
        std::string data;
        int n = rng() % 400;
        for (int i = 0; i < n; ++i) {
            data += (rng() % 4 == 0) ? static_cast<char>(rng() % 256)
                                     : alphabet[rng() % alphabet.size()];
        }
        WriteFile(HkcuFile(), data);
        // Moving the modification time forward each round makes every new content count as a
        // change, even when rounds fall within one clock tick.
        fs::last_write_time(HkcuFile(),
                            fs::file_time_type::clock::now() + std::chrono::seconds(round + 1));
        auto key = Key::Open(Hive::CurrentUser, "");
        // Whatever the bytes, opening the hive root must succeed and listing must not crash.
        ASSERT_TRUE(key);
        key->SubKeyNames();
        key->ValueNames();
    }
}

// Texts the quoted form cannot carry come back unchanged from the file.
TEST_F(RegistryTest, AnyStringSurvivesTheFile) {
    // Covers CR/LF, a tab, escapes, a NUL byte, raw high bytes, the empty string and a trailing
    // backslash.
    const std::vector<std::string> texts = {
        "plain",
        "line1\r\nline2",
        "tab\there",
        "back\\slash\"quote",
        "中文 GBK?",
        std::string("nul\0in", 6),
        "\xb9\xfa\xbc\xd2\nGBK bytes",
        "",
        "trailing\\",
    };
    auto key = Key::Create(Hive::CurrentUser, "Software\\Texts");
    ASSERT_TRUE(key);
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_TRUE(key->SetString("t" + std::to_string(i), texts[i]));
    }
    // A fresh folder has no cached tree: the values come from parsing the file.
    fs::path copy = root_ / "copy";
    fs::create_directories(copy);
    fs::copy_file(HkcuFile(), copy / "HKEY_CURRENT_USER.reg");
    // After switching folders, the key can only come from the copied file.
    UseDir(copy);
    auto reread = Key::Open(Hive::CurrentUser, "Software\\Texts");
    ASSERT_TRUE(reread);
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(reread->GetString("t" + std::to_string(i)), texts[i]) << i;
    }
}

TEST_F(RegistryTest, DeletesKeysAndValues) {
    auto key = Key::Create(Hive::LocalMachine, "Software\\A\\B\\C");
    ASSERT_TRUE(key);
    key->SetString("v", "1");
    auto a = Key::Open(Hive::LocalMachine, "Software\\A");
    ASSERT_TRUE(a);
    a->SetString("keep", "1");
    a->SetString("drop", "1");

    // Value deletion ignores case, and a second delete reports false because nothing is left.
    EXPECT_TRUE(a->DeleteValue("DROP"));
    EXPECT_FALSE(a->DeleteValue("drop"));
    EXPECT_EQ(a->ValueNames(), std::vector<std::string>{"keep"});

    // Deleting B, given in lower case with a trailing backslash, also removes its child C. A
    // second delete of B fails, and an empty path is refused.
    EXPECT_TRUE(DeleteKey(Hive::LocalMachine, "software\\a\\b\\"));
    EXPECT_FALSE(DeleteKey(Hive::LocalMachine, "Software\\A\\B"));
    EXPECT_FALSE(DeleteKey(Hive::LocalMachine, ""));
    EXPECT_FALSE(Key::Open(Hive::LocalMachine, "Software\\A\\B\\C"));
    EXPECT_TRUE(a->SubKeyNames().empty());
    EXPECT_EQ(a->GetString("keep"), "1");

    // A handle to a deleted key reads nothing and writes nothing.
    EXPECT_FALSE(key->Get("v"));
    EXPECT_FALSE(key->SetString("v", "2"));
    EXPECT_FALSE(Key::Open(Hive::LocalMachine, "Software\\A\\B"));
    // The file no longer mentions B anywhere.
    EXPECT_EQ(ReadFile(dir_ / "HKEY_LOCAL_MACHINE.reg").find("\\B"), std::string::npos);
}

TEST_F(RegistryTest, UnwritableFolderFailsCleanly) {
    WriteFile(root_ / "file", "x");
    // The folder's parent is a regular file, so the folder can never be created and both calls
    // must fail.
    UseDir(root_ / "file" / "reg");
    EXPECT_FALSE(Key::Create(Hive::CurrentUser, "Software\\X"));
    EXPECT_FALSE(Key::Open(Hive::CurrentUser, "Software\\X"));
}

// A hive file that exists but cannot be read (here another user's file) reads
// as empty, but is never replaced by a tree that lacks its values.
TEST_F(RegistryTest, AnUnreadableHiveIsNeverReplaced) {
    const std::string original =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\Software\\T]\n\"a\"=\"1\"\n";
    fs::create_directories(dir_);
    WriteFile(HkcuFile(), original);
    ASSERT_EQ(::chmod(HkcuFile().c_str(), 0), 0);
    // Returns the outcome as 0 or 1 so the forked child can report it as an exit code.
    auto tryCreate = [] {
        return Key::Create(Hive::CurrentUser, "Software\\New").has_value() ? 1 : 0;
    };
    int created = 0;
    if (::geteuid() != 0) {
        created = tryCreate();
    } else {
        // The superuser reads every file: make the attempt as an unprivileged user.
        ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Exit code 3 means the switch to uid and gid 65534 failed; it is kept apart from
            // tryCreate's 0 and 1.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            ::_exit(tryCreate());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        created = WEXITSTATUS(status);
        ASSERT_NE(created, 3) << "cannot switch to an unprivileged user";
    }
    // Create must fail rather than write a tree that lacks the file's values.
    EXPECT_EQ(created, 0);
    ASSERT_EQ(::chmod(HkcuFile().c_str(), 0600), 0);
    // Read back after restoring permissions, the file is unchanged byte for byte.
    EXPECT_EQ(ReadFile(HkcuFile()), original);
}

TEST_F(RegistryTest, AHandEditIsSeenAtOnce) {
    auto key = Key::Create(Hive::CurrentUser, "Software\\X");
    ASSERT_TRUE(key);
    key->SetString("v", "old");
    EXPECT_EQ(key->GetString("v"), "old");
    // Edited in place, as an editor may do.
    std::string text = ReadFile(HkcuFile());
    text.replace(text.find("\"old\""), 5, "\"edited\"");
    {
        // Opening with in|out overwrites the file in place without truncating it. The edit grows
        // "old" to "edited" by three bytes, so no stale text is left past the end.
        std::ofstream out(HkcuFile(), std::ios::binary | std::ios::in | std::ios::out);
        out << text;
    }
    EXPECT_EQ(key->GetString("v"), "edited");
    // Once the file is gone, the same handle reads nothing.
    fs::remove(HkcuFile());
    EXPECT_FALSE(key->GetString("v"));
}

// Joins n copies of part with sep between them: Repeat("k", 3, "\\") gives k\k\k.
std::string Repeat(const std::string& part, size_t n, const std::string& sep = "") {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? sep : "") + part;
    return out;
}

// Key paths, key names and value names within the limits of the Windows
// registry (512 levels, 255 UTF-16 code units) are stored; beyond them a call
// fails and changes nothing.
TEST_F(RegistryTest, CallsBeyondTheLimitsFail) {
    platform::log::ScopedCapture log;
    // 512 one-letter levels joined by backslashes.
    const std::string deepest = Repeat("k", 512, "\\");
    // 税 is one UTF-16 code unit, so 255 of them fit. An emoji beyond U+FFFF is two units, so 128
    // of them make 256 and fail.
    const struct {
        const char* what;
        std::string path;
        bool ok;
    } paths[] = {
        {"512 levels", deepest, true},
        {"513 levels", deepest + "\\k", false},
        {"255 characters", "Software\\" + std::string(255, 'n'), true},
        {"256 characters", "Software\\" + std::string(256, 'n'), false},
        {"255 Chinese characters", "Software\\" + Repeat("税", 255), true},
        {"128 characters beyond U+FFFF", "Software\\" + Repeat("😀", 128), false},
    };
    for (const auto& c : paths) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Key::Create(Hive::CurrentUser, c.path).has_value(), c.ok);
        EXPECT_EQ(Key::Open(Hive::CurrentUser, c.path).has_value(), c.ok);
    }
    // The limit failures are reported in the log.
    EXPECT_NE(log.Text().find("deeper than 512 levels"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("longer than 255 characters"), std::string::npos) << log.Text();

    auto key = Key::Create(Hive::CurrentUser, "Software\\Names");
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->SetString(std::string(255, 'v'), "1"));
    EXPECT_TRUE(key->SetString(Repeat("税", 255), "1"));
    // Both 256-unit names fail, so only the two 255-unit names remain.
    EXPECT_FALSE(key->SetString(std::string(256, 'v'), "1"));
    EXPECT_FALSE(key->SetDword(Repeat("税", 256), 1));
    EXPECT_EQ(key->ValueNames().size(), 2u);

    // The deepest key is written, read back from the file, and deleted.
    UseDir(root_ / "copy");
    fs::create_directories(dir_);
    // Copying into a fresh folder makes the deepest key come from parsing the file.
    fs::copy_file(root_ / "reg" / "HKEY_CURRENT_USER.reg", HkcuFile());
    ASSERT_TRUE(Key::Open(Hive::CurrentUser, deepest));
    // Deleting the top key k removes all 512 levels beneath it.
    EXPECT_TRUE(DeleteKey(Hive::CurrentUser, "k"));
    EXPECT_FALSE(Key::Open(Hive::CurrentUser, "k\\k"));
}

// A file beyond the limits (hand-made or hostile) reads without those keys and
// values, says so in the log, and a write keeps everything else. Its deep keys
// cost neither a crash nor a huge file: 100,000 levels in 200 KB used to crash
// the first write, 20,000 levels turned 40 KB into 400 MB.
TEST_F(RegistryTest, FilesBeyondTheLimitsLoseOnlyWhatLiesBeyond) {
    fs::create_directories(dir_);
    for (size_t depth : {513u, 20000u, 100000u}) {
        SCOPED_TRACE(depth);
        // Each file holds a kept key, a value with a 256-character name, a key too deep, a key
        // with a 256-character name and a key exactly 512 levels deep. Only the two middle keys
        // and the long value name lie beyond the limits, hence "2 key(s)" and "1 value(s)".
        const std::string text =
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Kept]\n"
            "\"v\"=\"1\"\n" +
            ("\"" + std::string(256, 'x') + "\"=\"long name\"\n") + "[HKEY_CURRENT_USER\\" +
            Repeat("d", depth, "\\") + "]\n\"deep\"=\"1\"\n" + "[HKEY_CURRENT_USER\\Software\\" +
            std::string(256, 'n') + "]\n\"w\"=\"1\"\n" + "[HKEY_CURRENT_USER\\" +
            Repeat("d", 512, "\\") + "]\n\"deepest\"=\"1\"\n";
        WriteFile(HkcuFile(), text);
        // Moving the time forward by depth seconds makes each round's file count as changed.
        fs::last_write_time(HkcuFile(),
                            fs::file_time_type::clock::now() + std::chrono::seconds(depth));
        platform::log::ScopedCapture log;
        auto kept = Key::Open(Hive::CurrentUser, "Software\\Kept");
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->ValueNames(), std::vector<std::string>{"v"});
        // The key with the too-long name under Software is left out, so only Kept is listed.
        EXPECT_EQ(Key::Open(Hive::CurrentUser, "Software")->SubKeyNames(),
                  std::vector<std::string>{"Kept"});
        auto deepest = Key::Open(Hive::CurrentUser, Repeat("d", 512, "\\"));
        ASSERT_TRUE(deepest);
        EXPECT_EQ(deepest->ValueNames(), std::vector<std::string>{"deepest"});
        EXPECT_NE(log.Text().find("left out 2 key(s)"), std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find("1 value(s)"), std::string::npos) << log.Text();

        ASSERT_TRUE(kept->SetString("new", "2"));
        // After the write, the file stays under 2 MiB for every depth, 100,000 levels included.
        EXPECT_LT(fs::file_size(HkcuFile()), 2u * 1024 * 1024);
        EXPECT_EQ(Key::Open(Hive::CurrentUser, Repeat("d", 512, "\\"))->GetString("deepest"), "1");
    }
}

// A hive file over 16 MiB is refused (reported once) and reads as empty; it is
// never written over. A write that would take the file over 16 MiB fails.
TEST_F(RegistryTest, HugeHivesAreRefused) {
    fs::create_directories(dir_);
    const std::string head =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\T]\n\"a\"=\"1\"\n";
    // Padding with ; comment characters brings the file to one byte over kMaxFileBytes.
    const std::string huge = head + std::string(kMaxFileBytes + 1 - head.size(), ';');
    WriteFile(HkcuFile(), huge);
    {
        platform::log::ScopedCapture log;
        EXPECT_FALSE(Key::Open(Hive::CurrentUser, "Software\\T"));
        EXPECT_FALSE(Key::Create(Hive::CurrentUser, "Software\\New"));
        EXPECT_FALSE(Key::Open(Hive::CurrentUser, "Software\\T"));
        // Three calls against the oversized file produce only one log entry.
        EXPECT_EQ(log.Entries().size(), 1u) << log.Text();
        EXPECT_NE(log.Text().find("larger than 16 MiB"), std::string::npos) << log.Text();
    }
    EXPECT_EQ(fs::file_size(HkcuFile()), kMaxFileBytes + 1);
    // RewriteHiveText also refuses text over the limit.
    EXPECT_FALSE(RewriteHiveText(Hive::CurrentUser, huge));

    // At 16 MiB exactly it is read.
    WriteFile(HkcuFile(), huge.substr(0, kMaxFileBytes));
    auto key = Key::Open(Hive::CurrentUser, "Software\\T");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->GetString("a"), "1");

    fs::remove(HkcuFile());
    key = Key::Create(Hive::CurrentUser, "Software\\T");
    ASSERT_TRUE(key);
    platform::log::ScopedCapture log;
    // Each binary byte takes about three characters ("ab,"), so a third of the limit in bytes
    // pushes the file past it; a quarter stays near three quarters of the limit.
    EXPECT_FALSE(key->SetBinary("big", std::vector<uint8_t>(kMaxFileBytes / 3, 0xab)));
    EXPECT_NE(log.Text().find("beyond 16 MiB"), std::string::npos) << log.Text();
    // The failed write leaves no value behind.
    EXPECT_FALSE(key->Get("big"));
    EXPECT_TRUE(key->SetBinary("fits", std::vector<uint8_t>(kMaxFileBytes / 4, 0xab)));
}

// What a write gives a file is what a rewrite of that file gives.
TEST_F(RegistryTest, RewriteHiveTextMatchesWhatAWriteGives) {
    auto key = Key::Create(Hive::CurrentUser, "Software\\R");
    ASSERT_TRUE(key);
    key->SetString("s", "a\r\nb\"\\");
    key->SetDword("d", 7);
    key->SetBinary("b", std::vector<uint8_t>(100, 1));
    ASSERT_TRUE(Key::Create(Hive::CurrentUser, "Software\\R\\Sub"));
    const std::string file = ReadFile(HkcuFile());
    // Rewriting the written file reproduces it byte for byte.
    EXPECT_EQ(RewriteHiveText(Hive::CurrentUser, file), file);
}

TEST_F(RegistryTest, WritesAreVisibleAcrossProcessesAtOnce) {
    auto key = Key::Create(Hive::CurrentUser, "Software\\Shared");
    ASSERT_TRUE(key);
    // The watcher reopens the key for every line it reads, so each answer reflects the file at
    // that moment.
    TestChild watcher({REGISTRY_CHILD, "watch", "Software\\Shared", "v"});
    watcher.WriteLine("?");
    EXPECT_EQ(watcher.ReadLine(), "<absent>");
    for (int i = 0; i < 20; ++i) {
        // Parent writes, child reads.
        ASSERT_TRUE(key->SetString("v", "p" + std::to_string(i)));
        watcher.WriteLine("?");
        EXPECT_EQ(watcher.ReadLine(), "p" + std::to_string(i));
        // Child writes, parent reads (its cache holds the previous version).
        TestChild writer({REGISTRY_CHILD, "set", "Software\\Shared", "v", "c" + std::to_string(i)});
        // Wait returns the child's exit status; 0 means its set succeeded.
        ASSERT_EQ(writer.Wait(), 0);
        EXPECT_EQ(key->GetString("v"), "c" + std::to_string(i));
    }
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    // Four processes and two threads each write 40 distinct names.
    constexpr int kProcesses = 4, kThreads = 2, kEach = 40;
    std::vector<std::unique_ptr<TestChild>> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(std::make_unique<TestChild>(
            std::vector<std::string>{REGISTRY_CHILD, "burst", "Software\\Busy",
                                     "p" + std::to_string(p) + "_", std::to_string(kEach)}));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            auto key = Key::Create(Hive::CurrentUser, "Software\\Busy");
            for (int i = 0; i < kEach; ++i) {
                key->SetDword("t" + std::to_string(t) + "_" + std::to_string(i), i);
            }
        });
    }
    for (auto& t : threads) t.join();
    for (auto& c : children) EXPECT_EQ(c->Wait(), 0);

    auto key = Key::Open(Hive::CurrentUser, "Software\\Busy");
    ASSERT_TRUE(key);
    // (4 + 2) × 40 = 240; a write that dropped another writer's values would leave fewer.
    EXPECT_EQ(key->ValueNames().size(), size_t{(kProcesses + kThreads) * kEach});
    // p3_39 is the last value of the last process.
    EXPECT_EQ(key->GetDword("p3_39"), 39u);
    EXPECT_EQ(key->GetDword("t1_0"), 0u);
    // No temporary files are left behind.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        std::string name = entry.path().filename().string();
        // Only the hive file and its lock file may remain.
        EXPECT_TRUE(name == "HKEY_CURRENT_USER.reg" || name == "HKEY_CURRENT_USER.reg.lock")
            << name;
    }
}

}  // namespace
