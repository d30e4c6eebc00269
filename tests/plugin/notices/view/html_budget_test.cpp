// Received HTML sanitised in the filter program under its budget: a normal
// body comes back as the sanitiser makes it; a body the pre-scan accepts but
// that goes over a (test-only, lower) memory or time budget, and every way the
// program can fail, give the body as text with the reason; the program keeps
// none of the host's files and leaves no process behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>

#include "plugin/notices/view/HtmlBudget.h"
#include "plugin/notices/view/HtmlPreScan.h"
#include "plugin/notices/view/HtmlSanitizer.h"
#include "support/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vostry;

ReceivedHtmlBudget Budget(std::chrono::milliseconds time = 5000ms,
                          std::size_t memory = 256u << 20) {
    return {NOTICE_HTML_FILTER, time, memory};
}

std::string NormalNotice() {
    std::string html = "<p align=\"center\"><font size=\"4\"><b>关于申报期的通知</b></font></p>";
    for (int i = 0; i < 20; ++i)
        html +=
            "<p>请于<span style=\"color:red\">15日</span>前完成申报，详见<a "
            "href=\"https://tax.example/n#top\" onclick=\"x()\">办税指南</a>。<script>x()"
            "</script></p>";
    return html + "<table border=\"1\"><tr><td>事项</td><td>期限</td></tr></table>";
}

// A quarter of a megabyte of plain paragraphs and tables: the pre-scan
// accepts it, and the parser needs well over a megabyte and over a
// millisecond for it.
std::string LargeAcceptedBody() {
    std::string html;
    while (html.size() < kMaxReceivedHtmlBytes / 4)
        html += "<p>第<b>1</b>条</p><table><tr><td>事项</td></tr></table>\n";
    return html;
}

// A program beside the test's files.
fs::path Script(const test_support::TempDir& dir, const std::string& name,
                const std::string& text) {
    const fs::path path = dir.path() / name;
    test_support::WriteFile(path, "#!/bin/sh\n" + text + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

bool NoChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

void ExpectAsText(const BudgetedHtml& out, const std::string& body, const std::string& reason) {
    EXPECT_TRUE(out.html == ReceivedHtmlAsText(body)) << out.html.substr(0, 200);
    EXPECT_NE(out.refused.find(reason), std::string::npos) << out.refused;
}

TEST(HtmlBudget, ANormalBodyComesBackAsTheSanitiserMakesIt) {
    for (const std::string& body : {NormalNotice(), std::string()}) {
        const BudgetedHtml out = SanitizeWithinBudget(body, Budget());
        EXPECT_EQ(out.refused, "");
        EXPECT_EQ(out.html, SanitizeReceivedHtml(body));
    }
    EXPECT_TRUE(NoChildLeft());
}

// The pre-scan accepts the body on purpose: only the budget stops it.
TEST(HtmlBudget, AnAcceptedBodyOverTheBudgetIsShownAsText) {
    const std::string body = LargeAcceptedBody();
    ASSERT_EQ(ScanReceivedHtml(body).refused, nullptr);
    struct Row {
        ReceivedHtmlBudget budget;
        const char* reason;
    } rows[] = {
        {Budget(5000ms, 1u << 20), "over its memory budget of 1 MB"},
        {Budget(1ms), "over its time budget of 1 ms"},
    };
    for (const Row& row : rows)
        ExpectAsText(SanitizeWithinBudget(body, row.budget), body, row.reason);
    EXPECT_TRUE(NoChildLeft());
}

TEST(HtmlBudget, AMissingOrFailingFilterGivesText) {
    test_support::TempDir dir("html-budget");
    const std::string body = NormalNotice();
    struct Row {
        fs::path program;
        const char* reason;
        std::chrono::milliseconds time = 5000ms;
    } rows[] = {
        {dir.path() / "missing", "cannot start the filter"},
        {Script(dir, "fails", "cat >/dev/null; exit 1"), "failed with exit status 1"},
        {Script(dir, "killed", "kill -9 $$"), "ended by signal 9"},
        {Script(dir, "hangs", "exec sleep 60"), "over its time budget of 300 ms", 300ms},
        // Answers without end: taken up to a length fixed by the body's size.
        {Script(dir, "floods", "exec yes 2>/dev/null"), "answer is longer than"},
    };
    for (const Row& row : rows) {
        ReceivedHtmlBudget budget = Budget(row.time);
        budget.program = row.program;
        ExpectAsText(SanitizeWithinBudget(body, budget), body, row.reason);
    }
    EXPECT_TRUE(NoChildLeft());
}

TEST(HtmlBudget, AStopEndsTheFilterAtOnce) {
    test_support::TempDir dir("html-budget");
    ReceivedHtmlBudget budget = Budget(60000ms);
    budget.program = Script(dir, "hangs", "exec sleep 60");
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    const BudgetedHtml out = SanitizeWithinBudget(NormalNotice(), budget, stop.get_token());
    stopper.join();
    EXPECT_EQ(out.refused, "stopped");
    EXPECT_TRUE(NoChildLeft());
}

// The filter gets the body and nothing else of the host: a file the host
// holds open (without close-on-exec) is not among the filter's.
TEST(HtmlBudget, TheFilterKeepsNoneOfTheHostsFiles) {
    test_support::TempDir dir("html-budget");
    const int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::dup2(held, 200), 200);
    ReceivedHtmlBudget budget = Budget();
    budget.program = Script(dir, "lists", "cat >/dev/null; ls /proc/$$/fd | tr '\\n' ' '");
    const BudgetedHtml out = SanitizeWithinBudget(NormalNotice(), budget);
    ::close(200);
    ::close(held);
    EXPECT_EQ(out.refused, "");
    EXPECT_EQ(out.html.rfind("0 1 ", 0), 0u) << out.html;
    EXPECT_EQ(out.html.find("200"), std::string::npos) << out.html;
}

}  // namespace
