#include "tools/updater/engine/HttpDownload.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/http.h"
#include "platform/log/log.h"
#include "platform/text/text.h"
#include "tools/updater/engine/FileFunctions.h"
#include "tools/updater/engine/UpdateFiles.h"

CHttpDownLoad::~CHttpDownLoad() = default;

namespace {

// The object path of an http URL: from the first "/" after the host.
std::string ObjectPath(const std::string& url) {
    const size_t hostStart = url.find("://");
    const size_t slash = url.find('/', hostStart == std::string::npos ? 0 : hostStart + 3);
    return slash == std::string::npos ? std::string("/") : url.substr(slash);
}

// The object path as the user reads it: decoded, from GBK.
std::string ObjectText(const std::string& url) {
    const std::string object = platform::http::PercentDecode(ObjectPath(url));
    const auto utf8 = platform::text::GbkToUtf8(object);
    return utf8 ? *utf8 : ObjectPath(url);
}

// The server of an http URL as the user reads it: host and port, without a
// user name or password.
std::string ServerText(const std::string& url) {
    const size_t hostStart = url.find("://") == std::string::npos ? 0 : url.find("://") + 3;
    std::string server = url.substr(hostStart, url.find_first_of("/?#", hostStart) - hostStart);
    const size_t at = server.rfind('@');
    if (at != std::string::npos) server.erase(0, at + 1);
    return server;
}

// The URL as the log keeps it: without a user name or password.
std::string LoggedUrl(const std::string& url) {
    const std::string server = ServerText(url);
    const size_t hostStart = url.find("://") == std::string::npos ? 0 : url.find("://") + 3;
    const size_t serverEnd = url.find_first_of("/?#", hostStart);
    return url.substr(0, hostStart) + server +
           (serverEnd == std::string::npos ? std::string() : url.substr(serverEnd));
}

// The user's words for a download that did not complete; the library's own
// words go to the log.
std::string FailureText(const platform::http::Response& response, const std::string& url) {
    using platform::http::Failure;
    const std::string server = ServerText(url);
    switch (response.failure) {
        case Failure::NameNotFound:
            return "找不到服务器“" + server + "”：无法解析服务器的名称";
        case Failure::Refused:
            return "服务器“" + server + "”拒绝连接，可能是升级服务未启动";
        case Failure::CannotConnect:
            return "无法与服务器“" + server + "”建立连接，请检查网络";
        case Failure::TimedOut:
            return "服务器“" + server + "”响应超时";
        case Failure::ConnectionLost:
            return "与服务器“" + server + "”的连接意外中断，文件未下载完整";
        case Failure::None:
        case Failure::Other:
            break;
    }
    return "下载远程文件" + ObjectText(url) + "发生错误";
}

}  // namespace

bool CHttpDownLoad::DownLoad(const std::string& url, const std::string& localPath,
                             CProgressSink* progress, const SReplyCap& cap) {
    const size_t hostStart = 7;
    if (!platform::text::StartsWithNoCase(url, "http://") || url.size() <= hostStart ||
        url[hostStart] == '/') {
        errorText_ = "错误的URL格式";
        return false;
    }
    platform::http::Client client;
    client.options().userAgent = GetExeFileName();
    client.options().connectTimeoutMs = 5000;
    client.options().readTimeoutMs = stallTimeoutMs_;
    client.options().deadlineMs = kDeadlineMs;
    client.options().followRedirects = false;
    client.options().cookies = false;
    client.options().maxBodyBytes = cap.maxBytes;

    platform::http::Request request = platform::http::Request::Get(url);
    // A packed file is stopped once it is longer than its header allows.
    // Runs on the transfer's thread while this one waits for it.
    std::string header;
    uint64_t packedLimit = 0;
    bool overPackedLimit = false;
    if (cap.packedFile) {
        request.onBody = [&](const platform::http::BodyEvent& event) {
            if (header.size() < 4) {
                header.append(event.block.substr(0, 4 - header.size()));
                if (header.size() == 4)
                    packedLimit = MaxPackedSize(
                        PackedDeclaredSize(reinterpret_cast<const unsigned char*>(header.data())));
            }
            if (header.size() == 4 && static_cast<uint64_t>(event.received) > packedLimit) {
                overPackedLimit = true;
                return false;
            }
            return true;
        };
    }
    if (progress) {
        auto expected = std::make_shared<int64_t>(-1);
        request.progress = [progress, expected](const platform::http::Progress& p) {
            if (p.direction != platform::http::Progress::Direction::Download) return;
            if (p.event == platform::http::Progress::Event::WorkBegin) {
                *expected = p.count;
                if (*expected > 0) progress->SetPos(0);
                return;
            }
            // Without a length there is no percentage to show.
            if (*expected > 0) {
                progress->SetPos(
                    static_cast<int>(std::min<int64_t>(p.count, *expected) * 100 / *expected));
            }
        };
    }
    bool createFailed = false;
    platform::http::Response response;
    try {
        response = platform::http::DownloadToFile(client, request, localPath, &createFailed);
    } catch (const std::exception& e) {
        errorText_ = std::string("请求URL发生错误");
        platform::log::Error("CHttpDownLoad", LoggedUrl(url) + ": " + e.what());
        return false;
    }
    if (createFailed) {
        errorText_ = "创建本地文件发生错误";
        platform::log::Error("CHttpDownLoad", response.error);
        return false;
    }
    if (response.overCap || overPackedLimit) {
        errorText_ = "远程文件过大:" + ObjectText(url);
        platform::log::Warning(
            "CHttpDownLoad",
            LoggedUrl(url) + ": the reply is larger than " +
                std::to_string(overPackedLimit ? packedLimit
                                               : static_cast<uint64_t>(cap.maxBytes)) +
                " bytes");
        return false;
    }
    if (!response.Completed()) {
        errorText_ = FailureText(response, url);
        platform::log::Warning("CHttpDownLoad", LoggedUrl(url) + ": " + response.error);
        return false;
    }
    if (response.status == 404) {
        DeleteFileIfExists(localPath);
        errorText_ = "远程文件不存在:" + ObjectText(url);
        platform::log::Warning("CHttpDownLoad", LoggedUrl(url) + ": the server answered 404");
        return false;
    }
    // Any other status is the file as the server gives it; the checks of its
    // contents (a version, a digest) reject an error page. The log keeps the
    // status for whoever reads why.
    if (response.status < 200 || response.status >= 300) {
        platform::log::Warning("CHttpDownLoad", LoggedUrl(url) + ": the server answered " +
                                                    std::to_string(response.status) +
                                                    "; its reply is kept as the file");
    }
    return true;
}

std::string EncodeUrlPath(const std::string& utf8Path) {
    auto gbk = platform::text::Utf8ToGbk(utf8Path);
    const std::string& bytes = gbk ? *gbk : utf8Path;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        if (std::isalnum(c) && c < 0x80) {
            out += static_cast<char>(c);
        } else if (c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}
