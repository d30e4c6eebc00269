// Shared set-up of the offline command tests: a temporary program folder with
// its own registry and database, recorded message boxes and a recorded main
// window.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/db/Sqlitedb.h"
#include "client/login/Md5code.h"
#include "client/session/Globle.h"
#include "client/session/MainWindowApi.h"
#include "client/session/Printparams.h"
#include "platform/process/process.h"
#include "platform/ui/messagebox.h"
#include "support/fixtures/temp_dir.h"

namespace offline_test {

// A local time of the tests' zone (TZ), in milliseconds since 1970, computed
// from the C library.
inline int64_t LocalMs(int year, int month, int day, int hour, int minute) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t)) * 1000;
}

// A log must never hold the password nor its digest.
inline void ExpectNoSecret(const std::string& logText, const std::string& password) {
    EXPECT_EQ(logText.find(password), std::string::npos) << logText;
    const std::string digest = Md5PasswordDigest(password);
    ASSERT_FALSE(digest.empty());
    EXPECT_EQ(logText.find(digest), std::string::npos) << logText;
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(logText.find(upper), std::string::npos) << logText;
}

class RecordingWindow : public MainWindowApi {
public:
    bool RunPageScript(const std::string& script) override {
        scripts.push_back(script);
        return true;
    }
    void SetStatusText(int, const std::string&) override {}
    bool Navigate(const std::string& address) override {
        navigations.push_back(address);
        return true;
    }
    std::vector<std::string> scripts;
    std::vector<std::string> navigations;
};

class OfflineTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp_ = std::make_unique<test_support::TempDir>("fennimar-offline");
        registry_ = std::make_unique<test_support::TempRegistry>();
        dir_ = temp_->path();
        std::filesystem::create_directories(dir_ / "DB");
        platform::process::SetProgramFolder(dir_);
        Printparams::LocalDatabasePath = (dir_ / "DB" / "Fennimar.txt").string();
        previousWindow_ = SetMainWindow(&window_);
    }
    void TearDown() override {
        SetMainWindow(previousWindow_);
        platform::process::SetProgramFolder({});
        registry_.reset();
        temp_.reset();
    }

    // Runs statements on the test's database (created from the schema when missing).
    void Exec(const std::string& sql) {
        SqliteDb db;
        db.OpenFile(Printparams::LocalDatabasePath.str());
        db.RunStatement(sql);
    }
    std::string Scalar(const std::string& sql) {
        SqliteDb db;
        db.OpenFile(Printparams::LocalDatabasePath.str());
        SqliteQuery q = db.RunQuery(sql);
        return q.AtEnd() ? std::string("<no row>") : q.ColumnStr(0);
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> out;
        for (const auto& r : boxes_.Requests()) out.push_back(r.text);
        return out;
    }

    std::unique_ptr<test_support::TempDir> temp_;
    std::unique_ptr<test_support::TempRegistry> registry_;
    std::filesystem::path dir_;
    platform::ui::ScopedRecordingBoxes boxes_;
    RecordingWindow window_;
    MainWindowApi* previousWindow_ = nullptr;
};

// Passes boxes on to the boxes installed before and records how many transactions were open
// whenever a box came up.
class OpenTransactionBoxes : public platform::ui::MessageBoxes {
public:
    OpenTransactionBoxes() : previous_(platform::ui::InstalledBoxes()) {
        platform::ui::SetBoxes(this);
    }
    ~OpenTransactionBoxes() override { platform::ui::SetBoxes(previous_); }
    platform::ui::Answer Show(const platform::ui::MessageBoxRequest& request) override {
        openAtBox.push_back(Transaction::OpenCount());
        return previous_->Show(request);
    }
    std::vector<int> openAtBox;

private:
    platform::ui::MessageBoxes* previous_;
};

}  // namespace offline_test
