#include "client/login/Md5code.h"

#include <openssl/evp.h>

#include "platform/text/text.h"

struct Md5Context::Impl {
    EVP_MD_CTX* ctx = nullptr;
    bool started = false;
    ~Impl() {
        if (ctx) EVP_MD_CTX_free(ctx);
    }
};

Md5Context::Md5Context() : impl_(std::make_unique<Impl>()) {}
Md5Context::~Md5Context() = default;

bool Md5Context::Start() {
    impl_->started = false;
    if (!impl_->ctx) impl_->ctx = EVP_MD_CTX_new();
    if (!impl_->ctx) return false;
    if (EVP_DigestInit_ex(impl_->ctx, EVP_md5(), nullptr) != 1) return false;
    impl_->started = true;
    return true;
}

bool Md5Context::Add(std::string_view bytes) {
    if (!impl_->started) return false;
    if (bytes.empty()) return true;
    if (EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1) {
        impl_->started = false;
        return false;
    }
    return true;
}

bool Md5Context::Finish(std::array<uint8_t, 16>& digest) {
    if (!impl_->started) return false;
    impl_->started = false;
    unsigned int length = 0;
    unsigned char out[EVP_MAX_MD_SIZE];
    if (EVP_DigestFinal_ex(impl_->ctx, out, &length) != 1 || length != digest.size()) return false;
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = out[i];
    return true;
}

std::string Md5HexDigest(std::string_view bytes) {
    try {
        Md5Context context;
        std::array<uint8_t, 16> digest{};
        if (!context.Start() || !context.Add(bytes) || !context.Finish(digest)) return {};
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(32);
        for (uint8_t b : digest) {
            hex += kHex[b >> 4];
            hex += kHex[b & 15];
        }
        return hex;
    } catch (...) {
        return {};
    }
}

std::string Md5PasswordDigest(std::string_view utf8Password) {
    try {
        const auto gbk = platform::text::Utf8ToGbk(utf8Password);
        if (!gbk) return {};
        return Md5HexDigest(*gbk);
    } catch (...) {
        return {};
    }
}
