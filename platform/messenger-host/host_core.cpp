// The host core: the registry behind the link table, window messages, the
// standard services on the contact database, the account and its status, and
// plug-in libraries.
#include "platform/messenger-host/host_core.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "platform/log/log.h"

namespace messenger_host {

namespace {

// Tag that every log line written from this file carries.
constexpr std::string_view kWhere = "messenger-host";

// The core that the link table's functions act on, since those C functions carry no context. The
// constructor and Link() set it, and the destructor clears it only while it still points at the
// dying core.
std::atomic<HostCore*> g_current{nullptr};

// Handles are registry ids cast to pointers. Ids start at 1, so a valid handle is never null.
VostryHandle ToHandle(uintptr_t id) { return reinterpret_cast<VostryHandle>(id); }
uintptr_t FromHandle(VostryHandle handle) { return reinterpret_cast<uintptr_t>(handle); }

// Reads a link argument as a C string. The caller owns the text, which must outlive the call.
const char* Text(VostryLParam value) { return reinterpret_cast<const char*>(value); }

// Every byte of a password but NUL maps to another non-NUL byte, so the
// encoded text keeps its length and its end.
constexpr int kPasswordShift = 0x5A;

}  // namespace

// Shifts each non-NUL byte within 1..255. For example 'a' (97) becomes (96 + 90) % 255 + 1 = 187,
// and 200 becomes 289 % 255 + 1 = 35. A NUL stays NUL.
std::string EncodePassword(std::string_view password) {
    std::string encoded(password);
    for (char& c : encoded) {
        const int b = static_cast<unsigned char>(c);
        if (b != 0) c = static_cast<char>((b - 1 + kPasswordShift) % 255 + 1);
    }
    return encoded;
}

// Undoes EncodePassword on at most `size` bytes, stopping at the first NUL. For example 187
// becomes (186 - 90 + 255) % 255 + 1 = 97. A null text is ignored.
void DecodePasswordInPlace(char* text, size_t size) {
    if (!text) return;
    const size_t length = ::strnlen(text, size);
    for (size_t i = 0; i < length; ++i) {
        const int b = static_cast<unsigned char>(text[i]);
        text[i] = static_cast<char>((b - 1 - kPasswordShift + 255) % 255 + 1);
    }
}

// The registry state behind one HostCore. Every field is read or written under `mutex`, and no
// callback runs while it is held.
struct HostCore::Impl {
    struct Hook {
        uintptr_t id;
        VostryHookProc proc;
    };

    // Not recursive, so code that holds it must not call CallService, Intern or anything else that
    // locks again.
    mutable std::mutex mutex;
    // One counter for services, events and hooks, so no two handles of any kind share an id.
    uintptr_t nextId = 1;
    // Name to (handle id, function). `serviceHandles` is its reverse map, and both destroy paths
    // keep the two in step.
    std::map<std::string, std::pair<uintptr_t, ServiceFn>, std::less<>> services;
    std::map<uintptr_t, std::string> serviceHandles;
    // Entries come from CreateEvent or from hooking a name. Only created events have a handle in
    // `eventHandles`.
    std::map<std::string, std::vector<Hook>, std::less<>> events;  // created or hooked
    std::map<uintptr_t, std::string> eventHandles;
    // Hook id to the event name it sits on, so Unhook can find its list.
    std::map<uintptr_t, std::string> hookHandles;
    struct Window {
        WindowFn fn;
        bool plugin = false;  // registered through the link table
    };
    // `plugin` marks the windows that the link table may replace or remove.
    std::map<VostryWindow, Window> windows;
    // The oldest kept call has the absolute index `droppedCalls`, so entry i is call number
    // droppedCalls + i.
    std::vector<ServiceCall> calls;
    size_t droppedCalls = 0;  // calls dropped from the front of `calls`
    std::function<void(const ServiceCall&)> observer;
    // The set's nodes never move, so each c_str() returned to C callers stays valid while the core
    // lives.
    std::set<std::string, std::less<>> interned;  // texts handed out; never freed
    int status = VOSTRY_STATUS_OFFLINE;
    bool accountActive = true;
    std::vector<std::string> groups;
    std::map<std::string, std::string, std::less<>> translations;
    PluginLink link{};

    // Takes the lock itself, so callers must release `mutex` before calling it.
    const char* Intern(std::string_view text) {
        std::lock_guard lock(mutex);
        return interned.emplace(text).first->c_str();
    }
};

// --- The link table's functions ---------------------------------------------

namespace {

HostCore* Current() { return g_current.load(); }

// Each link function first fetches the current core and answers with a null or error result when
// there is none.
VostryHandle LinkCreateHookableEvent(const char* name) {
    auto* core = Current();
    return core && name ? core->CreateEvent(name) : nullptr;
}

// Declared here and defined after LinkAccess, which these four need in order to reach the core's
// private state.
int LinkDestroyHookableEvent(VostryHandle event);
int LinkNotifyEventHooks(VostryHandle event, VostryWParam wParam, VostryLParam lParam);
VostryHandle LinkHookEvent(const char* name, VostryHookProc hook);
int LinkUnhookEvent(VostryHandle hook);

VostryHandle LinkCreateServiceFunction(const char* name, VostryServiceProc service) {
    auto* core = Current();
    if (!core || !name || !service) return nullptr;
    return core->CreateService(name,
                               [service](VostryWParam w, VostryLParam l) { return service(w, l); });
}

// Link convention: 0 on success and 1 on failure.
int LinkDestroyServiceFunction(VostryHandle service) {
    auto* core = Current();
    return core && core->DestroyService(service) ? 0 : 1;
}

intptr_t LinkCallService(const char* name, VostryWParam wParam, VostryLParam lParam) {
    auto* core = Current();
    if (!core || !name) return VOSTRY_SERVICE_NOTFOUND;
    return core->CallService(name, wParam, lParam);
}

int LinkServiceExists(const char* name) {
    auto* core = Current();
    return core && name && core->ServiceExists(name) ? 1 : 0;
}

intptr_t LinkSendMessage(VostryWindow window, uint32_t message, VostryWParam wParam,
                         VostryLParam lParam) {
    auto* core = Current();
    return core ? core->SendMessage(window, message, wParam, lParam) : 0;
}

}  // namespace

// Link functions that need the core's inside.
struct LinkAccess {
    // Drops the event's hook list, the handles of its hooks and its own handle. After this, an
    // unhook through an old handle returns 1.
    static int Destroy(HostCore& core, VostryHandle event) {
        auto& impl = *core.impl_;
        std::lock_guard lock(impl.mutex);
        auto it = impl.eventHandles.find(FromHandle(event));
        if (it == impl.eventHandles.end()) return 1;
        auto hooks = impl.events.find(it->second);
        if (hooks != impl.events.end()) {
            for (const auto& hook : hooks->second) impl.hookHandles.erase(hook.id);
            impl.events.erase(hooks);
        }
        impl.eventHandles.erase(it);
        return 0;
    }
    // Returns a copy of the name, so the caller can notify the hooks after the lock is released.
    static std::optional<std::string> Name(HostCore& core, VostryHandle event) {
        auto& impl = *core.impl_;
        std::lock_guard lock(impl.mutex);
        auto it = impl.eventHandles.find(FromHandle(event));
        if (it == impl.eventHandles.end()) return std::nullopt;
        return it->second;
    }
    // Hooking a name that has no event yet creates its hook list. A later CreateEvent of that name
    // keeps these hooks.
    static VostryHandle Hook(HostCore& core, std::string_view name, VostryHookProc proc) {
        auto& impl = *core.impl_;
        std::lock_guard lock(impl.mutex);
        const uintptr_t id = impl.nextId++;
        impl.events[std::string(name)].push_back({id, proc});
        impl.hookHandles.emplace(id, std::string(name));
        return ToHandle(id);
    }
    // A plug-in registers and removes its own windows only: a host window's
    // procedure cannot be taken over or removed through the link table.
    static int SetPluginWindow(HostCore& core, VostryWindow window, VostryWindowProc proc) {
        auto& impl = *core.impl_;
        std::lock_guard lock(impl.mutex);
        auto it = impl.windows.find(window);
        if (it != impl.windows.end() && !it->second.plugin) {
            platform::log::Warning(kWhere, "a plug-in tried to take over a host window");
            return 1;
        }
        if (!proc) {
            if (it != impl.windows.end()) impl.windows.erase(it);
            return 0;
        }
        // Wraps the C procedure so that it receives its own window as the first argument. The
        // entry is stored with plugin = true, so the plug-in can later replace or remove it.
        impl.windows[window] = {[window, proc](uint32_t message, VostryWParam w, VostryLParam l) {
                                    return proc(window, message, w, l);
                                },
                                true};
        return 0;
    }
    // Removes just this hook's entry by id from its event's list. The other hooks keep their
    // order.
    static int Unhook(HostCore& core, VostryHandle hook) {
        auto& impl = *core.impl_;
        std::lock_guard lock(impl.mutex);
        auto it = impl.hookHandles.find(FromHandle(hook));
        if (it == impl.hookHandles.end()) return 1;
        auto& hooks = impl.events[it->second];
        std::erase_if(hooks, [&](const auto& h) { return h.id == it->first; });
        impl.hookHandles.erase(it);
        return 0;
    }
};

namespace {

int LinkDestroyHookableEvent(VostryHandle event) {
    auto* core = Current();
    return core ? LinkAccess::Destroy(*core, event) : 1;
}

int LinkNotifyEventHooks(VostryHandle event, VostryWParam wParam, VostryLParam lParam) {
    auto* core = Current();
    if (!core) return 0;
    const auto name = LinkAccess::Name(*core, event);
    // An unknown or destroyed event handle notifies nothing and returns 0.
    return name ? core->NotifyEvent(*name, wParam, lParam) : 0;
}

VostryHandle LinkHookEvent(const char* name, VostryHookProc hook) {
    auto* core = Current();
    if (!core || !name || !hook) return nullptr;
    return LinkAccess::Hook(*core, name, hook);
}

int LinkSetWindowProc(VostryWindow window, VostryWindowProc proc) {
    auto* core = Current();
    // A null window is rejected before the registry is touched.
    return core && window ? LinkAccess::SetPluginWindow(*core, window, proc) : 1;
}

int LinkUnhookEvent(VostryHandle hook) {
    auto* core = Current();
    return core ? LinkAccess::Unhook(*core, hook) : 1;
}

}  // namespace

// --- HostCore --------------------------------------------------------------------

HostCore::HostCore(Options options) : options_(std::move(options)) {
    // The protocol name must fit a module name with room for its terminating NUL.
    if (options_.protocol.empty() || options_.protocol.size() >= VOSTRY_MODULE_NAME_MAX) {
        throw std::invalid_argument("the protocol module name needs 1 to 63 bytes");
    }
    std::filesystem::create_directories(options_.profileDir);
    // Can throw, in which case no core is made and the current one stays as it was.
    contacts_ = std::make_unique<ContactDb>(options_.profileDir / "contacts.db");
    impl_ = std::make_unique<Impl>();
    // A later pair with the same source text overrides an earlier one.
    for (const auto& [from, to] : options_.translations) impl_->translations[from] = to;
    auto& link = impl_->link;
    link.cbSize = sizeof(PluginLink);
    link.CreateHookableEvent = LinkCreateHookableEvent;
    link.DestroyHookableEvent = LinkDestroyHookableEvent;
    link.NotifyEventHooks = LinkNotifyEventHooks;
    link.HookEvent = LinkHookEvent;
    link.UnhookEvent = LinkUnhookEvent;
    link.CreateServiceFunction = LinkCreateServiceFunction;
    link.DestroyServiceFunction = LinkDestroyServiceFunction;
    link.CallService = LinkCallService;
    link.ServiceExists = LinkServiceExists;
    link.SendMessage = LinkSendMessage;
    link.SetWindowProc = LinkSetWindowProc;
    // The groups of the stored contacts, so that their ids answer again.
    for (auto contact : contacts_->All()) {
        auto group = contacts_->Setting(contact, "CList", "Group");
        if (group && !group->empty()) AddGroup(*group);
    }
    // CreateEvent returns the existing handle for a known name, so a plug-in that hooks this name
    // before or after construction hooks the same event.
    CreateEvent(VOSTRY_EVENT_MODULES_LOADED);
    AddStandardServices();
    // Published last, so link calls reach only a fully built core.
    g_current.store(this);
}

HostCore::~HostCore() {
    HostCore* self = this;
    // Clears the pointer only if it is still this core. A newer core stays current, but an older
    // live core is not restored until it calls Link() again.
    g_current.compare_exchange_strong(self, nullptr);
}

PluginLink* HostCore::Link() {
    // Makes this core the one the link table acts on, including when another core was made after
    // it.
    g_current.store(this);
    return &impl_->link;
}

VostryHandle HostCore::CreateService(std::string name, ServiceFn fn) {
    std::lock_guard lock(impl_->mutex);
    // The first registration of a name wins. An empty name, an empty function or a taken name
    // gives a null handle.
    if (name.empty() || !fn || impl_->services.count(name)) return nullptr;
    const uintptr_t id = impl_->nextId++;
    impl_->serviceHandles.emplace(id, name);
    impl_->services.emplace(std::move(name), std::make_pair(id, std::move(fn)));
    return ToHandle(id);
}

bool HostCore::DestroyService(VostryHandle handle) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->serviceHandles.find(FromHandle(handle));
    if (it == impl_->serviceHandles.end()) return false;
    impl_->services.erase(it->second);
    impl_->serviceHandles.erase(it);
    return true;
}

bool HostCore::DestroyService(std::string_view name) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->services.find(name);
    if (it == impl_->services.end()) return false;
    impl_->serviceHandles.erase(it->second.first);
    impl_->services.erase(it);
    return true;
}

bool HostCore::ServiceExists(std::string_view name) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->services.find(name) != impl_->services.end();
}

intptr_t HostCore::CallService(std::string_view name, VostryWParam wParam, VostryLParam lParam) {
    // The arguments are described before the lock is taken, since the description reads the
    // caller's records.
    ServiceCall call{std::string(name), wParam, lParam, DescribeArguments(name, wParam, lParam)};
    ServiceFn fn;
    size_t index;
    std::function<void(const ServiceCall&)> observer;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->services.find(name);
        call.found = it != impl_->services.end();
        // The function is copied so that it can run outside the lock. That way it can call
        // services, hook events or send messages itself.
        if (call.found) fn = it->second.second;
        call.result = call.found ? 0 : VOSTRY_SERVICE_NOTFOUND;
        // At the limit the first kLimit/2 entries go. With 20000 logged and 0 dropped, the log
        // keeps the last 10000 and `droppedCalls` becomes 10000.
        if (impl_->calls.size() >= kCallLogLimit) {
            // A long-running host keeps the newer half; the observer saw them all.
            const size_t drop = kCallLogLimit / 2;
            impl_->calls.erase(impl_->calls.begin(), impl_->calls.begin() + drop);
            impl_->droppedCalls += drop;
        }
        // Absolute index of this call. It stays correct even if entries are trimmed or cleared
        // while the service runs.
        index = impl_->droppedCalls + impl_->calls.size();
        impl_->calls.push_back(call);
        observer = impl_->observer;
    }
    // The observer sees the call before the service runs, so its result is still 0, or
    // VOSTRY_SERVICE_NOTFOUND when the name is unknown.
    if (observer) observer(call);
    if (!fn) return VOSTRY_SERVICE_NOTFOUND;
    const intptr_t result = fn(wParam, lParam);
    std::lock_guard lock(impl_->mutex);
    // The result is written back only if the entry is still in the log. After a ClearCalls or a
    // trim past it, the result is discarded.
    if (index >= impl_->droppedCalls && index - impl_->droppedCalls < impl_->calls.size()) {
        impl_->calls[index - impl_->droppedCalls].result = result;
    }
    return result;
}

VostryHandle HostCore::CreateEvent(std::string name) {
    std::lock_guard lock(impl_->mutex);
    // A repeated name returns the first event's handle rather than making a second one.
    for (const auto& [id, eventName] : impl_->eventHandles) {
        if (eventName == name) return ToHandle(id);
    }
    const uintptr_t id = impl_->nextId++;
    // Creates an empty hook list when there is none, and keeps any hooks made by name earlier.
    impl_->events[name];
    impl_->eventHandles.emplace(id, std::move(name));
    return ToHandle(id);
}

int HostCore::NotifyEvent(std::string_view name, VostryWParam wParam, VostryLParam lParam) {
    std::vector<Impl::Hook> hooks;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->events.find(name);
        if (it == impl_->events.end()) return 0;
        // Works on a copy, so hooks may hook or unhook during the notification. Changes take
        // effect from the next notify.
        hooks = it->second;
    }
    for (const auto& hook : hooks) {
        if (const int result = hook.proc(wParam, lParam)) return result;
    }
    return 0;
}

size_t HostCore::HookCount(std::string_view event) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->events.find(event);
    return it == impl_->events.end() ? 0 : it->second.size();
}

void HostCore::FireModulesLoaded() { NotifyEvent(VOSTRY_EVENT_MODULES_LOADED, 0, 0); }

void HostCore::SetWindow(VostryWindow window, WindowFn fn) {
    std::lock_guard lock(impl_->mutex);
    if (fn) {
        // Host windows are stored with plugin = false. This also takes a window over from a
        // plug-in, after which the link table can no longer change it.
        impl_->windows[window] = {std::move(fn), false};
    } else {
        impl_->windows.erase(window);
    }
}

bool HostCore::HasWindow(VostryWindow window) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->windows.count(window) > 0;
}

intptr_t HostCore::SendMessage(VostryWindow window, uint32_t message, VostryWParam wParam,
                               VostryLParam lParam) {
    WindowFn fn;
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->windows.find(window);
        if (it == impl_->windows.end()) {
            platform::log::Warning(
                kWhere, "message " + std::to_string(message) + " to an unknown window dropped");
            return 0;
        }
        fn = it->second.fn;
    }
    // Runs outside the lock, so a window procedure may send messages or call services.
    return fn(message, wParam, lParam);
}

std::vector<ServiceCall> HostCore::Calls() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->calls;
}

std::vector<ServiceCall> HostCore::CallsOf(std::string_view service) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<ServiceCall> found;
    for (const auto& call : impl_->calls) {
        if (call.service == service) found.push_back(call);
    }
    return found;
}

void HostCore::ClearCalls() {
    std::lock_guard lock(impl_->mutex);
    // Advancing `droppedCalls` keeps calls still running from writing their results into entries
    // logged later.
    impl_->droppedCalls += impl_->calls.size();
    impl_->calls.clear();
}

void HostCore::SetCallObserver(std::function<void(const ServiceCall&)> observer) {
    std::lock_guard lock(impl_->mutex);
    impl_->observer = std::move(observer);
}

void HostCore::SetAccount(std::string_view loginName, std::string_view password,
                          std::string_view nick) {
    // Contact 0 is the account, and these settings go under the account's protocol module.
    contacts_->SetSetting(0, options_.protocol, "LoginName", loginName);
    contacts_->SetSetting(0, options_.protocol, "Password", EncodePassword(password));
    contacts_->SetSetting(0, options_.protocol, "Nick", nick);
}

void HostCore::SetAccountActive(bool active) {
    std::lock_guard lock(impl_->mutex);
    impl_->accountActive = active;
}

int HostCore::Status() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->status;
}

void HostCore::SetStatus(int status, bool notifyAlways) {
    bool changed;
    {
        std::lock_guard lock(impl_->mutex);
        // Only a crossing between offline and any higher status counts as a change. For example,
        // going from one online status to another does not notify unless `notifyAlways` is set.
        const bool wasOnline = impl_->status > VOSTRY_STATUS_OFFLINE;
        impl_->status = status;
        changed = wasOnline != (status > VOSTRY_STATUS_OFFLINE);
    }
    // Called after the lock is released, because CallService takes the same mutex.
    if ((changed || notifyAlways) && ServiceExists("Proto/OnlineChanged")) {
        CallService("Proto/OnlineChanged", 0, status > VOSTRY_STATUS_OFFLINE ? 1 : 0);
    }
}

int HostCore::AddGroup(std::string_view name) {
    std::lock_guard lock(impl_->mutex);
    // Ids are positions from 1. A cleared group keeps its slot as "", so a name that was cleared
    // and is added again gets a new id.
    for (size_t i = 0; i < impl_->groups.size(); ++i) {
        if (impl_->groups[i] == name) return int(i + 1);
    }
    impl_->groups.emplace_back(name);
    return int(impl_->groups.size());
}

std::optional<std::string> HostCore::GroupName(int id) const {
    std::lock_guard lock(impl_->mutex);
    // Ids out of range and cleared slots both give nullopt.
    if (id < 1 || size_t(id) > impl_->groups.size() || impl_->groups[id - 1].empty()) {
        return std::nullopt;
    }
    return impl_->groups[id - 1];
}

std::vector<std::string> HostCore::Groups() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> names;
    for (const auto& group : impl_->groups) {
        if (!group.empty()) names.push_back(group);
    }
    return names;
}

// --- Standard services ---------------------------------------------------------

void HostCore::AddStandardServices() {
    // Constructor order. Each service's first registration is kept, so these names are taken
    // before any plug-in loads.
    AddContactServices();
    AddProfileServices();
    AddProtocolServices();
    AddListServices();
}

// The contact database: walking, adding and removing contacts, their settings.
void HostCore::AddContactServices() {
    // The lambdas hold a reference to the database, which lives in `contacts_` as long as the
    // core.
    auto& contacts = *contacts_;
    CreateService("DB/Contact/FindFirst",
                  [&contacts](VostryWParam, VostryLParam) { return intptr_t(contacts.Next(0)); });
    CreateService("DB/Contact/FindNext", [&contacts](VostryWParam contact, VostryLParam) {
        // Contact 0 returns 0 here instead of restarting the walk. Only FindFirst starts from the
        // beginning.
        return contact ? intptr_t(contacts.Next(contact)) : 0;
    });
    CreateService("DB/Contact/Add",
                  [&contacts](VostryWParam, VostryLParam) { return intptr_t(contacts.Add()); });
    CreateService("DB/Contact/Delete", [&contacts](VostryWParam contact, VostryLParam) {
        // Link convention: 0 when removed, 1 when the contact is unknown.
        return intptr_t(contacts.Remove(contact) ? 0 : 1);
    });
    CreateService("DB/Contact/GetSettingStr",
                  [&contacts](VostryWParam contact, VostryLParam lParam) -> intptr_t {
                      auto* query = reinterpret_cast<DbSettingQuery*>(lParam);
                      if (!query || !query->module || !query->setting || !query->value) return 1;
                      // Contact 0, the account, is read without an existence check.
                      if (contact != 0 && !contacts.Exists(contact)) return 1;
                      const auto value = contacts.Setting(contact, query->module, query->setting);
                      if (!value) return 1;
                      // The copy is handed over to the caller, who releases it through
                      // "DB/Contact/FreeVariant". That service frees with std::free to match this
                      // std::malloc.
                      char* copy = static_cast<char*>(std::malloc(value->size() + 1));
                      if (!copy) return 1;
                      std::memcpy(copy, value->c_str(), value->size() + 1);
                      query->value->type = VOSTRY_DBVT_TEXT;
                      query->value->text = copy;
                      return 0;
                  });
    CreateService("DB/Contact/FreeVariant", [](VostryWParam, VostryLParam lParam) -> intptr_t {
        auto* value = reinterpret_cast<DbVariant*>(lParam);
        if (!value) return 1;
        // Only a text variant owns memory. The type is reset, so a second free of the same variant
        // frees nothing.
        if (value->type == VOSTRY_DBVT_TEXT) {
            std::free(value->text);
            value->text = nullptr;
        }
        value->type = 0;
        return 0;
    });
    CreateService("DB/Contact/WriteSetting",
                  [this, &contacts](VostryWParam contact, VostryLParam lParam) -> intptr_t {
                      const auto* write = reinterpret_cast<const DbSettingWrite*>(lParam);
                      // Only text values are written. Any other variant type returns 1 without
                      // touching the database.
                      if (!write || !write->module || !write->setting ||
                          write->value.type != VOSTRY_DBVT_TEXT) {
                          return 1;
                      }
                      // A null text is stored as an empty value.
                      const std::string_view value = write->value.text ? write->value.text : "";
                      if (!contacts.SetSetting(contact, write->module, write->setting, value))
                          return 1;
                      // A contact placed in a new group registers that group, so
                      // "CList/GroupGetName2" can answer its id.
                      if (std::string_view(write->module) == "CList" &&
                          std::string_view(write->setting) == "Group" && !value.empty()) {
                          AddGroup(value);
                      }
                      return 0;
                  });
}

// The stored password's decoding and the profile folder.
void HostCore::AddProfileServices() {
    // The wParam is the buffer's size. The text is decoded in place, and the service returns 0
    // even for a null buffer.
    CreateService("DB/Crypt/DecodeString", [](VostryWParam size, VostryLParam lParam) {
        DecodePasswordInPlace(reinterpret_cast<char*>(lParam), size);
        return intptr_t(0);
    });
    CreateService("DB/GetProfilePath", [this](VostryWParam size, VostryLParam lParam) -> intptr_t {
        auto* buffer = reinterpret_cast<char*>(lParam);
        if (!buffer || size == 0) return 1;
        const std::string path = options_.profileDir.string();
        // The path and its NUL must fit. A 20-byte path needs a size of at least 21.
        if (path.size() >= size) {
            buffer[0] = '\0';  // a cut path would name another folder
            platform::log::Warning(kWhere, "profile path does not fit the caller's buffer");
            return 1;
        }
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        return 0;
    });
}

// The account's protocol: the active module, the contacts' protocols, the
// login and the status.
void HostCore::AddProtocolServices() {
    auto& impl = *impl_;
    auto& contacts = *contacts_;
    // Copied into the lambdas by value, so they do not depend on `options_` changing.
    const std::string protocol = options_.protocol;
    CreateService("Proto/GetActiveModule", [&impl, protocol](VostryWParam, VostryLParam) {
        {
            std::lock_guard lock(impl.mutex);
            // The lock is released before Intern, which locks the same non-recursive mutex itself.
            if (!impl.accountActive) return intptr_t(0);
        }
        // The interned pointer stays valid for the core's lifetime, so C callers may keep it.
        return reinterpret_cast<intptr_t>(impl.Intern(protocol));
    });
    CreateService("Proto/GetContactBaseProto",
                  [&impl, &contacts](VostryWParam contact, VostryLParam) -> intptr_t {
                      const auto name = contacts.Protocol(contact);
                      return name ? reinterpret_cast<intptr_t>(impl.Intern(*name)) : 0;
                  });
    CreateService("Proto/AddToContact", [&contacts](VostryWParam contact, VostryLParam lParam) {
        const char* module = Text(lParam);
        // A null or empty module name is refused with 1 before the database is touched.
        return intptr_t(module && *module && contacts.SetProtocol(contact, module) ? 0 : 1);
    });
    CreateService("Proto/TryLogin",
                  [this](VostryWParam, VostryLParam) { return intptr_t(Online() ? 1 : 0); });
    // The name is the protocol followed by "/GetStatus", for example "JABBER/GetStatus" with the
    // default options.
    CreateService(protocol + "/GetStatus",
                  [this](VostryWParam, VostryLParam) { return intptr_t(Status()); });
}

// The language pack's translations and the contact list's groups.
void HostCore::AddListServices() {
    auto& impl = *impl_;
    auto& contacts = *contacts_;
    CreateService("LangPack/TranslateString", [&impl](VostryWParam, VostryLParam lParam) {
        const char* text = Text(lParam);
        if (!text) return intptr_t(0);
        std::string translated;
        {
            std::lock_guard lock(impl.mutex);
            auto it = impl.translations.find(std::string_view(text));
            // An untranslated text returns the caller's own pointer unchanged.
            if (it == impl.translations.end()) return lParam;
            translated = it->second;
        }
        // The translation is copied out under the lock and interned after it is released.
        return reinterpret_cast<intptr_t>(impl.Intern(translated));
    });
    CreateService("CList/GroupGetName2", [this, &impl](VostryWParam id, VostryLParam) -> intptr_t {
        const auto name = GroupName(int(id));
        return name ? reinterpret_cast<intptr_t>(impl.Intern(*name)) : 0;
    });
    CreateService("CList/GroupClearAll", [&impl, &contacts](VostryWParam, VostryLParam) {
        // Groups that no contact is in any more go; ids of the others stay.
        std::set<std::string> used;
        for (auto contact : contacts.All()) {
            if (auto group = contacts.Setting(contact, "CList", "Group")) used.insert(*group);
        }
        std::lock_guard lock(impl.mutex);
        for (auto& group : impl.groups) {
            // Cleared groups become empty slots rather than being removed, so the remaining groups
            // keep their ids.
            if (!used.count(group)) group.clear();
        }
        return intptr_t(0);
    });
}

// --- PluginModule ------------------------------------------------------------------

std::unique_ptr<PluginModule> PluginModule::Open(const std::filesystem::path& file,
                                                 std::string* why) {
    // Logs the reason with the file name, fills `why` when given, and yields a null module.
    auto fail = [&](std::string reason) -> std::unique_ptr<PluginModule> {
        platform::log::Error(kWhere, "plug-in " + file.filename().string() + ": " + reason);
        if (why) *why = std::move(reason);
        return nullptr;
    };
    // RTLD_NOW resolves all of the library's symbols at load, so missing dependencies fail here.
    // RTLD_LOCAL keeps its symbols from resolving other libraries.
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = ::dlerror();
        return fail(error ? error : "cannot be loaded");
    }
    std::unique_ptr<PluginModule> module(new PluginModule);
    module->library_ = library;
    module->file_ = file;
    module->getInfo_ = reinterpret_cast<VostryGetPluginInfoProc>(::dlsym(library, "GetPluginInfo"));
    module->load_ = reinterpret_cast<VostryLoadProc>(::dlsym(library, "Load"));
    module->unload_ = reinterpret_cast<VostryUnloadProc>(::dlsym(library, "Unload"));
    if (!module->getInfo_ || !module->load_ || !module->unload_) {
        // Returning here destroys `module`. Its destructor finds nothing loaded and closes the
        // library.
        return fail("GetPluginInfo, Load or Unload is missing");
    }
    return module;
}

PluginModule::~PluginModule() {
    // Must run before dlclose, since `unload_` lives inside the library.
    Unload();
    if (library_) ::dlclose(library_);
}

const PluginInfo* PluginModule::Info() {
    const PluginInfo* info = getInfo_ ? getInfo_(VOSTRY_HOST_VERSION) : nullptr;
    // A record whose size field differs from this host's PluginInfo is refused.
    if (!info || info->cbSize != int(sizeof(PluginInfo))) {
        platform::log::Error(kWhere, "plug-in " + file_.filename().string() +
                                         ": no information record of this host's size");
        return nullptr;
    }
    return info;
}

int PluginModule::Load(HostCore& core) {
    if (loaded_ || !load_) return 1;
    // Set before the call and kept whatever `load_` returns, so Unload, or the destructor, still
    // calls the plug-in's Unload.
    loaded_ = true;
    // Link() also makes `core` the current core for the plug-in's link calls.
    return load_(core.Link());
}

int PluginModule::Unload() {
    if (!loaded_ || !unload_) return 0;
    // Cleared before the call, so the plug-in's Unload runs at most once per Load.
    loaded_ = false;
    return unload_();
}

}  // namespace messenger_host
