#include "support/httpserver/http_server.h"

#include <httplib.h>
#include <strings.h>

#include <stdexcept>

namespace test_support {

HttpServer::HttpServer() : server_(std::make_unique<httplib::Server>()) {
    auto answer = [this](const httplib::Request& req, httplib::Response& res) { Answer(req, res); };
    // ".*" sends every path to Answer, so lookup is by exact path in handlers_, with no patterns.
    server_->Get(".*", answer);
    server_->Post(".*", answer);
    // Idle connections close after 1 s (5 s by default), so that a browser
    // that holds one does not keep a test waiting at its end.
    server_->set_keep_alive_timeout(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test HTTP server cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Stopping a server before its loop runs would leave the loop waiting.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
    {
        // Stalled handlers give up, so that the server can stop.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    released_cv_.notify_all();
    // stop() comes after the waiters are woken, and the join then waits for the listen loop to
    // return.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void HttpServer::Serve(const std::string& path, std::string body, std::string contentType) {
    Reply reply;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    Handle(path,
           [reply](const std::string&, const std::string&, const std::string&) { return reply; });
}

void HttpServer::Handle(const std::string& path, Handler handler) {
    HandleRequest(path, [handler = std::move(handler)](const Request& request) {
        return handler(request.path, request.query, request.body);
    });
}

void HttpServer::HandleRequest(const std::string& path, RequestHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A later registration for the same path replaces the earlier one.
    handlers_[path] = std::move(handler);
}

bool HttpServer::WaitForRelease(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Answers false on timeout or when woken by stopping_ without a release; released_ is never
    // reset, so once released every later wait returns true at once.
    released_cv_.wait_for(lock, limit, [this] { return released_ || stopping_; });
    return released_;
}

void HttpServer::Release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
    }
    released_cv_.notify_all();
}

std::string HttpServer::Request::Header(const std::string& name) const {
    // Header names match case-insensitively; the first match wins, and a missing header gives an
    // empty string.
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return {};
}

bool HttpServer::Request::HasHeader(const std::string& name) const {
    for (const auto& header : headers)
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

std::string HttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int HttpServer::Hits(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

void HttpServer::Answer(const httplib::Request& req, httplib::Response& res) {
    RequestHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Hits are counted before the lookup, so requests answered 404 count too.
        ++hits_[req.path];
        auto it = handlers_.find(req.path);
        // The handler is copied so the lock is released before it runs, since handlers may call
        // WaitForRelease or register handlers, which take the same mutex.
        if (it != handlers_.end()) handler = it->second;
    }
    if (!handler) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
    }
    Request request;
    request.method = req.method;
    request.path = req.path;
    auto q = req.target.find('?');
    // The query is the raw text after the first '?', not decoded.
    if (q != std::string::npos) request.query = req.target.substr(q + 1);
    request.body = req.body;
    for (const auto& header : req.headers) request.headers.emplace_back(header);
    Reply reply = handler(request);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    res.set_content(reply.body, reply.contentType);
}

}  // namespace test_support
