#include "client/commands/ComServer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/automation/classids.h"
#include "platform/registry/registry.h"
#include "support/fixtures/temp_dir.h"

namespace fs = std::filesystem;
namespace reg = platform::registry;

namespace {

class ComServerTest : public ::testing::Test {
protected:
    // Puts a fixture library into the program folder as the print control.
    std::string Install(const char* fixture) {
        const fs::path to = dir_ / kPrintControlLibrary;
        fs::copy_file(fixture, to, fs::copy_options::overwrite_existing);
        return to.string();
    }
    static bool Mapped(const std::string& path) {
        std::ifstream maps("/proc/self/maps");
        std::stringstream all;
        all << maps.rdbuf();
        return all.str().find(path) != std::string::npos;
    }
    test_support::TempDir temp_{"comserver"};
    test_support::TempRegistry registry_;
    const fs::path dir_ = temp_.path();
};

}  // namespace

TEST_F(ComServerTest, RegisterComServerResults) {
    std::ofstream(dir_ / "garbage.so") << "not a library";
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {(dir_ / "missing.so").string(), false},
        {(dir_ / "garbage.so").string(), false},
        {"", false},
        {FIXTURE_NOEXPORT, true},      // no export counts as registered
        {FIXTURE_REG_FAILURE, false},  // negative result
        {FIXTURE_REG_OK, true},
        {FIXTURE_REG_POSITIVE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RegisterComServer(c.path), c.ok);
    }
}

TEST_F(ComServerTest, LibraryIsUnloadedAfterTheCall) {
    const std::string lib = Install(FIXTURE_REG_OK);
    ASSERT_TRUE(RegisterComServer(lib));
    EXPECT_FALSE(Mapped(lib));
    const std::string failing = Install(FIXTURE_REG_FAILURE);
    EXPECT_FALSE(RegisterComServer(failing));
    EXPECT_FALSE(Mapped(failing));
}

TEST_F(ComServerTest, RegistrationWritesTheClassKeyThatStartUpChecks) {
    EXPECT_FALSE(IsPrintControlRegistered());
    const std::string lib = Install(FIXTURE_CLASS_PRINTX);
    ASSERT_TRUE(EnsurePrintControlRegistered(dir_));
    EXPECT_TRUE(IsPrintControlRegistered());
    auto server = reg::Key::Open(
        reg::Hive::ClassesRoot,
        std::string("CLSID\\") + platform::automation::CLSID_PrintX + "\\InprocServer32");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->GetString(""), lib);

    // With the class key present nothing is loaded: not even a library that
    // would fail.
    Install(FIXTURE_REG_FAILURE);
    EXPECT_TRUE(EnsurePrintControlRegistered(dir_));
}

TEST_F(ComServerTest, StartUpRegistrationFailures) {
    // No library in the program folder.
    EXPECT_FALSE(EnsurePrintControlRegistered(dir_));
    // A library whose registration fails.
    Install(FIXTURE_REG_FAILURE);
    EXPECT_FALSE(EnsurePrintControlRegistered(dir_));
    EXPECT_FALSE(IsPrintControlRegistered());
    // A library that answers success without writing the key: registered
    // as far as the call tells, and checked again at the next start.
    Install(FIXTURE_REG_OK);
    EXPECT_TRUE(EnsurePrintControlRegistered(dir_));
    EXPECT_FALSE(IsPrintControlRegistered());
}
