// Window messages between programs over the runtime folder's sockets.
#include "platform/process/message_endpoint.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/process/process.h"

namespace {

using platform::process::MessageEndpoint;
using platform::process::WindowMessage;

// Handles messages on this thread until `sent` has its answer.
template <typename Handler>
void ServeUntil(MessageEndpoint& endpoint, std::future<std::optional<int64_t>>& sent,
                Handler handler) {
    // The future is checked with a zero timeout so the loop never blocks on it, and the 50 ms poll
    // bounds each wait, so serving stops soon after the sender's answer is ready.
    while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        pollfd p{endpoint.Fd(), POLLIN, 0};
        // Dispatch is called only once poll reports input on the endpoint's descriptor.
        if (::poll(&p, 1, 50) > 0) endpoint.Dispatch(handler);
    }
}

TEST(MessageEndpoint, AMessageArrivesAndItsResultReturns) {
    auto endpoint = MessageEndpoint::Open();
    // IsEndpointName refuses empty, relative, absolute, signed, zero-led and nineteen-digit
    // strings, as the names test below shows, so an opened endpoint must produce a name outside
    // all of those.
    ASSERT_TRUE(platform::process::IsEndpointName(endpoint->Name()));
    const auto path = *platform::process::EndpointPath(endpoint->Name());
    // The socket file sits directly in the runtime folder, not in a subfolder of it.
    EXPECT_EQ(path.parent_path(), std::filesystem::path(platform::process::RuntimeDir()));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);  // the owner's only

    std::vector<WindowMessage> got;
    // The sender runs on its own thread because SendWindowMessage waits up to ten seconds for the
    // answer, while this thread has to serve the message.
    auto sent = std::async(std::launch::async, [name = endpoint->Name()] {
        return platform::process::SendWindowMessage(name, {2088, 1, -5}, std::chrono::seconds(10));
    });
    // The handler's return value is what the sender receives, so -42 here must come back through
    // the future.
    ServeUntil(*endpoint, sent, [&](const WindowMessage& m) {
        got.push_back(m);
        return int64_t{-42};
    });
    // sent holds an optional, so this checks both that an answer arrived and that it is -42.
    EXPECT_EQ(sent.get(), -42);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, 2088u);
    EXPECT_EQ(got[0].wParam, 1);
    EXPECT_EQ(got[0].lParam, -5);

    // Two endpoints of one process have names of their own.
    auto second = MessageEndpoint::Open();
    EXPECT_NE(second->Name(), endpoint->Name());
    // Closing removes the socket; a message then has nobody to go to.
    const std::string name = endpoint->Name();
    // Destroying the endpoint removes its socket file.
    endpoint.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    // why receives the reason a send failed; here it names the connect step because the socket
    // file is gone.
    std::string why;
    EXPECT_FALSE(
        platform::process::SendWindowMessage(name, {2088, 0, 0}, std::chrono::seconds(1), &why));
    EXPECT_NE(why.find("connect"), std::string::npos);
}

TEST(MessageEndpoint, NamesCannotLeaveTheRuntimeFolder) {
    // The list covers empty, parent-folder, absolute, embedded-separator, trailing-letter, zero,
    // leading-zero, negative, trailing-space and nineteen-digit names; every one must be refused.
    for (const char* name :
         {"", "../1", "/tmp/1", "1/../2", "12a", "0", "01", "-1", "1 ", "1234567890123456789"}) {
        EXPECT_FALSE(platform::process::IsEndpointName(name)) << name;
        EXPECT_FALSE(platform::process::EndpointPath(name)) << name;
        std::string why;
        // The reason is the name check's fixed text for every entry, not a connect failure.
        EXPECT_FALSE(platform::process::SendWindowMessage(name, {}, std::chrono::seconds(1), &why));
        EXPECT_EQ(why, "not an endpoint name") << name;
    }
}

TEST(MessageEndpoint, AMalformedSenderIsDroppedAndTheNextOneServed) {
    auto endpoint = MessageEndpoint::Open();
    const auto path = *platform::process::EndpointPath(endpoint->Name());
    // A raw socket is used so the test can write bytes that EncodeWindowMessage would never
    // produce.
    const int raw = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Twenty-four bytes beginning with the same four bytes that WireFormat shows make a decode
    // fail.
    const std::string junk = "XWM1" + std::string(20, '\0');
    ASSERT_EQ(::send(raw, junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
    int calls = 0;
    // The handler never runs for the malformed sender, so calls stays 0 and Dispatch reports 0.
    EXPECT_EQ(endpoint->Dispatch([&](const WindowMessage&) { return int64_t{++calls}; }), 0);
    char answer;
    // recv returning 0 means the endpoint closed the connection without writing any reply.
    EXPECT_EQ(::recv(raw, &answer, 1, 0), 0);  // closed without an answer
    ::close(raw);

    auto sent = std::async(std::launch::async, [name = endpoint->Name()] {
        return platform::process::SendWindowMessage(name, {2088, 0, 0}, std::chrono::seconds(10));
    });
    ServeUntil(*endpoint, sent, [&](const WindowMessage&) { return int64_t{++calls}; });
    // The handler returns ++calls, and the junk never incremented it, so the first real message
    // answers 1; this shows the endpoint still serves after dropping the bad sender.
    EXPECT_EQ(sent.get(), 1);
}

TEST(MessageEndpoint, WireFormat) {
    // -1 and INT64_MAX check that the sign and the full 64-bit range survive the encoding.
    const WindowMessage m{2088, -1, INT64_MAX};
    const std::string bytes = platform::process::EncodeWindowMessage(m);
    ASSERT_EQ(bytes.size(), platform::process::kWindowMessageSize);
    const auto back = platform::process::DecodeWindowMessage(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->message, m.message);
    EXPECT_EQ(back->wParam, m.wParam);
    EXPECT_EQ(back->lParam, m.lParam);
    // One byte short and one byte extra are both refused, so decoding needs exactly
    // kWindowMessageSize bytes.
    EXPECT_FALSE(platform::process::DecodeWindowMessage(bytes.substr(1)));
    EXPECT_FALSE(platform::process::DecodeWindowMessage(bytes + "x"));
    // The length is right but the first four bytes are changed, and decoding still fails, so the
    // header is checked and not only the size.
    EXPECT_FALSE(platform::process::DecodeWindowMessage("XWM1" + bytes.substr(4)));
}

}  // namespace
