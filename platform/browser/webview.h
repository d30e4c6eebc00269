// The embedded browser of the suite's windows: a QWebEngineView whose trusted
// pages get a window.external object served by an automation object of the
// host, with the hooks the windows need (new windows, address translation,
// scripts run in the page).
//
// Trust: only documents of the configured server's origin (scheme, host,
// port) and local pages under the configured folder get window.external and
// live automation objects (`new ActiveXObject(progId)`, `<object
// classid="clsid:...">`, created by platform::automation::CreateObject, with
// their events bound by attachEvent and `<script for=... event=...>`), and
// only requests from such documents are answered; the same holds per frame.
// Any other document has neither; there ActiveXObject stays undefined.
// Trusted local pages also read the trusted server's origin as
// window.fennimarServer ("" when none is set, or while the server is known to
// be absent: SetServerAbsent).
// Each view has a random token that only its own script knows; requests that
// do not carry it are refused, so no page can speak for another view.
//
// One command at a time: while a call is served, calls from other views wait
// for it, except those from views that the running command opened (see
// bridge.h for the whole rule).
//
// The browser's defaults stand for the rest; there is no 3-D border to remove.
#pragma once

#include <QUrl>
#include <QWebEngineView>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation/automation.h"
#include "platform/automation/connection.h"

namespace platform::browser {

// Registers the URL schemes of the browser (the bridge's and "wimbo").
// Call once in main(), before the QApplication is created.
void RegisterSchemes();

namespace detail {
class BridgeHandler;
class TranslatingInterceptor;
}  // namespace detail

class WebView : public QWebEngineView {
public:
    using ExternalFactory = std::function<automation::Ref<automation::Dispatch>()>;
    using UrlTranslator = std::function<std::optional<QUrl>(const QUrl&)>;
    // Returns the view into which a page's new window loads, or null to refuse it.
    using NewWindowHandler = std::function<WebView*()>;

    explicit WebView(QWidget* parent = nullptr);
    ~WebView() override;

    // The object a page reaches as window.external: made by the factory on the
    // page's first use, one per document, released when the view navigates.
    void SetExternalFactory(ExternalFactory factory);
    // The server whose origin (scheme, host, port) is trusted.
    void SetTrustedServer(const QUrl& url);
    // The program runs without its server (offline): local pages are told of
    // none, so they ask it for nothing. Trust is unchanged.
    void SetServerAbsent(bool absent);
    // The folder of the program's local pages (file:// pages under it are trusted).
    void SetLocalPagesFolder(const std::string& path);
    // Rewrites addresses of navigations; nullopt leaves an address unchanged.
    void SetUrlTranslator(UrlTranslator translator);
    void SetNewWindowHandler(NewWindowHandler handler);

    // Opens an address. Unlike setUrl, the view counts as busy loading from
    // this call on (the engine starts the load a little later), so a script
    // handed to RunPageScript right after it runs in the new page.
    void Navigate(const QUrl& url);

    // Runs a script in the page's global scope. Inside a call of window.external
    // (the page is waiting for its answer) the script is queued on that call's
    // answer and runs, in order, before the call returns to the page; true.
    // While the page may be blocked behind the call of another view (see
    // bridge.h), it is held without waiting: it goes, in order, with the
    // answer to the page's next request, ahead of that call's own scripts, or
    // runs in the page once nothing holds the page up; true (a failure then is
    // logged). Otherwise it runs in the current page once loading is over,
    // waiting in a nested event loop (bounded); true when it ran without a
    // script error. Scripts run during that wait (from a call the page makes
    // meanwhile, say) go after it, in order, without waiting; true (a
    // failure then is logged).
    bool RunPageScript(const std::string& script);

    // Waits in a nested event loop (bounded like RunPageScript's wait) until
    // the view has finished loading; true when it has.
    bool WaitUntilLoaded();

    // True while a call of a page of this view is being served and its page
    // waits for the answer.
    bool InCall() const { return !calls_.empty(); }

    // Answers the page's running call now, as a call that gives nothing, with
    // the scripts run for it so far; the command goes on, and what it gives
    // when it returns goes nowhere. The page's script goes on at once, and
    // the page can be navigated away while the command still runs (a modal
    // window that sends the page elsewhere). Until the command returns, the
    // page's further calls wait for it and scripts for the page are held, as
    // for a page behind another view's call. False when no call of this view
    // is waiting for its answer.
    bool AnswerCall();

    // Bridge requests (of all views) waiting for the running call to end.
    static size_t WaitingRequests();

protected:
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;

private:
    friend class detail::BridgeHandler;
    friend class detail::TranslatingInterceptor;

    // An automation object of a document: window.external (handle 0) or one
    // the page created (`new ActiveXObject(...)`, `<object classid=...>`).
    struct PageObject {
        automation::Ref<automation::Dispatch> object;
        std::map<std::string, int32_t> ids;
    };
    // An event handler the page bound: one sink advised on the object's
    // events.
    struct Binding {
        uint32_t handle = 0;
        automation::Ref<automation::ConnectionPoint> point;
        uint32_t cookie = 0;
    };
    struct Document {
        bool externalCreated = false;
        uint32_t nextHandle = 0;
        uint32_t nextBinding = 0;
        std::map<uint32_t, PageObject> objects;
        std::map<uint32_t, Binding> bindings;
    };
    using Answer = std::function<void(const std::string&)>;
    struct Call {
        std::vector<std::string> scripts;
        // Scripts held for the page before the call: they go first.
        std::vector<std::string>* earlier = nullptr;
        // Hands an answer to the page ahead of the command's end; empty once
        // used.
        Answer answer;
        bool answered = false;
    };
    class EventSink;
    class Wait;

    // A navigation asked for and not yet started, or a page loading.
    bool Busy() const;

    bool TrustsInitiator(const QUrl& initiator) const;
    // True when `token` is this view's (compared in constant time).
    bool TokenMatches(const QString& token) const;
    // Serves one bridge request; nullopt refuses it. Never throws: whatever
    // goes wrong becomes an error reply.
    // `handle` names the document's object the request is for (0:
    // window.external). `answer` hands the page its answer while a call
    // still runs (AnswerCall); what Serve returns after that is not used.
    std::optional<std::string> Serve(const std::string& op, const std::string& doc, uint32_t handle,
                                     const std::string& name, const std::string& args,
                                     const Answer& answer = {});
    std::optional<std::string> ServeRequest(const std::string& op, const std::string& doc,
                                            uint32_t handle, const std::string& name,
                                            const std::string& args,
                                            std::vector<std::string>& earlier,
                                            const Answer& answer);
    Document& DocumentFor(const std::string& doc);
    // The object of a handle in a document; null when there is none.
    PageObject* ObjectOf(Document& document, uint32_t handle);
    automation::HRESULT IdOf(PageObject& object, const std::string& name, int32_t& id);
    std::string CreateObjectFor(Document& document, const std::string& name);
    std::string Advise(const std::string& doc, Document& document, uint32_t handle,
                       const std::string& event);
    std::string Unadvise(Document& document, uint32_t binding);
    // Hands an event to the page: with the answer of the running call, held
    // as a script while the page may be blocked behind another view's call,
    // or at once.
    void DeliverEvent(const std::string& script);
    bool HasHeldScripts() const { return !held_.empty(); }
    // Hands a script to the engine to run in the page as soon as it can;
    // `done` hears whether it ran without throwing. Until the engine reports
    // back, every answer to a call of the page carries it, ahead of the
    // scripts of the call: a page busy in a script of its own runs the
    // engine's scripts only once that script ends, after a call it makes
    // meanwhile, and would otherwise run them after the call's.
    void Send(const std::string& script, std::function<void(bool)> done);
    // Send for each script, without waiting; one that fails is logged as
    // `failed` says.
    void SendAll(const std::vector<std::string>& scripts, const char* failed);
    void Landed(uint64_t number);
    // What an answer carries ahead of its own, as a JSON array: the scripts
    // sent and not yet reported back, numbered, then those held for the page.
    std::string EarlierScripts(const std::vector<std::string>& held) const;
    // Runs the held scripts in the page without waiting for them (or queues
    // them on the page's running call).
    void ReleaseHeldScripts();
    // Disconnects every handler and releases the documents' objects.
    void ReleaseDocuments();
    std::optional<QUrl> Translate(const QUrl& url) const;
    void UpdateScript();

    uint64_t id_ = 0;
    std::string token_;  // empty when no random bytes could be had: nothing is served
    ExternalFactory factory_;
    QString trustedOrigin_;
    bool serverAbsent_ = false;
    QString localFolder_;
    UrlTranslator translator_;
    NewWindowHandler newWindow_;
    detail::TranslatingInterceptor* interceptor_ = nullptr;
    std::map<std::string, Document> documents_;
    std::vector<Call*> calls_;
    // Scripts for the page held while it may be blocked behind another view's
    // call, in the order they were run.
    std::vector<std::string> held_;
    // Scripts handed to the engine that it has not reported back, with their
    // numbers (Send).
    uint64_t lastSent_ = 0;
    std::vector<std::pair<uint64_t, std::string>> sent_;
    // A script waits for the page to load (RunPageScript); the scripts run
    // meanwhile, in order, to go after it.
    bool waitingForLoad_ = false;
    std::vector<std::string> afterLoad_;
    bool loading_ = false;
    bool navigationPending_ = false;
};

}  // namespace platform::browser
