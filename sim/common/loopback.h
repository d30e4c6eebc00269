// Serving a stand-in's HTTP routes on 127.0.0.1, on a thread of its own.
#pragma once

#include <httplib.h>

#include <stdexcept>
#include <thread>

namespace sim {

// Binds `http` to 127.0.0.1:port (0: a port the OS picks), starts serving on
// `thread` and returns once it serves. Returns the port; throws
// std::runtime_error when it cannot bind. Small writes go out as they are
// made (no Nagle delay), so a reply that drips in does so byte by byte.
inline int ServeOnLoopback(httplib::Server& http, int port, std::thread& thread) {
    http.set_tcp_nodelay(true);
    const int bound = port == 0 ? http.bind_to_any_port("127.0.0.1")
                                : (http.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    thread = std::thread([&http] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::yield();
    return bound;
}

}  // namespace sim
