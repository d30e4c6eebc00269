/*
 * Checks MD5 hex digests against known values, both in one call and one byte at a time through the
 * Start, Add, FinishHex sequence, including the rule that Add fails after FinishHex. Also checks
 * that FileMd5Hex reads a file larger than one block to the same digest as the in-memory call,
 * gives the empty-input digest for an empty file, and gives empty text for a missing path or a
 * folder.
 */
#include "platform/digest/digest.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fixtures/temp_dir.h"

namespace digest = platform::digest;
using test_support::TempDir;
using test_support::WriteFile;

TEST(Md5, KnownDigestsWholeAndInPieces) {
    struct Case {
        std::string input;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {std::string("\0\xff\x80", 3), "4fd64cb80c3f86e1e9d0f559af8b370f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digest::Md5Hex(c.input), c.hex) << c.input;
        digest::Md5 md5;
        ASSERT_TRUE(md5.Start());
        // Feeding one byte per Add makes every internal block boundary fall between calls, so
        // state carried from one Add to the next is exercised.
        for (char ch : c.input) ASSERT_TRUE(md5.Add(std::string_view(&ch, 1)));
        EXPECT_EQ(md5.FinishHex(), c.hex);
        // Finish ends the computation: no Add before the next Start.
        EXPECT_FALSE(md5.Add("x"));
    }
}

TEST(Md5, FilesAreReadInBlocks) {
    TempDir dir;
    // Larger than one read block and not a multiple of it.
    std::string big(600 * 1024 + 17, '\0');
    // Varied byte values, zeros among them, so that a read which dropped, repeated or reordered a
    // block would change the digest.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + (i >> 9));
    WriteFile(dir / "big", big);
    WriteFile(dir / "empty", "");
    EXPECT_EQ(digest::FileMd5Hex(dir / "big"), digest::Md5Hex(big));
    EXPECT_EQ(digest::FileMd5Hex(dir / "empty"), "d41d8cd98f00b204e9800998ecf8427e");
    // An unreadable path is reported by empty text, not by the empty-input digest.
    EXPECT_EQ(digest::FileMd5Hex(dir / "missing"), "");
    EXPECT_EQ(digest::FileMd5Hex(dir.path()), "");  // a folder has no digest
}
