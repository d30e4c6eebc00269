// The password digest of the offline login: MD5 (RFC 1321) of the password's
// bytes as 32 lower-case hexadecimal characters. The invoicing server computes
// the same digest of the password's GBK bytes and sends it with the user rows,
// so the login compares the two as texts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// One MD5 computation: Start, any number of Add calls, Finish.
class Md5Context {
public:
    Md5Context();
    ~Md5Context();
    Md5Context(const Md5Context&) = delete;
    Md5Context& operator=(const Md5Context&) = delete;

    // Sets the initial state; false when the digest engine is not available.
    bool Start();
    // Adds bytes; false when the context was not started or the engine fails.
    bool Add(std::string_view bytes);
    // Pads, adds the bit count and writes the 16 digest bytes; false on failure.
    // The context must be started again before its next use.
    bool Finish(std::array<uint8_t, 16>& digest);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The digest of exactly these bytes (no conversion), as 32 lower-case hex
// characters; the empty text when the computation fails.
std::string Md5HexDigest(std::string_view bytes);

// The digest of a password given in UTF-8: the MD5 of its GBK bytes. The empty
// text when the password has no GBK form (a character outside GBK, invalid
// UTF-8) or the computation fails; an empty result never matches a password.
std::string Md5PasswordDigest(std::string_view utf8Password);
