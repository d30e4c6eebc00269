// Value records that the online-acceptance (archives) dialogs and the data
// layer exchange, the attachment record with its path-list functions, and the
// mail-address record with its parser and formatter. Texts are UTF-8; times are
// seconds since 1970 (UTC), 0 meaning "none".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugin/core/VostryUtils.h"

namespace vostry {

// The query a list window hands to the data layer (one per refresh).
struct SListQuery {
    int pagesize = 15;     // rows per page; below 1: all matching rows
    int pageindex = 0;     // zero-based page
    std::string parentid;  // empty: own main records; "*": all sub-records; else the parent's id
    std::string keyword;   // search text; empty: no filter
    std::string tag;       // not read by the data layer
    Time since = 0;        // only records on or after this day; 0: no limit
};

// One form of a template or of a submission.
struct SArchivesForm {
    std::string name;  // shown as 《name》
    std::string file;  // blank form file of the template (empty in a received submission)
    std::string help;  // "file:///" URL, a short plain text, or empty
    std::string path;  // the user's filled copy (received: the local received file)
};

// One online-acceptance submission (a message of data type 9).
struct SArchivesInfo {
    std::string id;  // GUID text, the message's dataid
    std::string templateid;
    std::string templatename;  // also the message subject
    std::string sender;        // mail address of the submitting user
    std::string sendername;    // display name; `sender` when a received message has none
    std::string corpid;
    std::string corpname;
    Time date = 0;
    int wfid = 0;                      // a new submission carries -1
    int state = 0;                     // -1 draft, 0 received and unanswered, 1 sent or answered
    std::vector<SArchivesForm> forms;  // in template order
    std::vector<std::string> attachments;  // slot texts (see SlotCaption)
};

// One reply (audit record) to a submission.
struct SArchivesWF {
    std::string id;  // the id of the submission answered
    int wfid = 0;
    std::string wfname;
    std::string auditor;      // the officer's mail address
    std::string auditorname;  // organisation name, a blank, the user name in parentheses
    Time date = 0;
    int wfstate = 0;
    std::string body;
};

// One entry of the template list file.
struct SArchivesTemplate {
    std::string group;
    std::string id;
    std::string name;
    std::string image;       // relative to "Template/Archives/"; never empty once loaded
    std::string hoverimage;  // never empty once loaded (default: image)
};

// "file:///" + plug-in folder + "/Template/Archives/" + the relative picture path.
std::string TemplateImageUrl(std::string_view relativePath);

// One template read from its own file.
struct SArchivesTemplateDetail {
    std::string id;
    std::string name;
    std::string icon;  // relative to "Template/Archives/"; empty: the skin's picture
    std::string help;
    std::vector<SArchivesForm> forms;
    std::vector<std::string> attachments;  // slot captions, "|" + path once attached
};

// The first workflow step of a template.
struct SArchivesWFStep {
    int step = 0;  // -1 when the step could not be read
    std::string name;
    std::string roleid;
    std::string rolename;
    std::string passtpl;
    std::string rejecttpl;
};

// Slot texts: the caption alone, or caption "|" full path once a file is
// attached. Only a "|" after the first character separates.
std::string SlotCaption(std::string_view slot);
std::string SlotPath(std::string_view slot);

// One attached file of a notice, hint, law item or notice reply.
struct SAttachment {
    std::string id;        // always empty
    std::string name;      // file name without its leading part up to the first "__"
    std::string path;      // full local path
    std::string filename;  // the file name as stored
    std::string ext;       // extension after the last ".", upper case
    int size = 0;          // size in KB, rounded down
};

// Fills `attachment` from a full path of a regular file whose name has an
// extension. False (the record partly filled, not to be used) for an empty
// path, a path without a folder, a name without extension, or a file that
// cannot be read.
bool FillAttachmentFromPath(const std::string& path, SAttachment& attachment);
// Appends one record per usable line of a CR LF separated path list (lines
// trimmed, empty or unusable lines skipped). Always true.
bool ParseAttachmentList(std::string_view text, std::vector<SAttachment>& list);
// The paths joined with CR LF (none after the last).
std::string JoinAttachmentPaths(const std::vector<SAttachment>& list);

// One entry of a receivers text: a mail address, optionally after a display
// name in double quotes and then in angle brackets; or an enterprise: its name
// and its id in angle brackets (no "@": valid stays false).
struct SMailAddress {
    bool valid = false;  // an "@" after at least one character of the address
    std::string user;    // before the "@" (the whole address without one)
    std::string name;    // display name without its quotes
    std::string domain;  // after the first "@"

    SMailAddress() = default;
    explicit SMailAddress(std::string_view text);

    // Fills the record from the text; never fails.
    void Parse(std::string_view text);
    // user@domain, or user alone when the domain is empty.
    std::string Address() const;
    // Address(), or "name"<Address()> when there is a name.
    std::string Format() const;
    const std::string& GetUser() const { return user; }
    // name, or user when there is none.
    const std::string& GetDisplayName() const { return name.empty() ? user : name; }
};

}  // namespace vostry
