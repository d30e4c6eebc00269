// The picture download of the control: the two-dimensional code picture that
// the server makes per invoice, fetched over HTTP into memory on a worker
// thread, with progress and outcome reported through a status callback.
//
// One download at a time belongs to the module (the latest start replaces the
// stored one). Its caller waits for it at most 5000 ms; a download still
// running then is aborted and its thread joined, never killed. Only a
// complete download (status 200, every byte its Content-Length announced, no
// more than 4 MiB) leaves picture bytes behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace printctl {
namespace Updatedownload {

// Status codes passed to the callback.
enum Status : int {
    kFinished = 0,         // final: the whole body arrived
    kOpened = 1,           // the client, then the URL, opened
    kStatusRead = 2,       // the HTTP status read
    kStatusOk = 3,         // the status is 200
    kLengthRead = 4,       // the content length read (total known)
    kBlock = 5,            // a block of data received (received, total)
    kCannotConnect = -1,   // final: no connection, or the download was stopped
    kNoStatus = -2,        // final: no HTTP status could be read
    kNotFound = -3,        // final: the status was not 200 (redirects too)
    kNoLength = -4,        // final: no readable content length
    kTransferFailed = -5,  // final: over 4 MiB, or the body was cut short
};

inline constexpr int64_t kMaxPictureBytes = 4 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kWaitLimit{5000};
inline constexpr const char* kUserAgent = "Pellarin Download Module";

// (received bytes, total bytes, status code); returning -1 asks the download
// to stop. Runs on the download thread.
using StatusCallback = std::function<int(int received, int total, int status)>;

// Starts the download of `url` on a thread of its own; the local name and the
// flag are accepted and not used (the picture always goes to memory). An
// earlier download that nobody waited for is aborted and joined first.
void DownloadFileFromUrl(const std::string& url, const std::string& localName,
                         StatusCallback callback, bool toMemory = true);

// The download body, run on the calling thread: returns the final status
// code (also reported to the callback last) and, for 0, the body in `bytes`.
int _DownloadFileFrom(const std::string& url, const std::string& localName,
                      const StatusCallback& callback, bool toMemory, std::string* bytes);

// Waits for the started download for at most `limit` on the suite's clock;
// when it is still running then, aborts it and joins its thread. Returns its
// final status code (-1 when aborted) or nullopt when no download was started.
std::optional<int> WaitForDownload(std::chrono::milliseconds limit = kWaitLimit);

// The bytes of the latest complete download (empty when it failed or was
// cut); cleared by the next start and by ForgetPicture.
std::string DownloadedPicture();
void ForgetPicture();

// The status callback that print and the preview pass: a message box
// (caption "提示") for each failure code, on the Qt main thread when there
// is one (queued there from the download thread); returns 100.
int ShowStatusMessage(int received, int total, int status);
// The text of that box for a failure code; empty for other codes.
std::string StatusMessage(int status);

// What print asks for: starts the download of `url`, waits at most 5000 ms
// and returns the picture's bytes when the download completed and the bytes
// decode as a picture; otherwise empty (the failure shown by `callback`
// and logged). `status` receives the final code when given.
std::string FetchPicture(const std::string& url, StatusCallback callback = ShowStatusMessage,
                         int* status = nullptr);

}  // namespace Updatedownload
}  // namespace printctl
