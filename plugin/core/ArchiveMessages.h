// Online acceptance: the archive template files, the submission message
// (data type 9) and its audit reply (a type 9 sub-record), turned into the
// archive records and back.
//
// Template list: <plug-in folder>/Template/Archives.xml; a template:
// <plug-in folder>/Template/Archives/TP_<id>.xml; the form files and help
// pages in <plug-in folder>/Template/Archives/Files/.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugin/core/ArchiveRecords.h"
#include "plugin/core/DataResults.h"

namespace vostry {

class CTaxDataManager;

// True for a template id that may name a file: [A-Za-z0-9_.-], not empty, no "..".
bool IsSafeTemplateId(std::string_view id);
// <plug-in folder>/Template/Archives/TP_<id>.xml; empty for an id that is not safe.
std::string ArchiveTemplatePath(std::string_view id);

// Appends one record per "template" of the template list (with `group`).
int LoadArchiveTemplates(SErrorInfo& error, std::vector<SArchivesTemplate>& templates,
                         const std::string& group);
// Reads one template file: name, icon, help, forms and attachment slot captions.
int LoadArchiveTemplate(const std::string& id, SArchivesTemplateDetail& detail, SErrorInfo& error);
// The template's first workflow step; 0 when there is none or the file cannot
// be read.
int LoadArchiveWorkflow(const std::string& id, SArchivesWFStep& step);

// Builds the submission and sends and stores it; a draft is only stored
// (state -1).
int SendArchive(CTaxDataManager& manager, SErrorInfo& error, const std::string& receivers,
                const SArchivesInfo& info, bool draft);
// One page of submissions (any state), appended; `total` gets all matches.
int QueryArchives(CTaxDataManager& manager, const SListQuery& list, SErrorInfo& error,
                  std::vector<SArchivesInfo>& out, int& total);
// One submission by id with its forms and attachments read back.
int GetArchive(CTaxDataManager& manager, const std::string& id, SArchivesInfo& info,
               SErrorInfo& error);
// Audit replies: "*" (or "*<n>", n newest) of all submissions, else those of
// the submission `key`.
int QueryArchiveAudits(CTaxDataManager& manager, const std::string& key, SErrorInfo& error,
                       std::vector<SArchivesWF>& out, int& total);
// Builds, sends and stores an audit reply; the submission becomes handled in
// the same transaction. Once the mail went out the result is 1, also when
// keeping it failed (the reason is in `error` and logged): the reply must not
// be sent twice.
int SendArchiveAudit(CTaxDataManager& manager, SErrorInfo& error, const std::string& receivers,
                     const SArchivesWF& audit);

// The attachment list stored with the submission's message, one path per
// entry: on the receiving side the local files received with it, on the
// sending side the paths the user attached. Only these may be opened from a
// view of the submission.
int GetArchiveAttachmentList(CTaxDataManager& manager, const std::string& id,
                             std::vector<std::string>& paths, SErrorInfo& error);

// The local file that stands for `senderPath` in a record's attachment list:
// the line equal to it, else the first received file ("<prefix>__<name>")
// whose name is the sender path's file name; empty when none matches.
// `taken` (optional) lists lines already matched, which are passed over, so
// that equal file names from different folders map to different files in order.
std::string MatchReceivedFile(std::string_view attachments, std::string_view senderPath,
                              std::vector<std::string>* taken = nullptr);

// The submission body of a record: root "body", "forms"/"item" (name, path),
// "attchments"/"item" (slot text). Exposed for the fuzz target and tests.
struct SubmissionBody {
    std::vector<SArchivesForm> forms;  // name and path only
    std::vector<std::string> attachments;
};
// Reads a body; false (with the reason in `why`) when it is not a submission body.
bool ReadSubmissionBody(const std::string& xml, SubmissionBody& body, std::string* why);

}  // namespace vostry
