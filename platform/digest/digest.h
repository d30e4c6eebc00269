// MD5 digests (RFC 1321) on OpenSSL's EVP interface, fed in pieces so that a
// file of any size is digested without holding it in memory.
//
// Digest texts are 32 lower-case hexadecimal characters; the empty text means
// "no digest" (the computation or the file read failed).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace platform::digest {

// One MD5 computation: Start, any number of Add calls, Finish.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    // Sets the initial state; false when the digest engine is not available.
    bool Start();
    // Adds bytes; false when the computation was not started or the engine fails.
    bool Add(std::string_view bytes);
    // Writes the 16 digest bytes; false on failure. Start again before the next use.
    bool Finish(std::array<uint8_t, 16>& digest);
    // Finish as 32 lower-case hexadecimal characters; empty on failure.
    std::string FinishHex();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The 16 digest bytes as 32 lower-case hexadecimal characters.
std::string ToHex(const std::array<uint8_t, 16>& digest);

// The digest of exactly these bytes; empty on failure.
std::string Md5Hex(std::string_view bytes);

// The digest of a file's complete contents, read in blocks; empty when the
// path is no regular file or cannot be read to its end.
std::string FileMd5Hex(const std::filesystem::path& path);

}  // namespace platform::digest
