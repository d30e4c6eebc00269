/*
 * Computes MD5 through an OpenSSL EVP digest context, held in a lazily created Impl that is reused
 * across Start calls and freed with the Md5 object. The started flag gates Add and Finish: Start
 * sets it, while a failed update and every Finish clear it, so each computation needs a fresh
 * Start. Md5Hex and FileMd5Hex wrap that sequence and turn failures and exceptions into the empty
 * text.
 */
#include "platform/digest/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform::digest {

struct Md5::Impl {
    EVP_MD_CTX* ctx = nullptr;
    bool started = false;
    ~Impl() {
        if (ctx) EVP_MD_CTX_free(ctx);
    }
};

Md5::Md5() : impl_(std::make_unique<Impl>()) {}
Md5::~Md5() = default;

bool Md5::Start() {
    impl_->started = false;
    if (!impl_->ctx) impl_->ctx = EVP_MD_CTX_new();
    if (!impl_->ctx) return false;
    if (EVP_DigestInit_ex(impl_->ctx, EVP_md5(), nullptr) != 1) return false;
    impl_->started = true;
    return true;
}

bool Md5::Add(std::string_view bytes) {
    if (!impl_->started) return false;
    if (bytes.empty()) return true;
    if (EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1) {
        impl_->started = false;
        return false;
    }
    return true;
}

bool Md5::Finish(std::array<uint8_t, 16>& digest) {
    if (!impl_->started) return false;
    impl_->started = false;
    unsigned int length = 0;
    unsigned char out[EVP_MAX_MD_SIZE];
    // A length other than 16 bytes is treated as a failure rather than copied in part.
    if (EVP_DigestFinal_ex(impl_->ctx, out, &length) != 1 || length != digest.size()) return false;
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = out[i];
    return true;
}

std::string Md5::FinishHex() {
    std::array<uint8_t, 16> digest{};
    // A failed Finish yields the empty text, never the hex of the zeroed array.
    if (!Finish(digest)) return {};
    return ToHex(digest);
}

std::string ToHex(const std::array<uint8_t, 16>& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(32);
    for (uint8_t b : digest) {
        // High nibble first: byte 0xA7 gives "a" then "7".
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

std::string Md5Hex(std::string_view bytes) {
    try {
        Md5 md5;
        if (!md5.Start() || !md5.Add(bytes)) return {};
        return md5.FinishHex();
    } catch (...) {
        return {};
    }
}

std::string FileMd5Hex(const std::filesystem::path& path) {
    try {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return {};
        struct stat st {};
        // Only regular files are digested; directories, devices and pipes give the empty text.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return {};
        }
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        Md5 md5;
        bool ok = md5.Start();
        std::vector<char> block(256 * 1024);
        while (ok) {
            ssize_t n = ::read(fd, block.data(), block.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            // A read of zero bytes is the end of the file; an error ends the loop with ok false.
            if (n <= 0) break;
            ok = md5.Add(std::string_view(block.data(), static_cast<size_t>(n)));
        }
        ::close(fd);
        if (!ok) return {};
        return md5.FinishHex();
    } catch (...) {
        return {};
    }
}

}  // namespace platform::digest
