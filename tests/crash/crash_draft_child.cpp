// The child of the draft crash test: saves a notice draft again and again,
// each save storing a new draft that replaces the one before, until the
// parent kills it.
//
//   crash_draft_child <database file>
//
// Once set up it writes one byte to standard output, so that the parent's
// kills fall inside the saves rather than in the program's start.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kill_child.h"
#include "platform/log/log.h"
#include "plugin/core/NoticeMessages.h"
#include "plugin/core/TaxDataManager.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/notices/PublishForms.h"

int main(int argc, char** argv) {
    // Each round of the crash test starts here, in a process of its own.
    crash_test::ServeForks();
    if (argc != 2) {
        std::fprintf(stderr, "usage: crash_draft_child <database file>\n");
        return 2;
    }
    platform::log::SetStandardError(false);
    vostry::CTaxDataManager manager;
    if (!manager.Open(argv[1], "bureau")) return 4;
    vostry::PublishBackend backend;
    backend.publish = [&](const vostry::SNoticeInfo& notice, vostry::SErrorInfo& error,
                          bool draft) { return PublishNotice(manager, notice, error, draft); };
    backend.deleteDraft = [&](const std::string& id, vostry::SErrorInfo& error) {
        return DeleteData(manager, false, id, error);
    };
    // The draft stored by the last run, if any, is the one the first save replaces.
    std::string previous;
    {
        vostry::SListQuery query;
        query.pagesize = 1;
        vostry::SErrorInfo error;
        error.DataType = vostry::kPublishNotice;
        std::vector<vostry::SNoticeInfo> list;
        int total = 0;
        if (QueryNotices(manager, query, error, list, total) && !list.empty())
            previous = list.front().dataid;
    }
    if (write(STDOUT_FILENO, "R", 1) != 1) return 5;
    for (int i = 0;; ++i) {
        vostry::PublishTask task;
        task.dataType = vostry::kPublishNotice;
        task.draft = true;
        task.replacedDraft = previous;
        task.notice.dataid = vostry::NewGuidString();
        task.notice.subject = "草稿 " + std::to_string(i);
        task.notice.body = "<p>正文</p>";
        task.notice.sender = "bureau@tax.example";
        task.notice.date = vostry::Now();
        if (!RunPublishTask(task, backend)) return 6;
        previous = task.notice.dataid;
    }
}
