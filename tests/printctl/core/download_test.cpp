// The picture download: status codes and what a download leaves behind,
// against a loopback server that answers each connection with fixed bytes
// (so that cut bodies, missing lengths and stalls can be shown).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QThread>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/ui/messagebox.h"
#include "printctl/core/Updatedownload.h"

namespace ud = printctl::Updatedownload;

namespace {

// Answers every connection with `reply` after the request's headers came,
// then closes it; with `stall`, holds it open without a word until stopped.
class RawServer {
public:
    explicit RawServer(std::string reply, bool stall = false)
        : reply_(std::move(reply)), stall_(stall) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("no loopback socket");
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~RawServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string Url(const std::string& path = "/qr.png") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int Requests() const { return requests_; }

private:
    // Waits for `fd` to be readable for up to 20 ms; false when stopping.
    bool Readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 20) > 0;
    }
    void Run() {
        while (!stop_) {
            if (!Readable(fd_)) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string request;
            char buf[4096];
            while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
                if (!Readable(c)) continue;
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            ++requests_;
            if (stall_) {
                // Holds the connection until stopped or the client leaves.
                while (!stop_) {
                    if (Readable(c) && ::read(c, buf, sizeof buf) <= 0) break;
                }
            } else {
                size_t sent = 0;
                while (sent < reply_.size()) {
                    ssize_t n = ::send(c, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<size_t>(n);
                }
            }
            ::close(c);
        }
    }
    std::string reply_;
    bool stall_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

std::string Png() {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

std::string Reply(const std::string& statusLine, const std::string& headers,
                  const std::string& body) {
    return "HTTP/1.1 " + statusLine + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
}

std::string Sized(const std::string& body) {
    return Reply("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}

// Records the callback's reports.
struct Reports {
    std::mutex mutex;
    std::vector<int> codes;
    int lastReceived = 0, lastTotal = 0;
    ud::StatusCallback Callback() {
        return [this](int received, int total, int status) {
            std::lock_guard<std::mutex> lock(mutex);
            codes.push_back(status);
            lastReceived = received;
            lastTotal = total;
            return 100;
        };
    }
};

// A port that was free and is closed again: nothing listens there.
std::string ClosedUrl() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/qr.png";
}

}  // namespace

// Each outcome of one download: its final code, whether print gets a picture,
// and the message the print's callback shows.
TEST(PictureDownload, OutcomesAndMessages) {
    const std::string png = Png();
    const std::string big(ud::kMaxPictureBytes + 1, 'x');
    struct Case {
        const char* what;
        std::string reply;
        int code;
        bool picture;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"complete picture", Sized(png), 0, true, ""},
        {"not found", Reply("404 Not Found", "Content-Length: 2\r\n", "no"), -3, false,
         "对不起，指定文件不存在。"},
        {"redirect not followed",
         Reply("302 Found", "Location: /other.png\r\nContent-Length: 0\r\n", ""), -3, false,
         "对不起，指定文件不存在。"},
        {"no length (body until close)", Reply("200 OK", "", png), -4, false,
         "对不起，读取文件大小出错。"},
        {"chunked", Reply("200 OK", "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n"), -4,
         false, "对不起，读取文件大小出错。"},
        {"body cut short",
         Reply("200 OK", "Content-Length: " + std::to_string(png.size() + 500) + "\r\n", png), -5,
         false, "对不起，下载文件过程出现意外错误。"},
        {"over 4 MiB", Sized(big), -5, false, "对不起，下载文件过程出现意外错误。"},
        {"complete but not a picture", Sized("<html>error</html>"), 0, false, ""},
        {"not HTTP", "garbage\r\n\r\n", -2, false, "对不起，接收数据错误。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawServer server(c.reply);
        platform::ui::ScopedRecordingBoxes boxes;
        int code = 99;
        const std::string picture = ud::FetchPicture(server.Url(), ud::ShowStatusMessage, &code);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(!picture.empty(), c.picture);
        if (c.picture) {
            EXPECT_EQ(picture, png);
        }
        const auto shown = boxes.Requests();
        if (std::string(c.message).empty()) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, c.message);
            EXPECT_EQ(shown[0].caption, "提示");
        }
    }
}

TEST(PictureDownload, ReportsStepsInOrder) {
    const std::string body(2048, 'p');
    {
        RawServer server(Sized(body));
        Reports reports;
        std::string bytes;
        EXPECT_EQ(ud::_DownloadFileFrom(server.Url(), "", reports.Callback(), true, &bytes), 0);
        EXPECT_EQ(bytes, body);
        ASSERT_GE(reports.codes.size(), 7u);
        EXPECT_EQ(std::vector<int>(reports.codes.begin(), reports.codes.begin() + 5),
                  (std::vector<int>{1, 1, 2, 3, 4}));
        for (size_t i = 5; i + 1 < reports.codes.size(); ++i) EXPECT_EQ(reports.codes[i], 5);
        EXPECT_EQ(reports.codes.back(), 0);
        EXPECT_EQ(reports.lastReceived, 2048);
        EXPECT_EQ(reports.lastTotal, 2048);
    }
    {
        RawServer server(Reply("404 Not Found", "Content-Length: 0\r\n", ""));
        Reports reports;
        EXPECT_EQ(ud::_DownloadFileFrom(server.Url(), "", reports.Callback(), true, nullptr), -3);
        EXPECT_EQ(reports.codes, (std::vector<int>{1, 1, 2, -3}));
    }
    {
        Reports reports;
        platform::ui::ScopedRecordingBoxes boxes;
        EXPECT_EQ(ud::_DownloadFileFrom(ClosedUrl(), "", reports.Callback(), true, nullptr), -1);
        EXPECT_EQ(reports.codes, (std::vector<int>{1, -1}));
    }
}

TEST(PictureDownload, CallbackAskingToStopEndsWithMinusOne) {
    RawServer server(Sized(std::string(5000, 'p')));
    std::vector<int> codes;
    auto stopAtStatus = [&](int, int, int status) {
        codes.push_back(status);
        return status == 2 ? -1 : 0;
    };
    std::string bytes = "old";
    EXPECT_EQ(ud::_DownloadFileFrom(server.Url(), "", stopAtStatus, true, &bytes), -1);
    EXPECT_EQ(codes, (std::vector<int>{1, 1, 2, -1}));
    EXPECT_TRUE(bytes.empty());
}

// A picture of an earlier print never prints on the next one: each start
// forgets it, and a failed download leaves none.
TEST(PictureDownload, NextDownloadStartsWithoutThePicture) {
    const std::string png = Png();
    RawServer good(Sized(png));
    RawServer missing(Reply("404 Not Found", "Content-Length: 0\r\n", ""));
    platform::ui::ScopedRecordingBoxes boxes;
    EXPECT_EQ(ud::FetchPicture(good.Url()), png);
    EXPECT_EQ(ud::DownloadedPicture(), png);
    EXPECT_TRUE(ud::FetchPicture(missing.Url()).empty());
    EXPECT_TRUE(ud::DownloadedPicture().empty());

    // Started and never waited for: a new start stops it and clears the picture.
    RawServer stalled("", true);
    EXPECT_EQ(ud::FetchPicture(good.Url()), png);
    ud::DownloadFileFromUrl(stalled.Url(), "", ud::ShowStatusMessage);
    EXPECT_TRUE(ud::DownloadedPicture().empty());
    ud::DownloadFileFromUrl(good.Url(), "", ud::ShowStatusMessage);
    EXPECT_EQ(ud::WaitForDownload(), 0);
    EXPECT_EQ(ud::DownloadedPicture(), png);
    EXPECT_EQ(ud::WaitForDownload(), std::nullopt);  // nothing started since
}

// A server that never answers: at 5000 ms on the suite's clock the waiter
// aborts the transfer and joins the thread; nothing is left behind.
TEST(PictureDownload, StallIsAbortedAtTheWaitLimit) {
    platform::clock::ScopedFakeClock clock;
    RawServer stalled("", true);
    platform::ui::ScopedRecordingBoxes boxes;
    platform::log::ScopedCapture log;
    std::atomic<bool> done{false};
    std::thread mover([&] {
        // Moves time on once the request is in, until the waiter gave up.
        while (stalled.Requests() == 0 && !done)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        while (!done) {
            clock.Advance(std::chrono::milliseconds(1000));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    int code = 0;
    const std::string picture = ud::FetchPicture(stalled.Url(), ud::ShowStatusMessage, &code);
    done = true;
    mover.join();
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(picture.empty());
    EXPECT_EQ(stalled.Requests(), 1);
    EXPECT_NE(log.Text().find("did not end within 5000 ms"), std::string::npos);
}

// The download thread reports through the callback; its boxes are shown on
// the user-interface thread, once that thread runs its events again.
TEST(PictureDownload, BoxesAreShownOnTheUserInterfaceThread) {
    int argc = 1;
    char name[] = "printctl_download_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    // Records the thread each box is shown on.
    class ThreadBoxes : public platform::ui::RecordingBoxes {
    public:
        platform::ui::Answer Show(const platform::ui::MessageBoxRequest& request) override {
            threads.push_back(QThread::currentThread());
            return RecordingBoxes::Show(request);
        }
        std::vector<QThread*> threads;
    } boxes;
    platform::ui::SetBoxes(&boxes);
    RawServer missing(Reply("404 Not Found", "Content-Length: 0\r\n", ""));
    EXPECT_TRUE(ud::FetchPicture(missing.Url()).empty());
    EXPECT_EQ(boxes.Count(), 0u);  // queued, not shown from the download thread
    QCoreApplication::processEvents();
    platform::ui::SetBoxes(nullptr);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text, "对不起，指定文件不存在。");
    EXPECT_EQ(boxes.threads[0], app.thread());
}
