#include "platform/browser/webview.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation/classes.h"
#include "platform/browser/bridge.h"
#include "platform/browser/cookies.h"
#include "platform/browser/script_json.h"
#include "platform/browser/script_value.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"

namespace platform::browser {

using automation::Dispatch;
using automation::DispParams;
using automation::HRESULT;
using automation::Ref;
using automation::Variant;

namespace {

constexpr char kScriptName[] = "fennimar-bridge";
constexpr char kLogWhere[] = "browser";
// Longest wait of RunPageScript outside a call: for a page to finish loading
// and for its script engine to run the script.
constexpr std::chrono::milliseconds kScriptWait{30000};
// How often a wait of RunPageScript looks at its deadline.
constexpr std::chrono::milliseconds kWaitTick{50};

// 32 random bytes as hex, or empty when the system gives none.
std::string RandomToken() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        platform::log::Error(kLogWhere, "no random bytes for the bridge token; the bridge is off");
        return {};
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

// A member name as the log shows it: the page chose it, so only its start.
std::string LoggedName(const std::string& name) {
    return name.size() <= 64 ? name : name.substr(0, 64) + "...";
}

// What script sees when an object cannot be created (as the browser's
// script engine numbers it).
constexpr HRESULT kCannotCreateObject = static_cast<HRESULT>(0x800A01ADu);

std::string HexOf(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
    return text;
}

// A call's reply; the scripts that the call ran in the page travel with it.
Json::Value CallReply(bool ok, const std::vector<std::string>& scripts) {
    Json::Value reply(Json::objectValue);
    reply["ok"] = ok;
    if (!scripts.empty()) {
        Json::Value list(Json::arrayValue);
        for (const std::string& s : scripts) list.append(s);
        reply["s"] = list;
    }
    return reply;
}

// An answer with scripts for the page ahead of it; nullopt when the answer
// is no object to carry them.
std::optional<std::string> WithEarlier(const std::string& scripts, const std::string& body) {
    if (body.size() < 3 || body.front() != '{') return std::nullopt;
    return "{\"e\":" + scripts + "," + body.substr(1);
}

std::string ErrorReply(HRESULT hr, const std::string& message,
                       const std::vector<std::string>& scripts = {}) {
    Json::Value reply = CallReply(false, scripts);
    reply["hr"] = hr;
    reply["msg"] = message;
    return detail::WriteJson(reply);
}

// Script number `number` handed to the engine, run through an indirect eval
// (its declarations land in the global scope) unless the page ran that number
// already from a call's answer (the bridge script keeps the same count); the
// result says whether it ran without throwing.
std::string NumberedScript(uint64_t number, const std::string& script) {
    const std::string n = std::to_string(number);
    return "(function () { var w = window, k = '__fennimarScriptsRun';"
           " if ((w[k] || 0) >= " +
           n +
           ") return true;"
           " if (!(k in w)) Object.defineProperty(w, k, {value: 0, writable: true});"
           " w[k] = " +
           n + "; try { (0, eval)(" + detail::WriteJson(Json::Value(script)) +
           "); return true; } catch (e) { return false; } })()";
}

}  // namespace

WebView::WebView(QWidget* parent) : QWebEngineView(parent) {
    if (QWebEngineUrlScheme::schemeByName(detail::kBridgeScheme).name().isEmpty())
        qWarning("platform::browser::RegisterSchemes() was not called before QApplication");
    detail::BridgeHandler::Install(page()->profile());
    // The cookies of its pages are seen from the first view on (CookieValue).
    if (page()->profile() == QWebEngineProfile::defaultProfile()) detail::WatchCookies();
    id_ = detail::BridgeHandler::Register(this);
    token_ = RandomToken();

    // The pages get no context menu: nothing answers the custom menu request.
    setContextMenuPolicy(Qt::CustomContextMenu);

    interceptor_ = new detail::TranslatingInterceptor(this);
    page()->setUrlRequestInterceptor(interceptor_);

    connect(this, &QWebEngineView::loadStarted, this, [this] {
        loading_ = true;
        navigationPending_ = false;
        // A new page load: the objects of the documents being left go, and
        // no answer in the new page carries the scripts sent to the old one.
        ReleaseDocuments();
        sent_.clear();
    });
    connect(this, &QWebEngineView::loadFinished, this, [this] {
        loading_ = false;
        navigationPending_ = false;
    });
}

WebView::~WebView() {
    ReleaseDocuments();
    detail::BridgeHandler::Unregister(id_);
    // What the page reports from here on reaches nobody: the view's owner
    // may be half destroyed already.
    blockSignals(true);
    QWebEnginePage* current = page();
    current->setUrlRequestInterceptor(nullptr);
    // The page goes first, while the view is whole. Left to the view's base
    // destructor, the page would go among the view's children once the view
    // itself is gone, and a page that is still loading tells the view of its
    // end then: the program dies.
    if (current->parent() == this) delete current;
}

void WebView::SetExternalFactory(ExternalFactory factory) {
    factory_ = std::move(factory);
    UpdateScript();
}

void WebView::SetTrustedServer(const QUrl& url) {
    trustedOrigin_ = detail::OriginOf(url);
    if (trustedOrigin_.isEmpty() && !url.isEmpty())
        qWarning("platform::browser: the trusted server %s has no web origin",
                 qUtf8Printable(url.toString()));
    UpdateScript();
}

void WebView::SetServerAbsent(bool absent) {
    if (serverAbsent_ == absent) return;
    serverAbsent_ = absent;
    UpdateScript();
}

void WebView::SetLocalPagesFolder(const std::string& path) {
    if (path.empty()) {
        localFolder_.clear();
    } else {
        localFolder_ = QDir::cleanPath(QDir(QString::fromStdString(path)).absolutePath());
        if (!localFolder_.endsWith('/')) localFolder_ += '/';
    }
    // Local pages reach the bridge scheme only with this; views without
    // local pages keep the engine's default.
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls,
                             !localFolder_.isEmpty());
    UpdateScript();
}

void WebView::Navigate(const QUrl& url) {
    navigationPending_ = true;
    setUrl(url);
}

void WebView::SetUrlTranslator(UrlTranslator translator) { translator_ = std::move(translator); }

void WebView::SetNewWindowHandler(NewWindowHandler handler) { newWindow_ = std::move(handler); }

std::optional<QUrl> WebView::Translate(const QUrl& url) const {
    if (!translator_) return std::nullopt;
    return translator_(url);
}

QWebEngineView* WebView::createWindow(QWebEnginePage::WebWindowType) {
    if (!newWindow_) return nullptr;
    return newWindow_();
}

void WebView::UpdateScript() {
    QWebEngineScriptCollection& scripts = page()->scripts();
    for (const QWebEngineScript& old : scripts.find(kScriptName)) scripts.remove(old);
    if (!factory_ || (trustedOrigin_.isEmpty() && localFolder_.isEmpty())) return;

    Json::Value config(Json::objectValue);
    config["scheme"] = detail::kBridgeScheme;
    config["view"] = std::to_string(id_);
    config["token"] = token_;
    config["server"] = trustedOrigin_.toStdString();
    config["local"] = localFolder_.toStdString();
    config["serverAbsent"] = serverAbsent_;
    config["events"] = detail::kEventDispatcherPrefix;

    QWebEngineScript script;
    script.setName(kScriptName);
    script.setSourceCode(QString::fromStdString(detail::BridgeScript(detail::WriteJson(config))));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    scripts.insert(script);
}

size_t WebView::WaitingRequests() { return detail::BridgeHandler::Waiting(); }

bool WebView::TokenMatches(const QString& token) const {
    const QByteArray given = token.toLatin1();
    if (token_.empty() || static_cast<size_t>(given.size()) != token_.size()) return false;
    return CRYPTO_memcmp(given.constData(), token_.data(), token_.size()) == 0;
}

bool WebView::TrustsInitiator(const QUrl& initiator) const {
    if (!factory_) return false;
    if (initiator.scheme().compare("file", Qt::CaseInsensitive) == 0) {
        // A file origin says nothing about the folder; the view's page must
        // be one of the local pages.
        if (localFolder_.isEmpty() || !url().isLocalFile()) return false;
        return QDir::cleanPath(url().toLocalFile()).startsWith(localFolder_);
    }
    const QString origin = detail::OriginOf(initiator);
    return !origin.isEmpty() && origin == trustedOrigin_;
}

// Receives the events of one object for one handler of the page and hands
// each to the page's handler. Holds no reference to the object, and only a
// guarded pointer to the view.
class WebView::EventSink : public Dispatch {
public:
    EventSink(WebView* view, std::string doc, uint32_t binding, int32_t dispId)
        : view_(view), doc_(std::move(doc)), binding_(binding), dispId_(dispId) {}

    HRESULT GetIDsOfNames(const std::vector<std::string>&, std::vector<int32_t>&) override {
        return automation::DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(int32_t dispId, uint16_t, const DispParams* params, Variant*) override {
        if (dispId != dispId_) return automation::S_OK;  // another event of the object
        if (!view_) return automation::S_OK;
        std::string args = "[";
        try {
            if (params) {
                // DispParams holds the last argument first.
                for (auto it = params->args.rbegin(); it != params->args.rend(); ++it) {
                    if (args.size() > 1) args += ',';
                    args += EncodeScriptValue(*it);
                }
            }
        } catch (const std::exception& e) {
            // The object that fires must not see the page's failure.
            platform::log::Error(kLogWhere, std::string("an event was dropped: ") + e.what());
            return automation::S_OK;
        }
        args += "]";
        // The document's own dispatcher (its id is random); a document that
        // is gone by now simply has none.
        const std::string script =
            "(function (f) { if (typeof f === 'function') f(" + std::to_string(binding_) + ", " +
            args + "); })(window[" +
            detail::WriteJson(Json::Value(std::string(detail::kEventDispatcherPrefix) + doc_)) +
            "]);";
        view_->DeliverEvent(script);
        return automation::S_OK;
    }

private:
    QPointer<WebView> view_;
    std::string doc_;
    uint32_t binding_;
    int32_t dispId_;
};

WebView::Document& WebView::DocumentFor(const std::string& doc) {
    Document& document = documents_[doc];
    if (!document.externalCreated) {
        document.externalCreated = true;
        if (factory_) {
            try {
                document.objects[0].object = factory_();
            } catch (const std::exception& e) {
                platform::log::Error(kLogWhere,
                                     std::string("window.external cannot be created: ") + e.what());
            }
        }
    }
    return document;
}

WebView::PageObject* WebView::ObjectOf(Document& document, uint32_t handle) {
    auto it = document.objects.find(handle);
    if (it == document.objects.end() || !it->second.object) return nullptr;
    return &it->second;
}

void WebView::ReleaseDocuments() {
    // Handlers first: a sink left on an object that outlives the page would
    // keep calling into a document that is gone.
    std::map<std::string, Document> documents;
    documents.swap(documents_);
    for (auto& [doc, document] : documents)
        for (auto& [id, binding] : document.bindings)
            if (binding.point) binding.point->Unadvise(binding.cookie);
    documents.clear();
}

void WebView::DeliverEvent(const std::string& script) {
    if (!calls_.empty()) {
        calls_.back()->scripts.push_back(script);
        return;
    }
    if (detail::BridgeHandler::HeldUp(id_)) {
        held_.push_back(script);
        return;
    }
    // Fired outside any call of the page (no answer to travel with): run it
    // in the page as soon as the engine can.
    if (!held_.empty()) ReleaseHeldScripts();
    Send(script, [](bool ran) {
        if (!ran) platform::log::Warning(kLogWhere, "a page's event handler failed");
    });
}

void WebView::Send(const std::string& script, std::function<void(bool)> done) {
    const uint64_t number = ++lastSent_;
    sent_.emplace_back(number, script);
    QPointer<WebView> self(this);
    page()->runJavaScript(QString::fromStdString(NumberedScript(number, script)),
                          QWebEngineScript::MainWorld,
                          [self, number, done = std::move(done)](const QVariant& ran) {
                              if (self) self->Landed(number);
                              if (done) done(ran.toBool());
                          });
}

void WebView::SendAll(const std::vector<std::string>& scripts, const char* failed) {
    for (const std::string& script : scripts)
        Send(script, [failed](bool ran) {
            if (!ran) platform::log::Warning(kLogWhere, failed);
        });
}

void WebView::Landed(uint64_t number) {
    sent_.erase(std::remove_if(sent_.begin(), sent_.end(),
                               [number](const auto& sent) { return sent.first == number; }),
                sent_.end());
}

std::string WebView::EarlierScripts(const std::vector<std::string>& held) const {
    Json::Value scripts(Json::arrayValue);
    for (const auto& [number, script] : sent_) {
        Json::Value numbered(Json::arrayValue);
        numbered.append(Json::Value::UInt64(number));
        numbered.append(script);
        scripts.append(numbered);
    }
    for (const std::string& script : held) scripts.append(script);
    return detail::WriteJson(scripts);
}

HRESULT WebView::IdOf(PageObject& object, const std::string& name, int32_t& id) {
    if (!object.object) return automation::DISP_E_UNKNOWNNAME;
    auto it = object.ids.find(name);
    if (it != object.ids.end()) {
        id = it->second;
        return automation::S_OK;
    }
    std::vector<int32_t> ids;
    HRESULT hr;
    try {
        hr = object.object->GetIDsOfNames({name}, ids);
    } catch (...) {
        hr = automation::DISP_E_EXCEPTION;
    }
    if (automation::Failed(hr)) return hr;
    if (ids.empty()) return automation::DISP_E_UNKNOWNNAME;
    id = ids[0];
    object.ids[name] = id;
    return automation::S_OK;
}

std::string WebView::CreateObjectFor(Document& document, const std::string& name) {
    Ref<Dispatch> object;
    HRESULT hr = automation::E_UNEXPECTED;
    try {
        hr = automation::CreateObject(name, object);
    } catch (const std::exception& e) {
        platform::log::Error(kLogWhere, "creating " + LoggedName(name) + " threw: " + e.what());
    }
    if (automation::Failed(hr) || !object) {
        platform::log::Warning(kLogWhere,
                               "a page could not create " + LoggedName(name) + ": " + HexOf(hr));
        return ErrorReply(kCannotCreateObject, "Automation server can't create object");
    }
    const uint32_t handle = ++document.nextHandle;
    document.objects[handle].object = object;
    Json::Value reply = CallReply(true, {});
    reply["h"] = handle;
    return detail::WriteJson(reply);
}

std::string WebView::Advise(const std::string& doc, Document& document, uint32_t handle,
                            const std::string& event) {
    PageObject* object = handle != 0 ? ObjectOf(document, handle) : nullptr;
    if (!object) return ErrorReply(automation::E_INVALIDARG, "No such object");
    Ref<automation::ConnectionPoint> point;
    HRESULT hr = automation::FindConnectionPointOf(object->object.get(), "", point);
    if (automation::Failed(hr) || !point) return ErrorReply(hr, "The object has no events");
    const automation::EventInfo* info = point->FindEvent(event);
    if (!info)
        return ErrorReply(automation::DISP_E_UNKNOWNNAME, "The object has no event " + event);
    const uint32_t binding = ++document.nextBinding;
    auto sink = Ref<Dispatch>::Adopt(new EventSink(this, doc, binding, info->dispId));
    uint32_t cookie = 0;
    hr = point->Advise(sink, &cookie);
    if (automation::Failed(hr)) {
        platform::log::Warning(
            kLogWhere, "binding a handler of " + LoggedName(event) + " was refused: " + HexOf(hr));
        return ErrorReply(hr, "The event handler cannot be bound (" + HexOf(hr) + ")");
    }
    document.bindings[binding] = {handle, point, cookie};
    Json::Value reply = CallReply(true, {});
    reply["b"] = binding;
    return detail::WriteJson(reply);
}

std::string WebView::Unadvise(Document& document, uint32_t binding) {
    auto it = document.bindings.find(binding);
    if (it == document.bindings.end())
        return ErrorReply(automation::E_INVALIDARG, "No such handler");
    Binding b = it->second;
    document.bindings.erase(it);
    HRESULT hr = b.point ? b.point->Unadvise(b.cookie) : automation::E_UNEXPECTED;
    if (automation::Failed(hr)) return ErrorReply(hr, "The event handler cannot be unbound");
    return detail::WriteJson(CallReply(true, {}));
}

void WebView::ReleaseHeldScripts() {
    std::vector<std::string> scripts;
    scripts.swap(held_);
    if (!calls_.empty()) {
        // They were run before the call began.
        std::vector<std::string>& queued = calls_.back()->scripts;
        queued.insert(queued.begin(), scripts.begin(), scripts.end());
        return;
    }
    SendAll(scripts, "a page script held for another page's call failed");
}

std::optional<std::string> WebView::Serve(const std::string& op, const std::string& doc,
                                          uint32_t handle, const std::string& name,
                                          const std::string& args, const Answer& answer) {
    // The scripts held for the page go with this answer, ahead of whatever
    // the request runs.
    std::vector<std::string> held;
    held.swap(held_);
    std::optional<std::string> body;
    // Nothing a page sends may end the program.
    bool failed = true;
    std::string reason = "unknown exception";
    try {
        body = ServeRequest(op, doc, handle, name, args, held, answer);
        failed = false;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
    }
    if (failed) {
        platform::log::Error(kLogWhere, "the call of " + LoggedName(name) + " failed: " + reason);
        try {
            body = ErrorReply(automation::E_UNEXPECTED, "Call of " + name + " failed");
        } catch (...) {
        }
    }
    if (held.empty() && sent_.empty()) return body;
    // Every answer is an object with members; without one the page gets
    // nothing, and the scripts stay held.
    std::optional<std::string> withHeld =
        body ? WithEarlier(EarlierScripts(held), *body) : std::nullopt;
    if (!withHeld) held_.insert(held_.begin(), held.begin(), held.end());
    return withHeld ? withHeld : body;
}

bool WebView::AnswerCall() {
    if (calls_.empty() || !calls_.back()->answer) return false;
    Call* call = calls_.back();
    // From here on the page is no longer waiting in this call.
    calls_.pop_back();
    call->answered = true;
    const Answer answer = std::move(call->answer);
    call->answer = nullptr;
    std::string body = detail::WriteJson(CallReply(true, call->scripts));
    call->scripts.clear();
    static const std::vector<std::string> kNone;
    const std::vector<std::string>& held = call->earlier ? *call->earlier : kNone;
    if (!held.empty() || !sent_.empty()) {
        if (std::optional<std::string> withHeld = WithEarlier(EarlierScripts(held), body))
            body = *withHeld;
        if (call->earlier) call->earlier->clear();
    }
    answer(body);
    return true;
}

std::optional<std::string> WebView::ServeRequest(const std::string& op, const std::string& doc,
                                                 uint32_t handle, const std::string& name,
                                                 const std::string& args,
                                                 std::vector<std::string>& earlier,
                                                 const Answer& answer) {
    Document& document = DocumentFor(doc);
    if (op == "create") return CreateObjectFor(document, name);
    if (op == "advise") return Advise(doc, document, handle, name);
    if (op == "unadvise") {
        uint32_t binding = 0;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), binding);
        if (name.empty() || ec != std::errc() || end != name.data() + name.size())
            return ErrorReply(automation::E_INVALIDARG, "No such handler");
        return Unadvise(document, binding);
    }

    PageObject* target = ObjectOf(document, handle);
    if (op == "lookup") {
        int32_t id = 0;
        Json::Value reply(Json::objectValue);
        const bool found = target && automation::Succeeded(IdOf(*target, name, id));
        reply["ok"] = found;
        if (found && target->object->IsPropertyGet(id)) reply["p"] = true;
        return detail::WriteJson(reply);
    }
    const bool propertyGet = op == "get";
    if (op != "call" && !propertyGet) return std::nullopt;
    if (!target) return ErrorReply(automation::E_INVALIDARG, "No such object");

    // Held here: a navigation during the call drops the document.
    Ref<Dispatch> object = target->object;
    int32_t id = 0;
    HRESULT hr = IdOf(*target, name, id);
    if (automation::Failed(hr))
        return ErrorReply(hr, "Object doesn't support this property or method: " + name);

    std::vector<Variant> scriptArgs;
    std::string error;
    if (!DecodeScriptArgs(args, scriptArgs, error)) {
        platform::log::Warning(kLogWhere, "the arguments of a call of " + LoggedName(name) +
                                              " were refused: " + error);
        return ErrorReply(automation::E_INVALIDARG, "Invalid argument: " + error);
    }
    DispParams params;
    params.args.assign(scriptArgs.rbegin(), scriptArgs.rend());  // last argument first, as COM

    Variant result;
    Variant* resultOut =
        propertyGet || object->FormOf(id) == Dispatch::CallForm::WithResult ? &result : nullptr;
    const uint16_t flags =
        propertyGet ? automation::DISPATCH_PROPERTYGET : automation::DISPATCH_METHOD;

    Call call;
    call.earlier = &earlier;
    call.answer = answer;
    calls_.push_back(&call);
    QPointer<WebView> self(this);
    try {
        hr = object->Invoke(id, flags, &params, resultOut);
    } catch (const std::exception& e) {
        hr = automation::DISP_E_EXCEPTION;
        error = e.what();
    } catch (...) {
        hr = automation::DISP_E_EXCEPTION;
    }
    if (self) calls_.erase(std::remove(calls_.begin(), calls_.end(), &call), calls_.end());
    if (call.answered) {
        // The page went on with its answer while the command ran; a failure
        // now reaches no page.
        if (automation::Failed(hr))
            platform::log::Warning(kLogWhere, "the call of " + LoggedName(name) + " failed (" +
                                                  HexOf(hr) + ") after its page had its answer");
        return detail::WriteJson(CallReply(true, {}));
    }

    if (automation::Failed(hr)) {
        // The object's own text when it gave one; the page reads it as the
        // error's message, and the HRESULT as its number.
        std::string message;
        try {
            message = object->LastErrorText();
        } catch (...) {
        }
        if (message.empty()) message = error;
        if (message.empty()) message = "Call of " + name + " failed (" + HexOf(hr) + ")";
        return ErrorReply(hr, message, call.scripts);
    }
    Json::Value reply = CallReply(true, call.scripts);
    reply["r"] = detail::ToJson(result);
    return detail::WriteJson(reply);
}

// A wait of the view in a nested event loop, woken by its loads and bounded
// by the script wait on the suite's clock.
class WebView::Wait {
public:
    explicit Wait(WebView* view) : view_(view), deadline_(kScriptWait) {
        // The tick only wakes the loop to look at the deadline.
        connect(&tick_, &QTimer::timeout, &loop_, &QEventLoop::quit);
        tick_.start(kWaitTick);
        connect(view, &QObject::destroyed, &loop_, &QEventLoop::quit);
        connect(view, &QWebEngineView::loadFinished, &loop_, &QEventLoop::quit);
    }
    // Runs the loop while `until` is false; true when it turned true in time.
    // exec() gives -1 without waiting while the application quits: no wait
    // can end well then.
    bool For(const std::function<bool()>& until) {
        while (view_ && !until() && !deadline_.Expired() && !quitting_) {
            // A wait inside the delivery of a posted event (a page's call, a
            // queued slot) can miss the wake-up of the events that the
            // engine's threads post, and the engine's work then stops until
            // that delivery ends (seen on busy machines). The posted events
            // are delivered on each tick without that wake-up.
            QCoreApplication::sendPostedEvents();
            if (loop_.exec() < 0) quitting_ = true;
        }
        return view_ && until() && !quitting_;
    }
    QEventLoop& loop() { return loop_; }

private:
    QPointer<WebView> view_;
    QEventLoop loop_;
    const platform::clock::Deadline deadline_;
    QTimer tick_;
    bool quitting_ = false;
};

bool WebView::Busy() const { return navigationPending_ || loading_ || page()->isLoading(); }

bool WebView::WaitUntilLoaded() {
    Wait wait(this);
    QPointer<WebView> self(this);
    if (wait.For([&] { return !self || !Busy(); })) return true;
    // A navigation that never started must not hold up later waits.
    if (self) navigationPending_ = false;
    return false;
}

bool WebView::RunPageScript(const std::string& script) {
    // An earlier script waits for the page to load: this one goes after it,
    // whatever the code that runs it (a page's call served meanwhile, or a
    // wait of its own, would otherwise reach the page first).
    if (waitingForLoad_) {
        afterLoad_.push_back(script);
        return true;
    }
    if (!calls_.empty()) {
        calls_.back()->scripts.push_back(script);
        return true;
    }
    // Waiting on a page that waits for the running call would hold both up
    // until the wait's deadline.
    if (detail::BridgeHandler::HeldUp(id_)) {
        held_.push_back(script);
        return true;
    }
    if (!held_.empty()) ReleaseHeldScripts();

    struct Pending {
        QEventLoop* loop = nullptr;
        int result = -1;  // -1 not yet run, 0 script error, 1 ran
    };
    auto pending = std::make_shared<Pending>();
    Wait wait(this);
    pending->loop = &wait.loop();
    QPointer<WebView> self(this);
    waitingForLoad_ = true;
    const bool loaded = wait.For([&] { return !self || !Busy(); });
    if (!self) return false;
    waitingForLoad_ = false;
    std::vector<std::string> after;
    after.swap(afterLoad_);
    if (!loaded) {
        // A navigation that never started must not hold up later scripts.
        navigationPending_ = false;
        pending->loop = nullptr;
        if (!after.empty())
            platform::log::Warning(kLogWhere, std::to_string(after.size()) +
                                                  " page scripts were not run: the page they "
                                                  "waited for did not finish loading");
        return false;
    }

    Send(script, [pending](bool ran) {
        pending->result = ran ? 1 : 0;
        if (pending->loop) pending->loop->quit();
    });
    SendAll(after, "a page script run while another waited for the page failed");
    wait.For([&] { return pending->result >= 0; });
    pending->loop = nullptr;
    return pending->result == 1;
}

}  // namespace platform::browser
