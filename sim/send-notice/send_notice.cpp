// send-notice: mails one notice as the tax bureau's plug-in would publish it,
// through the plug-in's data layer (tax message, mail library, message
// database), so that an enterprise user's messenger receives it at its next
// poll. The demo uses it; the mail password comes on standard input.
//
// --db is the sender's data folder: where the sender's own plug-in keeps its
// message database (Data/<login> of its profile), so that the replies and
// read receipts that come back find the notice there. A missing database is
// created; folders and database are the user's alone, as the plug-in makes
// them. It says nothing when the notice went; a failure is told on standard
// error with its reason, and the exit status is 1.
//
//   send-notice --host <folder with Ostrel.so> --db <data folder>
//               --from <address> --name <sender name> --to <address>
//               --subject <text> --body <html> [--server 127.0.0.1]
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "platform/process/process.h"
#include "plugin/core/DataResults.h"
#include "plugin/core/NoticeMessages.h"
#include "plugin/core/TaxData.h"
#include "plugin/core/TaxDataManager.h"
#include "plugin/core/VostryUtils.h"

namespace {

int Usage() {
    std::cerr << "usage: send-notice --host DIR --db DIR --from ADDRESS --name NAME --to ADDRESS "
                 "--subject TEXT --body HTML [--server HOST] < password\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host, dbDir, from, name, to, subject, body, server = "127.0.0.1";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const std::string value = argv[i + 1];
        if (arg == "--host")
            host = value;
        else if (arg == "--db")
            dbDir = value;
        else if (arg == "--from")
            from = value;
        else if (arg == "--name")
            name = value;
        else if (arg == "--to")
            to = value;
        else if (arg == "--subject")
            subject = value;
        else if (arg == "--body")
            body = value;
        else if (arg == "--server")
            server = value;
        else
            return Usage();
    }
    if (argc % 2 == 0 || host.empty() || dbDir.empty() || from.empty() || to.empty() ||
        subject.empty())
        return Usage();
    std::string password;
    std::getline(std::cin, password);

    // The mail library is the one of the messenger's folder.
    platform::process::SetProgramFolder(host);
    ::umask(077);
    std::filesystem::create_directories(dbDir);
    const std::string db = (std::filesystem::path(dbDir) / "TaxData.db").string();
    if (!std::filesystem::exists(db)) {
        sqlite3* handle = nullptr;
        int rc = sqlite3_open(db.c_str(), &handle);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(handle, vostry::kTaxDataSchemaSql, nullptr, nullptr, nullptr);
        sqlite3_close(handle);
        if (rc != SQLITE_OK) {
            std::cerr << "send-notice: cannot create " << db << "\n";
            return 1;
        }
    }
    vostry::CTaxDataManager manager;
    if (!manager.Open(db, from)) {
        std::cerr << "send-notice: " << manager.GetLastError() << "\n";
        return 1;
    }
    manager.Smtp().SetServer(server);
    manager.Smtp().SetAccount(from, password);
    manager.Pop3().SetServer(server);
    manager.Pop3().SetAccount(from, password);

    vostry::SNoticeInfo notice;
    notice.dataid = vostry::NewGuidString();
    notice.subject = subject;
    notice.body = body;
    notice.sender = from;
    notice.sendername = name.empty() ? from : name;
    notice.receivers = to;
    notice.recvcorps = to;
    notice.noticetype = "通知公告";
    vostry::SErrorInfo error;
    error.DataType = 1;
    if (!vostry::PublishNotice(manager, notice, error, false)) {
        std::cerr << "send-notice: " << error.Message << "\n";
        return 1;
    }
    return 0;
}
