// The core of the messenger host Vostry, without windows: the service and
// event registry behind the link table (plugin_link.h), window messages, the
// contact database in SQLite, the account and its status, and the loading of
// a plug-in library. The Qt program (suite/Vostry) and the in-process fake
// host of the tests both build on it and add the services that show windows.
//
// One HostCore answers the link table at a time (the link table's functions
// carry no context): the one made last, until it is destroyed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/messenger-host/plugin_link.h"

namespace messenger_host {

struct LinkAccess;
using ServiceFn = std::function<intptr_t(VostryWParam, VostryLParam)>;
using WindowFn = std::function<intptr_t(uint32_t message, VostryWParam, VostryLParam)>;

// One service call as the host saw it: the name, both arguments as numbers,
// and the arguments described where the service's record is known (texts,
// record fields; a password is never described).
struct ServiceCall {
    std::string service;
    VostryWParam wParam = 0;
    VostryLParam lParam = 0;
    std::string arguments;
    bool found = true;    // false: no such service
    intptr_t result = 0;  // the service's result once it returned
};

// A text description of a known service's arguments ("" for others), for the
// call log: record fields by name, texts quoted, a record with a wrong size
// field as "bad record size N". Reads only what the record's size allows.
std::string DescribeArguments(std::string_view service, VostryWParam wParam, VostryLParam lParam);

// The contacts and settings of the messenger, in SQLite (profile folder +
// "/contacts.db", owner-only). Contact 0 is the account itself.
class ContactDb {
public:
    // Opens or creates the database. Throws std::runtime_error on failure.
    explicit ContactDb(const std::filesystem::path& file);
    ~ContactDb();
    ContactDb(const ContactDb&) = delete;
    ContactDb& operator=(const ContactDb&) = delete;

    VostryContact Add(std::string_view protocol = {});
    bool Remove(VostryContact contact);
    bool Exists(VostryContact contact) const;
    std::vector<VostryContact> All() const;  // in the order added
    // Next contact after `contact` (0: the first); 0 after the last.
    VostryContact Next(VostryContact contact) const;

    std::optional<std::string> Protocol(VostryContact contact) const;  // nullopt: none
    bool SetProtocol(VostryContact contact, std::string_view protocol);

    std::optional<std::string> Setting(VostryContact contact, std::string_view module,
                                       std::string_view name) const;
    bool SetSetting(VostryContact contact, std::string_view module, std::string_view name,
                    std::string_view value);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The password as the contact database keeps it ("Password" of the account
// module) and as "DB/Crypt/DecodeString" gives it back, same length.
std::string EncodePassword(std::string_view password);
void DecodePasswordInPlace(char* text, size_t size);

class HostCore {
public:
    struct Options {
        std::filesystem::path profileDir;  // holds contacts.db; created when missing
        std::string protocol = "JABBER";   // the account's protocol module name
        // Translations for "LangPack/TranslateString"; others come back as given.
        std::vector<std::pair<std::string, std::string>> translations = {
            {"My Contacts", "我的联系人"}};
    };

    explicit HostCore(Options options);
    ~HostCore();
    HostCore(const HostCore&) = delete;
    HostCore& operator=(const HostCore&) = delete;

    // The link table for Load(); valid while this core lives.
    PluginLink* Link();

    // --- Services and events ---------------------------------------------
    // Creates a service of the host; 0 when the name is taken.
    VostryHandle CreateService(std::string name, ServiceFn fn);
    bool DestroyService(VostryHandle handle);
    bool DestroyService(std::string_view name);
    bool ServiceExists(std::string_view name) const;
    // Calls a service (the host's or a plug-in's); VOSTRY_SERVICE_NOTFOUND
    // when none. Every call is recorded and handed to the observer.
    intptr_t CallService(std::string_view name, VostryWParam wParam, VostryLParam lParam);

    VostryHandle CreateEvent(std::string name);  // the existing one when made before
    // Calls the hooks of the event in hook order until one returns non-zero.
    int NotifyEvent(std::string_view name, VostryWParam wParam, VostryLParam lParam);
    size_t HookCount(std::string_view event) const;
    // Fires VOSTRY_EVENT_MODULES_LOADED.
    void FireModulesLoaded();

    // --- Window messages --------------------------------------------------
    // Registers a window of the host (or replaces its procedure); a null
    // function removes it.
    void SetWindow(VostryWindow window, WindowFn fn);
    bool HasWindow(VostryWindow window) const;
    // 0 for an unknown window.
    intptr_t SendMessage(VostryWindow window, uint32_t message, VostryWParam wParam,
                         VostryLParam lParam);

    // --- Call log ---------------------------------------------------------
    // The log keeps at most this many calls; beyond it the older half goes
    // (a host runs for days, and the skin service sees every window message).
    static constexpr size_t kCallLogLimit = 20000;
    std::vector<ServiceCall> Calls() const;
    std::vector<ServiceCall> CallsOf(std::string_view service) const;
    void ClearCalls();
    // Called with each call as it starts (before its result; on the calling
    // thread, outside the core's lock).
    void SetCallObserver(std::function<void(const ServiceCall&)> observer);

    // --- Account, status, contacts -------------------------------------------
    const std::string& Protocol() const { return options_.protocol; }
    const std::filesystem::path& ProfileDir() const { return options_.profileDir; }
    ContactDb& Contacts() { return *contacts_; }
    // Sets the account's login settings ("LoginName", "Password" encoded, "Nick").
    void SetAccount(std::string_view loginName, std::string_view password, std::string_view nick);
    // Whether "Proto/GetActiveModule" names the account (default true).
    void SetAccountActive(bool active);
    int Status() const;
    // Changes the status; when it changed between offline and any other
    // status or `notify` is forced, calls the plug-in's "Proto/OnlineChanged"
    // (0, online flag) when it exists.
    void SetStatus(int status, bool notifyAlways = false);
    bool Online() const { return Status() > VOSTRY_STATUS_OFFLINE; }

    // Contact-list groups: ids from 1, names as the contacts' "CList"/"Group".
    int AddGroup(std::string_view name);  // the existing id when known
    std::optional<std::string> GroupName(int id) const;
    std::vector<std::string> Groups() const;

    // Leaves out a standard service (tests of a host without it).
    void RemoveStandardService(std::string_view name) { DestroyService(name); }

private:
    struct Impl;
    friend struct LinkAccess;
    Options options_;
    std::unique_ptr<ContactDb> contacts_;
    std::unique_ptr<Impl> impl_;
    void AddStandardServices();
    void AddContactServices();
    void AddProfileServices();
    void AddProtocolServices();
    void AddListServices();
};

// A plug-in library: dlopen, the three exports, dlclose.
class PluginModule {
public:
    // Loads the library and looks up GetPluginInfo, Load and Unload; nullptr
    // with the reason in `why` when it is no plug-in.
    static std::unique_ptr<PluginModule> Open(const std::filesystem::path& file,
                                              std::string* why = nullptr);
    ~PluginModule();  // Unload when loaded, then dlclose
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    // The plug-in's information record; nullptr when it gives none or its
    // size field is not sizeof(PluginInfo).
    const PluginInfo* Info();
    // Calls Load with the core's link table; the plug-in's result.
    int Load(HostCore& core);
    // Calls Unload once after Load; 0 when nothing was loaded.
    int Unload();
    bool Loaded() const { return loaded_; }
    const std::filesystem::path& File() const { return file_; }

private:
    PluginModule() = default;
    void* library_ = nullptr;
    VostryGetPluginInfoProc getInfo_ = nullptr;
    VostryLoadProc load_ = nullptr;
    VostryUnloadProc unload_ = nullptr;
    bool loaded_ = false;
    std::filesystem::path file_;
};

}  // namespace messenger_host
