// Ostrel.so: the mail library the messenger plug-in loads. SMTP and POP3 on
// libcurl; the wire format is in mime.cpp.
#include "platform/mail/Ostrel.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/http/curl_global.h"
#include "platform/log/log.h"
#include "platform/mail/mime.h"
#include "platform/mail/pop3.h"
#include "platform/mail/report.h"
#include "platform/mail/settings.h"

namespace {

namespace fs = std::filesystem;

constexpr char kWhere[] = "Ostrel";

// The UIDL and LIST replies are held whole; a mailbox of some hundred
// thousand mails still fits.
constexpr size_t kMaxListing = size_t{16} << 20;

// Ostrel.ini beside the library, read on every call (small; tests and the
// demo write it before they send).
ostrel::Settings ReadSettings() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ReadSettings), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::ifstream in(fs::path(info.dli_fname).parent_path() / "Ostrel.ini", std::ios::binary);
    std::string text(ostrel::kMaxSettingsFile, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return ostrel::ParseSettings(text);
}

// The calling thread's stop check (SetMailStopCheck).
thread_local MailStopCheck t_stopped = nullptr;
thread_local void* t_stopContext = nullptr;

char* Dup(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

std::string RandomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    size_t got = 0;
    while (got < bytes) {
        ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // No entropy source: time and address still make the name unique
            // enough, and exclusive creation catches the rest.
            uint64_t seed = static_cast<uint64_t>(std::time(nullptr)) ^
                            reinterpret_cast<uintptr_t>(&raw) ^ static_cast<uint64_t>(getpid());
            for (size_t i = got; i < bytes; ++i) raw[i] = static_cast<char>(seed >> ((i % 8) * 8));
            break;
        }
        got += static_cast<size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

bool ValidHost(const char* host) {
    if (host == nullptr || *host == '\0') return false;
    for (const char* p = host; *p; ++p) {
        char c = *p;
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
              c == ':' || c == '[' || c == ']'))
            return false;
    }
    return true;
}

// How often the calling thread asks its stop check and looks at the
// deadline while a session's work runs.
constexpr std::chrono::milliseconds kWatchInterval{100};

// One libcurl handle with the account's settings, and the end of the call it
// serves: the deadline of Ostrel.ini and the thread's stop check.
//
// libcurl does not ask its progress callback at every wait: the reply to the
// end of the mail data and the reply to QUIT (sent when the handle is cleaned
// up, on a handle of libcurl's own) are waited for up to two minutes of its
// own. So the session's work runs on a thread of its own (Run) while the
// calling thread asks the stop check and watches the deadline; at either, the
// session's sockets, which libcurl opens through the session, are shut down,
// and whatever libcurl waits for on them ends at once, through any
// reconnection and STARTTLS alike.
class Session {
public:
    enum class Kind { Send, Receive };

    Session(const MailAccount* account, Kind kind)
        : kind_(kind),
          settings_(ReadSettings()),
          wait_(kind == Kind::Send ? settings_.sendDeadline : settings_.receiveDeadline),
          deadline_(wait_) {
        platform::http::InitCurlOnce();
        handle_ = curl_easy_init();
        int port = account->port;
        auto mapped = settings_.ports.find(port);
        if (mapped != settings_.ports.end()) port = mapped->second;
        base_ = std::string(kind == Kind::Send ? "smtp" : "pop3") + "://" + account->server + ":" +
                std::to_string(port) + "/";
        if (handle_ == nullptr) return;
        errorBuffer_[0] = '\0';
        curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errorBuffer_);
        curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle_, CURLOPT_USERNAME, account->user ? account->user : "");
        curl_easy_setopt(handle_, CURLOPT_PASSWORD, account->password ? account->password : "");
        // TLS when the server offers it (STARTTLS / STLS), certificates checked;
        // with [tls] require=yes a server that does not offer it is refused, so
        // nobody on the way can strip the offer and read the password.
        curl_easy_setopt(handle_, CURLOPT_USE_SSL,
                         static_cast<long>(settings_.requireTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
        curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!settings_.caFile.empty())
            curl_easy_setopt(handle_, CURLOPT_CAINFO, settings_.caFile.c_str());
        curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, 30L);
        // A server that stops answering ends the call instead of hanging it.
        curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, 60L);
        // Where libcurl does ask (transfers, name look-ups, connecting), an
        // ended call stops there too.
        curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, Progress);
        curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(handle_, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
        curl_easy_setopt(handle_, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(handle_, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
        curl_easy_setopt(handle_, CURLOPT_CLOSESOCKETDATA, this);
        // A stop or the deadline during a name look-up ends the call at once:
        // libcurl does not wait for its resolver thread (see InitCurlOnce).
        curl_easy_setopt(handle_, CURLOPT_QUICK_EXIT, 1L);
        // The server's replies, for the reasons of a refusal.
        curl_easy_setopt(handle_, CURLOPT_DEBUGFUNCTION, Debug);
        curl_easy_setopt(handle_, CURLOPT_DEBUGDATA, &replies_);
        curl_easy_setopt(handle_, CURLOPT_VERBOSE, 1L);
    }
    ~Session() { Close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    CURL* Handle() const { return handle_; }
    // What the server said: read once Run is done.
    const ostrel::SessionReplies& Replies() const { return replies_; }
    const ostrel::ReceiveLimits& Limits() const { return settings_.limits; }
    const std::string& Base() const { return base_; }

    // False once the call is to end: stopped, or past its deadline (the
    // reason is kept for Error). Asks the stop check, so only the calling
    // thread asks: before the call starts and while Run watches.
    bool GoOn() {
        if (!Ended() && t_stopped != nullptr && t_stopped(t_stopContext) != 0) end_ = End::Stopped;
        if (!Ended() && deadline_.Expired()) end_ = End::Deadline;
        return !Ended();
    }

    // Whether the stop or the deadline has ended the call (any thread).
    bool Ended() const { return end_ != End::None; }

    // Runs `work` and then the clean-up of the handle (libcurl's QUIT) on a
    // thread of its own, while this thread watches: at a stop or the deadline
    // the sockets are shut down, so both end within a moment. An exception of
    // `work` is thrown again here. A stop or the deadline that comes only
    // once `work` is done cuts the goodbye short and is logged; what `work`
    // got stands.
    void Run(const std::function<void()>& work) {
        bool worked = false;  // read after the join
        std::exception_ptr thrown;
        {
            std::lock_guard<std::mutex> lock(watchMutex_);
            done_ = false;
        }
        std::thread worker([&] {
            try {
                work();
            } catch (...) {
                thrown = std::current_exception();
            }
            worked = !Ended();
            Close();
            std::lock_guard<std::mutex> lock(watchMutex_);
            done_ = true;
            watch_.notify_all();
        });
        {
            std::unique_lock<std::mutex> lock(watchMutex_);
            while (!done_) {
                watch_.wait_for(lock, kWatchInterval, [&] { return done_ || checkAsked_; });
                if (done_) break;
                const bool asked = checkAsked_;
                lock.unlock();
                if (!GoOn()) ShutDownSockets();
                lock.lock();
                if (asked) {
                    checkAsked_ = false;
                    ++checksAnswered_;
                    watch_.notify_all();
                }
            }
        }
        worker.join();
        if (worked && Ended()) {
            const char* what = kind_ == Kind::Send ? "send" : "receive";
            platform::log::Info(kWhere,
                                std::string(what) + " over " + base_ + ": " +
                                    (end_ == End::Stopped ? "stopped" : "the deadline came") +
                                    " while the server's goodbye (QUIT) was awaited; "
                                    "the connection was dropped");
        }
        if (thrown) std::rethrow_exception(thrown);
    }

    // From Run's work, between steps that do not wait on the server (files
    // written one by one): has the calling thread ask the stop check and look
    // at the deadline now, and waits for its answer. False once the call is
    // to end.
    bool GoOnNow() {
        if (Ended()) return false;
        std::unique_lock<std::mutex> lock(watchMutex_);
        const uint64_t ticket = checksAnswered_;
        checkAsked_ = true;
        watch_.notify_all();
        watch_.wait(lock, [&] { return checksAnswered_ != ticket; });
        return !Ended();
    }

    // The reason a transfer failed, logged when the session's own rules
    // ended it.
    std::string Error(CURLcode code) {
        const char* what = kind_ == Kind::Send ? "send" : "receive";
        if (Ended()) return EndText();
        if (code == CURLE_USE_SSL_FAILED && settings_.requireTls) {
            platform::log::Warning(kWhere, std::string(what) + " over " + base_ +
                                               " refused: the server does not offer STARTTLS "
                                               "and Ostrel.ini has [tls] require=yes");
            return "服务器不提供 STARTTLS 加密，按设置拒绝连接 ([tls] require=yes)";
        }
        std::string text = curl_easy_strerror(code);
        if (errorBuffer_[0] != '\0') text += std::string(": ") + errorBuffer_;
        // The code alone does not tell a full mailbox from a mail too large.
        if (!replies_.LastRefusal().empty())
            text += " (服务器答复: " + replies_.LastRefusal() + ")";
        return text;
    }

    // The text of a call that its stop request or its deadline ended.
    std::string EndText() {
        const char* what = kind_ == Kind::Send ? "send" : "receive";
        if (end_ == End::Stopped) {
            platform::log::Info(kWhere, std::string(what) + " over " + base_ + " stopped");
            return "已停止";
        }
        const std::string seconds = std::to_string(wait_.count());
        platform::log::Warning(kWhere, std::string(what) + " over " + base_ +
                                           " ended at its deadline of " + seconds +
                                           " s (Ostrel.ini [" + what + "] deadline)");
        return "超过时限 (" + seconds + " 秒)";
    }

private:
    enum class End { None, Stopped, Deadline };

    static int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
        auto* replies = static_cast<ostrel::SessionReplies*>(user);
        if (type == CURLINFO_HEADER_IN) replies->Received(std::string_view(data, size));
        if (type == CURLINFO_HEADER_OUT) replies->Sent(std::string_view(data, size));
        return 0;
    }

    static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Session*>(user)->Ended() ? 1 : 0;
    }

    // Every socket of the handle, also those of a reconnection, is opened
    // here and kept until libcurl closes it; none once the call has ended.
    static curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
        Session* session = static_cast<Session*>(user);
        std::lock_guard<std::mutex> lock(session->socketsMutex_);
        if (session->Ended()) return CURL_SOCKET_BAD;
        const int fd =
            ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd < 0) return CURL_SOCKET_BAD;
        session->sockets_.push_back(fd);
        return fd;
    }
    static int CloseSocket(void* user, curl_socket_t fd) {
        Session* session = static_cast<Session*>(user);
        // Under the lock: a descriptor number is never shut down once closed
        // (and perhaps reused by another part of the process).
        std::lock_guard<std::mutex> lock(session->socketsMutex_);
        std::erase(session->sockets_, fd);
        return ::close(fd);
    }
    void ShutDownSockets() {
        std::lock_guard<std::mutex> lock(socketsMutex_);
        for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }

    // Cleans the handle up; libcurl closes its connections (QUIT) here.
    void Close() {
        if (handle_ != nullptr) curl_easy_cleanup(handle_);
        handle_ = nullptr;
    }

    Kind kind_;
    ostrel::Settings settings_;
    std::chrono::seconds wait_;
    platform::clock::Deadline deadline_;
    std::atomic<End> end_{End::None};
    CURL* handle_ = nullptr;
    std::string base_;
    char errorBuffer_[CURL_ERROR_SIZE];
    std::mutex socketsMutex_;
    std::vector<int> sockets_;
    // Run's watch: the work is done; the work asks for a check (GoOnNow),
    // and the checks answered so far.
    std::mutex watchMutex_;
    std::condition_variable watch_;
    bool done_ = false;
    bool checkAsked_ = false;
    uint64_t checksAnswered_ = 0;
    ostrel::SessionReplies replies_;  // written by libcurl's calls on Run's thread
};

// A reply collected up to a limit; past it the transfer ends (a short count
// makes libcurl stop with CURLE_WRITE_ERROR).
struct Sink {
    std::string text;
    size_t limit = 0;
    bool over = false;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
    Sink* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (n > sink->limit - sink->text.size()) {
        sink->over = true;
        return 0;
    }
    sink->text.append(data, n);
    return n;
}

// A UIDL or LIST reply of the open session (`command` on the base URL).
bool FetchListing(Session& session, const char* command, std::string& listing, std::string& why) {
    CURL* h = session.Handle();
    Sink sink;
    sink.limit = kMaxListing;
    curl_easy_setopt(h, CURLOPT_URL, session.Base().c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, command);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(h);
    if (sink.over) {
        why = std::string("邮件接收失败: 服务器的 ") + command + " 列表过长";
        return false;
    }
    if (rc != CURLE_OK) {
        why = "邮件接收失败: " + session.Error(rc);
        return false;
    }
    listing = std::move(sink.text);
    return true;
}

std::string SkipNote(const std::string& uid, uint64_t size, uint64_t limit) {
    std::string text = "邮件过大，未接收: " + uid + " (";
    text += size == ostrel::kUnknownSize ? std::string("超过") : std::to_string(size) + " 字节，";
    return text + "上限 " + std::to_string(limit) + " 字节)";
}

std::string FilesNote(const std::string& uid, size_t files) {
    return "邮件附件过多，未接收: " + uid + " (" + std::to_string(files) + " 个附件，上限 " +
           std::to_string(ostrel::kMaxMailFiles) + " 个)";
}

struct Upload {
    const std::string* data;
    size_t pos;
};

size_t Feed(char* buffer, size_t size, size_t count, void* user) {
    Upload* up = static_cast<Upload*>(user);
    size_t n = std::min(size * count, up->data->size() - up->pos);
    std::memcpy(buffer, up->data->data() + up->pos, n);
    up->pos += n;
    return n;
}

std::string SlotText(const MailRecord* mail, int slot) {
    const char* text = mail->slot[slot];
    return text ? text : "";
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// An attachment is a file the user chose to send: no cap of its own; the
// servers and the receiver's "maxmail" judge the mail's size.
bool ReadWholeFile(const std::string& path, std::string& data) {
    return !platform::files::ReadFile(path, SIZE_MAX, data);
}

// Writes a received file as "<unique prefix>__<sanitised name>", created
// exclusively with owner-only rights. Returns its path, or empty.
std::string StoreFile(const std::string& folder, const ostrel::MailFile& file, std::string& why) {
    std::string name = ostrel::SanitiseFileName(file.name);
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string path = folder + "/" + RandomHex(8) + "__" + name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            why = "附件文件无法创建: " + path + ": " + std::strerror(errno);
            return "";
        }
        size_t done = 0;
        while (done < file.data.size()) {
            ssize_t n = write(fd, file.data.data() + done, file.data.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                why = "附件文件无法写入: " + path + ": " + std::strerror(errno);
                close(fd);
                unlink(path.c_str());
                return "";
            }
            done += static_cast<size_t>(n);
        }
        if (close(fd) != 0) {
            why = "附件文件无法写入: " + path + ": " + std::strerror(errno);
            unlink(path.c_str());
            return "";
        }
        return path;
    }
    why = "附件文件无法创建: " + folder;
    return "";
}

int Fail(RecvResult* result, const char* lastId, const std::string& why) {
    if (result != nullptr) {
        result->error = Dup(why);
        result->lastId = Dup(lastId ? lastId : "");
    }
    return -1;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int SendMail(const MailAccount* account,
                                                    const MailRecord* mail, char** error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = Dup(why);
        return 0;
    };
    if (account == nullptr || mail == nullptr) return fail("邮件发送失败: 参数无效");
    if (!ValidHost(account->server)) return fail("邮件发送失败: 邮件服务器名无效");

    ostrel::MailTexts texts;
    texts.from = SlotText(mail, kMailSlotFrom);
    texts.to = SlotText(mail, kMailSlotTo);
    texts.extra1 = SlotText(mail, kMailSlotExtraAddress1);
    texts.extra2 = SlotText(mail, kMailSlotExtraAddress2);
    texts.headers = SlotText(mail, kMailSlotHeaders);
    texts.subject = SlotText(mail, kMailSlotSubject);
    texts.body = SlotText(mail, kMailSlotBody);
    for (const std::string& path : SplitLines(SlotText(mail, kMailSlotAttachments))) {
        ostrel::MailFile file;
        size_t slash = path.find_last_of('/');
        file.name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (!ReadWholeFile(path, file.data)) return fail("附件无法读取: " + path);
        texts.files.push_back(std::move(file));
    }
    std::vector<std::string> receivers = ostrel::EnvelopeAddresses(texts.to);
    if (receivers.empty()) return fail("邮件发送失败: 没有收件人地址");
    std::vector<std::string> senders = ostrel::EnvelopeAddresses(texts.from);

    std::string message = ostrel::ComposeMessage(texts, std::time(nullptr), RandomHex(16));

    Session session(account, Session::Kind::Send);
    CURL* h = session.Handle();
    if (h == nullptr) return fail("邮件发送失败: 无法初始化");
    if (!session.GoOn()) return fail("邮件发送失败: " + session.EndText());
    std::string mailFrom = "<" + (senders.empty() ? std::string() : senders.front()) + ">";
    curl_slist* rcpt = nullptr;
    for (const std::string& to : receivers)
        rcpt = curl_slist_append(rcpt, ("<" + to + ">").c_str());
    Upload upload{&message, 0};
    curl_easy_setopt(h, CURLOPT_URL, session.Base().c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, mailFrom.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt);
    // A receiver the server refuses does not keep the mail from the others;
    // the send fails only when no receiver is taken.
    curl_easy_setopt(h, static_cast<CURLoption>(290) /* CURLOPT_MAIL_RCPT_ALLOWFAILS */, 1L);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, Feed);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    // Once the server has taken the mail (its reply to the end of the data)
    // the send has succeeded, whatever becomes of the goodbye: a failure
    // would only make the caller send the mail again.
    CURLcode rc = CURLE_OK;
    std::string why;
    try {
        session.Run([&] {
            rc = curl_easy_perform(h);
            if (rc != CURLE_OK) why = session.Error(rc);
        });
    } catch (const std::exception& e) {  // no thread to run it on
        rc = CURLE_FAILED_INIT;
        why = e.what();
        platform::log::Warning(kWhere, "send over " + session.Base() + " not begun: " + why);
    }
    curl_slist_free_all(rcpt);
    const std::vector<ostrel::RefusedReceiver>& refused = session.Replies().Refused();
    if (rc != CURLE_OK) {
        // Every receiver refused: each with the server's reason.
        for (const ostrel::RefusedReceiver& r : refused) why += "\n" + r.address + " " + r.reply;
        return fail("邮件发送失败: " + why);
    }
    if (refused.empty()) return 1;
    // Taken for the others: the refused receivers never get the mail, and the
    // caller learns each of them with the server's reason.
    std::string lines;
    for (const ostrel::RefusedReceiver& r : refused) {
        platform::log::Warning(kWhere, "send over " + session.Base() + ": the server refused " +
                                           r.address + " (" + r.reply +
                                           "); the mail went to the other receivers");
        lines += (lines.empty() ? "" : "\n") + r.address + " " + r.reply;
    }
    if (error != nullptr) *error = Dup(lines);
    return kSentRefusedSome;
}

}  // extern "C"

namespace {

// What a receive has filled in so far: the caller's records (and vouched
// senders) and the files it stored. Undone when the receive fails.
class Filled {
public:
    Filled(MailRecord* records, char** vouchedFrom) : records_(records), vouched_(vouchedFrom) {}

    int Count() const { return count_; }
    void KeepFile(std::string path) { files_.push_back(std::move(path)); }

    // Fills the next record with a mail's texts and the paths of its files.
    void Add(const std::string& uid, const ostrel::MailTexts& texts, const std::string& paths) {
        MailRecord& r = records_[count_];
        // Counted first: Undo frees whatever of the record is filled.
        ++count_;
        r.slot[kMailSlotMessageId] = Dup(uid);
        r.slot[kMailSlotDate] =
            Dup(ostrel::FormatLocalTime(texts.date != 0 ? texts.date : std::time(nullptr)));
        r.slot[kMailSlotFrom] = Dup(texts.from);
        r.slot[kMailSlotTo] = Dup(texts.to);
        r.slot[kMailSlotExtraAddress1] = Dup(texts.extra1);
        r.slot[kMailSlotExtraAddress2] = Dup(texts.extra2);
        r.slot[kMailSlotHeaders] = Dup(texts.headers);
        r.slot[kMailSlotSubject] = Dup(texts.subject);
        r.slot[kMailSlotBody] = Dup(texts.body);
        r.slot[kMailSlotAttachments] = Dup(paths);
        if (vouched_ != nullptr) vouched_[count_ - 1] = Dup(texts.vouchedFrom);
    }

    // Frees the records filled and removes the files stored.
    void Undo() {
        for (int i = 0; i < count_; ++i) {
            for (char*& text : records_[i].slot) {
                std::free(text);
                text = nullptr;
            }
            if (vouched_ != nullptr) {
                std::free(vouched_[i]);
                vouched_[i] = nullptr;
            }
        }
        count_ = 0;
        for (const std::string& path : files_) unlink(path.c_str());
        files_.clear();
    }

private:
    MailRecord* records_;
    char** vouched_;  // null: not wanted
    int count_ = 0;
    std::vector<std::string> files_;
};

enum class Fetched { Whole, TooLarge, Failed };

// Fetches mail `number` of the open session whole into `raw`, up to `limit`
// bytes.
Fetched FetchMail(Session& session, long number, uint64_t limit, std::string& raw,
                  std::string& why) {
    CURL* h = session.Handle();
    Sink sink;
    sink.limit = static_cast<size_t>(std::min<uint64_t>(limit, SIZE_MAX));
    std::string url = session.Base() + std::to_string(number);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(h);
    if (sink.over) return Fetched::TooLarge;
    if (rc != CURLE_OK) {
        why = "邮件接收失败: " + session.Error(rc);
        return Fetched::Failed;
    }
    long connects = 0;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
    if (connects != 0) {
        why = "邮件接收失败: 与服务器的连接中断";
        return Fetched::Failed;
    }
    raw = std::move(sink.text);
    return Fetched::Whole;
}

// Stores the files of a received mail in `folder` (made when missing); their
// paths, one a line, in `paths`. A stop or the deadline ends it between two
// files.
bool StoreMailFiles(Session& session, const std::string& folder,
                    const std::vector<ostrel::MailFile>& files, Filled& filled, std::string& paths,
                    std::string& why) {
    if (!files.empty()) {
        std::error_code ec;
        if (folder.empty()) {
            why = "邮件接收失败: 没有附件文件夹";
            return false;
        }
        fs::create_directories(folder, ec);
        if (!fs::is_directory(folder, ec)) {
            why = "邮件接收失败: 附件文件夹无法创建: " + folder;
            return false;
        }
    }
    for (const ostrel::MailFile& file : files) {
        if (!session.GoOnNow()) {
            why = "邮件接收失败: " + session.EndText();
            return false;
        }
        std::string path = StoreFile(folder, file, why);
        if (path.empty()) {
            why = "邮件接收失败: " + why;
            return false;
        }
        filled.KeepFile(path);
        paths += (paths.empty() ? "" : "\r\n") + path;
    }
    return true;
}

// A delivery status notification about a mail this library sent: a mail
// system took it and could not (or not yet) deliver it. Logged with its
// sender, each receiver and the reason given; the notification itself goes
// on as any other mail. Only one sent with the null sender (the receiving
// server's Return-Path "<>"), as mail systems send them, counts; its sender
// and its words are still those of whoever sent it.
void LogDeliveryReport(std::string_view raw) {
    ostrel::DeliveryReport report;
    if (!ostrel::ReadDeliveryReport(raw, report) || report.returnPath != "<>" ||
        !ostrel::IsOwnMessageId(report.messageId))
        return;
    const std::string sender = report.from.empty() ? "an unnamed sender" : report.from;
    for (const ostrel::DeliveryFailure& r : report.receivers) {
        std::string text =
            "a delivery report from " + sender + " reports on mail " + report.messageId;
        if (!report.subject.empty()) text += " (subject \"" + report.subject + "\")";
        text += " for " + r.recipient + ": " + (r.action.empty() ? "not delivered" : r.action);
        if (!r.status.empty()) text += ", status " + r.status;
        if (!r.diagnostic.empty()) text += ", " + r.diagnostic;
        platform::log::Warning(kWhere, text);
    }
}

// Takes the mails after the one `last` names into `filled`, as far as the
// capacity and the limits allow. `newLast` moves to each mail taken or
// skipped; `notes` gets a line for each mail skipped. False, with `why`,
// when the receive fails.
bool ReceiveNewMails(Session& session, const std::string& last, const std::string& folder,
                     int capacity, Filled& filled, std::string& newLast, std::string& notes,
                     std::string& why) {
    const ostrel::ReceiveLimits& limits = session.Limits();
    // The unique ids and sizes of all mails, then the new ones by number, in
    // the same session: the numbers hold only while it lasts.
    std::string uidl, list;
    if (!FetchListing(session, "UIDL", uidl, why) || !FetchListing(session, "LIST", list, why))
        return false;
    const std::vector<ostrel::ListedMail> mails = ostrel::ParseListings(uidl, list);

    curl_easy_setopt(session.Handle(), CURLOPT_CUSTOMREQUEST, nullptr);
    auto skipped = [&](const ostrel::ListedMail& mail, uint64_t size) {
        notes += (notes.empty() ? "" : "\r\n") + SkipNote(mail.uid, size, limits.maxMail);
        newLast = mail.uid;
    };
    uint64_t held = 0;
    for (size_t i = ostrel::FirstNewMail(mails, last); i < mails.size(); ++i) {
        const ostrel::ListedMail& listed = mails[i];
        const ostrel::MailStep step =
            ostrel::NextMailStep(listed.size, held, filled.Count(), capacity, limits);
        if (step == ostrel::MailStep::Stop) break;
        if (step == ostrel::MailStep::Skip) {
            skipped(listed, listed.size);
            continue;
        }
        std::string raw;
        const Fetched fetched = FetchMail(session, listed.number, limits.maxMail, raw, why);
        if (fetched == Fetched::TooLarge) {
            // Larger than the server said: skipped all the same. The transfer
            // was cut, so the session ends here.
            skipped(listed, ostrel::kUnknownSize);
            break;
        }
        if (fetched == Fetched::Failed) return false;
        held += raw.size();

        LogDeliveryReport(raw);
        const ostrel::MailTexts texts = ostrel::ParseMessage(raw);
        raw = std::string();
        if (texts.fileParts > ostrel::kMaxMailFiles) {
            notes += (notes.empty() ? "" : "\r\n") + FilesNote(listed.uid, texts.fileParts);
            newLast = listed.uid;
            continue;
        }
        std::string paths;
        if (!StoreMailFiles(session, folder, texts.files, filled, paths, why)) return false;
        filled.Add(listed.uid, texts, paths);
        newLast = listed.uid;
    }
    return true;
}

// Both receive entries: `vouchedFrom` (null: not wanted) beside the records.
int Receive(const MailAccount* account, MailRecord* records, char** vouchedFrom, int capacity,
            const char* lastId, const char* filesFolder, RecvResult* result) {
    if (result == nullptr) return -1;
    std::memset(result, 0, sizeof *result);
    if (account == nullptr || records == nullptr || capacity <= 0)
        return Fail(result, lastId, "邮件接收失败: 参数无效");
    if (!ValidHost(account->server)) return Fail(result, lastId, "邮件接收失败: 邮件服务器名无效");

    Filled filled(records, vouchedFrom);
    std::string why;
    // Nothing thrown leaves the library: a mail too large for the memory
    // there is ends this receive as a failure.
    try {
        const std::string last = lastId ? lastId : "";
        Session session(account, Session::Kind::Receive);
        if (session.Handle() == nullptr) return Fail(result, lastId, "邮件接收失败: 无法初始化");
        if (!session.GoOn()) return Fail(result, lastId, "邮件接收失败: " + session.EndText());
        std::string newLast = last;
        std::string notes;  // one line for each mail skipped
        // Every mail is held once the last one is fetched: what the server
        // does after that (its goodbye) no longer matters.
        bool received = false;
        session.Run([&] {
            received = ReceiveNewMails(session, last, filesFolder ? filesFolder : "", capacity,
                                       filled, newLast, notes, why);
        });
        if (received) {
            if (!notes.empty()) result->error = Dup(notes);
            result->lastId = Dup(newLast);
            return filled.Count();
        }
    } catch (const std::bad_alloc&) {
        why = "邮件接收失败: 内存不足";
    } catch (const std::exception& e) {
        why = std::string("邮件接收失败: ") + e.what();
    }
    filled.Undo();
    return Fail(result, lastId, why);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int RecvMail(const MailAccount* account, MailRecord* records,
                                                    int capacity, const char* lastId,
                                                    const char* filesFolder, RecvResult* result) {
    return Receive(account, records, nullptr, capacity, lastId, filesFolder, result);
}

__attribute__((visibility("default"))) int RecvMailVouched(const MailAccount* account,
                                                           MailRecord* records, char** vouchedFrom,
                                                           int capacity, const char* lastId,
                                                           const char* filesFolder,
                                                           RecvResult* result) {
    if (vouchedFrom != nullptr && capacity > 0)
        std::memset(vouchedFrom, 0, sizeof(char*) * static_cast<size_t>(capacity));
    return Receive(account, records, vouchedFrom, capacity, lastId, filesFolder, result);
}

__attribute__((visibility("default"))) void FreeMailText(char* text) { std::free(text); }

__attribute__((visibility("default"))) void SetMailStopCheck(MailStopCheck stopped, void* context) {
    t_stopped = stopped;
    t_stopContext = stopped != nullptr ? context : nullptr;
}

}  // extern "C"
