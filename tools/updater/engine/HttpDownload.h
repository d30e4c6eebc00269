// One plain HTTP GET into a local file, for every download of an update run.
#pragma once

#include <cstdint>
#include <string>

// The progress bar a download moves (0..100).
class CProgressSink {
public:
    virtual ~CProgressSink() = default;
    virtual void SetPos(int percent) = 0;
};

// The most a download may bring. A reply that grows past it fails at once
// ("远程文件过大:<path>", logged) and leaves no local file.
struct SReplyCap {
    int64_t maxBytes = 0;     // a fixed size in bytes; 0: none
    bool packedFile = false;  // at most MaxPackedSize of the size its header declares
};

class CHttpDownLoad {
public:
    // Longest wait for the next bytes of a reply before the download fails.
    static constexpr long kDefaultStallTimeoutMs = 30000;
    // Longest a download may take as a whole, on the suite's clock: a reply
    // that trickles in fails as a lost connection does.
    static constexpr long kDeadlineMs = 5 * 60 * 1000;

    CHttpDownLoad() = default;
    virtual ~CHttpDownLoad();

    // Fetches an "http://" URL into the local path (created or truncated).
    // False with the reason in GetErrorText(): another scheme ("错误的URL格式"),
    // a reply 404 ("远程文件不存在:<path>"), a local file that cannot be
    // created ("创建本地文件发生错误"), a reply larger than `cap`, a connection
    // failure, a body cut short, a reply that stalls longer than the stall
    // time-out or one that is not complete within kDeadlineMs (these in
    // Wendrel's own words, naming the server; the library's words and the URL
    // without its user name or password go to the log). Any other
    // status, redirections and server errors included, stores its body and
    // gives true. A failed download leaves no local file. `progress` (may be
    // null) gets the percentage received while the reply's Content-Length is
    // known.
    bool DownLoad(const std::string& url, const std::string& localPath, CProgressSink* progress,
                  const SReplyCap& cap);

    std::string GetErrorText() const { return errorText_; }

private:
    std::string errorText_;
    long stallTimeoutMs_ = kDefaultStallTimeoutMs;
};

// The request path of a file on the update server: each byte of the name's
// GBK form outside the unreserved URL characters as "%XX" ("/" kept between
// folders). Characters without a GBK form are encoded from their UTF-8 bytes.
std::string EncodeUrlPath(const std::string& utf8Path);
