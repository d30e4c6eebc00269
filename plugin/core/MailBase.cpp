// The mail record and the transport objects over the mail library.
#include "plugin/core/MailBase.h"

#include <dlfcn.h>

#include <cstring>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "plugin/core/VostryUtils.h"

namespace vostry {

namespace {

// The markers put CRLF on both sides of the body, so WrapMailBody("abc") gives
// "<TaxDataBody>\r\nabc\r\n</TaxDataBody>\r\n", and UnwrapMailBody of that gives back "abc".
constexpr const char* kOpenMarker = "<TaxDataBody>\r\n";
constexpr const char* kCloseMarker = "\r\n</TaxDataBody>\r\n";

// Mail dates are whole seconds, and integer division drops the milliseconds: 12999 ms gives 12.
int64_t NowSeconds() { return platform::clock::NowEpochMs() / 1000; }

// The pointer points into `text` itself, so it is valid only while that string lives unchanged; an
// empty string gives a pointer to an empty C string.
const char* OrNull(const std::string& text) { return text.c_str(); }

}  // namespace

// Only Date gets a value here; every string member starts empty.
CMailData::CMailData() : Date(NowSeconds()) {}

std::string WrapMailBody(const std::string& body) {
    return std::string(kOpenMarker) + body + kCloseMarker;
}

// Example: "x<TaxDataBody>\r\nA\r\n</TaxDataBody>\r\n" loses everything up to the end of the
// 15-character opening marker, which leaves "A\r\n</TaxDataBody>\r\n"; rfind then cuts at the
// closing marker, which leaves "A".
std::string UnwrapMailBody(const std::string& wrapped) {
    std::string text = wrapped;
    size_t open = text.find(kOpenMarker);
    if (open != std::string::npos) text.erase(0, open + std::strlen(kOpenMarker));
    // The last closing marker ends the body: a body that itself holds the
    // marker text is kept whole.
    size_t close = text.rfind(kCloseMarker);
    if (close != std::string::npos) text.erase(close);
    return text;
}

// Each object opens its own handle and closes it in the destructor. RTLD_NOW resolves the
// library's symbols at load time, and RTLD_LOCAL keeps them out of the global namespace. On
// failure every entry point stays null, IsLoaded is false, and m_strLoadError holds the path
// together with the dlerror text.
CMailBase::CMailBase(int32_t port) {
    m_account.port = port;
    std::string path = GetHostDir() + "/" + kLibraryName;
    m_hModule = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_hModule == nullptr) {
        const char* why = dlerror();
        m_strLoadError = "邮件库无法加载: " + path + (why ? std::string(" (") + why + ")" : "");
        platform::log::Error("CMailBase", m_strLoadError);
        return;
    }
    m_pSendMail = reinterpret_cast<SendMailFn>(dlsym(m_hModule, "SendMail"));
    m_pRecvMail = reinterpret_cast<RecvMailFn>(dlsym(m_hModule, "RecvMailVouched"));
    m_pFreeMailText = reinterpret_cast<FreeMailTextFn>(dlsym(m_hModule, "FreeMailText"));
    // A library without it cannot be stopped in a call; its deadline still
    // ends one.
    m_pSetStopCheck = reinterpret_cast<SetStopCheckFn>(dlsym(m_hModule, "SetMailStopCheck"));
    // SetMailStopCheck is optional and is left out of this test. When any of the three required
    // entries is missing, both call pointers are cleared so that IsLoaded reports false. The
    // module stays open until destruction.
    if (m_pSendMail == nullptr || m_pRecvMail == nullptr || m_pFreeMailText == nullptr) {
        m_pSendMail = nullptr;
        m_pRecvMail = nullptr;
        m_strLoadError = "邮件库缺少入口: " + path;
        platform::log::Error("CMailBase", m_strLoadError);
    }
}

namespace {
// A single flag for the whole process, read by every registered stop check, so setting it reaches
// calls under way on any thread and also every later call until ResumeMailCalls clears it.
std::atomic<bool> g_stopAllCalls{false};
}  // namespace

void StopAllMailCalls() { g_stopAllCalls = true; }
void ResumeMailCalls() { g_stopAllCalls = false; }
bool MailCallsStopped() { return g_stopAllCalls; }

// The lambda captures nothing, so it converts to the plain function pointer the library takes. The
// per-call flag travels as the context pointer, and the check returns non-zero when either flag is
// set. A null `stop` means only the global flag is watched. Without the optional entry, nothing is
// registered.
CMailBase::StopScope::StopScope(SetStopCheckFn set, const std::atomic<bool>* stop) : m_set(set) {
    if (m_set == nullptr) return;
    m_set(
        [](void* flag) -> int {
            return g_stopAllCalls.load() ||
                   (flag != nullptr && static_cast<const std::atomic<bool>*>(flag)->load());
        },
        const_cast<std::atomic<bool>*>(stop));
}

// Clears the registration so that a later library call on this thread does not consult a flag that
// may no longer exist.
CMailBase::StopScope::~StopScope() {
    if (m_set != nullptr) m_set(nullptr, nullptr);
}

CMailBase::~CMailBase() {
    if (m_hModule != nullptr) dlclose(m_hModule);
}

void CMailBase::SetServer(const std::string& server) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_account.server = server;
}

void CMailBase::SetAccount(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_account.user = user;
    m_account.password = password;
}

std::string CMailBase::GetLastError() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_strLastError;
}

// Returns a copy taken under the lock, so that one send or receive uses a consistent account while
// other threads call SetServer or SetAccount.
CMailBase::Account CMailBase::AccountCopy() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_account;
}

void CMailBase::SetLastError(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_strLastError = text;
}

namespace {

// The block only borrows the strings' buffers, so the strings passed in must outlive every library
// call that uses it. The memset zeroes any field not set here.
MailAccount MakeBlock(const std::string& server, int32_t port, const std::string& user,
                      const std::string& password) {
    MailAccount block;
    std::memset(&block, 0, sizeof block);
    block.server = server.c_str();
    block.port = port;
    block.user = user.c_str();
    block.password = password.c_str();
    return block;
}

}  // namespace

int CMailSmtp::Send(const CMailData& mail, std::string* error, const std::atomic<bool>* stop) {
    if (!IsLoaded()) {
        SetLastError(m_strLoadError);
        if (error) *error = m_strLoadError;
        return 0;
    }
    // This local copy owns the texts that `block` points into, and it lives until the function
    // returns.
    Account account = AccountCopy();
    MailAccount block = MakeBlock(account.server, account.port, account.user, account.password);

    // `body` must stay alive until m_pSendMail returns, because a slot holds its buffer.
    std::string body = WrapMailBody(mail.Body);
    MailRecord record;
    std::memset(&record, 0, sizeof record);
    // Slots 0 and 1 (id and date) are the receiving side's; they stay null.
    record.slot[kMailSlotFrom] = const_cast<char*>(OrNull(mail.From));
    record.slot[kMailSlotTo] = const_cast<char*>(OrNull(mail.To));
    record.slot[kMailSlotExtraAddress1] = const_cast<char*>(OrNull(mail.ExtraAddress1));
    record.slot[kMailSlotExtraAddress2] = const_cast<char*>(OrNull(mail.ExtraAddress2));
    record.slot[kMailSlotHeaders] = const_cast<char*>(OrNull(mail.Headers));
    record.slot[kMailSlotSubject] = const_cast<char*>(OrNull(mail.Subject));
    record.slot[kMailSlotBody] = const_cast<char*>(body.c_str());
    record.slot[kMailSlotAttachments] = const_cast<char*>(OrNull(mail.Attachments));

    char* text = nullptr;
    int rc = 0;
    {
        // The inner block limits the stop check to the library call; the destructor unregisters it
        // right after.
        StopScope watch(m_pSetStopCheck, stop);
        rc = m_pSendMail(&block, &record, &text);
    }
    // The library's text is copied before it is released with the library's own function. It
    // replaces the last error even when empty, so a clean send clears an earlier error.
    std::string why = text ? text : "";
    m_pFreeMailText(text);
    SetLastError(why);
    if (error) *error = why;
    return rc;
}

int CMailPop3::Receive(std::string& lastId, std::vector<CMailData>& mails,
                       const std::string& filesFolder, std::string* error,
                       const std::atomic<bool>* stop) {
    // Each early failure returns -1 before the library is called, so `lastId` stays as it was
    // given.
    auto fail = [&](const std::string& why) {
        SetLastError(why);
        if (error) *error = why;
        platform::log::Error("CMailPop3::Receive", why);
        return -1;
    };
    if (!IsLoaded()) return fail(m_strLoadError);
    // With a 71-byte buffer, a 70-character id passes and a 71-character one is refused. An
    // embedded NUL is refused too, because the library would see only the text before it.
    if (lastId.size() >= kLastIdBuffer || lastId.find('\0') != std::string::npos)
        return fail("上次收到的邮件标识过长");
    if (filesFolder.size() >= kFolderBuffer || filesFolder.find('\0') != std::string::npos)
        return fail("附件文件夹路径过长");

    Account account = AccountCopy();
    MailAccount block = MakeBlock(account.server, account.port, account.user, account.password);
    // Zeroing leaves every slot and vouched entry that the library does not fill null; the copy
    // loop treats a null slot as empty text.
    std::vector<MailRecord> records(kCapacity);
    std::memset(records.data(), 0, records.size() * sizeof(MailRecord));
    std::vector<char*> vouched(kCapacity, nullptr);
    RecvResult result;
    std::memset(&result, 0, sizeof result);
    // The library's texts are released whatever the result, also when a
    // copy below throws.
    struct Release {
        FreeMailTextFn free;
        std::vector<MailRecord>& records;
        std::vector<char*>& vouched;
        RecvResult& result;
        // Texts already read in the loop below were reset to null, so this pass releases only what
        // was never copied.
        ~Release() {
            for (MailRecord& r : records)
                for (char* text : r.slot) free(text);
            for (char* text : vouched) free(text);
            free(result.error);
            free(result.lastId);
        }
    } release{m_pFreeMailText, records, vouched, result};

    int rc = 0;
    {
        StopScope watch(m_pSetStopCheck, stop);
        rc = m_pRecvMail(&block, records.data(), vouched.data(), kCapacity, lastId.c_str(),
                         filesFolder.c_str(), &result);
    }
    // The count is capped at kCapacity so the loop never reads past the arrays; a negative count
    // skips the loop.
    if (rc > kCapacity) rc = kCapacity;
    for (int i = 0; i < rc; ++i) {
        MailRecord& r = records[static_cast<size_t>(i)];
        auto slot = [&](int n) { return std::string(r.slot[n] ? r.slot[n] : ""); };
        CMailData mail;
        mail.MessageId = slot(kMailSlotMessageId);
        mail.Date = ParseDateTime(slot(kMailSlotDate));
        mail.From = slot(kMailSlotFrom);
        mail.To = slot(kMailSlotTo);
        mail.ExtraAddress1 = slot(kMailSlotExtraAddress1);
        mail.ExtraAddress2 = slot(kMailSlotExtraAddress2);
        mail.Subject = slot(kMailSlotSubject);
        mail.Headers = slot(kMailSlotHeaders);
        mail.Attachments = slot(kMailSlotAttachments);
        // The vouched sender sits at the same index as its record, in a separate array.
        char*& vouchedText = vouched[static_cast<size_t>(i)];
        mail.VouchedFrom = vouchedText ? vouchedText : "";
        m_pFreeMailText(vouchedText);
        vouchedText = nullptr;
        mail.Body = UnwrapMailBody(slot(kMailSlotBody));
        // Each mail is held once: the library's copy goes as soon as it is read.
        for (char*& text : r.slot) {
            m_pFreeMailText(text);
            text = nullptr;
        }
        mails.push_back(std::move(mail));
    }
    std::string why = result.error ? result.error : "";
    // `lastId` is overwritten even when the receive fails; a null id from the library leaves it
    // empty.
    lastId = result.lastId ? result.lastId : "";
    // On success the error text lists the skipped mails, one per CRLF line, and each line is
    // logged as a warning; on failure the text is only stored and copied out.
    if (rc >= 0 && !why.empty()) {
        std::vector<std::string> notes;
        SplitString(why, "\r\n", notes);
        for (const std::string& note : notes) platform::log::Warning("CMailPop3::Receive", note);
    }
    SetLastError(why);
    if (error) *error = why;
    return rc;
}

}  // namespace vostry
