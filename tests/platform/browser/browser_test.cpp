// The browser and its window.external bridge, on the real engine offscreen,
// with pages served from 127.0.0.1.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <functional>
#include <memory>

#include "platform/automation/classes.h"
#include "platform/browser/cookies.h"
#include "platform/browser/webview.h"
#include "support/fixtures/browser_app.h"
#include "support/fixtures/temp_dir.h"
#include "support/httpserver/http_server.h"

namespace {

namespace am = platform::automation;
using am::Ref;
using am::Variant;
using platform::browser::WebView;
using test_support::App;
using test_support::WaitFor;

// What the test object saw.
struct Log {
    int created = 0;
    int alive = 0;
    int invokes = 0;
    std::vector<Variant> lastArgs;  // as the bridge passed them (reversed)
    bool lastHadResult = false;
    bool inCallDuringCall = false;
    std::vector<bool> scriptsQueued;
    std::function<void()> onHold;    // what Hold() runs while its call is served
    std::vector<std::string> marks;  // the texts Mark() was called with, in order
};

// The page's window.external in these tests.
class TestObject : public am::Dispatch {
public:
    enum Id {
        Num = 1,
        Str,
        Arr,
        Nothing,
        Refuse,
        Fail,
        RunScripts,
        Echo,
        NoResult,
        Take,
        Hold,
        Mark
    };

    TestObject(Log& log, WebView* view) : log_(log), view_(view) {
        ++log_.created;
        ++log_.alive;
    }
    ~TestObject() override { --log_.alive; }

    am::HRESULT GetIDsOfNames(const std::vector<std::string>& names,
                              std::vector<int32_t>& ids) override {
        static const char* table[] = {"Num",      "Str",  "Arr",        "Nothing",
                                      "Refuse",   "Fail", "RunScripts", "Echo",
                                      "NoResult", "Take", "Hold",       "Mark"};
        for (int i = 0; i < 12; ++i)
            if (names.at(0) == table[i]) {
                ids.assign(1, i + 1);
                return am::S_OK;
            }
        return am::E_NOTIMPL;
    }
    CallForm FormOf(int32_t id) const override {
        return id == NoResult ? CallForm::WithoutResult : CallForm::WithResult;
    }
    std::string LastErrorText() const override { return lastError_; }

    am::HRESULT Invoke(int32_t id, uint16_t flags, const am::DispParams* params,
                       Variant* result) override {
        ++log_.invokes;
        log_.lastArgs = params->args;
        log_.lastHadResult = result != nullptr;
        Variant out;
        switch (id) {
            case Num:
                out = Variant(int32_t{42});
                break;
            case Str:
                out = Variant("中文 text");
                break;
            case Arr:
                out = Variant(std::vector<Variant>{Variant("a"), Variant("乙"), Variant("c")});
                break;
            case Nothing:
                break;
            case Refuse:
                return am::E_INVALIDARG;
            case Fail:
                lastError_ = "磁盘已满";
                return am::DISP_E_EXCEPTION;
            case RunScripts:
                log_.inCallDuringCall = view_->InCall();
                log_.scriptsQueued.push_back(view_->RunPageScript("var g1 = 'a';"));
                log_.scriptsQueued.push_back(view_->RunPageScript("g2 = g1 + 'b';"));
                break;
            case Echo:
                out = Variant(static_cast<int32_t>(params->args.size()));
                break;
            case NoResult:
                break;
            case Take:
                break;
            case Hold:
                if (log_.onHold) log_.onHold();
                break;
            case Mark:
                log_.marks.push_back(params->args.at(0).AsString());
                break;
            default:
                return am::DISP_E_MEMBERNOTFOUND;
        }
        if (result) *result = out;
        return am::S_OK;
    }

private:
    Log& log_;
    WebView* view_;
    std::string lastError_;
};

am::HRESULT GetProp(am::Dispatch& obj, const std::string& name, Variant& out) {
    std::vector<int32_t> ids;
    am::HRESULT hr = obj.GetIDsOfNames({name}, ids);
    if (am::Failed(hr)) return hr;
    am::DispParams none;
    return obj.Invoke(ids[0], am::DISPATCH_PROPERTYGET, &none, &out);
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A page of another origin tries the bridge with every view id it can guess;
// answers how many requests were answered.
const char kForge[] = R"(<script>
function forge() {
  var answered = 0;
  for (var v = 0; v < 64; v++) {
    ['lookup?n=Num', 'call?n=Num&a=%5B%5D'].forEach(function (op) {
      try {
        var x = new XMLHttpRequest();
        x.open('GET', 'fnbridge:' + op.replace('?', '?v=' + v + '&d=abcdef&'), false);
        x.send(null);
        if (x.responseText) answered++;
      } catch (e) {}
    });
  }
  return answered;
}
</script>)";

class BrowserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { App(); }

    void SetUp() override {
        server.Serve("/page.html",
                     "<html><head><title>page</title></head><body>page</body></html>");
        view = MakeView();
        view->SetTrustedServer(QUrl(Q(server.Url("/"))));
        view->SetExternalFactory(
            [this] { return Ref<am::Dispatch>::Adopt(new TestObject(log, view.get())); });
    }

    std::unique_ptr<WebView> MakeView() {
        auto v = std::make_unique<WebView>();
        v->resize(640, 480);
        v->show();
        return v;
    }
    // A view of the trusted server whose window.external is a TestObject.
    std::unique_ptr<WebView> MakeTrustedView() {
        auto v = MakeView();
        WebView* raw = v.get();
        v->SetTrustedServer(QUrl(Q(server.Url("/"))));
        v->SetExternalFactory(
            [this, raw] { return Ref<am::Dispatch>::Adopt(new TestObject(log, raw)); });
        return v;
    }

    bool Load(WebView& v, const QUrl& url) {
        bool finished = false;
        auto c =
            QObject::connect(&v, &QWebEngineView::loadFinished, [&](bool) { finished = true; });
        v.setUrl(url);
        bool ok = WaitFor([&] { return finished; });
        QObject::disconnect(c);
        return ok;
    }
    bool Load(WebView& v, const std::string& url) { return Load(v, QUrl(Q(url))); }

    // Loads the page and looks up the members that calls between views use,
    // so that each later call is one request.
    bool LoadForCalls(WebView& v) {
        return Load(v, server.Url("/page.html")) &&
               Eval(v, "typeof external.Mark + typeof external.Hold + typeof external.RunScripts")
                       .toString() == "functionfunctionfunction";
    }

    QVariant Eval(WebView& v, const QString& script) {
        auto out = std::make_shared<std::pair<bool, QVariant>>();
        v.page()->runJavaScript(script, [out](const QVariant& r) { *out = {true, r}; });
        EXPECT_TRUE(WaitFor([&] { return out->first; })) << script.toStdString();
        return out->second;
    }
    std::string EvalText(WebView& v, const QString& script) {
        return Eval(v, script).toString().toStdString();
    }

    test_support::HttpServer server;
    test_support::HttpServer other;  // a second origin: same host, other port
    Log log;
    std::unique_ptr<WebView> second;
    std::unique_ptr<WebView> view;
};

TEST_F(BrowserTest, TrustedPageReadsEveryResultKindAndPassesArgumentsReversed) {
    ASSERT_TRUE(Load(*view, server.Url("/page.html")));
    EXPECT_EQ(EvalText(*view, R"(JSON.stringify([
        window.external.Num(),
        window.external.Str(),
        new VBArray(window.external.Arr()).toArray(),
        typeof window.external.Nothing(),
        (function () { var a = window.external.Arr();
                       return [a.lbound(), a.ubound(), a.getItem(1), a.toArray().length]; })(),
        typeof window.external.NoSuch,
        (function () { try { window.external.NoSuch(); return 'no error'; }
                       catch (e) { return e instanceof TypeError; } })(),
        window.external.Echo('s', 7, 2.5, true, null, undefined)
    ]))"),
              R"([42,"中文 text",["a","乙","c"],"undefined",[0,2,"乙",3],"undefined",true,6])");
    ASSERT_EQ(log.lastArgs.size(), 6u);
    EXPECT_EQ(log.lastArgs[0].type(), Variant::Type::Empty);
    EXPECT_EQ(log.lastArgs[1].type(), Variant::Type::Null);
    EXPECT_EQ(log.lastArgs[2], Variant(true));
    EXPECT_EQ(log.lastArgs[3], Variant(2.5));
    EXPECT_EQ(log.lastArgs[4], Variant(int32_t{7}));
    EXPECT_EQ(log.lastArgs[5], Variant("s"));
    EXPECT_TRUE(log.lastHadResult);

    // A member made for calls without a result is called so.
    Eval(*view, "window.external.NoResult()");
    EXPECT_FALSE(log.lastHadResult);

    // One object for the page; a new page load releases it and makes another.
    EXPECT_EQ(log.created, 1);
    ASSERT_TRUE(Load(*view, server.Url("/page.html")));
    EXPECT_EQ(Eval(*view, "window.external.Num()").toInt(), 42);
    EXPECT_EQ(log.created, 2);
    EXPECT_EQ(log.alive, 1);
}

TEST_F(BrowserTest, RefusedCallThrowsWithTheHresult) {
    ASSERT_TRUE(Load(*view, server.Url("/page.html")));
    EXPECT_EQ(EvalText(*view, R"(JSON.stringify([
        (function () { try { window.external.Refuse(); return 'no error'; }
                       catch (e) { return [e instanceof Error, e.number]; } })(),
        (function () { try { window.external.Fail(); return 'no error'; }
                       catch (e) { return [e.number, e.message, e.description]; } })()
    ]))"),
              R"([[true,-2147024809],[-2147352567,"磁盘已满","磁盘已满"]])");
}

TEST_F(BrowserTest, ScriptsRunDuringACallReachThePageInOrderBeforeTheCallReturns) {
    ASSERT_TRUE(Load(*view, server.Url("/page.html")));
    EXPECT_EQ(EvalText(*view, R"((function () {
        var g1 = 'local';
        window.external.RunScripts();
        return JSON.stringify([g1, window.g1, window.g2]);
    })())"),
              R"(["local","a","ab"])");
    EXPECT_TRUE(log.inCallDuringCall);
    EXPECT_EQ(log.scriptsQueued, (std::vector<bool>{true, true}));
    EXPECT_FALSE(view->InCall());
}

TEST_F(BrowserTest, RunPageScriptOutsideACallRunsInTheCurrentPage) {
    ASSERT_TRUE(Load(*view, server.Url("/page.html")));
    EXPECT_TRUE(view->RunPageScript("var z = 5;"));
    EXPECT_EQ(Eval(*view, "z").toInt(), 5);
    EXPECT_FALSE(view->RunPageScript("throw new Error('x');"));

    // While a page loads the script waits for it, then runs in the new page.
    server.Serve("/second.html", "<title>second</title>");
    view->Navigate(QUrl(Q(server.Url("/second.html"))));
    EXPECT_TRUE(view->RunPageScript("var w = document.title;"));
    EXPECT_EQ(EvalText(*view, "window.w"), "second");
}

TEST_F(BrowserTest, PageOfAnotherOriginHasNoExternalAndItsRequestsRunNothing) {
    other.Serve("/page.html", std::string("<title>other</title>") + kForge);
    ASSERT_TRUE(Load(*view, other.Url("/page.html")));
    EXPECT_EQ(EvalText(*view, R"(JSON.stringify([
        typeof VBArray, typeof (window.external && window.external.Num), forge()]))"),
              R"(["undefined","undefined",0])");
    EXPECT_EQ(log.created, 0);
    EXPECT_EQ(log.invokes, 0);
}

TEST_F(BrowserTest, FrameOfAnotherOriginHasNoExternal) {
    const std::string report = R"(<script>
        parent.postMessage(JSON.stringify([location.port,
            typeof (window.external && window.external.Num), forge()]), '*');
        </script>)";
    server.Serve("/frame.html", kForge + report);
    other.Serve("/frame.html", kForge + report);
    server.Serve("/frames.html",
                 "<script>window.reports = [];"
                 "addEventListener('message', function (e) {"
                 "  reports.push(e.data); });</script>"
                 "<iframe src='/frame.html'></iframe><iframe src='" +
                     other.Url("/frame.html") + "'></iframe>");
    ASSERT_TRUE(Load(*view, server.Url("/frames.html")));
    ASSERT_TRUE(WaitFor([&] { return Eval(*view, "reports.length").toInt() == 2; }));
    const std::string reports = EvalText(*view, "JSON.stringify(reports.sort())");
    // (the trusted frame may call the bridge, so its own tries are answered)
    const std::string same = "[\\\"" + std::to_string(server.Port()) + "\\\",\\\"function\\\",";
    const std::string foreign =
        "[\\\"" + std::to_string(other.Port()) + "\\\",\\\"undefined\\\",0]";
    EXPECT_NE(reports.find(same), std::string::npos) << reports;
    EXPECT_NE(reports.find(foreign), std::string::npos) << reports;
}

TEST_F(BrowserTest, NewWindowOpensInTheViewTheCallbackGives) {
    server.Serve("/popup.html", "<title>popup</title><body>report</body>");
    int asked = 0;
    view->SetNewWindowHandler([&] {
        ++asked;
        second = MakeView();
        return second.get();
    });
    ASSERT_TRUE(Load(*view, server.Url("/page.html")));
    Eval(*view, Q("window.open('" + server.Url("/popup.html") + "', '_blank'); 1"));
    ASSERT_TRUE(WaitFor([&] { return second && second->title() == "popup"; }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(second->url().toString().toStdString(), server.Url("/popup.html"));
    EXPECT_EQ(view->url().toString().toStdString(), server.Url("/page.html"));
}

TEST_F(BrowserTest, ObjectArgumentIsReadableHostSide) {
    ASSERT_TRUE(Load(*view, server.Url("/page.html")));
    Eval(*view, R"(window.external.Take(
        [[{pageName: 'XiangMu', pageText: '笔'}, {pageName: 'JinE', pageText: '3.50'}],
         [{pageName: 'A', pageText: ''}]],
        'form', 3))");
    ASSERT_EQ(log.lastArgs.size(), 3u);
    EXPECT_EQ(log.lastArgs[0], Variant(int32_t{3}));
    EXPECT_EQ(log.lastArgs[1], Variant("form"));
    ASSERT_EQ(log.lastArgs[2].type(), Variant::Type::Object);
    am::Dispatch& pages = *log.lastArgs[2].AsObject();
    Variant v;
    ASSERT_EQ(GetProp(pages, "length", v), am::S_OK);
    EXPECT_EQ(v, Variant(int32_t{2}));
    ASSERT_EQ(GetProp(pages, "0", v), am::S_OK);
    Ref<am::Dispatch> first = v.AsObject();
    ASSERT_EQ(GetProp(*first, "1", v), am::S_OK);
    Ref<am::Dispatch> item = v.AsObject();
    ASSERT_EQ(GetProp(*item, "pageName", v), am::S_OK);
    EXPECT_EQ(v, Variant("JinE"));
    ASSERT_EQ(GetProp(*item, "pageText", v), am::S_OK);
    EXPECT_EQ(v, Variant("3.50"));
    ASSERT_EQ(GetProp(*first, "0", v), am::S_OK);
    ASSERT_EQ(GetProp(*v.AsObject(), "pageText", v), am::S_OK);
    EXPECT_EQ(v, Variant("笔"));
}

TEST_F(BrowserTest, TranslatedAddressOpensInsteadOfTheLink) {
    server.Serve("/home.html", "<title>home</title>");
    server.Serve("/links.html", "<a id='l' href='wimbo://home/'>home</a>");
    std::vector<std::string> seen;
    view->SetUrlTranslator([&](const QUrl& url) -> std::optional<QUrl> {
        seen.push_back(url.toString().toStdString());
        if (url.toString() == "wimbo://home/") return QUrl(Q(server.Url("/home.html")));
        return std::nullopt;
    });
    ASSERT_TRUE(Load(*view, server.Url("/links.html")));
    Eval(*view, "document.getElementById('l').click(); 1");
    ASSERT_TRUE(WaitFor([&] { return view->title() == "home"; }));
    EXPECT_EQ(view->url().toString().toStdString(), server.Url("/home.html"));
}

TEST_F(BrowserTest, LocalPagesUnderTheFolderAreTrustedOthersAreNot) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("html"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("outside"));
    for (const char* name : {"html/登录.htm", "outside/x.htm"}) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("<meta charset='utf-8'><title>local</title>") + kForge);
    }
    view->SetLocalPagesFolder(dir.filePath("html").toStdString());
    ASSERT_TRUE(Load(*view, QUrl::fromLocalFile(dir.filePath(QString::fromUtf8("html/登录.htm")))));
    EXPECT_EQ(Eval(*view, "window.external.Num()").toInt(), 42);
    // Local pages learn the trusted server's origin (and cannot change it).
    const std::string origin = server.Url("/").substr(0, server.Url("/").size() - 1);
    EXPECT_EQ(EvalText(*view, "window.fennimarServer = 'x'; window.fennimarServer"), origin);

    // A local page outside the folder in a second view, while this view shows
    // a trusted local page, cannot speak for this view.
    second = MakeView();
    second->SetLocalPagesFolder(dir.filePath("html").toStdString());
    second->SetExternalFactory(
        [this] { return Ref<am::Dispatch>::Adopt(new TestObject(log, second.get())); });
    const int invokes = log.invokes;
    ASSERT_TRUE(Load(*second, QUrl::fromLocalFile(dir.filePath("outside/x.htm"))));
    EXPECT_EQ(Eval(*second, "forge()").toInt(), 0);
    EXPECT_EQ(log.invokes, invokes);

    ASSERT_TRUE(Load(*view, QUrl::fromLocalFile(dir.filePath("outside/x.htm"))));
    EXPECT_EQ(EvalText(*view,
                       "JSON.stringify([typeof (window.external && window.external.Num), "
                       "forge()])"),
              R"(["undefined",0])");
    EXPECT_EQ(EvalText(*view, "typeof window.fennimarServer"), "undefined");
    EXPECT_EQ(log.invokes, invokes);
}

// Nothing a page sends, and nothing that fails while it is served, ends the
// program: arguments too deep or too large are refused with an error, and a
// host object that throws anything answers as a failure.
TEST_F(BrowserTest, NothingAPageSendsEndsTheProgram) {
    second = MakeView();
    second->SetTrustedServer(QUrl(Q(server.Url("/"))));
    second->SetExternalFactory([]() -> Ref<am::Dispatch> { throw 42; });
    ASSERT_TRUE(Load(*second, server.Url("/page.html")));
    EXPECT_EQ(EvalText(*second, "typeof window.external.Num"), "undefined");

    ASSERT_TRUE(Load(*view, server.Url("/page.html")));
    EXPECT_EQ(EvalText(*view, R"((function () {
        function tryTake(arg) {
            try { window.external.Take(arg); return 'taken'; }
            catch (e) { return e.number + ' ' + e.message.split(':')[0]; }
        }
        var deep = [], inner = deep;
        for (var i = 0; i < 1500; i++) { var next = []; inner.push(next); inner = next; }
        var fine = [], f = fine;
        for (var j = 1; j < 64; j++) { var n = []; f.push(n); f = n; }
        return JSON.stringify([tryTake(deep), tryTake('x'.repeat(1100 * 1024)), tryTake(fine),
                               window.external.Num()]);
    })())"),
              R"(["-2147024809 Invalid argument","-2147024809 Invalid argument","taken",42])");
    EXPECT_EQ(log.invokes, 2);
}

// While a call is served, calls of other views wait and are answered in the
// order they came once it is done; a view that the running call opened is
// served at once.
TEST_F(BrowserTest, CallsOfOtherViewsWaitForTheRunningCall) {
    auto b = MakeTrustedView();
    auto c = MakeTrustedView();
    for (WebView* v : {view.get(), b.get(), c.get()}) ASSERT_TRUE(LoadForCalls(*v));

    std::unique_ptr<WebView> opened;
    bool heldToTheEnd = false;
    log.onHold = [&] {
        log.marks.push_back("hold");
        // Run at once, not from a timer: the views are never shown, and a
        // hidden page's timers may be put off for longer than the wait.
        b->page()->runJavaScript("window.r = window.external.Mark('b'); 1");
        ASSERT_TRUE(WaitFor([] { return WebView::WaitingRequests() == 1; }));
        c->page()->runJavaScript("window.r = window.external.Mark('c'); 1");
        ASSERT_TRUE(WaitFor([] { return WebView::WaitingRequests() == 2; }));
        // A window this call opens works meanwhile.
        opened = MakeTrustedView();
        ASSERT_TRUE(Load(*opened, server.Url("/page.html")));
        Eval(*opened, "window.external.Mark('opened')");
        heldToTheEnd = true;
        log.marks.push_back("held");
    };
    Eval(*view, "window.external.Hold(); 1");
    ASSERT_TRUE(heldToTheEnd);
    ASSERT_TRUE(WaitFor([&] { return log.marks.size() == 5; }));
    EXPECT_EQ(log.marks, (std::vector<std::string>{"hold", "opened", "held", "b", "c"}));
    EXPECT_EQ(WebView::WaitingRequests(), 0u);
}

// A script that waits for the page to finish loading is not overtaken by
// one run while it waits: here the page calls in meanwhile, and the call's
// command runs a script that would otherwise go with the call's answer (a
// view put "no replies" into its page while it loaded, and its reply dialog,
// opened from the page, put the new reply there: the page showed "no
// replies").
TEST_F(BrowserTest, AScriptWaitingForThePageIsNotOvertakenByALaterOne) {
    ASSERT_TRUE(LoadForCalls(*view));
    server.Handle("/held.png", [this](const std::string&, const std::string&, const std::string&) {
        server.WaitForRelease();
        return test_support::HttpServer::Reply{};
    });
    server.Serve("/loading.html",
                 "<title>loading</title><script>var order = [];</script><img src=\"/held.png\">");
    view->Navigate(QUrl(Q(server.Url("/loading.html"))));
    ASSERT_TRUE(WaitFor([&] { return EvalText(*view, "typeof window.order") == "object"; }));
    ASSERT_EQ(EvalText(*view, "typeof external.Hold"), "function");

    std::vector<bool> ran;
    log.onHold = [&] {
        ran.push_back(view->RunPageScript("order.push('later');"));
        server.Release();  // the page finishes loading once the call is done
    };
    // The page calls in while the first script waits for the image.
    QTimer::singleShot(0, view.get(), [&] { view->page()->runJavaScript("external.Hold(); 1"); });
    ran.push_back(view->RunPageScript("order.push('first');"));
    EXPECT_EQ(ran, (std::vector<bool>{true, true}));
    ASSERT_TRUE(WaitFor([&] { return EvalText(*view, "String(order.length)") == "2"; }));
    EXPECT_EQ(EvalText(*view, "order.join()"), "first,later");
}

// Scripts reach the page in the order they were run, also when the page is
// busy in a script of its own as one is handed to the engine (which runs it
// only once the page's script ends) and then calls in, and the call runs a
// second one that goes with the call's answer. Here the page calls Hold,
// works for half a second (the first script is sent meanwhile), and calls
// Hold again, which runs the second.
TEST_F(BrowserTest, AScriptSentToABusyPageIsNotOvertakenByOneACallOfThePageRuns) {
    ASSERT_TRUE(LoadForCalls(*view));
    Eval(*view, "window.order = []; 1");
    std::vector<std::string> sent;
    std::vector<bool> ran;
    int holds = 0;
    log.onHold = [&] {
        if (++holds == 1) {
            QTimer::singleShot(0, view.get(), [&] {
                sent.push_back("first");
                ran.push_back(view->RunPageScript("order.push('first');"));
            });
            return;
        }
        sent.push_back("second");
        ran.push_back(view->RunPageScript("order.push('second');"));
    };
    view->page()->runJavaScript(
        "external.Hold(); var t = Date.now(); while (Date.now() - t < 500) {} external.Hold(); 1");
    ASSERT_TRUE(WaitFor([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<bool>{true, true}));
    ASSERT_TRUE(WaitFor([&] { return EvalText(*view, "String(order.length)") == "2"; }));
    // Each ran once, in the order sent.
    EXPECT_EQ(EvalText(*view, "order.join()"), sent[0] + "," + sent[1]);
}

// A call that runs scripts in pages held up by it never waits on them: a page
// whose own request waits gets them with that request's answer, ahead of
// what its call runs; a page with no request gets them once the call is
// over; a window the call opened still runs them at once.
TEST_F(BrowserTest, ScriptsForPagesHeldUpByTheRunningCallWaitForItWithoutStallingIt) {
    auto b = MakeTrustedView();
    auto c = MakeTrustedView();
    for (WebView* v : {view.get(), b.get(), c.get()}) ASSERT_TRUE(LoadForCalls(*v));

    std::vector<bool> queued;
    bool opened = false;
    log.onHold = [&] {
        queued.push_back(b->RunPageScript("var early = 1;"));
        // b's page blocks in a call that waits for this one.
        b->page()->runJavaScript("window.r = window.external.RunScripts(); 1");
        ASSERT_TRUE(WaitFor([] { return WebView::WaitingRequests() == 1; }));
        queued.push_back(b->RunPageScript("var before = typeof g1; g2 = 'held';"));
        queued.push_back(c->RunPageScript("var late = 'after';"));
        EXPECT_EQ(EvalText(*c, "typeof late"), "undefined");

        auto window = MakeTrustedView();
        ASSERT_TRUE(Load(*window, server.Url("/page.html")));
        EXPECT_TRUE(window->RunPageScript("var now = 1;"));
        opened = EvalText(*window, "typeof now") == "number";
    };
    Eval(*view, "window.external.Hold(); 1");
    EXPECT_EQ(queued, (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(opened);
    ASSERT_TRUE(WaitFor([&] { return EvalText(*b, "typeof window.g2") == "string"; }));
    EXPECT_EQ(EvalText(*b, "JSON.stringify([early, before, g1, g2])"),
              R"([1,"undefined","a","ab"])");
    EXPECT_TRUE(WaitFor([&] { return EvalText(*c, "String(window.late)") == "after"; }));
    EXPECT_EQ(WebView::WaitingRequests(), 0u);
}

// A command may give the page its answer before it ends: the page goes on at
// once with the scripts run for the call so far; its next call waits for the
// command, and a script run for it meanwhile is held until then; what the
// command gives at its end goes nowhere.
TEST_F(BrowserTest, CallAnsweredAheadOfItsEndLetsThePageGoOn) {
    ASSERT_TRUE(LoadForCalls(*view));
    std::vector<bool> answered;
    std::string seenByThePage;
    log.onHold = [&] {
        view->RunPageScript("var before = 'run';");
        answered.push_back(view->AnswerCall());
        answered.push_back(view->AnswerCall());  // once only
        EXPECT_FALSE(view->InCall());
        EXPECT_TRUE(WaitFor([&] { return EvalText(*view, "String(window.seen)") != "undefined"; }));
        seenByThePage = EvalText(*view, "String(window.seen)");
        EXPECT_TRUE(view->RunPageScript("var after = 'held';"));
        EXPECT_EQ(EvalText(*view, "typeof after"), "undefined");
        view->page()->runJavaScript("window.m = window.external.Mark('next'); 1");
        EXPECT_TRUE(WaitFor([] { return WebView::WaitingRequests() == 1; }));
        EXPECT_TRUE(log.marks.empty());
    };
    Eval(*view, "window.r = window.external.Hold(); window.seen = before + '|' + window.r; 1");
    EXPECT_EQ(answered, (std::vector<bool>{true, false}));
    EXPECT_EQ(seenByThePage, "run|undefined");
    ASSERT_TRUE(WaitFor([&] { return log.marks.size() == 1; }));
    EXPECT_EQ(log.marks[0], "next");
    EXPECT_TRUE(WaitFor([&] { return EvalText(*view, "String(window.after)") == "held"; }));
    EXPECT_FALSE(view->AnswerCall());  // no call runs
}

// The engine's cookies of the server, HttpOnly ones too, are there for the
// program's own requests; another host, or a path outside a cookie's, gets
// none, and a cookie that the server clears is gone.
TEST_F(BrowserTest, CookiesOfAUrlIncludeHttpOnlyOnes) {
    using platform::browser::CookieText;
    using platform::browser::CookieValue;
    server.HandleRequest("/login.html", [](const test_support::HttpServer::Request&) {
        test_support::HttpServer::Reply reply;
        reply.body = "<title>login</title>";
        reply.headers = {{"Set-Cookie", "JSESSIONID=A1B2C3; Path=/; HttpOnly"},
                         {"Set-Cookie", "theme=blue; Path=/"},
                         {"Set-Cookie", "deep=2; Path=/app"}};
        return reply;
    });
    server.HandleRequest("/logout.html", [](const test_support::HttpServer::Request&) {
        test_support::HttpServer::Reply reply;
        reply.body = "<title>logout</title>";
        reply.headers = {{"Set-Cookie", "JSESSIONID=; Path=/; Max-Age=0; HttpOnly"}};
        return reply;
    });
    const QUrl home(Q(server.Url("/")));
    const QUrl job(Q(server.Url("/offlineinvoice.action?job=offliendb&MAXID=0")));
    ASSERT_TRUE(Load(*view, server.Url("/login.html")));
    EXPECT_EQ(EvalText(*view, "document.cookie"), "theme=blue");  // the page cannot see it
    ASSERT_TRUE(WaitFor([&] {
        return CookieValue(home, "JSESSIONID") && CookieValue(home, "theme") &&
               CookieValue(QUrl(Q(server.Url("/app/x"))), "deep");
    }));
    EXPECT_EQ(CookieValue(job, "JSESSIONID"), "A1B2C3");
    EXPECT_EQ(CookieText(job, "JSESSIONID"), "JSESSIONID=A1B2C3");
    EXPECT_EQ(CookieValue(home, "theme"), "blue");
    EXPECT_EQ(CookieValue(home, "deep"), std::nullopt);
    EXPECT_EQ(CookieValue(home, "jsessionid"), std::nullopt);
    const std::string port = std::to_string(server.Port());
    EXPECT_EQ(CookieText(QUrl(Q("http://localhost:" + port + "/")), "JSESSIONID"), "");
    EXPECT_EQ(CookieValue(QUrl(Q("https://127.0.0.1:" + port + "/")), "JSESSIONID"), "A1B2C3");

    ASSERT_TRUE(Load(*view, server.Url("/logout.html")));
    ASSERT_TRUE(WaitFor([&] { return !CookieValue(home, "JSESSIONID"); }));
    EXPECT_EQ(CookieValue(home, "theme"), "blue");
}

// Last: it leaves the application quitting.
TEST_F(BrowserTest, RunPageScriptGivesUpWhenTheApplicationQuits) {
    ASSERT_TRUE(Load(*view, server.Url("/page.html")));
    server.Handle("/stalled", [this](const std::string&, const std::string&, const std::string&) {
        server.WaitForRelease();
        return test_support::HttpServer::Reply{};
    });
    view->Navigate(QUrl(Q(server.Url("/stalled"))));
    QCoreApplication::exit(0);
    // Before, every wait ended at once and the deadline never came: a spin.
    EXPECT_FALSE(view->RunPageScript("1"));
    server.Release();
    // Lets the application leave its quitting state for what follows.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// Pages that create objects of a registered class (Fixture.Events: Echo,
// Fire(text, n) firing Ping(text, n) and Pong, property Sinks).
class BrowserObjectsTest : public BrowserTest {
protected:
    void SetUp() override {
        BrowserTest::SetUp();
        ASSERT_EQ(am::CallDllRegisterServer(FIXTURE_CLASS_EVENTS), am::S_OK);
    }
    // Objects of the class alive now (the library is loaded once created).
    static int Alive() {
        void* lib = dlopen(FIXTURE_CLASS_EVENTS, RTLD_NOW | RTLD_NOLOAD);
        if (!lib) return 0;
        auto fn = reinterpret_cast<int (*)()>(dlsym(lib, "FixtureEventsAlive"));
        const int n = fn ? fn() : -1;
        dlclose(lib);
        return n;
    }
    test_support::TempRegistry registry;
};

const char kObjectPage[] = R"html(<!DOCTYPE html><meta charset="utf-8"><title>objects</title>
<object id="Obj1" classid="clsid:{6e0b7c2d-3f41-4a5b-9c8d-1e2f3a4b5c6d}"></object>
<script for="Obj1" event="Ping(text, n)">order.push('for:' + text + n + (this === Obj1));</script>
<script>
var order = [];
// Right below the element, before the document is complete.
var early = [Obj1.Echo('early'), Obj1.Sinks];
</script>)html";

TEST_F(BrowserObjectsTest, PagesCreateObjectsBothWaysCallInAnyCaseAndReadProperties) {
    server.Serve("/objects.html", kObjectPage);
    ASSERT_TRUE(Load(*view, server.Url("/objects.html")));
    EXPECT_EQ(EvalText(*view, R"(JSON.stringify([
        early,
        Obj1.id, Obj1.tagName, document.getElementById('Obj1').ECHO(3.5),
        (function () { var o = new ActiveXObject('fixture.events');
                       return [o.echo('中文'), o.EcHo(7), o.sinks, typeof o.Echo, 'Echo' in o,
                               typeof o.NoSuch]; })(),
        new ActiveXObject('{6E0B7C2D-3F41-4A5B-9C8D-1E2F3A4B5C6D}').Echo(true),
        (function () { try { new ActiveXObject('No.Such.Class'); return 'no error'; }
                       catch (e) { return [e instanceof Error, e.number, e.message]; } })(),
        (function () { try { Obj1.NoSuch(); return 'no error'; }
                       catch (e) { return e instanceof TypeError; } })()
    ]))"),
              R"([["early",1],"Obj1","OBJECT",3.5,["中文",7,0,"function",true,"undefined"],true,)"
              R"([true,-2146827859,"Automation server can't create object"],true])");
    // DOM properties of the element can still be set.
    EXPECT_EQ(EvalText(*view, "Obj1.title = 'set'; Obj1.getAttribute('title')"), "set");
    EXPECT_GE(Alive(), 3);
    // A new page load releases the page's objects.
    ASSERT_TRUE(Load(*view, server.Url("/page.html")));
    EXPECT_EQ(Alive(), 0);
}

TEST_F(BrowserObjectsTest, EventsRunBeforeTheCallReturnsAndASixthBindingFails) {
    server.Serve("/objects.html", kObjectPage);
    ASSERT_TRUE(Load(*view, server.Url("/objects.html")));
    EXPECT_EQ(EvalText(*view, R"((function () {
        Obj1.Fire('a', 1);
        order.push('returned');
        var o = new ActiveXObject('Fixture.Events');
        var pong = function () { order.push('pong'); };
        var ping = function (text, n) { order.push('ping:' + text + n + (this === o)); };
        var bound = [o.attachEvent('ping', ping), o.attachEvent('Pong', pong)];
        for (var i = 0; i < 3; i++) bound.push(o.attachEvent('Pong', function () {}));
        bound.push(o.attachEvent('Pong', function () {}));  // a sixth
        bound.push(o.Sinks);
        o.detachEvent('PONG', pong);
        bound.push(o.Sinks, o.attachEvent('NoSuchEvent', pong), o.attachEvent('Pong', pong));
        o.Fire('b', 2);
        order.push('returned');
        return JSON.stringify([order, bound]);
    })())"),
              R"([["for:a1true","returned","ping:b2true","pong","returned"],)"
              R"([true,true,true,true,true,false,5,4,false,true]])");
}

TEST_F(BrowserObjectsTest, UntrustedPagesGetNoObjects) {
    other.Serve("/objects.html", kObjectPage);
    ASSERT_TRUE(Load(*view, other.Url("/objects.html")));
    EXPECT_EQ(EvalText(*view,
                       "JSON.stringify([typeof ActiveXObject, typeof Obj1.Echo, "
                       "typeof early])"),
              R"(["undefined","undefined","undefined"])");
    EXPECT_EQ(Alive(), 0);
}

}  // namespace
