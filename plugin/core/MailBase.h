// The mail road of the plug-in: the mail record CMailData and the two
// transport objects, CMailSmtp (sending) and CMailPop3 (receiving), over the
// mail library Ostrel.so, which each object loads by itself from the
// messenger host's folder. Texts are UTF-8.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mail/Ostrel.h"

namespace vostry {

// One mail as exchanged with the mail library.
class CMailData {
public:
    // Clears the record: all texts empty, Date = now.
    CMailData();

    // Business header lines (the tax message format, see TaxData.h):
    // SetHeader appends "name: value"; GetHeader reads the first such line.
    void SetHeader(const std::string& name, const std::string& value);
    std::string GetHeader(const std::string& name) const;
    // The same value as a view into Headers (valid while Headers is unchanged).
    std::string_view HeaderView(std::string_view name) const;

    std::string GetHeaders() const { return Headers; }
    std::string GetAttachments() const { return Attachments; }

    std::string MessageId;  // the server's id of a received mail; empty on a mail to send
    int64_t Date = 0;       // seconds since 1970 (vostry::Time)
    std::string From;
    std::string To;
    std::string ExtraAddress1;
    std::string ExtraAddress2;
    std::string Subject;
    std::string Body;         // without the TaxDataBody wrapper
    std::string Headers;      // "name: value" lines, CRLF between them
    std::string Attachments;  // full local paths, CRLF between them
    // A received mail's sender as the mail system vouches for it (a bare
    // address, empty when it vouches for none). From is what the sender
    // wrote and may name anyone: it serves for display, never for a check.
    // Not sent.
    std::string VouchedFrom;
};

// The body wrapper on the wire: "<TaxDataBody>\r\n" body "\r\n</TaxDataBody>\r\n".
std::string WrapMailBody(const std::string& body);
// The body of a received mail: the text after the first opening marker, cut
// at the last closing marker; a missing marker leaves that side as it is.
std::string UnwrapMailBody(const std::string& wrapped);

// Base of the two transport objects: the loaded library, the account and the
// last error. The account and the last error are guarded by one lock, so the
// objects may be used from several threads.
class CMailBase {
public:
    virtual ~CMailBase();
    CMailBase(const CMailBase&) = delete;
    CMailBase& operator=(const CMailBase&) = delete;

    // Server host name; the port is the object's own (25 or 110).
    void SetServer(const std::string& server);
    void SetAccount(const std::string& user, const std::string& password);
    std::string GetLastError() const;
    // Whether the library and both entry points were found.
    bool IsLoaded() const { return m_pSendMail != nullptr && m_pRecvMail != nullptr; }

    // The library's file name in the host folder.
    static constexpr const char* kLibraryName = "Ostrel.so";
    // The library receives the last id and the Files folder in buffers of
    // this size (NUL included); longer texts are refused, never cut. A last
    // id is a server's unique id, up to 70 characters (RFC 1939).
    static constexpr size_t kLastIdBuffer = 71;
    static constexpr size_t kFolderBuffer = 256;

protected:
    explicit CMailBase(int32_t port);

    struct Account {
        std::string server;
        int32_t port = 0;
        std::string user;
        std::string password;
    };
    Account AccountCopy() const;
    void SetLastError(const std::string& text);

    using SendMailFn = int (*)(const MailAccount*, const MailRecord*, char**);
    // The receive entry that hands over the vouched senders beside the records.
    using RecvMailFn = int (*)(const MailAccount*, MailRecord*, char**, int, const char*,
                               const char*, RecvResult*);
    using FreeMailTextFn = void (*)(char*);
    using SetStopCheckFn = void (*)(MailStopCheck, void*);

    // Watches `stop` (when given), and the stop of every call
    // (StopAllMailCalls), during the library calls of this thread while it
    // lives.
    class StopScope {
    public:
        StopScope(SetStopCheckFn set, const std::atomic<bool>* stop);
        ~StopScope();
        StopScope(const StopScope&) = delete;
        StopScope& operator=(const StopScope&) = delete;

    private:
        SetStopCheckFn m_set;
    };

    void* m_hModule = nullptr;
    SendMailFn m_pSendMail = nullptr;
    RecvMailFn m_pRecvMail = nullptr;
    FreeMailTextFn m_pFreeMailText = nullptr;
    SetStopCheckFn m_pSetStopCheck = nullptr;  // optional
    std::string m_strLoadError;

private:
    mutable std::mutex m_lock;
    Account m_account;
    std::string m_strLastError;
};

// Ends every mail call under way at once ("已停止"), and every later one,
// until ResumeMailCalls: the plug-in's unload, so that no send or receive of
// a window or a worker keeps it waiting on a server.
void StopAllMailCalls();
void ResumeMailCalls();
// Whether StopAllMailCalls is in force.
bool MailCallsStopped();

class CMailSmtp : public CMailBase {
public:
    CMailSmtp() : CMailBase(25) {}
    // Sends the mail; non-zero when it went out: kSentRefusedSome when the
    // server refused some receivers and took it for the others (the error
    // text then names each refused receiver with the server's reply, one a
    // line). The error text (empty when
    // none came back) becomes the last error and, when `error` is given, is
    // also copied there (safe when several threads send at once). Once
    // `stop` (when given) is set, the send ends at once and fails.
    int Send(const CMailData& mail, std::string* error = nullptr,
             const std::atomic<bool>* stop = nullptr);
};

class CMailPop3 : public CMailBase {
public:
    static constexpr int kCapacity = 100;

    CMailPop3() : CMailBase(110) {}
    // Fetches the mails after `lastId` (at most kCapacity) and appends them to
    // `mails`; received files go to `filesFolder`. Returns the count, 0 when
    // nothing is new, negative on failure. Whatever the result, `lastId`
    // becomes the library's new last id and the last error its error text;
    // on success that text names the mails the library skipped (too large),
    // which are logged. The last id may move past skipped mails when none
    // is returned.
    // A last id or folder longer than the library's buffers is an error
    // (nothing is called, `lastId` is kept). Once `stop` (when given) is set,
    // the receive ends at once and fails, keeping nothing.
    int Receive(std::string& lastId, std::vector<CMailData>& mails, const std::string& filesFolder,
                std::string* error = nullptr, const std::atomic<bool>* stop = nullptr);
};

}  // namespace vostry
