// LoginFennimar: the offline login against the local database.
#include "client/login/OfflineLogin.h"

#include "client/db/Sqlitedb.h"
#include "client/login/Md5code.h"
#include "client/session/MainWindowApi.h"
#include "client/session/OfflineBoxes.h"
#include "client/session/Printparams.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/text/text.h"

namespace offline {

namespace {

std::string CookieValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%') {
            out += "%25";
        } else if (c == ';') {
            out += "%3B";
        } else {
            out += c;
        }
    }
    return platform::text::EscapeJsString(out);
}

// The new session, taken over only when the whole login went through.
struct Session {
    std::string taxpayerUserId, loginName, userName;
    std::string mainTaxBureau, taxpayerId, taxRegisterNo, taxpayerName, tel;
    std::string dutyOrganName;

    void Apply() const {
        Printparams::TaxpayerUserId = taxpayerUserId;
        Printparams::LoginName = loginName;
        Printparams::UserName = userName;
        Printparams::MainTaxBureau = mainTaxBureau;
        Printparams::TaxpayerId = taxpayerId;
        Printparams::TaxRegisterNo = taxRegisterNo;
        Printparams::TaxpayerName = taxpayerName;
        Printparams::Tel = tel;
        Printparams::DutyOrganName = dutyOrganName;
    }
};

const char kTaxpayerOfRegNo[] = "(SELECT TAXPAYER_ID FROM KVB_TAXPAYER WHERE TAXREGISTERNO = ?)";

}  // namespace

std::string CookieScript(std::string_view userName, std::string_view taxpayerName) {
    return "javascript:document.cookie = 'UserName1=" + CookieValue(userName) +
           "';document.cookie = 'TaxPayerName=" + CookieValue(taxpayerName) + "'";
}

std::string MainPagePath() {
    return (platform::process::ProgramFolder() / "html" / "Fennimar.htm").string();
}

// Steps up to the filled session; false after a check failure (box shown).
// Database errors are thrown.
static bool CheckLogin(SqliteDb& db, const std::string& regNo, const std::string& loginName,
                       const std::string& digest, Session& s) {
    const SqliteValue reg = Bind::TextOrNull(regNo);
    const SqliteValue login = Bind::TextOrNull(loginName);

    {
        SqliteQuery q =
            db.RunQuery("SELECT TAXPAYER_ID FROM KVB_TAXPAYER WHERE TAXREGISTERNO = ?", {reg});
        if (q.AtEnd() || q.ColumnStr(0).empty()) {
            ShowCheckBox(kUnknownRegistrationNo);
            return false;
        }
    }
    {
        SqliteQuery q = db.RunQuery(
            "SELECT TAXPAYER_ID FROM KVB_TAXPAYER WHERE FREEZE_STATE = 0 AND TAXREGISTERNO = ?",
            {reg});
        if (q.AtEnd() || q.ColumnStr(0).empty()) {
            ShowCheckBox(kTaxpayerFrozen);
            return false;
        }
    }
    {
        SqliteQuery q = db.RunQuery(std::string("SELECT LOGINNAME, PASSWORD FROM KVB_TAXPAYER_USER "
                                                "WHERE LOGINNAME = ? AND TAXPAYER_ID = ") +
                                        kTaxpayerOfRegNo,
                                    {login, reg});
        if (q.AtEnd() || q.ColumnStrByName("LOGINNAME").empty()) {
            ShowCheckBox(kUnknownLoginName);
            return false;
        }
    }
    std::string userTaxpayerId;
    {
        // No digest (a password without a GBK form) matches no row, not even
        // one whose stored password is empty.
        SqliteQuery q;
        if (!digest.empty()) {
            q = db.RunQuery(std::string("SELECT TAXPAYER_USER_ID, NAME, PASSWORD, LOGINNAME, "
                                        "TAXPAYER_ID FROM KVB_TAXPAYER_USER WHERE LOGINNAME = ? "
                                        "AND PASSWORD = ? AND TAXPAYER_ID = ") +
                                kTaxpayerOfRegNo,
                            {login, Bind::Text(digest), reg});
        }
        if (digest.empty() || q.AtEnd() || q.ColumnStrByName("TAXPAYER_USER_ID").empty()) {
            ShowCheckBox(kWrongPassword);
            return false;
        }
        s.taxpayerUserId = q.ColumnStrByName("TAXPAYER_USER_ID");
        s.loginName = q.ColumnStrByName("LOGINNAME");
        s.userName = q.ColumnStrByName("NAME");
        userTaxpayerId = q.ColumnStrByName("TAXPAYER_ID");
    }
    {
        SqliteQuery q = db.RunQuery(
            "SELECT TAXPAYER_ID, TAXREGISTERNO, TAXPAYER_NAME, TEL, MAINTAXBUREAU FROM "
            "KVB_TAXPAYER WHERE TAXPAYER_ID = ?",
            {Bind::Int(SqliteDb::ParseInteger(userTaxpayerId.c_str()))});
        s.mainTaxBureau = q.ColumnStrByName("MAINTAXBUREAU");
        s.taxpayerId = q.ColumnStrByName("TAXPAYER_ID");
        s.taxRegisterNo = q.ColumnStrByName("TAXREGISTERNO");
        s.taxpayerName = q.ColumnStrByName("TAXPAYER_NAME");
        s.tel = q.ColumnStrByName("TEL");
    }
    {
        SqliteQuery q =
            db.RunQuery("SELECT DUTYORGAN_NAME FROM KVB_DUTYORGAN WHERE DUTYORGAN_CODE = ?",
                        {Bind::TextOrNull(s.mainTaxBureau)});
        s.dutyOrganName = q.ColumnStrByName("DUTYORGAN_NAME");
    }
    return true;
}

}  // namespace offline

// LoginFennimar: checks the registration number, the freeze state, the login
// name and the password digest in that order; rolls the month-to-date sums
// over; then fills the session, hands the page its cookies and opens the local
// main page. A database error (the roll-over's too) shows the error box and
// fails the login, the session left as it was; each roll-over update made
// before the error stays (it is made again at the next login).
bool offline::LoginFennimar(const std::string& registrationNo, const std::string& loginName,
                            const std::string& password) {
    constexpr char kWhere[] = "LoginFennimar";
    try {
        const std::string digest = Md5PasswordDigest(password);
        SqliteDb db;
        offline::Session session;
        try {
            db.OpenFile(Printparams::LocalDatabasePath.str());
            if (!offline::CheckLogin(db, registrationNo, loginName, digest, session)) {
                db.CloseFile();
                return false;
            }
            Printparams::RollOverMonthToDateSums(
                db, session.taxpayerId,
                Printparams::LocalMonthStartEpochMs(Printparams::NowEpochMs()));
        } catch (const SqliteException& e) {
            db.CloseFile();
            platform::log::Error(
                kWhere, "local database " + Printparams::LocalDatabasePath.str() + ": " + e.what());
            offline::ShowErrorBox(e);
            return false;
        }
        db.CloseFile();
        session.Apply();

        if (MainWindowApi* window = frmMain()) {
            window->RunPageScript(
                offline::CookieScript(Printparams::UserName, Printparams::TaxpayerName));
            window->Navigate(offline::MainPagePath());
        }
        return true;
    } catch (const std::exception& e) {
        platform::log::Error(kWhere, std::string("failed: ") + e.what());
        return false;
    } catch (...) {
        platform::log::Error(kWhere, "failed with an unknown exception");
        return false;
    }
}
