// Shared set-up of the in-process window tests: a temporary program folder
// with its own registry, and a script evaluator for the browser's page.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "client/commands/ComServer.h"
#include "client/db/Sqlitedb.h"
#include "platform/automation/classids.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "support/fixtures/temp_dir.h"

namespace app_test {

// How long a test waits for a page to load or a window to come.
inline constexpr int kLoadWaitMs = 60000;

// The value of a script expression in the view's current page, as text;
// "<no answer>" when the page gives none within the time-out. The answer goes
// to state of its own: one that comes after the wait gave up (a page held in a
// long call on a busy machine; the page's end answers every script still
// pending) must not write into this call's gone frame.
inline QString Evaluate(QWebEngineView* view, const QString& expression, int timeoutMs = 10000) {
    auto answer = std::make_shared<std::optional<QString>>();
    view->page()->runJavaScript(expression,
                                [answer](const QVariant& v) { *answer = v.toString(); });
    if (!QTest::qWaitFor([&] { return answer->has_value(); }, timeoutMs)) return "<no answer>";
    return **answer;
}

// A script for the local invoicing page that fills the form's item rows (each
// "项目|单价|数量", rows added as needed) and the payer, and gives the total.
inline QString FillInvoiceScript(const QString& payer, const QStringList& rows) {
    QString js =
        "(function(){var body=document.getElementById('itemRows');"
        "while(body.rows.length>0)body.deleteRow(0);";
    for (const QString& row : rows) {
        const QStringList v = row.split('|');
        js += QString(
                  "var r=addItemRow();"
                  "r.getElementsByClassName('XiangMu')[0].value='%1';"
                  "r.getElementsByClassName('DanJia2')[0].value='%2';"
                  "r.getElementsByClassName('ShuLiang2')[0].value='%3';")
                  .arg(v[0], v[1], v[2]);
    }
    js += QString(
              "document.getElementById('payer').value='%1';updateTotal();"
              "return document.getElementById('total').textContent;})()")
              .arg(payer);
    return js;
}

// A program folder in a temporary folder, with a registry of its own, for the
// life of the object:
//   <temp>/Fennimar/DB/     the database folder (empty, or the shipped database:
//                           made from the schema as the build makes it, since
//                           the build tree's copy is the demo's live database)
//   <temp>/Fennimar/html/   a copy of the built local pages, so that what the
//                           program writes there (the invoice list file) stays
//                           in this folder and tests running side by side do
//                           not share it
// The program looks there until the object goes.
class TempProgramFolder {
public:
    // `builtProgram`: the build tree's program folder, where html/ and DB/ lie.
    explicit TempProgramFolder(const std::filesystem::path& builtProgram,
                               bool shippedDatabase = false) {
        namespace fs = std::filesystem;
        program_ = root() / "Fennimar";
        fs::create_directories(program_ / "DB");
        fs::create_directories(program_ / "html");
        for (const fs::directory_entry& page : fs::directory_iterator(builtProgram / "html")) {
            // A list file that a run from the build tree left there is not a page.
            if (page.is_regular_file() && page.path().filename() != "datagrid_data.json") {
                fs::copy_file(page.path(), program_ / "html" / page.path().filename());
            }
        }
        if (shippedDatabase) {
            SqliteDb db;
            db.OpenFile((program_ / "DB" / "Fennimar.txt").string());
            db.CloseFile();
        }
        platform::process::SetProgramFolder(program_);
    }
    ~TempProgramFolder() { platform::process::SetProgramFolder({}); }
    TempProgramFolder(const TempProgramFolder&) = delete;
    TempProgramFolder& operator=(const TempProgramFolder&) = delete;

    const std::filesystem::path& root() const { return temp_.path(); }
    const std::filesystem::path& program() const { return program_; }
    std::filesystem::path Database() const { return program_ / "DB" / "Fennimar.txt"; }

private:
    test_support::TempDir temp_;
    test_support::TempRegistry registry_;
    std::filesystem::path program_;
};

// Writes the print control's class key, as its installation leaves it, so a
// main window starts without the "cannot load" box.
inline void RegisterPrintControlClass() {
    namespace reg = platform::registry;
    ASSERT_TRUE(reg::Key::Create(reg::Hive::ClassesRoot,
                                 std::string("CLSID\\") + platform::automation::CLSID_PrintX)
                    .has_value());
}

// Remembers the sample data set's user (zhangwei of 440301123456789) in the
// program folder's login file, as the messenger plug-in writes it, so that
// the offline start comes up with the login page filled in.
inline void WriteSampleLogin(const std::filesystem::path& program,
                             const std::string& password = "123456") {
    test_support::WriteFile(program / "UserInfo.xml",
                            "<ROOT><ROW><TAXREGISTERNO>440301123456789</TAXREGISTERNO><LOGINNAME>"
                            "zhangwei</LOGINNAME><PASSWORD>" +
                                password + "</PASSWORD><DELFAULT>1</DELFAULT></ROW></ROOT>");
}

// Logs in on the local login page with the remembered sample login and waits
// for the local invoicing page.
inline void LogInOffline(QWebEngineView* view) {
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Evaluate(view,
                            "document.getElementById('password') ? "
                            "document.getElementById('password').value : ''") == "123456";
        },
        kLoadWaitMs));
    Evaluate(view, "document.getElementById('loginButton').click(); 1");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->title() == QStringLiteral("Fennimar 离线开票"); }, kLoadWaitMs));
}

// The print control of the build tree's program folder `built` in the
// program folder: its library and the suite's libraries as links, its
// templates and their pictures as copies.
inline void InstallPrintControl(const TempProgramFolder& folder,
                                const std::filesystem::path& built) {
    namespace fs = std::filesystem;
    fs::create_symlink(built / kPrintControlLibrary, folder.program() / kPrintControlLibrary);
    fs::create_directory_symlink(fs::canonical(built / ".." / "lib"), folder.root() / "lib");
    fs::copy(built / "Template", folder.program() / "Template", fs::copy_options::recursive);
    if (fs::exists(built / "img")) {
        fs::copy(built / "img", folder.program() / "img", fs::copy_options::recursive);
    }
}

}  // namespace app_test
