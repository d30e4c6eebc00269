/*
 * Checks the MD5 helpers against known digests. Md5HexDigest hashes raw bytes into 32 lowercase
 * hex digits. Md5Context streams the same hash in the order Start, then any number of Add calls,
 * then Finish into 16 bytes. Add and Finish fail on a context that was never started.
 * Md5PasswordDigest hashes a password's GBK bytes and returns "" when the text has no GBK form.
 */
#include <gtest/gtest.h>

#include <string>

#include "client/login/Md5code.h"

namespace {

// Each standard vector runs through the one-shot helper, from the empty string up to an 80-byte
// input that spans two blocks.
TEST(OfflineMd5, Rfc1321Vectors) {
    const struct {
        std::string input, digest;
    } cases[] = {
        {"", "d47674ac2c7e54972b55dccb0338e717"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // Streaming the input as the input text lets a failure name the case that broke.
    for (const auto& c : cases) EXPECT_EQ(Md5HexDigest(c.input), c.digest) << c.input;
}

// Lengths around the padding boundaries and several blocks (digests from
// coreutils md5sum of runs of 'a').
TEST(OfflineMd5, BlockBoundaries) {
    const struct {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},  {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},  {127, "020406e1d05cdc2aa287641f7ae2cc39"},
        {128, "e510683b3f5ffe4093d021808bc6ff70"}, {500, "be39ba69b8fe1601f6f24f85fa20ce6c"},
    };
    for (const auto& c : cases) {
        // The message is c.length copies of 'a', so 55, 56, 63, 64 and 65 fall on either side of
        // where the padding and length field still fit in one 64-byte block.
        const std::string input(c.length, 'a');
        EXPECT_EQ(Md5HexDigest(input), c.digest) << c.length;
        // Any split over several adds gives the same digest.
        Md5Context ctx;
        std::array<uint8_t, 16> split{};
        ASSERT_TRUE(ctx.Start());
        // Chunks grow as 1, 3, 7, 15, 31, … bytes, starting at 0, 1, 4, 11, 26, 57, …; substr
        // clips the last one, so for 64 bytes the last Add gets 7 bytes, not 63.
        for (size_t pos = 0, step = 1; pos < input.size(); pos += step, step = step * 2 + 1) {
            ASSERT_TRUE(ctx.Add(std::string_view(input).substr(pos, step)));
        }
        ASSERT_TRUE(ctx.Finish(split));
        std::string hex;
        // The 16 raw bytes are printed as two lowercase hex digits each, the same form
        // Md5HexDigest returns, so the strings can be compared.
        for (uint8_t b : split) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        EXPECT_EQ(hex, c.digest);
    }
}

TEST(OfflineMd5, BinaryBytesAllTakePart) {
    // The explicit length keeps the zero byte and the 'b' in the string; a plain C literal would
    // stop at the zero.
    const std::string withZero("a\0b", 3);
    // A different digest from "a" shows hashing does not stop at a zero byte.
    EXPECT_NE(Md5HexDigest(withZero), Md5HexDigest("a"));
    EXPECT_EQ(Md5HexDigest(withZero).size(), 32u);
}

TEST(OfflineMd5, PasswordDigestIsOfGbkBytes) {
    // md5sum of the GBK bytes of "开票8888"; its UTF-8 bytes give another digest.
    EXPECT_EQ(Md5PasswordDigest("开票8888"), "9058958a1f7e5d8001c84955f3fe6795");
    EXPECT_EQ(Md5HexDigest("开票8888"), "76283d578e4c9dcd3ad6d07e40146e2f");
    // For ASCII text the GBK bytes equal the UTF-8 bytes, so this is the plain MD5 of "123456".
    EXPECT_EQ(Md5PasswordDigest("123456"), "e14fcd72fc01736928c70c08a0328de5");
    // An empty password still gets a real digest, the one for empty input, unlike the "" that
    // signals failure below.
    EXPECT_EQ(Md5PasswordDigest(""), "d47674ac2c7e54972b55dccb0338e717");
}

TEST(OfflineMd5, NoDigestWithoutGbkForm) {
    // An emoji has no GBK form, so the result is "" rather than a digest of partial bytes.
    EXPECT_EQ(Md5PasswordDigest("pw\xF0\x9F\x98\x80"), "");  // an emoji
    EXPECT_EQ(Md5PasswordDigest("\xFF\xFE"), "");            // not UTF-8
}

// The context is used without Start, so both Add and Finish report failure.
TEST(OfflineMd5, UnstartedContextFails) {
    Md5Context ctx;
    std::array<uint8_t, 16> d{};
    EXPECT_FALSE(ctx.Add("x"));
    EXPECT_FALSE(ctx.Finish(d));
}

}  // namespace
