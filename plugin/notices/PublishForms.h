// The publishing of notices, tax hints and law items without any window: the
// checks of a filled-in form, the record built from it, and the work of the
// send task. The dialogs (NoticeNewDlg.h) read their controls into a
// PublishForm and hand it here; the messages go through platform/ui boxes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plugin/core/DataResults.h"
#include "plugin/core/NoticeRecords.h"

namespace vostry {

// The message data types of the three dialogs.
inline constexpr int kPublishNotice = 1;
inline constexpr int kPublishHint = 2;
inline constexpr int kPublishLaw = 3;

// The texts of the dialogs.
namespace publish_text {
inline constexpr const char* kHintsCaption = "发布涉税提醒";
inline constexpr const char* kLawsCaption = "税法宣传";
inline constexpr const char* kNoticeCaption = "发布通知公告";
inline constexpr const char* kPrompt = "提示";
inline constexpr const char* kEmptyContent = "内容不能为空!";
inline constexpr const char* kNoTitle = "您还未输入标题，是否继续？";
inline constexpr const char* kNoReceivers = "您未选择任何接收人,默认发送给所有管辖企业,是否继续？";
inline constexpr const char* kResolveFailed = "获取接收人发生错误, 操作已终止!";
inline constexpr const char* kBadValidity = "有效日期输入错误!";
inline constexpr const char* kBadAttachment = "附件无法读取, 操作已终止:\n";
inline constexpr const char* kDiscardQuestion = "您已录入资料，确实要取消当前操作吗？";
inline constexpr const char* kQuestionCaption = "询问";
inline constexpr const char* kHintsProgress = "正在发送提醒消息，请稍候...";
inline constexpr const char* kLawsProgress = "正在发布法规...";
inline constexpr const char* kNoticeProgress = "正在发布通知公告...";
inline constexpr const char* kHintsFailed = "涉税提醒发送失败";
inline constexpr const char* kLawsFailed = "法规发布失败";
inline constexpr const char* kNoticeFailed = "通知公告发布失败";
inline constexpr const char* kErrorCaption = "错误";
}  // namespace publish_text

// The law categories as the category box offers them, and the one it
// selects when the dialog opens.
const std::vector<std::string>& LawCategories();
inline constexpr const char* kDefaultLawCategory = "新闻";

// A calendar day (local time).
struct LocalDate {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    bool operator==(const LocalDate&) const = default;
};
// The last second of that day in local time; the day a stored time falls on.
Time EndOfLocalDay(const LocalDate& date);
LocalDate LocalDateOf(Time t);

// What a dialog holds when its send routine runs.
struct PublishForm {
    int dataType = kPublishNotice;
    std::string hintText;                 // hints: the text as typed
    std::string title;                    // laws, notices
    std::string category;                 // laws
    std::string body;                     // laws, notices: the editor's body HTML
    std::vector<std::string> files;       // laws, notices: full paths, list order
    std::string receivers;                // the receivers box
    bool receipt = false;                 // notices
    std::optional<LocalDate> validUntil;  // notices: the validity day when checked
    std::string dispunits;                // notices
    std::string refno;                    // notices
};

// The publisher (the application object's current user).
struct PublishUser {
    std::string mailAddress;
    std::string userName;
    std::string orgName;
};

struct PublishHooks {
    void* owner = nullptr;  // owner window of the boxes
    // The resolved receiver list of a receivers text; empty on failure.
    std::function<std::string(const std::string& receivers)> resolveReceivers;
    // Gives the title box the focus (after "no title" was answered No).
    std::function<void()> focusTitle;
};

// A hint's text as it is sent: HTML-escaped, each CR LF (and a lone LF, as a
// Qt text box gives it) as "<br />".
std::string HintSubject(const std::string& text);

// Runs the checks of the dialog kind in form.dataType in their order,
// showing each message, and builds the record to publish (new id, `now` as
// its date). Nullopt when a check stopped the send. A file that cannot become
// an attachment stops it with a message naming the file.
std::optional<SNoticeInfo> PreparePublication(const PublishForm& form, const PublishUser& user,
                                              Time now, const PublishHooks& hooks);

// Whether closing a law or notice dialog asks first: more than 200 bytes of
// body HTML, or a file in the list.
bool CloseNeedsConfirmation(const std::string& bodyHtml, size_t fileCount);

// The text of a file-list entry: the part after the last "/" (or "\") when
// that separator is not the first character, else the whole path.
std::string FileEntryText(const std::string& path);

// --- The send task -----------------------------------------------------------

// Owned by the worker: a copy of everything it sends.
struct PublishTask {
    SNoticeInfo notice;
    int dataType = kPublishNotice;
    bool draft = false;         // store only, as a draft
    std::string replacedDraft;  // the draft this item replaces; deleted once stored
};

struct PublishBackend {
    std::function<int(const SNoticeInfo& notice, SErrorInfo& error, bool draft)> publish;
    std::function<bool(const std::string& id, SErrorInfo& error)> deleteDraft;
};
// The data manager of the application object (null when none: every call fails).
PublishBackend AppPublishBackend();

// Publishes (or stores as a draft) the task's record; only once that
// succeeded is the replaced draft deleted, so a failed send loses nothing.
// A draft that cannot be deleted then is logged and leaves the result as it
// is. Non-zero on success.
int RunPublishTask(const PublishTask& task, const PublishBackend& backend);

// --- The HTML editor ---------------------------------------------------------

// The inner HTML of a document's body (tag names in any case, attributes of
// the body tag left out); a text without a body element is returned whole.
std::string BodyInnerHtml(const std::string& document);

// A font's point size on the editor's HTML scale 1..7.
int HtmlFontSize(double pointSize);

}  // namespace vostry
