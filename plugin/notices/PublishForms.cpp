/*
 * Turns a filled-in publishing form into a notice record and runs the send task's work, with no
 * window of its own. PreparePublication runs the checks in a fixed order, shows a platform/ui box
 * at the first one that refuses, and returns nullopt. Otherwise it returns a record with a new id.
 * RunPublishTask takes that record on the worker, stores it through the backend, and only then
 * deletes the draft it replaces. The rest are small helpers for the dialogs: validity dates,
 * file-list text, the editor's body HTML and its font-size scale.
 */
#include "plugin/notices/PublishForms.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>

#include "platform/log/log.h"
#include "platform/text/text.h"
#include "platform/ui/messagebox.h"
#include "plugin/app/VostryApp.h"
#include "plugin/core/NoticeMessages.h"
#include "plugin/core/VostryUtils.h"

namespace vostry {

namespace {

constexpr char kLogWhere[] = "Vostry/Publish";

namespace ui = platform::ui;

// Every box is owned by hooks.owner and captioned with kPrompt; the user's answer is returned as
// given.
ui::Answer ShowBox(const PublishHooks& hooks, const std::string& text, ui::Buttons buttons,
                   ui::Icon icon) {
    ui::MessageBoxRequest request;
    request.owner = hooks.owner;
    request.text = text;
    request.caption = publish_text::kPrompt;
    request.buttons = buttons;
    request.icon = icon;
    return ui::Boxes().Show(request);
}

void StopBox(const PublishHooks& hooks, const std::string& text) {
    ShowBox(hooks, text, ui::Buttons::Ok, ui::Icon::Error);
}

// Any answer other than Yes counts as No.
bool AskYesNo(const PublishHooks& hooks, const std::string& text) {
    return ShowBox(hooks, text, ui::Buttons::YesNo, ui::Icon::Warning) == ui::Answer::Yes;
}

// Finds a tag "<name" that is followed by whitespace, "/" or ">" in a
// lower-cased document, from `from`.
size_t FindTag(const std::string& lower, const std::string& name, size_t from) {
    const std::string open = "<" + name;
    // The search resumes one past each hit, so in "<bodyx><body>" the hit at 0 is rejected because
    // 'x' follows it, and the one at 7 is accepted.
    for (size_t at = lower.find(open, from); at != std::string::npos;
         at = lower.find(open, at + 1)) {
        const size_t next = at + open.size();
        // A name at the very end cannot be followed by anything, and no later match can fit
        // either.
        if (next >= lower.size()) return std::string::npos;
        const char c = lower[next];
        if (c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c))) return at;
    }
    return std::string::npos;
}

// The end (one past ">") of the tag that starts at `at`, quoted attribute
// values skipped; npos when the tag does not end.
size_t TagEnd(const std::string& text, size_t at) {
    // Scanning starts after the '<'. A '>' inside a quoted value, as in title="a>b", does not end
    // the tag.
    char quote = 0;
    for (size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return std::string::npos;
}

}  // namespace

const std::vector<std::string>& LawCategories() {
    // The category box is sorted; these are the entries in its order.
    static const std::vector<std::string> categories = [] {
        std::vector<std::string> list{"宣传", "新闻", "法规", "知识"};
        // std::sort orders the UTF-8 strings by their bytes; the list is built once, on the first
        // call.
        std::sort(list.begin(), list.end());
        return list;
    }();
    return categories;
}

Time EndOfLocalDay(const LocalDate& date) {
    std::tm tm{};
    tm.tm_year = date.year - 1900;
    tm.tm_mon = date.month - 1;
    // mktime normalises an out-of-range day, so day 31 of month 12 becomes the first day of the
    // next year. tm_isdst of -1 lets it work out daylight saving itself.
    tm.tm_mday = date.day + 1;
    tm.tm_isdst = -1;
    // The start of the next day, less one second.
    const std::time_t next = std::mktime(&tm);
    // On failure the result is 0, which PreparePublication refuses as a bad validity.
    if (next == static_cast<std::time_t>(-1)) return 0;
    return static_cast<Time>(next) - 1;
}

LocalDate LocalDateOf(Time t) {
    const std::time_t value = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&value, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::string HintSubject(const std::string& text) {
    // Escaping comes first so that the "<br />" inserted below is not escaped itself.
    const std::string escaped = platform::text::EscapeHtml(text);
    std::string out;
    out.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        // A CR LF pair becomes one break because i skips the LF. For "a\r\nb" the result is "a<br
        // />b". A lone CR is copied unchanged.
        if (escaped[i] == '\r' && i + 1 < escaped.size() && escaped[i + 1] == '\n') {
            out += "<br />";
            ++i;
        } else if (escaped[i] == '\n') {
            out += "<br />";
        } else {
            out += escaped[i];
        }
    }
    return out;
}

std::optional<SNoticeInfo> PreparePublication(const PublishForm& form, const PublishUser& user,
                                              Time now, const PublishHooks& hooks) {
    const int type = form.dataType;
    SNoticeInfo notice;
    if (type == kPublishHint) {
        if (form.hintText.empty()) {
            StopBox(hooks, publish_text::kEmptyContent);
            return std::nullopt;
        }
        notice.subject = HintSubject(form.hintText);
    } else {
        // A law or notice may have an empty body if it carries files.
        if (form.body.empty() && form.files.empty()) {
            StopBox(hooks, publish_text::kEmptyContent);
            return std::nullopt;
        }
        if (form.title.empty() && !AskYesNo(hooks, publish_text::kNoTitle)) {
            if (hooks.focusTitle) hooks.focusTitle();
            return std::nullopt;
        }
    }
    if (form.receivers.empty() && !AskYesNo(hooks, publish_text::kNoReceivers)) return std::nullopt;

    Time validUntil = 0;
    if (type == kPublishNotice && form.validUntil) {
        // The chosen day stays valid to its end: tomorrow is the first day
        // that is accepted.
        validUntil = EndOfLocalDay(*form.validUntil);
        // The division truncates, so less than a whole day left gives 0. Choosing today leaves
        // under 86400 seconds and is refused. A past day gives zero or a negative count and is
        // refused too.
        if (validUntil <= 0 || (validUntil - now) / 86400 <= 0) {
            StopBox(hooks, publish_text::kBadValidity);
            return std::nullopt;
        }
    }

    // Every file must become an attachment before anything is resolved or
    // deleted: one left out would be lost without a word.
    std::vector<SAttachment> attachments;
    // A hint never gets attachments; form.files is ignored for it.
    if (type != kPublishHint) {
        for (const std::string& path : form.files) {
            SAttachment attachment;
            if (!FillAttachmentFromPath(path, attachment)) {
                StopBox(hooks, publish_text::kBadAttachment + path);
                return std::nullopt;
            }
            attachments.push_back(std::move(attachment));
        }
    }

    // Receivers are resolved only after every question has been answered. A missing resolver
    // counts as a failure.
    const std::string resolved =
        hooks.resolveReceivers ? hooks.resolveReceivers(form.receivers) : std::string();
    if (resolved.empty()) {
        StopBox(hooks, publish_text::kResolveFailed);
        return std::nullopt;
    }

    notice.dataid = NewGuidString();
    notice.sender = user.mailAddress;
    notice.date = now;
    notice.receivers = resolved;
    // recvcorps keeps the receivers text as typed; receivers holds the resolved list.
    notice.recvcorps = form.receivers;
    // Any type other than hint or law is built as a notice. A hint's subject was already set
    // during the checks.
    switch (type) {
        case kPublishHint:
            notice.sendername = user.userName;
            notice.hassmsmessage = 1;
            notice.hasreceipt = 0;
            break;
        case kPublishLaw:
            notice.noticetype = form.category;
            notice.subject = form.title;
            notice.body = form.body;
            notice.sendername = user.orgName + " - " + user.userName;
            notice.attachments = std::move(attachments);
            break;
        default:
            notice.subject = form.title;
            notice.body = form.body;
            notice.sendername = user.userName;
            notice.hasreceipt = form.receipt ? 1 : 0;
            notice.hassmsmessage = form.receipt ? 1 : 0;
            notice.dispunits = form.dispunits;
            notice.refno = form.refno;
            notice.expdate = validUntil;
            notice.attachments = std::move(attachments);
            break;
    }
    notice.hasattachments = notice.attachments.empty() ? 0 : 1;
    return notice;
}

bool CloseNeedsConfirmation(const std::string& bodyHtml, size_t fileCount) {
    // Strictly more than 200 bytes, so a body of exactly 200 closes without asking.
    return bodyHtml.size() > 200 || fileCount > 0;
}

std::string FileEntryText(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    // A separator at position 0 keeps the whole path: "/a" stays "/a". A trailing separator gives
    // an empty text.
    if (slash == std::string::npos || slash == 0) return path;
    return path.substr(slash + 1);
}

PublishBackend AppPublishBackend() {
    PublishBackend backend;
    backend.publish = [](const SNoticeInfo& notice, SErrorInfo& error, bool draft) -> int {
        // The data manager is looked up on every call, so the backend uses whichever manager
        // exists when the worker runs.
        CTaxDataManager* manager = theApp().m_pDataManager.get();
        if (!manager) {
            error.Fail("no data manager");
            return 0;
        }
        return PublishNotice(*manager, notice, error, draft);
    };
    backend.deleteDraft = [](const std::string& id, SErrorInfo& error) -> bool {
        CTaxDataManager* manager = theApp().m_pDataManager.get();
        if (!manager) {
            error.Fail("no data manager");
            return false;
        }
        return DeleteData(*manager, false, id, error);
    };
    return backend;
}

int RunPublishTask(const PublishTask& task, const PublishBackend& backend) {
    SErrorInfo error;
    error.DataType = task.dataType;
    // A backend without publish counts as a failure with result 0.
    const int result = backend.publish ? backend.publish(task.notice, error, task.draft) : 0;
    if (!result) {
        platform::log::Warning(kLogWhere,
                               "publishing " + task.notice.dataid + " failed: " + error.Message);
        return 0;
    }
    // The delete runs only after a successful store. Its failure is only logged and does not
    // change the result.
    if (!task.replacedDraft.empty()) {
        SErrorInfo deleteError;
        if (!backend.deleteDraft || !backend.deleteDraft(task.replacedDraft, deleteError))
            platform::log::Warning(kLogWhere, "the replaced draft " + task.replacedDraft +
                                                  " could not be deleted: " + deleteError.Message);
    }
    return result;
}

std::string BodyInnerHtml(const std::string& document) {
    // Positions found in the lower-cased copy are used in the original, so the lower-casing must
    // keep every byte in its place.
    const std::string lower = platform::text::AsciiLower(document);
    const size_t open = FindTag(lower, "body", 0);
    if (open == std::string::npos) return document;
    const size_t start = TagEnd(document, open);
    if (start == std::string::npos) return document;
    // The last closing tag is taken. If it stands before the body's start, as in a malformed text,
    // everything after the opening tag is returned.
    size_t close = lower.rfind("</body");
    if (close == std::string::npos || close < start) close = document.size();
    return document.substr(start, close - start);
}

int HtmlFontSize(double pointSize) {
    // The browser's sizes 1..7 are about 7.5, 10, 12, 13.5, 18, 24 and 36 pt;
    // a size takes the step whose upper bound it does not pass.
    static const double bounds[] = {8.5, 11, 12.5, 15.5, 21, 30};
    int size = 1;
    // For 12 pt: 12 is not below 8.5 or 11 but is below 12.5, so the result is 3. A size equal to
    // a bound moves to the next step, so 11 pt gives 3. Anything from 30 up gives 7.
    for (double bound : bounds) {
        if (pointSize < bound) return size;
        ++size;
    }
    return 7;
}

}  // namespace vostry
