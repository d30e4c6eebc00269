// The software manager without windows: the list's HTML, links and moves,
// the item form's filling and reading, the login form walk, and the program
// launchers against a prepared registry hive and fake programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "client/login/LoginFile.h"
#include "platform/ini/ini.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/ui/messagebox.h"
#include "plugin/app/VostryApp.h"
#include "plugin/softmgr/SoftManagerHtml.h"
#include "plugin/softmgr/SoftManagerRun.h"
#include "support/fixtures/temp_dir.h"
#include "support/fixtures/wait_for.h"

namespace {

namespace fs = std::filesystem;
using namespace vostry;
using namespace vostry::softmgr;

// A web item (type 1) at a fixed login URL, with the given fields and an optional login control.
TSoftInfo Web(const std::string& name, std::vector<TFieldInfo> fields, std::string enter = {}) {
    TSoftInfo item;
    item.name = name;
    item.type = 1;
    item.path = "http://example.test/login";
    item.fields = std::move(fields);
    item.enterbtn = std::move(enter);
    return item;
}

// A module item (type 0) with its keyword in path.
TSoftInfo Module(const std::string& name, const std::string& keyword) {
    TSoftInfo item;
    item.name = name;
    item.type = 0;
    item.path = keyword;
    return item;
}

using test_support::ReadFile;

// Writes a file with its folders and gives it `perms` (a fake program runs).
void WriteFile(const fs::path& path, const std::string& text,
               fs::perms perms = fs::perms::owner_all) {
    // The folders are made first. The default owner_all lets the recorder scripts run as programs.
    fs::create_directories(path.parent_path());
    test_support::WriteFile(path, text);
    fs::permissions(path, perms);
}

// Polls up to 10 s, every 20 ms, for the file to exist and be non-empty.
bool WaitForFile(const fs::path& path) {
    return test_support::WaitFor([&] { return fs::exists(path) && fs::file_size(path) > 0; },
                                 std::chrono::seconds(10), std::chrono::milliseconds(20));
}

// Only the permission bits, for comparing against exact modes.
fs::perms Mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

// --- The list page ------------------------------------------------------------

TEST(SoftListHtml, RowsLinksAndEscapedTexts) {
    TSoftInfo web = Web("<b>A&B</b>", {});
    web.description = "it's \"x\" <script>";
    const std::string html = BuildSoftListHtml({Module("通知", "Notices"), web});
    // Texts are markup-free; the links carry the item's position.
    EXPECT_NE(html.find("&lt;b&gt;A&amp;B&lt;/b&gt;"), std::string::npos);
    // A single quote becomes &#39; and a double quote becomes &quot;.
    EXPECT_NE(html.find("it&#39;s &quot;x&quot; &lt;script&gt;"), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    // Built-in modules have no delete link; others do.
    EXPECT_EQ(html.find("#delete|0"), std::string::npos);
    EXPECT_NE(html.find("#delete|1"), std::string::npos);
    for (const char* link : {"#edit|0", "#moveup|0", "#movedown|0", "#edit|1", "#movedown|1"})
        EXPECT_NE(html.find(link), std::string::npos) << link;
    // Even rows are the alternate ones.
    EXPECT_EQ(html.find("<tr class='alternantrow'>"), html.find("<tr"));
    EXPECT_NE(html.find("<tr>\n"), std::string::npos);
    // An empty list gives only the table's open and close tags, joined by CRLF.
    EXPECT_EQ(BuildSoftListHtml({}),
              "<table width='100%' cellpadding='0' cellspacing='0' border='0'>\r\n</table>");
}

// A non-number argument gives index 0, and a negative one is kept as is. The empty command only
// knows "new". Unknown commands give None but still parse the index.
TEST(SoftListHtml, LinksAndMoves) {
    struct LinkCase {
        std::string command, argument;
        ListAction action;
        int index;
    };
    for (const LinkCase& c : std::vector<LinkCase>{{"edit", "2", ListAction::Edit, 2},
                                                   {"delete", "x", ListAction::Delete, 0},
                                                   {"moveup", "1", ListAction::MoveUp, 1},
                                                   {"movedown", "-3", ListAction::MoveDown, -3},
                                                   {"", "new", ListAction::New, 0},
                                                   {"", "other", ListAction::None, 0},
                                                   {"open", "1", ListAction::None, 1}}) {
        const ListLink link = ParseListLink(c.command, c.argument);
        EXPECT_EQ(link.action, c.action) << c.command << "|" << c.argument;
        EXPECT_EQ(link.index, c.index) << c.command << "|" << c.argument;
    }

    struct MoveCase {
        int index;
        bool up;
        bool changed;
        std::string order;
    };
    // On "abc", moving b up gives "bac", and moving a down also gives "bac". Index 0 up, index 3
    // and index -1 leave the order and report no change.
    for (const MoveCase& c : std::vector<MoveCase>{{0, true, false, "abc"},
                                                   {1, true, true, "bac"},
                                                   {2, false, true, "abc"},
                                                   {0, false, true, "bac"},
                                                   {3, false, false, "abc"},
                                                   {-1, true, false, "abc"}}) {
        std::vector<TSoftInfo> list{Module("a", "x"), Module("b", "y"), Module("c", "z")};
        EXPECT_EQ(MoveItem(list, c.index, c.up), c.changed) << c.index << c.up;
        std::string order;
        for (const TSoftInfo& item : list) order += item.name;
        EXPECT_EQ(order, c.order) << c.index << c.up;
    }
}

// --- The item form --------------------------------------------------------------

std::map<std::string, std::string> ApplySteps(const std::vector<FormStep>& steps,
                                              std::vector<std::string>* scripts) {
    // Script steps are kept in order. Value steps go by id, and a later step for the same id
    // replaces an earlier one.
    std::map<std::string, std::string> values;
    for (const FormStep& step : steps) {
        if (step.kind == FormStep::Kind::Script)
            scripts->push_back(step.text);
        else
            values[step.id] = step.text;
    }
    return values;
}

TEST(SoftItemForm, FillPutsTextsAsValuesAndScriptArgumentsEncoded) {
    TSoftInfo program;
    program.name = "<i>开票</i>";
    program.type = 2;
    program.path = "Fen'nimar";
    program.fields = {{0, "", "", "u1"}, {1, "", "", "p'w"}, {2, "txtAppExtField1", "", "9132"}};
    std::vector<std::string> scripts;
    const auto values = ApplySteps(FillFormSteps(program, false), &scripts);
    // The caption is escaped markup, while txtName holds the raw name because it is set as a
    // value.
    EXPECT_EQ(values.at("divCaption"), "&lt;i&gt;开票&lt;/i&gt;");
    EXPECT_EQ(values.at("txtName"), "<i>开票</i>");  // a value, not markup
    // With no image, the input shows the default picture's text.
    EXPECT_EQ(values.at("txtIconPath"), "(默认图标)");
    EXPECT_EQ(values.at("txtAppPassword"), "p'w");
    EXPECT_EQ(values.at("txtAppExtField1"), "9132");
    // The program code reaches the page script inside double quotes, with its single quote left as
    // is.
    EXPECT_NE(std::find(scripts.begin(), scripts.end(), "setAppName(\"Fen'nimar\")"),
              scripts.end());
    EXPECT_NE(std::find(scripts.begin(), scripts.end(), "setSoftType(2)"), scripts.end());

    scripts.clear();
    // For a new item, the caption is the new-item text, txtName is not set, and the type script
    // selects 1 (web) whatever the source's type.
    const auto fresh = ApplySteps(FillFormSteps(program, true), &scripts);
    EXPECT_EQ(fresh.at("divCaption"), "添加新应用");
    EXPECT_EQ(fresh.count("txtName"), 0u);
    EXPECT_NE(std::find(scripts.begin(), scripts.end(), "setSoftType(1)"), scripts.end());
}

TEST(SoftItemForm, CollectChecksEachType) {
    using Form = std::map<std::string, std::string>;
    struct Case {
        Form form;
        std::string error;
    };
    // Whitespace-only module numbers and URLs count as empty. A program with no app name gets the
    // empty-name message. An unknown type 7 passes.
    const std::vector<Case> cases = {
        {{{"txtName", ""}, {"hidSoftType", "1"}, {"txtWebURL", "http://x"}}, "软件名称不能为空!"},
        {{{"txtName", "m"}, {"hidSoftType", "0"}, {"hidModuleName", "  "}}, "模块编号不能为空!"},
        {{{"txtName", "w"}, {"hidSoftType", "1"}, {"txtWebURL", " "}}, "Web应用软件网址不能为空!"},
        {{{"txtName", "p"}, {"hidSoftType", "2"}, {"hidAppName", ""}}, "软件名称不能为空!"},
        {{{"txtName", "p"}, {"hidSoftType", "2"}, {"hidAppName", "Dunmere"}}, ""},
        {{{"txtName", "z"}, {"hidSoftType", "7"}}, ""},
    };
    for (const Case& c : cases) {
        // The reader lambda gives an empty string for any id the form lacks.
        const CollectResult r = CollectForm(
            [&](const std::string& id) {
                const auto it = c.form.find(id);
                return it == c.form.end() ? std::string() : it->second;
            },
            TSoftInfo{});
        EXPECT_EQ(r.ok, c.error.empty()) << c.form.at("txtName");
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(SoftItemForm, EditKeepsWhatTheFormDoesNotShow) {
    TSoftInfo stored =
        Web("站点", {{0, "user", "<f t='u'/>", "old"}, {1, "pwd", "<f t='p'/>", ""}});
    stored.version = "2.1";
    stored.exename = "site.exe";
    stored.loginwintext = "登录";
    stored.pathtype = 2;
    stored.image = "a.png";
    // Padded values check which inputs are trimmed. The icon input holds the default picture's
    // text with spaces around it.
    const std::map<std::string, std::string> form = {
        {"txtName", "站点"},         {"hidSoftType", "1"},         {"txtIconPath", " (默认图标) "},
        {"hidEnabled", "1"},         {"txtWebURL", " http://s/ "}, {"txtWebUserNameCtl", " User "},
        {"txtWebUserName", " new "}, {"txtWebPasswordCtl", "pwd"}, {"txtWebPassword", "x"},
        {"txtWebLoginCtl", " go "}};
    const CollectResult r = CollectForm(
        [&](const std::string& id) { return form.count(id) ? form.at(id) : std::string(); },
        stored);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.item.version, "2.1");
    EXPECT_EQ(r.item.exename, "site.exe");
    EXPECT_EQ(r.item.loginwintext, "登录");
    EXPECT_EQ(r.item.pathtype, 2);
    EXPECT_EQ(r.item.image, "");  // "(…)" is the default picture
    EXPECT_TRUE(r.item.enabled);
    EXPECT_EQ(r.item.path, "http://s/");
    EXPECT_EQ(r.item.enterbtn, "go");
    ASSERT_EQ(r.item.fields.size(), 2u);
    // The control name is trimmed and keeps its case. Each field's stored text is kept because the
    // form does not show it.
    EXPECT_EQ(r.item.fields[0].name, "User");
    EXPECT_EQ(r.item.fields[0].value, " new ");  // values are taken as typed
    EXPECT_EQ(r.item.fields[0].text, "<f t='u'/>");
    EXPECT_EQ(r.item.fields[1].text, "<f t='p'/>");
}

// --- The login form walk ----------------------------------------------------------

TEST(WebLogin, MatchAnyWord) {
    // A word matches when the key contains any "|"-separated piece: "loginname" contains "name",
    // and "hidstate" contains "id".
    EXPECT_TRUE(MatchAnyWord("loginname", "user|id|name|email"));
    EXPECT_TRUE(MatchAnyWord("hidstate", "user|id|name|email"));
    EXPECT_FALSE(MatchAnyWord("passwd", "user|id|name|email"));
    EXPECT_FALSE(MatchAnyWord("Login", "login|ok"));  // case-sensitive
    EXPECT_TRUE(MatchAnyWord("anything", "a||b"));    // an empty piece matches
}

TEST(WebLogin, WalkFillsMatchingInputsAndStopsAtTheLoginControl) {
    auto E = [](std::string tag, std::string key, bool fillable) {
        return LoginElement{std::move(tag), std::move(key), fillable};
    };
    struct Case {
        const char* what;
        TSoftInfo item;
        std::vector<LoginElement> page;
        std::vector<std::pair<int, std::string>> fills;
        int click;
    };
    // Case one skips the hidden token, fills username and pwd, and clicks the button at 3, leaving
    // email unfilled. In case two, loginname is both filled and clicked. Case three clicks
    // "btnenter", not the earlier "submit". In case four, only "acct" gets a value and the select
    // gives no click (-1).
    const std::vector<Case> cases = {
        {"unnamed fields match by words; hidden token gets nothing",
         Web("a", {{0, "", "", "me"}, {1, "", "", "pw"}}),
         {E("input", "hidstate", false), E("input", "username", true), E("input", "pwd", true),
          E("button", "submit", false), E("input", "email", true)},
         {{1, "me"}, {2, "pw"}},
         3},
        {"a key that names the user and the login is filled, then clicked",
         Web("b", {{0, "", "", "me"}}),
         {E("input", "loginname", true), E("input", "user2", true)},
         {{0, "me"}},
         0},
        {"enterbtn picks the login control by its lower-cased key",
         Web("c", {{0, "user", "", "me"}}, "btnEnter"),
         {E("input", "user", true), E("input", "submit", false), E("input", "btnenter", false)},
         {{0, "me"}},
         2},
        {"named fields match exactly; empty values fill nothing",
         Web("d", {{0, "Acct", "", "me"}, {1, "", "", ""}}),
         {E("input", "username", true), E("input", "acct", true), E("input", "pass", true),
          E("select", "login", false)},
         {{1, "me"}},
         -1},
    };
    for (const Case& c : cases) {
        const LoginPlan plan = CSoftManagerRunWeb::PlanLogin(c.item, c.page);
        EXPECT_EQ(plan.fills, c.fills) << c.what;
        EXPECT_EQ(plan.click, c.click) << c.what;
    }
}

TEST(WebLogin, DefaultCredentialsFillEmptyUserAndPasswordOnly) {
    theApp().m_strLoginName = "acct";
    theApp().m_strPassword = "secret";
    CSoftManagerRunWeb runner;
    // Only the empty type 0 and type 1 fields take the account name and password. The type 2 field
    // and the type 1 field with its own value stay as they were.
    runner.SetItem(
        Web("a", {{0, "", "", ""}, {1, "", "", ""}, {2, "x", "", ""}, {1, "", "", "own"}}));
    runner.ApplyDefaultCredentials();
    const auto& f = runner.Item().fields;
    EXPECT_EQ(f[0].value, "acct");
    EXPECT_EQ(f[1].value, "secret");
    EXPECT_EQ(f[2].value, "");
    EXPECT_EQ(f[3].value, "own");
    // theApp() is shared, so its credentials are cleared for later tests.
    theApp().m_strLoginName.clear();
    theApp().m_strPassword.clear();
}

TEST(WebLogin, ElementListFromThePageScript) {
    // Keys come back lower-cased, and the entry 7 is dropped, leaving 3 of 4. Only a boolean true
    // makes an element fillable, so "yes" does not.
    const auto list = CSoftManagerRunWeb::ParseElements(
        R"([{"tag":"input","key":"UserName","fill":true},{"tag":"button","key":"go"},7,)"
        R"({"tag":"input","key":"pwd","fill":"yes"}])");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].key, "username");
    EXPECT_TRUE(list[0].fillable);
    EXPECT_FALSE(list[1].fillable);
    EXPECT_FALSE(list[2].fillable);
    EXPECT_TRUE(CSoftManagerRunWeb::ParseElements("not json").empty());
    // Nested past the parser's limit: no list, and no exception out of it.
    EXPECT_TRUE(CSoftManagerRunWeb::ParseElements(std::string(5000, '[')).empty());
    // Values reach the script as JSON, not as script text.
    const std::string script =
        CSoftManagerRunWeb::ApplyPlanScript({{{0, "a\"];alert(1);//"}}, -1}, "http://h:80");
    // The value's double quote arrives escaped as \", so it cannot close the string in the script.
    EXPECT_NE(script.find(R"(a\"];alert(1);//)"), std::string::npos);
}

// --- Program launchers --------------------------------------------------------------

constexpr char kOrrinsayKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Orrinsay";
// Two App Paths keys: the Orrinsay key is looked at before the Kelvath key.
constexpr char kKelvathKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Kelvath";

// A program that records its working folder and a copy of a file of it.
std::string RecorderScript(const std::string& copy) {
    // Writes pwd to ran.tmp, optionally copies the given file to seen.tmp, then renames ran.tmp to
    // ran.txt, so ran.txt only appears once the script's work is done.
    return "#!/bin/sh\npwd > ran.tmp\n" +
           (copy.empty() ? std::string() : "cp " + copy + " seen.tmp\n") + "mv ran.tmp ran.txt\n";
}

class Launchers : public ::testing::Test {
protected:
    // The host folder is the program folder, so plugin paths resolve under it. The install folder
    // stands for a program's InstallDir.
    void SetUp() override { platform::process::SetProgramFolder(host_.path()); }
    void TearDown() override { platform::process::SetProgramFolder({}); }

    test_support::TempRegistry registry_;
    test_support::TempDir host_{"softmgr-host"};
    test_support::TempDir install_{"softmgr-install"};
    platform::ui::ScopedRecordingBoxes boxes_;
};

TEST_F(Launchers, TaxFilingAppFromTheFirstAppPathsKey) {
    EXPECT_FALSE(FindTaxFilingApp());
    auto second =
        platform::registry::Key::Create(platform::registry::Hive::LocalMachine, kKelvathKey);
    // The trailing slash in InstallDir is kept, which gives the doubled slash in the expected work
    // folder below.
    ASSERT_TRUE(second && second->SetString("InstallDir", install_.path().string() + "/k/"));
    auto found = FindTaxFilingApp();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program.filename(), "KelvathUp");
    EXPECT_EQ(found->workFolder.string(), install_.path().string() + "/k//kvb/kelvath");

    auto first =
        platform::registry::Key::Create(platform::registry::Hive::LocalMachine, kOrrinsayKey);
    // Once the Orrinsay key has a folder, it wins over the Kelvath key.
    ASSERT_TRUE(first && first->SetString("InstallDir", install_.path().string()));
    found = FindTaxFilingApp();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, install_.path() / "kvb/orrinsay/OrrinsayUp");
    EXPECT_EQ(found->startupIni, install_.path() / "kvb/orrinsay/misc/temp.ini");

    // The first key without a folder: not installed, the second is not tried.
    ASSERT_TRUE(first->DeleteValue("InstallDir"));
    EXPECT_FALSE(FindTaxFilingApp());
}

TEST_F(Launchers, TaxFilingAppGetsItsStartupFileAndStarts) {
    CSoftManagerRunWinApp runner;
    // With no key at all, the run fails and shows one box.
    EXPECT_FALSE(runner.RunTaxFilingApp("u", "p"));
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Requests()[0].text, "您还未安装Dunmere软件。");
    EXPECT_EQ(boxes_.Requests()[0].caption, "提示");
    boxes_.Clear();

    auto key =
        platform::registry::Key::Create(platform::registry::Hive::LocalMachine, kOrrinsayKey);
    ASSERT_TRUE(key && key->SetString("InstallDir", install_.path().string()));
    const fs::path work = install_.path() / "kvb/orrinsay";
    WriteFile(work / "OrrinsayUp", RecorderScript("misc/temp.ini"));

    theApp().m_strPassword = "acct-pw";
    TSoftInfo item;
    item.type = 2;
    item.path = "Dunmere";
    // The user comes from the first field. The empty password is filled from the account password,
    // as the ini shows.
    item.fields = {{0, "", "", "张三"}, {1, "", "", ""}};
    runner.Run(item);
    ASSERT_TRUE(WaitForFile(work / "ran.txt"));
    // The trailing newline that pwd writes is dropped before comparing with the canonical work
    // folder.
    EXPECT_EQ(fs::path(ReadFile(work / "ran.txt").substr(0, ReadFile(work / "ran.txt").size() - 1)),
              fs::canonical(work));
    const fs::path ini = work / "misc/temp.ini";
    EXPECT_EQ(platform::ini::GetString(ini, "Profile", "username"), "张三");
    EXPECT_EQ(platform::ini::GetString(ini, "Profile", "password"), "acct-pw");
    // The startup ini holding the password is left readable and writable by its owner only.
    EXPECT_EQ(Mode(ini), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(boxes_.Count(), 0u);
    theApp().m_strPassword.clear();

    // A program that cannot start is reported.
    fs::remove(work / "OrrinsayUp");
    EXPECT_FALSE(runner.RunTaxFilingApp("u", "p"));
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_NE(boxes_.Requests()[0].text.find("Dunmere软件启动失败"), std::string::npos);
}

TEST_F(Launchers, InvoicingClientKeepsOtherLoginsAndStartsInItsFolder) {
    const fs::path folder = host_.path() / "Plugins/Fennimar";
    EXPECT_EQ(InvoicingClientFolder(), folder);
    WriteFile(folder / "Fennimar", RecorderScript("UserInfo.xml"));
    // Row "old" starts as the default. Row "me" holds a stale password, and the file is readable
    // by all.
    WriteFile(folder / "UserInfo.xml",
              "<root><ROW><TAXREGISTERNO>1</TAXREGISTERNO><LOGINNAME>old</LOGINNAME>"
              "<PASSWORD>o</PASSWORD><DELFAULT>1</DELFAULT></ROW>"
              "<ROW><TAXREGISTERNO>2</TAXREGISTERNO><LOGINNAME>me</LOGINNAME>"
              "<PASSWORD>stale</PASSWORD><DELFAULT>0</DELFAULT></ROW></root>",
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);

    TSoftInfo item;
    item.type = 2;
    item.path = "Fennimar";
    item.fields = {{0, "", "", "me"}, {1, "", "", "new-pw"}, {2, "txtAppExtField1", "", "9132X"}};
    CSoftManagerRunWinApp().Run(item);
    ASSERT_TRUE(WaitForFile(folder / "ran.txt"));
    EXPECT_EQ(boxes_.Count(), 0u);
    EXPECT_NE(ReadFile(folder / "ran.txt").find(fs::canonical(folder).string()), std::string::npos);
    // What the program found: this login, now the default; the other one kept.
    const std::string seen = ReadFile(folder / "seen.tmp");
    // The copy the program made shows what it saw on start: row "me" with the new password and tax
    // number, and now the default.
    const auto login = LoginFile::ReadDefaultFromBytes(seen);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->loginName, "me");
    EXPECT_EQ(login->password, "new-pw");
    EXPECT_EQ(login->taxRegisterNo, "9132X");
    EXPECT_NE(seen.find("<LOGINNAME>old</LOGINNAME>"), std::string::npos);
    // The first and last default markers are the same, so only one row is the default.
    EXPECT_EQ(seen.find("<DELFAULT>1</DELFAULT>"), seen.rfind("<DELFAULT>1</DELFAULT>"));
    // The rewritten login file ends up readable and writable by its owner only.
    EXPECT_EQ(Mode(folder / "UserInfo.xml"), fs::perms::owner_read | fs::perms::owner_write);

    // Program codes are exact: another spelling starts nothing.
    fs::remove(folder / "ran.txt");
    // The lower-cased code starts no program, so ran.txt never reappears.
    item.path = "fennimar";
    CSoftManagerRunWinApp().Run(item);
    EXPECT_FALSE(fs::exists(folder / "ran.txt"));
}

TEST_F(Launchers, InvoicingClientFailuresAreShown) {
    const fs::path folder = host_.path() / "Plugins/Fennimar";
    fs::create_directories(folder);
    // A fresh login file; the program is missing.
    EXPECT_FALSE(CSoftManagerRunWinApp().RunInvoicingClient("1", "me", "pw"));
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_NE(boxes_.Requests()[0].text.find("开票软件启动失败"), std::string::npos);
    const std::string written = ReadFile(folder / "UserInfo.xml");
    // The fresh file starts with an upper-case <ROOT> tag and reads back with a default login.
    EXPECT_EQ(written.rfind("<ROOT>", 0), 0u) << written;
    ASSERT_TRUE(LoginFile::ReadDefaultFromBytes(written));
    boxes_.Clear();

    // A folder that cannot be written.
    fs::remove_all(folder);
    // A plain file named like the program's folder makes writing the login file fail, and that
    // failure is what gets shown.
    WriteFile(host_.path() / "Plugins/Fennimar", "not a folder");
    EXPECT_FALSE(CSoftManagerRunWinApp().RunInvoicingClient("1", "me", "pw"));
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Requests()[0].text, "开票软件的登录文件写入失败。");
}

}  // namespace
