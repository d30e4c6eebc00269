// Shared set-up of the offline command tests: a temporary program folder with
// its own registry and database, recorded message boxes and a recorded main
// window.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/db/Sqlitedb.h"
#include "client/session/Globle.h"
#include "client/session/MainWindowApi.h"
#include "client/session/Printparams.h"
#include "platform/process/process.h"
#include "platform/ui/messagebox.h"

namespace offline_test {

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
        char pattern[] = "/tmp/fennimar-offline-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::filesystem::create_directories(dir_ / "registry");
        std::filesystem::create_directories(dir_ / "DB");
        setenv("FENNIMAR_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
        platform::process::SetProgramFolder(dir_);
        Printparams::LocalDatabasePath = (dir_ / "DB" / "Fennimar.txt").string();
        previousWindow_ = SetMainWindow(&window_);
    }
    void TearDown() override {
        SetMainWindow(previousWindow_);
        platform::process::SetProgramFolder({});
        unsetenv("FENNIMAR_REGISTRY_DIR");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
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

    std::filesystem::path dir_;
    platform::ui::ScopedRecordingBoxes boxes_;
    RecordingWindow window_;
    MainWindowApi* previousWindow_ = nullptr;
};

}  // namespace offline_test
