// The stand-in tax service's own parts: its plain pages, the test hooks over
// HTTP and the program's list of mailboxes.
#include "sim/tax-service/tax_service.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/http/http.h"

namespace {

namespace http = platform::http;

// Each test gets its own server, started in SetUp, and one client that every Get call goes
// through.
class TaxServiceSim : public ::testing::Test {
protected:
    // Start runs before each TEST_F body, so BaseUrl is ready by the time Get builds a URL from
    // it.
    void SetUp() override { service_.Start(); }
    // The path is appended to BaseUrl unchanged, so callers pass it without a leading slash and
    // with any query already percent-encoded.
    http::Response Get(const std::string& path) {
        return client_.Send(http::Request::Get(service_.BaseUrl() + path));
    }

    // SIM_TAX_DATA is a macro, not defined in this file, that names the data the server is built
    // from.
    sim::tax::Server service_{SIM_TAX_DATA};
    http::Client client_;
};

TEST_F(TaxServiceSim, PagesShowWhatTheyAreAskedForEscaped) {
    // `shows` must appear in the body; `never`, when not null, must not appear. For example, the
    // auth page must echo the user name but not the password, and markup sent percent-encoded must
    // come back entity-escaped.
    struct Case {
        const char* path;
        const char* shows;
        const char* never;
    } cases[] = {
        {"help/home.html", "帮助中心（模拟）", nullptr},
        {"help/search.jsp?word=%E7%A8%8E", "搜索：税</p>", nullptr},
        {"help/search.jsp?word=%3Cscript%3E", "搜索：&lt;script&gt;", "<script>"},
        {"fgk/", "税收法规库（模拟）", nullptr},
        {"taxdemo/map/auth.jsp?user=zhangwei&pass=secret-8888", "用户：zhangwei", "secret-8888"},
    };
    for (const Case& c : cases) {
        // Labels any failure below with the path of the case that produced it.
        SCOPED_TRACE(c.path);
        const http::Response r = Get(c.path);
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.body.find(c.shows), std::string::npos) << r.body;
        if (c.never) {
            EXPECT_EQ(r.body.find(c.never), std::string::npos) << r.body;
        }
    }
}

TEST_F(TaxServiceSim, FaultHooksOverHttpCountDown) {
    // Arms request K1 to fail twice. The next two calls get 500 and the third succeeds, so the
    // countdown only ends after the armed number of failures.
    EXPECT_EQ(Get("__sim/fault?request=K1&fault=fail&times=2").status, 200);
    EXPECT_EQ(Get("tax/K1/?par_UserID=lina").status, 500);
    EXPECT_EQ(Get("tax/K1/?par_UserID=lina").status, 500);
    const http::Response ok = Get("tax/K1/?par_UserID=lina");
    EXPECT_EQ(ok.status, 200);
    EXPECT_NE(ok.body.find("\"Success\""), std::string::npos);
    // The hit count is plain text and includes the two failed calls: 2 failures + 1 success = "3".
    EXPECT_EQ(Get("__sim/hits?request=K1").body, "3");

    // An unknown fault kind and an unknown request name are both rejected with 400. A request with
    // no definition is answered with 404.
    EXPECT_EQ(Get("__sim/fault?request=K1&fault=melt").status, 400);
    EXPECT_EQ(Get("__sim/fault?request=K9&fault=fail").status, 400);
    EXPECT_EQ(Get("tax/K2/?par_UserID=lina").status, 404);
}

TEST(TaxServiceProgram, ListsTheSampleMailboxes) {
    // Each path is wrapped in single quotes so that spaces in it survive the shell that popen
    // starts.
    const std::string command =
        std::string("'") + TAX_SERVICE_EXE + "' --mailboxes --data '" + SIM_TAX_DATA + "'";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, out)) text += buffer;
    // pclose returns the wait status, so 0 means the program exited normally with code 0.
    EXPECT_EQ(pclose(out), 0);
    // Checks the whole output: every line, the order of the lines and the final newline.
    EXPECT_EQ(text,
              "wangli@tax.example:wl-8888\nzhangwei@corp-a.example:zw-8888\n"
              "lina@corp-a.example:ln-8888\nchenjing@corp-b.example:cj-8888\n");
}

}  // namespace
