// Window messages between programs. A window that other programs may send a
// message to opens a MessageEndpoint: a local socket in RuntimeDir() named by
// a decimal number, the number that the Windows design passes as the window
// handle ("hwnd=N"). A sender connects, writes one message and waits until the
// receiver has handled it and answered with its result, as SendMessage does.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::process {

struct WindowMessage {
    uint32_t message = 0;
    int64_t wParam = 0;
    int64_t lParam = 0;
};

// On the wire: "FWM1", then message (32-bit), wParam and lParam (64-bit each),
// little-endian; the answer is the result as a 64-bit little-endian number. A
// posted message starts with "FWP1" and gets no answer.
inline constexpr size_t kWindowMessageSize = 24;
std::string EncodeWindowMessage(const WindowMessage& message, bool posted = false);
// True when `bytes` (a decoded message) is a posted one.
bool IsPostedWindowMessage(std::string_view bytes);
// Nullopt unless `bytes` is exactly one message.
std::optional<WindowMessage> DecodeWindowMessage(std::string_view bytes);

// True for a name an endpoint may have: 1 to 18 decimal digits, not starting
// with 0. No other name reaches the file system.
bool IsEndpointName(std::string_view name);
// The socket's path for a valid name; nullopt otherwise.
std::optional<std::filesystem::path> EndpointPath(std::string_view name);

class MessageEndpoint {
public:
    using Handler = std::function<int64_t(const WindowMessage&)>;

    // Opens an endpoint with a fresh name: one that no endpoint of this user
    // had before (a counter in RuntimeDir(), so a handle that a file still
    // names after its window closed never reaches a later window). Throws
    // std::system_error when the socket cannot be made.
    static std::unique_ptr<MessageEndpoint> Open();
    ~MessageEndpoint();  // closes and removes the socket

    MessageEndpoint(const MessageEndpoint&) = delete;
    MessageEndpoint& operator=(const MessageEndpoint&) = delete;

    const std::string& Name() const { return name_; }
    // Readable when a sender waits; for a socket notifier.
    int Fd() const { return fd_; }

    // Handles the senders that wait now, without waiting for more: reads each
    // one's message, calls `handler` and answers with its result. A sender of
    // another user, or one that does not send a whole message within a
    // second, is dropped (and logged); one that sends nothing at all only
    // looked whether the window exists (IsWindow). Returns the number of
    // messages handled.
    int Dispatch(const Handler& handler);

private:
    MessageEndpoint(int fd, std::string name, std::filesystem::path path)
        : fd_(fd), name_(std::move(name)), path_(std::move(path)) {}
    int fd_;
    std::string name_;
    std::filesystem::path path_;
};

// Sends `message` to the endpoint named `name` and waits for its answer, at
// most `timeout`. Nullopt when the name is not valid, nobody listens, or no
// answer came (the reason in `why`, when given).
std::optional<int64_t> SendWindowMessage(std::string_view name, const WindowMessage& message,
                                         std::chrono::milliseconds timeout,
                                         std::string* why = nullptr);

// Posts `message` to the endpoint named `name` without waiting for it to be
// handled (PostMessage). False when the name is not valid, nobody of this user
// listens, or the message could not be handed over within `timeout` (the
// reason in `why`, when given).
bool PostWindowMessage(std::string_view name, const WindowMessage& message,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5),
                       std::string* why = nullptr);

// IsWindow: true when an endpoint of that name exists and a process of this
// user listens on it. Sends nothing; the receiver sees no message.
bool IsWindow(std::string_view name);

}  // namespace platform::process
