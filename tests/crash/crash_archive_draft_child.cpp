// The child of the filing draft crash test: saves the same filing as a draft
// again and again (each save replaces the stored draft of that id), until the
// parent kills it.
//
//   crash_archive_draft_child <database file> <record id>
//
// Once set up, and after one whole save (the first one pays for what a loaded
// sanitizer build makes slow to start), it writes one byte to standard output,
// so that the parent's kills fall inside the saves rather than in the
// program's start.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kill_child.h"
#include "platform/log/log.h"
#include "plugin/core/ArchiveMessages.h"
#include "plugin/core/TaxDataManager.h"
#include "plugin/core/VostryUtils.h"

int main(int argc, char** argv) {
    // Each round of the crash test starts here, in a process of its own.
    crash_test::ServeForks();
    if (argc != 3) {
        std::fprintf(stderr, "usage: crash_archive_draft_child <database file> <record id>\n");
        return 2;
    }
    platform::log::SetStandardError(false);
    vostry::CTaxDataManager manager;
    if (!manager.Open(argv[1], "corp")) return 4;
    for (int i = 0;; ++i) {
        if (i == 1 && write(STDOUT_FILENO, "R", 1) != 1) return 5;
        vostry::SArchivesInfo info;
        info.id = argv[2];
        info.templateid = "vat_return";
        info.templatename = "增值税纳税申报";
        info.sender = "corp@tax.example";
        info.sendername = "张伟";
        info.corpid = "1001";
        info.corpname = "甲科技";
        info.date = vostry::Now();
        info.wfid = -1;
        info.forms = {{"主表", "", "", "/data/Files/Archives/copy_" + std::to_string(i % 7)}};
        info.attachments = {"营业执照", "财务报表|/data/report" + std::to_string(i) + ".pdf"};
        vostry::SErrorInfo error;
        if (!vostry::SendArchive(manager, error, "officer@tax.example", info, true)) return 6;
    }
}
