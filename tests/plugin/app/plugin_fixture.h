// The real Vostry.so in an in-process messenger host: the fixture of the
// plug-in's shell tests, and how a test tells the plug-in's widgets apart.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/process.h"
#include "platform/ui/messagebox.h"
#include "support/fake-messenger/fake_messenger.h"
#include "support/fixtures/browser_app.h"
#include "support/fixtures/temp_dir.h"

namespace plugin_test {

using Menu = test_support::FakeMessengerHost::Menu;
using test_support::App;
using test_support::FakeMessengerHost;
using test_support::TempDir;
using test_support::WriteFile;

inline const std::vector<std::string> kServices = {
    "Vostry/OnlineHelp",     "Vostry/CheckExitApp", "Vostry/ScreenCapture",
    "Vostry/GetHandleByJid", "Proto/OnlineChanged", "YVPlugin/OnLoadCompleted",
    "Vostry/SendNotices",    "Vostry/SendHints",    "Vostry/SendLaws"};

// Service creations as the plug-in makes them.
inline std::vector<std::string> g_created;
inline VostryHandle (*g_create)(const char*, VostryServiceProc) = nullptr;
inline VostryHandle RecordCreate(const char* name, VostryServiceProc proc) {
    g_created.push_back(name ? name : "");
    return g_create(name, proc);
}

// The loaded module that holds an address; null for none.
inline const void* ModuleOf(const void* address) {
    Dl_info info{};
    return dladdr(address, &info) ? info.dli_fbase : nullptr;
}

// A widget of the plug-in's classes: its virtual table is in the plug-in's
// module, or in none once that module is gone.
inline bool IsPluginWidget(const QWidget* widget, const void* plugin) {
    const void* module = ModuleOf(*reinterpret_cast<void* const*>(widget));
    return module == plugin || module == nullptr;
}

inline size_t PluginWidgets(const void* plugin) {
    size_t count = 0;
    for (QWidget* widget : QApplication::allWidgets())
        if (IsPluginWidget(widget, plugin)) ++count;
    return count;
}

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        const auto folder = program_.path();
        std::filesystem::create_directories(folder / "Config");
        std::filesystem::create_directory_symlink(VOSTRY_DIR "/Plugins", folder / "Plugins");
        std::filesystem::create_symlink(VOSTRY_DIR "/Ostrel.so", folder / "Ostrel.so");
        std::filesystem::copy_file(VOSTRY_DIR "/Config/SoftMgr.xml", folder / "Config/SoftMgr.xml");
        // No tax service listens on this port: the settings fetch fails fast.
        WriteFile(folder / "Config/Vostry.xml",
                  "<config><server><bossurl>http://127.0.0.1:9/</bossurl>"
                  "<server>127.0.0.1</server></server></config>");
        platform::process::SetProgramFolder(folder);
    }
    void TearDown() override {
        host_.reset();
        platform::process::SetProgramFolder({});
    }

    // A host with the plug-in loaded and its modules-loaded event fired.
    FakeMessengerHost& Start(bool bureau, std::set<std::string> without = {}) {
        WriteFile(program_.path() / "Config/Setting.ini",
                  bureau ? "[appsetting]\napptype=1\n" : "[appsetting]\napptype=0\n");
        FakeMessengerHost::Options options;
        options.profileDir = profile_.path();
        options.without = std::move(without);
        host_ = std::make_unique<FakeMessengerHost>(options);
        host_->Core().SetAccount("user1", "pw", "用户一");
        std::string why;
        EXPECT_TRUE(host_->LoadPlugin(VOSTRY_PLUGIN, &why)) << why;
        host_->Core().FireModulesLoaded();
        return *host_;
    }
    size_t CallCount(const std::string& service) const {
        return host_->Core().CallsOf(service).size();
    }

    TempDir program_{"vostry-program"};
    TempDir profile_{"vostry-profile"};
    std::unique_ptr<FakeMessengerHost> host_;
    platform::ui::ScopedRecordingBoxes boxes_;
};

}  // namespace plugin_test
