/*
 * Runs the picture download on a worker thread owned by a shared Job, and keeps one such job plus
 * the latest picture bytes in a module-wide store guarded by StoreMutex. DownloadFileFromUrl
 * replaces the stored job, stopping the earlier one. WaitForDownload ends the stored job through
 * Finish and, only if that job is still the stored one, moves its bytes into the picture slot.
 * Download drives the HTTP request, reports each stage to the callback and maps the outcome to a
 * Status code. FetchPicture chains start, wait and a decode check.
 */
#include "printctl/core/Updatedownload.h"

#include <QCoreApplication>
#include <QImage>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/http/http.h"
#include "platform/log/log.h"
#include "platform/ui/messagebox.h"

namespace printctl {
namespace Updatedownload {
namespace {

constexpr const char* kWhere = "printctl download";

// One started download: its client (so that a waiter can abort it), its
// thread and what it left behind.
struct Job {
    // Performed on by the worker while another thread may call Abort on it to stop the transfer.
    platform::http::Client client;
    // Set before any abort, so Download ends with kCannotConnect instead of trying to classify the
    // cut-short response.
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable finished;
    // The fields done, result and bytes are written by the worker under mutex, and are read only
    // after done is seen.
    bool done = false;
    // Stays a failure if the worker never stores an outcome.
    int result = kCannotConnect;
    std::string bytes;
    std::thread thread;

    // A download nobody waited for (the module unloads) is stopped, not left
    // running on a thread that outlives it.
    ~Job() {
        if (!thread.joinable()) return;
        // Abort is repeated every 10 ms until the worker ends, because an abort issued before the
        // transfer starts would otherwise be lost.
        cancelled = true;
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            client.Abort();
            finished.wait_for(lock, std::chrono::milliseconds(10));
        }
        lock.unlock();
        thread.join();
    }
};

// The module-wide store: the started download and the latest picture.
std::mutex& StoreMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<Job>& Current() {
    static std::shared_ptr<Job> job;
    return job;
}
std::string& Picture() {
    static std::string picture;
    return picture;
}

// Ends a download: waits for its thread at most `limit`, then aborts the
// transfer (again until it ends, so an abort that comes before the transfer
// starts is not lost) and joins. Returns the final code.
int Finish(Job& job, std::chrono::milliseconds limit) {
    using namespace std::chrono_literals;
    // The deadline follows the platform clock, while the waits below stay short real waits.
    platform::clock::Deadline deadline(limit);
    std::unique_lock<std::mutex> lock(job.mutex);
    while (!job.done && !deadline.Expired()) {
        // Short real waits, so that a test's clock that moves on is seen.
        job.finished.wait_for(lock, 10ms);
    }
    // A zero limit, as DownloadFileFromUrl passes, skips waiting and goes straight to aborting.
    if (!job.done) {
        platform::log::Warning(kWhere, "the picture download did not end within " +
                                           std::to_string(limit.count()) + " ms; stopped");
        job.cancelled = true;
        while (!job.done) {
            job.client.Abort();
            job.finished.wait_for(lock, 10ms);
        }
    }
    lock.unlock();
    if (job.thread.joinable()) job.thread.join();
    return job.result;
}

// The download body on a given client; `cancelled` stops it at its next step.
int Download(platform::http::Client& client, const std::string& url, const StatusCallback& callback,
             const std::atomic<bool>* cancelled, std::string* bytes) {
    int received = 0;
    int total = 0;
    // False when the callback asks to stop or the download was cancelled.
    auto report = [&](int status) {
        if (cancelled && *cancelled) return false;
        return !(callback && callback(received, total, status) == -1);
    };
    auto finish = [&](int result) {
        if (callback) callback(received, total, result);
        return result;
    };
    if (bytes) bytes->clear();
    // A stop asked for at this first report skips the request entirely.
    if (!report(kOpened)) return finish(kCannotConnect);

    client.options().userAgent = kUserAgent;
    // With redirects off, a 3xx arrives as its own status and becomes kNotFound.
    client.options().followRedirects = false;
    client.options().cookies = false;
    client.options().maxBodyBytes = kMaxPictureBytes;
    platform::http::Request request = platform::http::Request::Get(url);
    bool headersSeen = false;
    int stopCode = 0;
    // The first body event carries the headers and walks the stages in order: kOpened,
    // kStatusRead, kStatusOk, kLengthRead. Returning false stops the transfer, and stopCode
    // records why.
    request.onBody = [&](const platform::http::BodyEvent& event) {
        if (!headersSeen) {
            headersSeen = true;
            if (!report(kOpened)) return stopCode = kCannotConnect, false;
            if (!report(kStatusRead)) return stopCode = kCannotConnect, false;
            if (event.status != 200) return stopCode = kNotFound, false;
            if (!report(kStatusOk)) return stopCode = kCannotConnect, false;
            if (event.contentLength < 0) return stopCode = kNoLength, false;
            // A Content-Length of 5 MiB is refused before any body is read; one within the cap
            // also fits the int total.
            if (event.contentLength > kMaxPictureBytes) return stopCode = kTransferFailed, false;
            total = static_cast<int>(event.contentLength);
            if (!report(kLengthRead)) return stopCode = kCannotConnect, false;
        }
        // An event with no data block makes no kBlock report.
        if (event.block.empty()) return true;
        // The count is clamped to the cap so that the int cast holds.
        received = static_cast<int>(std::min<int64_t>(event.received, kMaxPictureBytes));
        if (!report(kBlock)) return stopCode = kCannotConnect, false;
        return true;
    };
    platform::http::Response response;
    // A throwing Perform is logged and ends as kCannotConnect.
    try {
        response = client.Perform(request);
    } catch (const std::exception& e) {
        platform::log::Warning(kWhere, std::string("the picture request failed: ") + e.what());
        return finish(kCannotConnect);
    }
    int result = kFinished;
    // The checks run in precedence: a stop recorded by onBody, then cancellation, then no header
    // event at all (kNoStatus if a connection was made), then a body that is incomplete, over the
    // cap or not exactly the announced length.
    if (stopCode != 0) {
        result = stopCode;
    } else if (cancelled && *cancelled) {
        result = kCannotConnect;
    } else if (!headersSeen) {
        result = response.connected ? kNoStatus : kCannotConnect;
    } else if (!response.Completed() || response.overCap ||
               static_cast<int64_t>(response.body.size()) != total) {
        // Over the cap, or a body cut short of its Content-Length.
        result = kTransferFailed;
    }
    // Bytes are handed over only on kFinished; otherwise they stay cleared.
    if (result != kFinished) {
        platform::log::Warning(kWhere, "the picture download of " + url + " failed (" +
                                           std::to_string(result) + ")" +
                                           (response.error.empty() ? "" : ": " + response.error));
    } else if (bytes) {
        *bytes = std::move(response.body);
    }
    return finish(result);
}

}  // namespace

// Runs synchronously on a local client with no cancel flag, so only the callback can stop it.
int _DownloadFileFrom(const std::string& url, const std::string& /*localName*/,
                      const StatusCallback& callback, bool /*toMemory*/, std::string* bytes) {
    platform::http::Client client;
    return Download(client, url, callback, nullptr, bytes);
}

void DownloadFileFromUrl(const std::string& url, const std::string& /*localName*/,
                         StatusCallback callback, bool /*toMemory*/) {
    // The earlier job is taken out and the picture cleared under the store lock; the earlier job
    // is then stopped outside the lock, with a zero limit, so a new start never waits for it.
    std::shared_ptr<Job> earlier;
    {
        std::lock_guard<std::mutex> lock(StoreMutex());
        earlier = std::move(Current());
        Picture().clear();
    }
    if (earlier) Finish(*earlier, std::chrono::milliseconds(0));

    auto job = std::make_shared<Job>();
    // The thread captures a raw pointer, not a shared_ptr. This holds because both Finish and ~Job
    // join the thread before a Job can go away.
    Job* raw = job.get();
    job->thread = std::thread([raw, url, callback = std::move(callback)] {
        std::string bytes;
        int result = kCannotConnect;
        // Whatever happens, done is set below, so waiters never hang.
        try {
            result = Download(raw->client, url, callback, &raw->cancelled, &bytes);
        } catch (...) {
            // Nothing escapes the thread; the outcome stays a failure.
        }
        std::lock_guard<std::mutex> lock(raw->mutex);
        raw->result = result;
        raw->bytes = std::move(bytes);
        raw->done = true;
        raw->finished.notify_all();
    });
    // Until this line runs, WaitForDownload finds no job and returns nullopt.
    std::lock_guard<std::mutex> lock(StoreMutex());
    Current() = std::move(job);
}

std::optional<int> WaitForDownload(std::chrono::milliseconds limit) {
    std::shared_ptr<Job> job;
    {
        std::lock_guard<std::mutex> lock(StoreMutex());
        // The shared_ptr is copied so that the job stays alive while it is waited on outside the
        // lock.
        job = Current();
    }
    if (!job) return std::nullopt;
    const int result = Finish(*job, limit);
    std::lock_guard<std::mutex> lock(StoreMutex());
    // If a newer start replaced the job meanwhile, this result is still returned, but the picture
    // slot is left to the newer job.
    if (Current() == job) {
        Current().reset();
        Picture() = result == kFinished ? std::move(job->bytes) : std::string();
    }
    return result;
}

std::string DownloadedPicture() {
    std::lock_guard<std::mutex> lock(StoreMutex());
    return Picture();
}

void ForgetPicture() {
    std::lock_guard<std::mutex> lock(StoreMutex());
    Picture().clear();
}

// Progress codes and kFinished fall to the default and give empty text.
std::string StatusMessage(int status) {
    switch (status) {
        case kCannotConnect:
            return "对不起，无法连接到主机。";
        case kNoStatus:
            return "对不起，接收数据错误。";
        case kNotFound:
            return "对不起，指定文件不存在。";
        case kNoLength:
            return "对不起，读取文件大小出错。";
        case kTransferFailed:
            return "对不起，下载文件过程出现意外错误。";
        default:
            return {};
    }
}

int ShowStatusMessage(int /*received*/, int /*total*/, int status) {
    std::string text = StatusMessage(status);
    // Returns 100 on every path, never -1, so this callback never stops a download.
    if (text.empty()) return 100;
    platform::ui::MessageBoxRequest box;
    box.text = std::move(text);
    box.caption = "提示";
    box.buttons = platform::ui::Buttons::Ok;
    box.icon = platform::ui::Icon::Information;
    QCoreApplication* app = QCoreApplication::instance();
    // Called from the download thread, the box is queued to the application's thread; with no
    // application instance, it is shown on the calling thread.
    if (app && QThread::currentThread() != app->thread()) {
        // Boxes belong to the user-interface thread: queued there.
        QMetaObject::invokeMethod(
            app, [box] { platform::ui::Boxes().Show(box); }, Qt::QueuedConnection);
    } else {
        platform::ui::Boxes().Show(box);
    }
    return 100;
}

std::string FetchPicture(const std::string& url, StatusCallback callback, int* status) {
    DownloadFileFromUrl(url, std::string(), std::move(callback), true);
    // No stored job (nullopt) counts as kCannotConnect.
    const int result = WaitForDownload(kWaitLimit).value_or(kCannotConnect);
    if (status) *status = result;
    if (result != kFinished) return {};
    std::string bytes = DownloadedPicture();
    QImage image;
    // The decode only validates the bytes; the raw bytes are returned, not the QImage.
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                            static_cast<int>(bytes.size()))) {
        platform::log::Warning(kWhere, "the picture of " + url + " does not decode as a picture");
        // Clears the stored slot as well, so DownloadedPicture does not return bytes that do not
        // decode.
        ForgetPicture();
        return {};
    }
    return bytes;
}

}  // namespace Updatedownload
}  // namespace printctl
