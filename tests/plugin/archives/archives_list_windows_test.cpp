// The archive list windows of both sides and the template chooser on the
// real browser engine offscreen, over a real message database: what the
// pages show, the search, the pager and the links that open the other
// dialogs (through recording hooks).
#include <gtest/gtest.h>

// clang-format off
// Before Qt, whose "slots" keyword would reach the fixture.
#include "support/fixtures/exchange_fixture.h"
// clang-format on

#include <QApplication>
#include <QDialog>
#include <QWebEnginePage>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/browser/webview.h"
#include "platform/process/process.h"
#include "plugin/app/VostryApp.h"
#include "plugin/archives/ArchivesList.h"
#include "plugin/core/ArchiveMessages.h"
#include "plugin/core/DataResults.h"
#include "plugin/core/TaxData.h"
#include "plugin/panel/ModuleWindows.h"
#include "support/fixtures/browser_app.h"
#include "support/fixtures/temp_dir.h"
#include "support/fixtures/top_level_widgets.h"

namespace {

namespace fs = std::filesystem;
using namespace vostry;
using platform::browser::WebView;
using test_support::App;
using test_support::Eval;
using test_support::WaitFor;

std::string Html(CYVHtmlDialog& dialog, const std::string& id) {
    return Eval(dialog.View(), "document.getElementById('" + id + "').innerHTML");
}

void Click(CYVHtmlDialog& dialog, const std::string& selector) {
    Eval(dialog.View(), "document.querySelector(\"" + selector + "\").click(); 1");
}

// A stand-in for the main panel: its page's links run `onLink` in the
// page's call, as the panel's module links do.
class PanelStandIn : public CYVHtmlDialog {
public:
    PanelStandIn() : CYVHtmlDialog("MainDlg.html", nullptr) {}
    std::function<void()> onLink;

protected:
    void OnLinkCommand(const std::string&, const std::string&) override {
        if (onLink) onLink();
    }
};

// The template chooser window that is open, if any.
CArchivesTpList* OpenChooserWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* c = dynamic_cast<CArchivesTpList*>(w)) return c;
    return nullptr;
}

class ArchivesWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        platform::process::SetProgramFolder(dir_ / "host");
        const fs::path plugin = dir_ / "host/Plugins/Vostry";
        fs::create_directories(plugin);
        fs::copy(SHIPPED_HTML, plugin / "Html", fs::copy_options::recursive);
        fs::copy(TEST_DATA "/Template", plugin / "Template", fs::copy_options::recursive);
        theApp().m_strSkin = "default";
        theApp().m_bBureauMode = 0;
        theApp().m_pDataManager = std::move(account_.manager);
    }
    void TearDown() override {
        test_support::DeleteTopLevelWidgets(
            [](QWidget* w) { return dynamic_cast<CYVHtmlDialog*>(w) != nullptr; });
        SetArchiveDialogHooks({});
        ResetModuleWindowFactories();
        theApp().m_OpenWindows.clear();
        theApp().m_pDataManager.reset();
        theApp().m_bBureauMode = 0;
        platform::process::SetProgramFolder({});
    }

    CTaxDataManager& Manager() { return *theApp().m_pDataManager; }
    // The data layer keeps drafts as drafts: the state is set on the file.
    void SetState(const std::string& id, int state) {
        exchange_test::ExecSql(
            account_.Db(),
            "UPDATE maindata SET state = " + std::to_string(state) + " WHERE id = '" + id + "'");
    }

    std::string Store(const std::string& name, int state) {
        SArchivesInfo info;
        info.id = NewGuidString();
        info.templateid = "vat_return";
        info.templatename = name;
        info.sender = "corp@tax.example";
        info.sendername = "张伟";
        info.corpname = "深圳市甲公司";
        info.wfid = -1;
        SErrorInfo error;
        EXPECT_EQ(SendArchive(Manager(), error, "wangli@tax.example", info, true), 1);
        if (state != -1) SetState(info.id, state);
        return info.id;
    }

    test_support::TempDir dir_{"archives-windows"};
    exchange_test::Account account_{dir_.path(), "corp", "corp@tax.example"};
};

TEST_F(ArchivesWindowsTest, EnterpriseListSearchesPagesAndRebuildsAfterADraftIsSent) {
    const std::string draft = Store("草稿申报", -1);
    for (int i = 0; i < 16; ++i) Store("增值税申报" + std::to_string(i), 1);
    Store("企业所得税汇算", 1);

    std::vector<std::string> drafts;
    ArchiveDialogHooks hooks;
    hooks.runEditDraft = [&](const std::string& id, QWidget*) {
        drafts.push_back(id);
        SetState(id, 1);  // as a submit from the dialog
        return static_cast<int>(QDialog::Accepted);
    };
    SetArchiveDialogHooks(hooks);

    auto* list = new CArchivesList();
    list->show();
    ASSERT_TRUE(WaitFor([&] { return list->IsPageReady(); }));
    EXPECT_EQ(list->windowTitle().toStdString(), "网上受理");
    ASSERT_TRUE(WaitFor([&] { return Html(*list, "txtTip") == "共有18条受理记录"; }));
    EXPECT_NE(Html(*list, "ctl_page"), "");
    EXPECT_EQ(Eval(list->View(), "document.querySelectorAll('#ctl_content a.linktitle').length"),
              "15");

    // The pager's link to the second page.
    Eval(list->View(), "document.querySelectorAll('#ctl_page a')[1].click(); 1");
    ASSERT_TRUE(WaitFor([&] { return list->PageIndex() == 1; }));
    ASSERT_TRUE(WaitFor([&] {
        return Eval(list->View(), "document.querySelectorAll('#ctl_content a.linktitle').length") ==
               "3";
    }));
    // The draft is the oldest: on this page, linked for editing.
    Click(*list, "a[href='#open2|" + draft + "']");
    ASSERT_TRUE(WaitFor([&] { return drafts.size() == 1; }));
    EXPECT_EQ(drafts[0], draft);
    ASSERT_TRUE(WaitFor(
        [&] { return Html(*list, "ctl_content").find("#open1|" + draft) != std::string::npos; }));

    // A search returns to the first page.
    Eval(list->View(),
         "document.getElementById('txtKeyWord').value = '汇算';"
         "document.getElementById('btnSearch').click(); 1");
    ASSERT_TRUE(WaitFor([&] { return Html(*list, "txtTip") == "共有1条受理记录"; }));
    EXPECT_EQ(list->Keyword(), "汇算");
    EXPECT_EQ(list->PageIndex(), 0);
    EXPECT_EQ(Html(*list, "ctl_page"), "");
}

TEST_F(ArchivesWindowsTest, BureauListShowsStatesAndOpensTheView) {
    theApp().m_bBureauMode = 1;
    AppParts parts;
    InstallArchivesListParts(parts);
    const std::string open = Store("增值税申报", 0);
    Store("个税申报", 1);
    std::vector<std::string> viewed;
    ArchiveDialogHooks hooks;
    hooks.runView = [&](const std::string& id, QWidget*) {
        viewed.push_back(id);
        return 0;
    };
    SetArchiveDialogHooks(hooks);

    ASSERT_EQ(OpenModule("Archives"), 1);  // the bureau side's module: the list
    CArchivesList* list = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* l = dynamic_cast<CArchivesList*>(w)) list = l;
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(WaitFor([&] {
        return list->IsPageReady() &&
               Html(*list, "ctl_content").find("未处理") != std::string::npos;
    }));
    EXPECT_NE(list->View()->url().toString().toStdString().find("ArchivesList2.html"),
              std::string::npos);
    EXPECT_NE(Html(*list, "ctl_content").find("已回复"), std::string::npos);
    Click(*list, "a[href='#open1|" + open + "']");
    ASSERT_TRUE(WaitFor([&] { return viewed.size() == 1; }));
    EXPECT_EQ(viewed[0], open);
    // Asked again, the open window is shown, not a second one.
    EXPECT_EQ(OpenArchivesListWindow(), 1);
    int lists = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        lists += dynamic_cast<CArchivesList*>(w) != 0;
    EXPECT_EQ(lists, 1);
}

TEST_F(ArchivesWindowsTest, TemplateChooserGridHistoryAndItsLinks) {
    AppParts parts;
    InstallArchivesListParts(parts);
    std::vector<std::string> templates;
    bool hiddenWhileOpen = false;
    CArchivesTpList* chooser = nullptr;
    ArchiveDialogHooks hooks;
    hooks.runNewForTemplate = [&](const std::string& id, QWidget* parent) {
        templates.push_back(id);
        hiddenWhileOpen = parent == chooser && !chooser->isVisible();
        Store("增值税纳税申报", 1);
        return static_cast<int>(QDialog::Accepted);
    };
    SetArchiveDialogHooks(hooks);

    ASSERT_EQ(OpenModule("Archives"), 1);  // the enterprise side's module: the chooser
    chooser = OpenChooserWindow();
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(WaitFor([&] {
        return chooser->IsPageReady() &&
               Eval(chooser->View(), "document.querySelectorAll('#ctl_content img').length") == "3";
    }));
    // No submissions yet: no history.
    EXPECT_EQ(Eval(chooser->View(), "document.getElementById('divHistory').style.display"), "none");
    // A template without pictures shows the default one.
    EXPECT_NE(Html(*chooser, "ctl_content").find("Icons/icon_default.gif"), std::string::npos);

    Click(*chooser, "a.linktitle[href='#open|vat_return']");
    ASSERT_TRUE(WaitFor([&] { return templates.size() == 1; }));
    EXPECT_EQ(templates[0], "vat_return");
    EXPECT_TRUE(hiddenWhileOpen);
    EXPECT_TRUE(chooser->isVisible());
    ASSERT_TRUE(WaitFor([&] {
        return Eval(chooser->View(), "document.getElementById('divHistory').style.display") == "";
    }));
    EXPECT_NE(Html(*chooser, "ctl_history").find("更多(共1条)"), std::string::npos);

    // "more" opens the list window.
    Click(*chooser, "a[href='#histroymore']");
    ASSERT_TRUE(WaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<CArchivesList*>(w)) return true;
        return false;
    }));
}

// "网上受理" clicked in the panel again while the open chooser's page is
// blocked in a template click that waits for the panel's call: the refresh
// of the chooser does not wait on that page, the click opens the filing
// dialog as soon as the panel's call is done, and the history that the
// filing leaves is the one that stays.
TEST_F(ArchivesWindowsTest, TemplateClickedWhileThePanelRefreshesTheChooserOpensAtOnce) {
    AppParts parts;
    InstallArchivesListParts(parts);
    Store("增值税纳税申报", 1);  // with a history the refresh runs two page scripts
    std::vector<std::string> templates;
    ArchiveDialogHooks hooks;
    hooks.runNewForTemplate = [&](const std::string& id, QWidget*) {
        templates.push_back(id);
        Store("企业所得税汇算", 1);
        return static_cast<int>(QDialog::Accepted);
    };
    SetArchiveDialogHooks(hooks);

    ASSERT_EQ(OpenModule("Archives"), 1);
    CArchivesTpList* chooser = OpenChooserWindow();
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(WaitFor([&] {
        return chooser->IsPageReady() &&
               Html(*chooser, "ctl_history").find("更多(共1条)") != std::string::npos &&
               Eval(chooser->View(), "document.querySelectorAll('#ctl_content img').length") == "3";
    }));

    auto* panel = new PanelStandIn();
    panel->show();
    ASSERT_TRUE(WaitFor([&] { return panel->IsPageReady(); }));
    bool chooserBlocked = false;
    panel->onLink = [&] {
        chooser->View()->page()->runJavaScript(
            "document.querySelector(\"a.linktitle[href='#open|vat_return']\").click(); 1");
        chooserBlocked = WaitFor([] { return WebView::WaitingRequests() == 1; }, 10000);
        OpenModule("Archives");
    };
    panel->View()->page()->runJavaScript(
        "document.body.insertAdjacentHTML('beforeend', "
        "\"<a id='archives' href='#open|Archives'>网上受理</a>\");"
        "document.getElementById('archives').click(); 1");
    // Well before the 30 s that a page script may be waited for.
    ASSERT_TRUE(WaitFor([&] { return templates.size() == 1; }, 10000));
    EXPECT_TRUE(chooserBlocked);
    EXPECT_EQ(templates[0], "vat_return");
    EXPECT_TRUE(WaitFor(
        [&] { return Html(*chooser, "ctl_history").find("更多(共2条)") != std::string::npos; },
        10000));
}

}  // namespace
