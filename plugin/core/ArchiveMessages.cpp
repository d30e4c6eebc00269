/*
 * Reads the online-acceptance templates from the plugin's Template folder, and stores, sends and
 * reads back submissions and the officers' replies through CTaxDataManager. A submission's body is
 * XML with "forms" and "attchments" items. SendArchive writes that body and also lists every file
 * path it names, one per line, in the record's attachments. GetArchive parses the body again and
 * swaps each sender path for the file stored on this machine through MatchReceivedFile, sharing
 * one taken list per record so that a stored file never serves two entries. SendArchiveAudit
 * stores a reply with the submission's id as its parent and marks the submission handled in the
 * same store call.
 */
#include "plugin/core/ArchiveMessages.h"

#include <algorithm>

#include "platform/log/log.h"
#include "platform/text/text.h"
#include "platform/xml/XMLParse.h"
#include "plugin/core/DataResults.h"
#include "plugin/core/TaxData.h"
#include "plugin/core/TaxDataManager.h"

namespace vostry {

namespace {

constexpr char kWhere[] = "vostry/archives";
constexpr char kDefaultIcon[] = "Icons/icon_default.gif";

using platform::text::Trim;
using platform::xml::CXMLParse;

std::string TemplatesFolder() { return GetPluginDir() + "/Template/Archives"; }
std::string TemplateFilesFolder() { return TemplatesFolder() + "/Files/"; }

// A "help" element: a file in the template files folder as a URL when its
// type is exactly "file", else its text.
std::string ReadHelp(CXMLParse& xml, const CXMLParse::Node& parent) {
    const CXMLParse::Node help = xml.SelectNode(parent, "help");
    const std::string text = xml.GetAttribute(help, "");
    if (xml.GetAttribute(help, "type") != "file") return text;
    return "file://" + TemplateFilesFolder() + text;
}

// The submission body, as the sender wrote it.
std::string BuildSubmissionBody(const SArchivesInfo& info, std::vector<std::string>& paths) {
    CXMLParse xml;
    const CXMLParse::Node root = xml.Create("body");
    const CXMLParse::Node forms = xml.AppendElement(root, "forms", "");
    // The element is spelled "attchments", the name ReadSubmissionBody reads back, so the two must
    // change together.
    const CXMLParse::Node attachments = xml.AppendElement(root, "attchments", "");
    for (const SArchivesForm& form : info.forms) {
        const CXMLParse::Node item = xml.AppendElement(forms, "item", "");
        xml.AppendElement(item, "name", form.name);
        xml.AppendElement(item, "path", form.path);
        // Every form path is collected, empty ones too; JoinLines drops the empty ones later.
        paths.push_back(form.path);
    }
    for (const std::string& slot : info.attachments) {
        // A slot keeps its whole text in the body, and only a non-empty path taken from it joins
        // the list.
        const std::string path = SlotPath(slot);
        if (!path.empty()) paths.push_back(path);
        xml.AppendElement(attachments, "item", slot);
    }
    return xml.GetXml();
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        // Lines are joined with "\r\n", the separator GetArchiveAttachmentList and
        // MatchReceivedFile split on, and empty lines are dropped, so "a", "" and "b" give
        // "a\r\nb".
        if (!out.empty()) out += "\r\n";
        out += line;
    }
    return out;
}

// The header fields that a list row and a single read share.
void FillArchiveHeader(const CTaxData& data, SArchivesInfo& info) {
    info.id = Trim(data.DataId);
    info.sender = data.From;
    info.date = data.Date;
    info.state = data.DataState;
    info.sendername = data.GetHeader(taxheader::kSenderName);
    // A sender without a name header is shown by its address.
    if (info.sendername.empty()) info.sendername = info.sender;
    info.templateid = data.GetHeader(taxheader::kTemplateId);
    info.templatename = data.GetHeader(taxheader::kTemplateName);
    info.wfid = ParseHeaderInt(data.GetHeader(taxheader::kWfId));
    info.corpid = data.GetHeader(taxheader::kCorpId);
    info.corpname = data.GetHeader(taxheader::kCorpName);
}

}  // namespace

bool IsSafeTemplateId(std::string_view id) {
    // Besides the empty id and any "..", an id is refused for any character other than ASCII
    // letters, digits, "_", "." and "-". It therefore holds no slash or backslash and names a file
    // directly in the templates folder: "v2.tax" passes, while "../x" and "a/b" do not.
    if (id.empty() || id.find("..") != std::string_view::npos) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.' || c == '-';
    });
}

std::string ArchiveTemplatePath(std::string_view id) {
    // An empty path marks a refused id; each caller checks for it before loading.
    if (!IsSafeTemplateId(id)) return {};
    return TemplatesFolder() + "/TP_" + std::string(id) + ".xml";
}

int LoadArchiveTemplates(SErrorInfo& error, std::vector<SArchivesTemplate>& templates,
                         const std::string& group) {
    CXMLParse xml;
    const CXMLParse::Node root =
        xml.Load(GetPluginDir() + "/Template/Archives.xml", "templates", true);
    if (!root) {
        error.Fail(xml.GetLastError());
        return 0;
    }
    // Templates are appended to the caller's vector rather than replacing it, and each is tagged
    // with the given group.
    for (const CXMLParse::Node& node : root.Children("template")) {
        SArchivesTemplate entry;
        entry.group = group;
        entry.id = xml.GetAttribute(node, "id");
        entry.name = xml.GetNodeText(node, "name");
        entry.image = xml.GetNodeText(node, "image");
        if (entry.image.empty()) entry.image = kDefaultIcon;
        entry.hoverimage = xml.GetNodeText(node, "hoverimage");
        // The hover picture falls back to the picture after the default icon has been applied, so
        // it is never empty.
        if (entry.hoverimage.empty()) entry.hoverimage = entry.image;
        templates.push_back(std::move(entry));
    }
    return 1;
}

int LoadArchiveTemplate(const std::string& id, SArchivesTemplateDetail& detail, SErrorInfo& error) {
    const std::string path = ArchiveTemplatePath(id);
    // The refused id goes into the error text, but the log line leaves it out.
    if (path.empty()) {
        error.Fail("Can't load xml '" + id + "'!");
        platform::log::Warning(kWhere, "a template id that names no template file was refused");
        return 0;
    }
    CXMLParse xml;
    const CXMLParse::Node root = xml.Load(path, "template", true);
    if (!root) {
        // When the parser gives no message, a fallback message names the path.
        error.Fail(xml.GetLastError().empty() ? "Can't load xml '" + path + "'!"
                                              : xml.GetLastError());
        return 0;
    }
    detail.id = id;
    detail.name = xml.GetNodeText(root, "name");
    detail.icon = xml.GetNodeText(root, "icon");
    detail.help = ReadHelp(xml, root);
    for (const CXMLParse::Node& item : xml.SelectNode(root, "forms").Children("item")) {
        SArchivesForm form;
        form.name = xml.GetNodeText(item, "name");
        // The file name is trimmed and placed in the template files folder.
        form.file = TemplateFilesFolder() + std::string(Trim(xml.GetNodeText(item, "file")));
        form.help = ReadHelp(xml, item);
        detail.forms.push_back(std::move(form));
    }
    for (const CXMLParse::Node& item : xml.SelectNode(root, "attachments").Children("item")) {
        std::string caption = xml.GetAttribute(item, "");
        // Attachment items with empty text are skipped, so each caption in the list is non-empty.
        if (!caption.empty()) detail.attachments.push_back(std::move(caption));
    }
    return 1;
}

// Returns 0 without error text for a refused id, an unreadable file or a template without a
// workflow item; only the item SelectNode finds under "workflow" is read.
int LoadArchiveWorkflow(const std::string& id, SArchivesWFStep& step) {
    const std::string path = ArchiveTemplatePath(id);
    if (path.empty()) return 0;
    CXMLParse xml;
    const CXMLParse::Node root = xml.Load(path, "template", true);
    if (!root) return 0;
    const CXMLParse::Node item = xml.SelectNode(root, "workflow/item");
    if (!item) return 0;
    step.name = xml.GetAttribute(item, "name");
    step.roleid = Trim(xml.GetAttribute(item, "roleid"));
    step.rolename = xml.GetAttribute(item, "rolename");
    step.passtpl = xml.GetNodeText(item, "passtpl");
    step.rejecttpl = xml.GetNodeText(item, "rejecttpl");
    return 1;
}

int SendArchive(CTaxDataManager& manager, SErrorInfo& error, const std::string& receivers,
                const SArchivesInfo& info, bool draft) {
    CTaxData data;
    data.SetDataId(info.id);
    data.SetDataType(taxtype::kArchive);
    data.IsOutData = true;
    // A draft is stored with the draft state and a sent record as handled; the draft flag also
    // goes on to SendAndStoreData.
    data.SetDataState(draft ? taxstate::kDraft : taxstate::kHandled);
    data.From = info.sender;
    // The sender goes into both From and ExtraAddress1.
    data.ExtraAddress1 = info.sender;
    data.To = receivers;
    data.Subject = info.templatename;
    data.SetHeader(taxheader::kSenderName, info.sendername);
    data.SetHeader(taxheader::kTemplateId, info.templateid);
    data.SetHeader(taxheader::kTemplateName, info.templatename);
    data.SetHeader(taxheader::kWfId, IntToStr(info.wfid));
    data.SetHeader(taxheader::kCorpId, info.corpid);
    data.SetHeader(taxheader::kCorpName, info.corpname);
    std::vector<std::string> paths;
    data.Body = BuildSubmissionBody(info, paths);
    // The joined paths become the record's attachment list, which GetArchiveAttachmentList reads
    // back.
    data.Attachments = JoinLines(paths);
    return SendAndStoreData(manager, draft, data, error);
}

int QueryArchives(CTaxDataManager& manager, const SListQuery& list, SErrorInfo& error,
                  std::vector<SArchivesInfo>& out, int& total) {
    std::vector<CTaxData> rows;
    if (!QueryDataPage(manager, QueryFromList(list, taxtype::kArchive), rows, total, error))
        return 0;
    // List rows get header fields only; the body is not parsed, so forms and attachments stay
    // empty.
    for (const CTaxData& row : rows) {
        SArchivesInfo info;
        FillArchiveHeader(row, info);
        out.push_back(std::move(info));
    }
    return 1;
}

bool ReadSubmissionBody(const std::string& xmlText, SubmissionBody& body, std::string* why) {
    CXMLParse xml;
    const CXMLParse::Node root = xml.Load(xmlText, "body", false);
    if (!root) {
        // When why is null, the reason is dropped and only false reports the failure.
        if (why)
            *why = xml.GetLastError().empty() ? "the submission body has no \"body\" root"
                                              : xml.GetLastError();
        return false;
    }
    // Items are appended to body's lists, so a body that is used again accumulates entries.
    for (const CXMLParse::Node& item : xml.SelectNode(root, "forms").Children("item")) {
        SArchivesForm form;
        form.name = xml.GetNodeText(item, "name");
        form.path = xml.GetNodeText(item, "path");
        body.forms.push_back(std::move(form));
    }
    for (const CXMLParse::Node& item : xml.SelectNode(root, "attchments").Children("item"))
        body.attachments.push_back(xml.GetAttribute(item, ""));
    return true;
}

int GetArchive(CTaxDataManager& manager, const std::string& id, SArchivesInfo& info,
               SErrorInfo& error) {
    CTaxData data;
    // The header is filled before the body is parsed, so a body that fails to parse still leaves
    // info's header fields set.
    if (!QueryOneById(manager, id, "submission", data, error)) return 0;
    FillArchiveHeader(data, info);
    std::string why;
    SubmissionBody body;
    if (!ReadSubmissionBody(data.Body, body, &why)) {
        error.Fail(why);
        return 0;
    }
    // A record the user sent lists the very paths of its body; a received
    // one lists the files the mail library stored. A received form that has
    // no file here keeps no path: the sender's path names nothing on this
    // machine.
    std::vector<std::string> taken;
    // For a received form, the sender path "D:/docs/plan.doc" matches a stored line
    // "/store/a1__plan.doc" by file name, and that stored path replaces it.
    for (SArchivesForm& form : body.forms) {
        std::string local = MatchReceivedFile(data.Attachments, form.path, &taken);
        if (local.empty() && data.IsOutData) local = form.path;
        form.path = local;
        info.forms.push_back(std::move(form));
    }
    for (const std::string& slot : body.attachments) {
        const std::string senderPath = SlotPath(slot);
        std::string entry = slot;
        // A slot whose path finds a stored file becomes caption|stored path. A received slot with
        // no match keeps only its caption, a sent one with no match keeps its slot as written, and
        // a slot without a path is kept unchanged.
        if (!senderPath.empty()) {
            const std::string local = MatchReceivedFile(data.Attachments, senderPath, &taken);
            if (!local.empty())
                entry = SlotCaption(slot) + "|" + local;
            else if (!data.IsOutData)
                entry = SlotCaption(slot);
        }
        info.attachments.push_back(std::move(entry));
    }
    return 1;
}

int GetArchiveAttachmentList(CTaxDataManager& manager, const std::string& id,
                             std::vector<std::string>& paths, SErrorInfo& error) {
    CTaxData data;
    {
        // The inner scope holds the manager's lock only for the query.
        auto lock = manager.Lock();
        const int rows = manager.QueryById(id, data);
        // A negative count reports the manager's error; zero rows, or more than one, report that
        // no such submission exists.
        if (rows != 1) {
            error.Fail(rows < 0 ? manager.GetLastError() : "no submission with id " + id);
            return 0;
        }
    }
    std::vector<std::string> lines;
    SplitString(data.Attachments, "\r\n", lines);
    // The output is cleared before it is filled; lines are trimmed and empty ones dropped.
    paths.clear();
    for (const std::string& line : lines) {
        std::string path(Trim(line));
        if (!path.empty()) paths.push_back(std::move(path));
    }
    return 1;
}

std::string MatchReceivedFile(std::string_view attachments, std::string_view senderPath,
                              std::vector<std::string>* taken) {
    std::vector<std::string> lines;
    SplitString(attachments, "\r\n", lines);
    // Lines are trimmed before any comparison.
    for (std::string& line : lines) line = std::string(Trim(line));
    auto isTaken = [&](const std::string& line) {
        return taken && std::find(taken->begin(), taken->end(), line) != taken->end();
    };
    auto take = [&](const std::string& line) {
        if (taken) taken->push_back(line);
        // Each match is recorded in taken, so a later call with the same list skips that line;
        // without a taken list, a line can match again.
        return line;
    };
    // An empty sender path matches nothing.
    if (senderPath.empty()) return {};
    // First pass: a stored line equal to the whole sender path and not yet taken.
    for (const std::string& line : lines)
        if (!line.empty() && line == senderPath && !isTaken(line)) return take(line);
    const size_t slash = senderPath.rfind('/');
    // Second pass: only the part after the last "/" of the sender path is compared, so a path
    // ending in "/" matches nothing.
    const std::string_view wanted =
        slash == std::string_view::npos ? senderPath : senderPath.substr(slash + 1);
    if (wanted.empty()) return {};
    for (const std::string& line : lines) {
        if (line.empty() || isTaken(line)) continue;
        const size_t last = line.rfind('/');
        std::string_view name = line;
        if (last != std::string::npos && last > 0) name = name.substr(last + 1);
        const size_t mark = name.find("__");
        // A stored name loses everything up to and including its first "__", so
        // "/store/a1__plan.doc" compares as "plan.doc".
        if (mark != std::string_view::npos) name = name.substr(mark + 2);
        if (name == wanted) return take(line);
    }
    return {};
}

int QueryArchiveAudits(CTaxDataManager& manager, const std::string& key, SErrorInfo& error,
                       std::vector<SArchivesWF>& out, int& total) {
    SDataQuery query;
    // A key starting with "*" lists the replies of every submission: "*20" asks for pages of 20,
    // while "*" alone or a size that is not positive keeps the default page size. Any other key is
    // a submission id, and that submission's replies are listed.
    if (!key.empty() && key[0] == '*') {
        query.ParentId = "*";
        query.DataType = taxtype::kAuditReply;
        const int size = ParseHeaderInt(std::string_view(key).substr(1));
        if (size > 0) query.PageSize = size;
    } else {
        query.ParentId = key;
    }
    std::vector<CTaxData> rows;
    if (!QueryDataPage(manager, query, rows, total, error)) return 0;
    for (const CTaxData& row : rows) {
        SArchivesWF audit;
        // The reply's id field holds its parent, the submission's id, not the reply's own id.
        audit.id = row.ParentId;
        audit.wfid = ParseHeaderInt(row.GetHeader(taxheader::kWfId));
        audit.wfname = row.GetHeader(taxheader::kWfName);
        audit.auditor = row.GetHeader(taxheader::kAuditor);
        audit.auditorname = row.GetHeader(taxheader::kAuditorName);
        audit.date = row.Date;
        audit.wfstate = ParseHeaderInt(row.GetHeader(taxheader::kWfState));
        audit.body = row.Body;
        out.push_back(std::move(audit));
    }
    return 1;
}

int SendArchiveAudit(CTaxDataManager& manager, SErrorInfo& error, const std::string& receivers,
                     const SArchivesWF& audit) {
    CTaxData data;
    // Each reply gets a fresh id, and its parent id links it to the submission.
    data.SetDataId(NewGuidString());
    data.SetParentId(audit.id);
    data.SetDataType(taxtype::kAuditReply);
    data.IsOutData = true;
    data.SetDataState(taxstate::kHandled);
    data.From = audit.auditor;
    data.ExtraAddress1 = audit.auditor;
    data.To = receivers;
    data.SetHeader(taxheader::kAuditor, audit.auditor);
    data.SetHeader(taxheader::kAuditorName, audit.auditorname);
    data.SetHeader(taxheader::kWfName, audit.wfname);
    data.SetHeader(taxheader::kWfId, IntToStr(audit.wfid));
    data.SetHeader(taxheader::kWfState, IntToStr(audit.wfstate));
    data.Body = audit.body;
    // The reply and the submission's new state are kept together: never a
    // stored reply beside a submission that still reads as unhandled.
    auto markHandled = [&manager, &audit] {
        return manager.UpdateState(taxtype::kArchive, audit.id, taxstate::kHandled, false);
    };
    std::string why;
    bool wentOut = false;
    if (!manager.SendAndStore(false, data, markHandled, &why, &wentOut)) {
        error.Fail(why);
        // When nothing went out, the function returns 0 with the error set.
        if (!wentOut) return 0;
        // The enterprise has the reply: a failure here would invite the
        // officer to send it a second time.
        const bool kept = why.rfind(CTaxDataManager::kSentNotToEveryReceiver, 0) == 0;
        platform::log::Error(
            kWhere, "the reply to submission " + audit.id +
                        (kept ? " went out and was kept: " : " went out but was not kept: ") + why);
    }
    return 1;
}

}  // namespace vostry
