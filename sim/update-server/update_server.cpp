/*
 * Runs an HTTP server on loopback that publishes a release folder in the layout the updater reads,
 * and lets tests inject faults per published name. Serve checks the URL folder, turns the rest of
 * the path into a name, logs and counts it and looks up its fault under the mutex. Body then
 * builds the content: the two version files from the current version, FileList.xml by hashing
 * every file, or a packed copy for a name ending in .zip. The fault decides the status or how the
 * body is sent. Every setter and reader shares Impl's state through its mutex.
 */
#include "sim/update-server/update_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/text/text.h"
#include "sim/common/faulty_replies.h"
#include "sim/common/loopback.h"

namespace sim::update {
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Lower-case hex, two digits per digest byte, so an MD5 gives 32 characters.
std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// When the text cannot be converted, its UTF-8 bytes are used as they are.
std::string Gbk(const std::string& utf8) {
    auto gbk = platform::text::Utf8ToGbk(utf8);
    return gbk ? *gbk : utf8;
}

// True when `inner` lies inside `folder` (both made absolute, links resolved).
bool Inside(const fs::path& folder, const fs::path& inner) {
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(folder, ec);
    const fs::path path = fs::weakly_canonical(inner, ec);
    if (ec) return false;
    // Example: with folder /r, /r/a/b is inside; /r itself is not, since nothing follows the
    // folder's components; /r/../x resolves to /x and differs at the first component.
    auto [b, p] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    return b == base.end() && p != path.end();
}

}  // namespace

// Example: 300 input bytes give the header 2C 01 00 00, then the zlib stream. The buffer is sized
// by compressBound, the worst case, and cut back to the length compress reports.
std::string PackFile(const std::string& bytes) {
    uLongf packedSize = compressBound(bytes.size());
    std::string out(4 + packedSize, '\0');
    const auto size = static_cast<uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((size >> (8 * i)) & 0xff);
    compress(reinterpret_cast<Bytef*>(out.data() + 4), &packedSize,
             reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
    out.resize(4 + packedSize);
    return out;
}

// Holds the state the server and its handlers share; the plain fields from `mutex` down are read
// and written only under that mutex, and the condition variable wakes stalled replies.
struct Server::Impl {
    fs::path release;
    std::string runAfter;
    httplib::Server http;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable released;
    bool release_stalled = false;
    std::atomic<bool> stopping{false};  // ends dripping replies
    sim::DripPace dripPace;             // under `mutex`
    std::string version;
    std::map<std::string, Fault> faults;
    std::string wrongMd;
    bool escapingEntry = false;
    bool upperCaseMd = false;
    std::string base = kFolder;
    std::map<std::string, int> hits;
    std::string log;

    // Walks the release folder recursively; a walk error ends the walk and lists what was found so
    // far. Paths are sorted so the list's order is stable, and the lock also covers the hashing
    // because the md settings are read per file.
    std::string FileList() {
        std::vector<fs::path> files;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(release, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file()) files.push_back(fs::relative(it->path(), release));
        std::sort(files.begin(), files.end());
        std::lock_guard lock(mutex);
        std::string xml = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<list>\r\n";
        for (const auto& relative : files) {
            std::string folder;
            for (const auto& part : relative.parent_path()) folder += part.string() + "\\";
            std::string md = Md5Hex(ReadAll(release / relative));
            // A wrong md is the MD5 of the correct hex text in place of the file's hash, still 32
            // hex digits; the name is compared in its forward-slash form.
            if (relative.generic_string() == wrongMd) md = Md5Hex(md);
            if (upperCaseMd)
                for (char& c : md)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            xml += "<file name=\"" +
                   platform::text::EscapeXmlAttribute(Gbk(relative.filename().string())) +
                   "\" md=\"" + md + "\" path=\"" +
                   platform::text::EscapeXmlAttribute(Gbk(folder)) + "\"/>\r\n";
        }
        // Appended after the real files with a fixed md, so it is always the list's last entry.
        if (escapingEntry)
            xml += "<file name=\"evil.txt\" md=\"" + Md5Hex("evil") + "\" path=\"..\\..\\\"/>\r\n";
        return xml + "</list>\r\n";
    }

    // The body of a published name; false when there is none.
    bool Body(const std::string& name, Fault fault, std::string& body, std::string& type) {
        type = "application/octet-stream";
        if (name == "AutoUpdate.inf") {
            // The version is read under the lock because SetVersion may change it while requests
            // are served.
            std::lock_guard lock(mutex);
            body = "; Fennimar\r\n";
            // NoVersion drops only this line; the first line still arrives, so the file is present
            // but carries no version.
            if (fault != Fault::NoVersion) body += "#version=" + version + "\r\n";
            type = "text/plain";
            return true;
        }
        if (name == "Version.xml") {
            std::lock_guard lock(mutex);
            body = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<info>";
            if (fault != Fault::NoVersion)
                body += "<version>" + platform::text::EscapeXmlText(version) + "</version>";
            body += "<exename>" + platform::text::EscapeXmlText(Gbk(runAfter)) +
                    "</exename></info>\r\n";
            type = "text/xml";
            return true;
        }
        if (name == "FileList.xml") {
            body = FileList();
            type = "text/xml";
            return true;
        }
        // A packed file is asked for as the file's own path plus .zip; a bare ".zip" or any other
        // name has no body.
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".zip") != 0) return false;
        const fs::path file = release / fs::path(name.substr(0, name.size() - 4));
        std::error_code ec;
        // Inside rejects names that climb out with .. or lead elsewhere through links, and folders
        // fail the regular-file check.
        if (!Inside(release, file) || !fs::is_regular_file(file, ec)) return false;
        body = PackFile(ReadAll(file));
        // Bytes 0 to 3 are the size header and 4 to 5 the zlib header, so every byte from index 6
        // on is inverted; bodies of 8 bytes or fewer are sent unchanged.
        if (fault == Fault::Damaged && body.size() > 8) {
            // Past the zlib header: the inflation breaks or the check fails.
            for (size_t i = 6; i < body.size(); ++i) body[i] = static_cast<char>(~body[i]);
        }
        return true;
    }

    void Serve(const httplib::Request& request, httplib::Response& response) {
        std::string folder;
        {
            std::lock_guard lock(mutex);
            folder = base;
        }
        // The base is copied under the lock and compared unlocked; a path outside it gets 404 here
        // and is neither logged nor counted.
        if (request.path.compare(0, folder.size(), folder) != 0) {
            response.status = 404;
            response.set_content("Not Found", "text/plain");
            return;
        }
        // The path's bytes are GBK (as the updater sends them) or UTF-8.
        std::string name = request.path.substr(folder.size());
        // A name that is not valid UTF-8 is read as GBK; if that conversion fails the raw bytes
        // stay as the name.
        if (!platform::text::IsValidUtf8(name)) {
            auto utf8 = platform::text::GbkToUtf8(name);
            if (utf8) name = *utf8;
        }
        Fault fault = Fault::None;
        {
            std::lock_guard lock(mutex);
            log += "GET " + request.path + "\n";
            // Counted even when the reply turns out 404, so Hits reports requests, not successful
            // replies.
            ++hits[name];
            if (auto it = faults.find(name); it != faults.end()) fault = it->second;
        }
        std::string body, type;
        // NotFound is tested first, so Body is not built for it and an existing file also gets
        // 404; a name with no body gets 404 whatever its fault, 500 included.
        if (fault == Fault::NotFound || !Body(name, fault, body, type)) {
            response.status = 404;
            response.set_content("Not Found", "text/plain");
            return;
        }
        if (fault == Fault::ServerError) {
            response.status = 500;
            response.set_content("<html><body>Internal Server Error</body></html>", "text/html");
            return;
        }
        if (fault == Fault::Drip) {
            // The pace runs under the mutex, so while it runs no other request can log, look up
            // faults or read settings.
            sim::SetDripContent(response, body, type, stopping, [this] {
                std::lock_guard lock(mutex);
                if (dripPace) dripPace();
            });
            return;
        }
        // Oversize adds kOversizePadding blanks, 1,048,576 bytes, after the real body.
        if (fault == Fault::Oversize) body.append(kOversizePadding, ' ');
        if (fault == Fault::None || fault == Fault::Damaged || fault == Fault::NoVersion ||
            fault == Fault::Oversize) {
            response.set_content(body, type);
            return;
        }
        // Only CutBody and Stall get here. The body moves into a shared_ptr so the provider, which
        // runs after Serve returns, still owns it; the declared length stays the full size.
        auto shared = std::make_shared<std::string>(std::move(body));
        response.set_content_provider(
            shared->size(), type,
            [this, shared, fault](size_t offset, size_t, httplib::DataSink& sink) {
                if (fault == Fault::Stall) {
                    std::unique_lock lock(mutex);
                    // Waits until ReleaseStalled sets the flag, then returns false, which ends the
                    // reply with none of the body sent.
                    released.wait(lock, [this] { return release_stalled; });
                    return false;
                }
                // Example: a 101-byte body sends 50 bytes on the first call; the next call sees
                // offset 50 and returns false, so the connection ends short of the declared
                // length.
                if (offset > 0) return false;  // cut: the rest never comes
                sink.write(shared->data(), shared->size() / 2);
                return true;
            });
    }
};

Server::Server(fs::path release, std::string version, std::string runAfter)
    : impl_(std::make_shared<Impl>()) {
    impl_->release = std::move(release);
    impl_->version = std::move(version);
    impl_->runAfter = std::move(runAfter);
    auto* impl = impl_.get();
    // The two /__sim routes are registered before the catch-all, which httplib tries in order, so
    // their paths are not served as published names. The catch-all captures the Impl pointer, the
    // others the Server.
    impl_->http.Get("/__sim/fault", [this](const httplib::Request& q, httplib::Response& r) {
        ServeFaultRequest(q, r);
    });
    impl_->http.Get("/__sim/hits", [this](const httplib::Request& q, httplib::Response& r) {
        r.set_content(std::to_string(Hits(q.get_param_value("name"))), "text/plain");
    });
    impl_->http.Get("/.*",
                    [impl](const httplib::Request& q, httplib::Response& r) { impl->Serve(q, r); });
}

void Server::ServeFaultRequest(const httplib::Request& q, httplib::Response& r) {
    static const std::map<std::string, Fault> kFaults = {
        {"none", Fault::None},           {"404", Fault::NotFound},      {"500", Fault::ServerError},
        {"cut", Fault::CutBody},         {"stall", Fault::Stall},       {"damaged", Fault::Damaged},
        {"noversion", Fault::NoVersion}, {"oversize", Fault::Oversize}, {"drip", Fault::Drip}};
    const std::string name = q.get_param_value("name");
    // A missing on parameter counts as on; only on=0 turns a list hook off.
    const bool on = q.get_param_value("on") != "0";
    // A fault parameter wins over list; it needs a known fault word and a name, as in
    // /__sim/fault?name=Version.xml&fault=noversion, and fault=none clears the name's fault.
    if (q.has_param("fault")) {
        auto it = kFaults.find(q.get_param_value("fault"));
        if (it == kFaults.end() || name.empty()) {
            r.status = 400;
            r.set_content("unknown fault or no name", "text/plain");
            return;
        }
        SetFault(name, it->second);
    } else if (q.get_param_value("list") == "wrongmd") {
        // Turning wrongmd off stores an empty name, which no listed file has.
        SetWrongMd(on ? name : std::string());
    } else if (q.get_param_value("list") == "uppermd") {
        SetUpperCaseMd(on);
    } else if (q.get_param_value("list") == "escape") {
        SetEscapingEntry(on);
    } else {
        r.status = 400;
        r.set_content("nothing to set", "text/plain");
        return;
    }
    r.set_content("ok", "text/plain");
}

Server::~Server() { Stop(); }

int Server::Start(int port) {
    // A running server returns its port without binding again.
    if (impl_->thread.joinable()) return impl_->port;
    auto impl = impl_;
    // Cleared so drip replies run again after a Stop and a new Start.
    impl->stopping = false;
    impl->port = ServeOnLoopback(impl->http, port, impl->thread);
    return impl->port;
}

// Order matters: stopping ends drip replies and ReleaseStalled frees stalled ones first, so the
// HTTP server's stop and the join do not wait on replies that would otherwise never finish.
void Server::Stop() {
    if (!impl_->thread.joinable()) return;
    impl_->stopping = true;
    ReleaseStalled();
    impl_->http.stop();
    impl_->thread.join();
}

std::string Server::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void Server::SetVersion(std::string version) {
    std::lock_guard lock(impl_->mutex);
    impl_->version = std::move(version);
}

void Server::SetBase(std::string folder) {
    // Example: "TestUpdate" becomes "/TestUpdate/"; an empty folder becomes "/", which publishes
    // at the root.
    if (folder.empty() || folder.front() != '/') folder.insert(0, "/");
    if (folder.back() != '/') folder += '/';
    std::lock_guard lock(impl_->mutex);
    impl_->base = std::move(folder);
}

std::string Server::Base() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->base;
}

void Server::SetUpperCaseMd(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->upperCaseMd = on;
}

int Server::Hits(const std::string& name) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->hits.find(name);
    return it == impl_->hits.end() ? 0 : it->second;
}

void Server::SetFault(const std::string& name, Fault fault) {
    std::lock_guard lock(impl_->mutex);
    // Fault::None removes the entry, so the map holds only names with an active fault.
    if (fault == Fault::None)
        impl_->faults.erase(name);
    else
        impl_->faults[name] = fault;
}

void Server::SetDripPace(std::function<void()> pace) {
    std::lock_guard lock(impl_->mutex);
    impl_->dripPace = std::move(pace);
}

void Server::SetWrongMd(const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    impl_->wrongMd = name;
}

void Server::SetEscapingEntry(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->escapingEntry = on;
}

void Server::ReleaseStalled() {
    {
        std::lock_guard lock(impl_->mutex);
        // Set under the mutex before notifying, so a provider between its check and its wait
        // cannot miss the wake.
        impl_->release_stalled = true;
    }
    impl_->released.notify_all();
}

std::string Server::RequestLog() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

}  // namespace sim::update
