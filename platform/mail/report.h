// What a mail server says about the mail it is given: its reply lines during
// a session (the reason of a refusal, each refused receiver of a send), and
// the delivery status notification (RFC 3464) its mailer daemon sends back
// when a mail it took cannot be delivered.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// A server's text as the library passes it on (an error text, the log):
// control characters become blanks, invalid UTF-8 becomes U+FFFD, at most
// `maxBytes` bytes, cut between characters ("..." marks a cut).
std::string ServerText(std::string_view text, size_t maxBytes = 200);

// One receiver the server refused at RCPT TO, and its reply ("552 5.2.2
// Mailbox full": code and text, the lines of a multi-line reply joined).
struct RefusedReceiver {
    std::string address;
    std::string reply;
};

// Follows one SMTP or POP3 session as libcurl shows it (its debug callback:
// the lines it sends and the lines it receives). Keeps the last reply that
// refused something (a 4xx/5xx or "-ERR") and each receiver refused at RCPT
// TO. Of the lines sent only the RCPT commands are read: never a login or a
// password.
class SessionReplies {
public:
    // Lines the client sent (CURLINFO_HEADER_OUT); one or more lines.
    void Sent(std::string_view data);
    // Lines the server sent (CURLINFO_HEADER_IN); one or more lines.
    void Received(std::string_view data);

    // The last refusing reply, or empty.
    const std::string& LastRefusal() const { return lastRefusal_; }
    // The receivers refused, in the order asked (at most kMaxRefused).
    const std::vector<RefusedReceiver>& Refused() const { return refused_; }

    static constexpr size_t kMaxRefused = 1000;

private:
    void ReplyLine(std::string_view line);

    std::string pendingIn_;   // a received line not yet ended
    std::string pendingOut_;  // a sent line not yet ended
    std::string rcpt_;        // the receiver of the RCPT awaiting its reply
    bool awaitingRcpt_ = false;
    std::string reply_;  // the lines of the reply being read
    std::string lastRefusal_;
    std::vector<RefusedReceiver> refused_;
};

// One receiver of a delivery status notification.
struct DeliveryFailure {
    std::string recipient;   // Final-Recipient's address (Original-Recipient when none)
    std::string action;      // "failed", "delayed", ...
    std::string status;      // "5.2.2"
    std::string diagnostic;  // Diagnostic-Code, e.g. "smtp; 552 5.2.2 Mailbox full"
};

// A delivery status notification as read.
struct DeliveryReport {
    // The topmost Return-Path as written (the receiving server's: "<>" for a
    // mail system's own notification, sent with the null sender), and the
    // From header, made readable; either empty when the mail has none.
    std::string returnPath;
    std::string from;
    std::string messageId;                   // the returned mail's Message-ID ("<...>"), or empty
    std::string envelopeId;                  // Original-Envelope-Id, or empty
    std::string subject;                     // the returned mail's Subject, decoded
    std::vector<DeliveryFailure> receivers;  // at most kMaxReportReceivers
};

inline constexpr size_t kMaxReportReceivers = 100;
// Only so much of a notification is read (its report and the returned
// headers come first; a returned mail's body is not needed).
inline constexpr size_t kMaxReportBytes = size_t{1} << 20;

// Reads a delivery status notification: a mail of type multipart/report with
// report-type=delivery-status, its message/delivery-status part and the
// returned mail's headers (text/rfc822-headers or message/rfc822). False when
// the mail is not one, or names no receiver.
bool ReadDeliveryReport(std::string_view raw, DeliveryReport& report);

// Whether a Message-ID is one that ComposeMessage writes.
bool IsOwnMessageId(std::string_view messageId);

}  // namespace ostrel
