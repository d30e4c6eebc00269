#include "support/httpserver/http_server.h"

#include <httplib.h>

#include <stdexcept>

namespace test_support {

HttpServer::HttpServer() : server_(std::make_unique<httplib::Server>()) {
    auto answer = [this](const httplib::Request& req, httplib::Response& res) { Answer(req, res); };
    server_->Get(".*", answer);
    server_->Post(".*", answer);
    // Idle connections close after 1 s (5 s by default), so that a browser
    // that holds one does not keep a test waiting at its end.
    server_->set_keep_alive_timeout(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test HTTP server cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

HttpServer::~HttpServer() {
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
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[path] = std::move(handler);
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
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++hits_[req.path];
        auto it = handlers_.find(req.path);
        if (it != handlers_.end()) handler = it->second;
    }
    if (!handler) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
    }
    std::string query;
    auto q = req.target.find('?');
    if (q != std::string::npos) query = req.target.substr(q + 1);
    Reply reply = handler(req.path, query, req.body);
    res.status = reply.status;
    res.set_content(reply.body, reply.contentType);
}

}  // namespace test_support
