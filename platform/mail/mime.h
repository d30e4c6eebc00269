// The mail library's wire format: MIME, UTF-8.
//
// A mail written by ComposeMessage carries every text of the mail record:
// the addresses as the sender gave them (X-Ostrel-From, -To, -Extra1,
// -Extra2, besides the plain From and To the mail system reads), the subject,
// the body and the business header lines each in a part of its own (base64,
// so they come back byte for byte), and the attached files. ParseMessage reads
// those mails and, as well as it can, mails written by any other program.
//
// The X-Ostrel-* addresses are the sender's own words: anyone can write them.
// What the mail system vouches for is the plain From header (the sending
// server takes it only from its authenticated owner) and the Return-Path the
// receiving server writes from the envelope; ParseMessage gives that address
// apart, as `vouchedFrom`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct MailFile {
    std::string name;  // the file name as the sender gave it
    std::string data;
};

// A mail keeps at most this many attached files. The writer's mails carry the
// few files a user attaches to a notice; a mail with more file parts is not
// taken (a 10 MB mail of tiny parts would otherwise be some 200,000 files).
constexpr size_t kMaxMailFiles = 256;

struct MailTexts {
    std::string from;  // X-Ostrel-From when present (display name included), else From
    std::string to;
    std::string extra1;
    std::string extra2;
    std::string headers;  // the business header lines, byte-exact
    std::string subject;
    std::string body;
    std::vector<MailFile> files;  // at most kMaxMailFiles, the first ones
    // Read only: every part that is an attached file, also those past
    // kMaxMailFiles (which are counted, not kept).
    size_t fileParts = 0;
    int64_t date = 0;  // seconds since 1970; 0 when the mail names no readable date
    // Read only: the one address of the From header, when the topmost
    // Return-Path, on its own line, names that one address; empty otherwise
    // (no Return-Path, one that names two, or one that a continuation line
    // goes on). ComposeMessage writes the From header from `from`, never
    // from this.
    std::string vouchedFrom;
};

// The mail as bytes for SMTP (CRLF line ends). `now` is the Date header's
// moment, `token` a unique text for the boundary and the Message-ID. Header
// lines are folded to 78 characters where they can be and never pass 998:
// address lists after a comma, texts as encoded words, file names in RFC 2231
// sections; an address too long for a line stays out of From and To.
std::string ComposeMessage(const MailTexts& mail, int64_t now, const std::string& token);

// Reads a mail. Never fails: what does not read stays empty. Every text is
// valid UTF-8 (platform::text::CharsetToUtf8); the files' bytes are exact.
MailTexts ParseMessage(std::string_view raw);

// The plain addresses of a list of receivers ("a@b; \"Name\" <c@d>, e@f (F)")
// or of an address header, read as RFC 5322 reads them: comments (nested
// ones too) removed, quoted strings whole, entries split at "," and ";"; of
// each, the text in angle brackets where there is one, else the entry,
// without the blanks around its "@" and dots. Only addresses with an "@" and
// without other blanks, control characters, quotes or brackets count.
std::vector<std::string> EnvelopeAddresses(std::string_view list);

// A received file's name made safe for the Files folder: "/", "\", control
// characters and ".." become "_"; at most `maxBytes` bytes, cut between UTF-8
// characters; never empty.
std::string SanitiseFileName(std::string_view name, size_t maxBytes = 200);

// "%Y-%m-%d %H:%M:%S" in local time.
std::string FormatLocalTime(int64_t seconds);
// An RFC 5322 date ("Tue, 1 Jul 2003 10:52:37 +0200"); 0 when it does not read.
int64_t ParseMailDate(std::string_view text);

// Helpers shared with the tests.
std::string Base64Encode(std::string_view bytes, size_t lineLength = 76);
std::string Base64Decode(std::string_view text);
// A header value with its "=?charset?B|Q?...?=" encoded words decoded, as
// valid UTF-8 (the words in their charset, the text around them in none).
std::string DecodeHeaderValue(std::string_view value);

}  // namespace ostrel
