/*
 * Wraps the platform's streaming MD5 behind Md5Context through a private Impl, and builds the hex
 * helpers on it. Md5PasswordDigest converts the UTF-8 password to GBK before hashing. It returns
 * the empty text when the conversion fails or anything throws.
 */
#include "client/login/Md5code.h"

#include "platform/digest/digest.h"
#include "platform/text/text.h"

// The digest itself is the suite's streaming MD5 (platform/digest).
struct Md5Context::Impl {
    platform::digest::Md5 md5;
};

Md5Context::Md5Context() : impl_(std::make_unique<Impl>()) {}
Md5Context::~Md5Context() = default;

bool Md5Context::Start() { return impl_->md5.Start(); }

bool Md5Context::Add(std::string_view bytes) { return impl_->md5.Add(bytes); }

bool Md5Context::Finish(std::array<uint8_t, 16>& digest) { return impl_->md5.Finish(digest); }

std::string Md5HexDigest(std::string_view bytes) { return platform::digest::Md5Hex(bytes); }

std::string Md5PasswordDigest(std::string_view utf8Password) {
    try {
        const auto gbk = platform::text::Utf8ToGbk(utf8Password);
        if (!gbk) return {};
        return Md5HexDigest(*gbk);
    } catch (...) {
        return {};
    }
}
