// The child of the audit reply crash test: stores a received submission and
// answers it, again and again, until the parent kills it. The replies go out
// through the scripted mail library of the host folder.
//
//   crash_archive_reply_child <host folder> <database file>
//
// Once set up, and after one whole reply (the first send loads the mail
// library, which under a loaded sanitizer build can take longer than the
// parent's longest delay), it writes one byte to standard output, so that the
// parent's kills fall inside the replies rather than in the program's start.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kill_child.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "plugin/core/ArchiveMessages.h"
#include "plugin/core/TaxData.h"
#include "plugin/core/TaxDataManager.h"
#include "plugin/core/VostryUtils.h"

int main(int argc, char** argv) {
    // Each round of the crash test starts here, in a process of its own.
    crash_test::ServeForks();
    if (argc != 3) {
        std::fprintf(stderr, "usage: crash_archive_reply_child <host folder> <database file>\n");
        return 2;
    }
    platform::log::SetStandardError(false);
    platform::process::SetProgramFolder(argv[1]);
    vostry::CTaxDataManager manager;
    if (!manager.Open(argv[2], "officer")) return 4;
    for (long round = 0;; ++round) {
        if (round == 1 && write(STDOUT_FILENO, "R", 1) != 1) return 5;
        vostry::CTaxData submission;
        submission.SetDataId(vostry::NewGuidString());
        submission.SetDataType(vostry::taxtype::kArchive);
        submission.SetDataState(vostry::taxstate::kNew);
        submission.From = "corp@tax.example";
        submission.Subject = "增值税纳税申报";
        submission.Body = "<body><forms/><attchments/></body>";
        if (!manager.Insert(submission)) return 6;

        vostry::SArchivesWF reply;
        reply.id = submission.DataId;
        reply.auditor = "officer@tax.example";
        reply.auditorname = "税务局 (李四)";
        reply.wfstate = 1;
        reply.body = "同意受理";
        vostry::SErrorInfo error;
        if (!vostry::SendArchiveAudit(manager, error, "corp@tax.example", reply)) return 7;
    }
}
