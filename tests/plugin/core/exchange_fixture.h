// Test accounts of the plug-in's data layer: a messenger host folder whose
// mail library is the scripted stand-in (fake_ostrel), and accounts that each
// have their own message database and data manager.
#pragma once

#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_ostrel/fake_ostrel.h"
#include "platform/process/process.h"
#include "plugin/core/TaxDataManager.h"
#include "support/fixtures/temp_dir.h"

namespace exchange_test {

// Creates an empty message database (the shipped schema) at `path`.
inline void MakeTaxDataDb(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open(path.c_str(), &db);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, vostry::kTaxDataSchemaSql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot create " + path.string());
}

// Runs one statement on a database file (outside the manager).
inline void ExecSql(const std::filesystem::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open(path.c_str(), &db);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("statement failed: " + sql);
}

// The first column of the first row of a query, as an int (-1 when none).
inline int QueryInt(const std::filesystem::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    int value = -1;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        value = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return value;
}

// A host folder with a mail library of the caller's choice (a link to it
// named Ostrel.so); the suite's program folder points at it while it lives.
class HostFolder {
public:
    explicit HostFolder(const std::string& library) : dir_("vostry-host") {
        std::filesystem::create_symlink(library, dir_ / "Ostrel.so");
        std::filesystem::create_directories(dir_ / "Plugins" / "Vostry");
        platform::process::SetProgramFolder(dir_.path());
    }
    ~HostFolder() { platform::process::SetProgramFolder({}); }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path PluginDir() const { return dir_ / "Plugins" / "Vostry"; }

private:
    test_support::TempDir dir_;
};

// The scripted mail library: the same file the managers load, so both share
// its state.
class FakeMail {
public:
    explicit FakeMail(const std::filesystem::path& library) {
        handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) throw std::runtime_error(dlerror());
        Bind(Reset, "FakeOstrel_Reset");
        Bind(FailSends, "FakeOstrel_FailSends");
        Bind(FailReceive, "FakeOstrel_FailReceive");
        Bind(SendCalls, "FakeOstrel_SendCalls");
        Bind(SentCount, "FakeOstrel_SentCount");
        Bind(Sent, "FakeOstrel_Sent");
        Bind(Deliver, "FakeOstrel_Deliver");
        Bind(HoldReceive, "FakeOstrel_HoldReceive");
        Bind(ReceiveWaiting, "FakeOstrel_ReceiveWaiting");
        Bind(ThrowOnReceive, "FakeOstrel_ThrowOnReceive");
        Reset();
    }
    ~FakeMail() { dlclose(handle_); }
    FakeMail(const FakeMail&) = delete;
    FakeMail& operator=(const FakeMail&) = delete;

    // Puts the `index`th mail that went out into the inbox, as the server
    // would hand it on, under the id `messageId`.
    void Forward(int index, const std::string& messageId,
                 const std::string& date = "2026-12-01 10:00:00") {
        std::vector<std::string> values(kFakeSlotCount);
        for (int i = 0; i < kFakeSlotCount; ++i) values[i] = Sent(index, i);
        values[kMailSlotMessageId] = messageId;
        values[kMailSlotDate] = date;
        DeliverSlots(values);
    }
    void DeliverSlots(const std::vector<std::string>& values) {
        const char* texts[kFakeSlotCount] = {};
        for (int i = 0; i < kFakeSlotCount && i < static_cast<int>(values.size()); ++i)
            texts[i] = values[i].c_str();
        Deliver(texts);
    }

    void (*Reset)() = nullptr;
    void (*FailSends)(int) = nullptr;
    void (*FailReceive)(const char*) = nullptr;
    int (*SendCalls)() = nullptr;
    int (*SentCount)() = nullptr;
    const char* (*Sent)(int, int) = nullptr;
    void (*Deliver)(const char* const*) = nullptr;
    void (*HoldReceive)(int) = nullptr;
    int (*ReceiveWaiting)() = nullptr;
    void (*ThrowOnReceive)(int) = nullptr;

private:
    template <typename F>
    void Bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(handle_, name));
        if (!f) throw std::runtime_error(std::string("fake mail library lacks ") + name);
    }
    void* handle_ = nullptr;
};

// One account: its folder with TaxData.db (and Files), its data manager.
class Account {
public:
    Account(const std::filesystem::path& root, const std::string& user, const std::string& address)
        : user(user), address(address), folder(root / user) {
        std::filesystem::create_directories(folder);
        MakeTaxDataDb(Db());
        manager = std::make_unique<vostry::CTaxDataManager>();
        if (!manager->Open(Db().string(), user))
            throw std::runtime_error("open failed: " + manager->GetLastError());
    }
    std::filesystem::path Db() const { return folder / "TaxData.db"; }
    std::filesystem::path Files() const { return folder / "Files"; }
    // The number of stored rows of a table, optionally with a condition.
    int Rows(const std::string& table, const std::string& where = "1") const {
        return QueryInt(Db(), "SELECT COUNT(*) FROM \"" + table + "\" WHERE " + where);
    }

    std::string user;
    std::string address;
    std::filesystem::path folder;
    std::unique_ptr<vostry::CTaxDataManager> manager;
};

}  // namespace exchange_test
