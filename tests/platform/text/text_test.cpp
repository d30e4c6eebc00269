#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace pt = platform::text;

namespace {

struct GbkCase {
    const char* utf8;
    std::string gbk;
};

TEST(TextGbk, ConvertsBothWays) {
    const GbkCase cases[] = {
        {"", ""},
        {"abc 123", "abc 123"},
        {"税务", "\xCB\xB0\xCE\xF1"},
        {"企业端系统登录", "\xC6\xF3\xD2\xB5\xB6\xCB\xCF\xB5\xCD\xB3\xB5\xC7\xC2\xBC"},
        {"提示", "\xCC\xE1\xCA\xBE"},
        // GBK-only (not in GB2312): traditional forms and rarer ideographs.
        {"發票", "\xB0\x6C\xC6\xB1"},
        {"A税B",
         "A\xCB\xB0"
         "B"},
        // Code page 936 maps the single byte 0x80 to the euro sign, both ways.
        {"€", "\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        auto gbk = pt::Utf8ToGbk(c.utf8);
        ASSERT_TRUE(gbk.has_value());
        EXPECT_EQ(*gbk, c.gbk);
        auto back = pt::GbkToUtf8(c.gbk);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.utf8);
    }
}

TEST(TextGbk, CharacterOutsideGbkFailsInsteadOfQuestionMark) {
    // U+E0012 and U+E007F: tag characters, which the converter would drop silently.
    for (const char* s : {"😀", "税务\xF0\xA0\x80\x80", "\xF0\xA0\x80\x80" /* U+20000 */, "ok 😀 ok",
                          "a\xF3\xA0\x80\x92"
                          "b",
                          "\xF3\xA0\x81\xBF"}) {
        SCOPED_TRACE(s);
        EXPECT_FALSE(pt::Utf8ToGbk(s).has_value());
    }
}

TEST(TextGbk, InvalidInputFails) {
    // Not UTF-8 at all (GBK bytes handed in as UTF-8), a cut-off sequence, a surrogate.
    EXPECT_FALSE(pt::Utf8ToGbk("\xCB\xB0\xCE\xF1").has_value());
    EXPECT_FALSE(pt::Utf8ToGbk("\xE7\xA8").has_value());
    EXPECT_FALSE(pt::Utf8ToGbk("\xED\xA0\x80").has_value());
    // A lone lead byte at the end, an undefined byte, an undefined pair.
    EXPECT_FALSE(pt::GbkToUtf8("\xCB").has_value());
    EXPECT_FALSE(pt::GbkToUtf8("a\xCB\xB0\xCE").has_value());
    EXPECT_FALSE(pt::GbkToUtf8("\xFF").has_value());
    EXPECT_FALSE(pt::GbkToUtf8("\xA2\xE3").has_value());
}

TEST(TextGbk, LongTextRoundTrips) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "企业端系统登录abc";
    auto gbk = pt::Utf8ToGbk(text);
    ASSERT_TRUE(gbk.has_value());
    EXPECT_EQ(gbk->size(), 5000u * 17);
    EXPECT_EQ(pt::GbkToUtf8(*gbk), text);
}

TEST(TextUtf8, Validity) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"企业端系统登录", true},
        {"\xF0\x9F\x98\x80", true},      // emoji
        {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
        {std::string("a\0b", 3), true},  // NUL is a character
        {"\x80", false},                 // lone continuation
        {"\xC0\xAF", false},             // overlong '/'
        {"\xE0\x80\xAF", false},         // overlong '/'
        {"\xED\xA0\x80", false},         // surrogate
        {"\xF4\x90\x80\x80", false},     // above U+10FFFF
        {"\xE7\xA8", false},             // cut off
        {"\xCB\xB0\xCE\xF1", false},     // GBK bytes
    };
    for (const auto& [s, ok] : cases) {
        SCOPED_TRACE(s);
        EXPECT_EQ(pt::IsValidUtf8(s), ok);
    }
}

// Text in the charset a sender named, or in none, always comes out as valid UTF-8: the named
// charset when the bytes are valid in it, else UTF-8 as it stands, else GB18030, else U+FFFD
// for each invalid byte.
TEST(TextUtf8, FromTheNamedCharsetOrTheBestGuess) {
    struct Case {
        const char* charset;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"gb2312", "\xC4\xE3\xBA\xC3", "你好"},
        {"GBK", "\x88\xD2", "堃"},  // in GBK's wider set only
        {"ISO-8859-1", "caf\xE9", "café"},
        {" utf-8 ", "企业", "企业"},
        {"", "企业", "企业"},
        {"", "\xC4\xE3\xBA\xC3", "你好"},           // unlabelled Chinese text
        {"x-unknown", "\xC4\xE3\xBA\xC3", "你好"},  // a charset iconv does not know
        {"x-unknown", "企业", "企业"},              // ... over UTF-8
        {"gb2312", "企业", "浼佷笟"},               // valid in the named one: taken as named
        {"utf-8", "\xC4\xE3\xBA\xC3", "你好"},      // wrongly labelled
        {"us-ascii", "企业", "企业"},
        {"utf-8", "caf\xE9", "caf\xEF\xBF\xBD"},           // a cut-off GB18030 pair too: U+FFFD
        {"", "\xFF\xFEok", "\xEF\xBF\xBD\xEF\xBF\xBDok"},  // no charset reads 0xFF
        {"",
         "\x80"
         "abc\xFF",
         "\xEF\xBF\xBD"
         "abc\xEF\xBF\xBD"},
        {"ISO-8859-1//IGNORE", "\xFF", "\xEF\xBF\xBD"},  // no charset name: nothing for iconv
        {"UTF-16", "plain", "plain"},                    // ASCII stays whatever the name
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + ": " + c.bytes);
        const std::string out = pt::CharsetToUtf8(c.bytes, c.charset);
        EXPECT_EQ(out, c.utf8);
        EXPECT_TRUE(pt::IsValidUtf8(out));
    }
}

TEST(TextEscape, JsString) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"税务 abc", "税务 abc"},
        {"a'b\"c", "a\\'b\\\"c"},
        {"back\\slash", "back\\\\slash"},
        {"l1\r\nl2", "l1\\r\\nl2"},
        {"x\xE2\x80\xA8y\xE2\x80\xA9z", "x\\u2028y\\u2029z"},
        {"\xE2\x80\xA6", "\xE2\x80\xA6"},  // other U+20xx pass unchanged
        {"</script><script>alert(1)</SCRIPT>", "<\\/script><script>alert(1)<\\/SCRIPT>"},
        {"a<b", "a<b"},
        {"tail<", "tail<"},
        {"\\'", "\\\\\\'"},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(pt::EscapeJsString(in), want);
    }
}

TEST(TextEscape, Xml) {
    EXPECT_EQ(pt::EscapeXmlText("a<b>&c\"'税"), "a&lt;b&gt;&amp;c\"'税");
    EXPECT_EQ(pt::EscapeXmlAttribute("a<b>&c\"'税"), "a&lt;b&gt;&amp;c&quot;&apos;税");
    EXPECT_EQ(pt::EscapeXmlText("&amp;"), "&amp;amp;");
}

TEST(TextEscape, Html) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"a&b<c>d'e\"f 税", "a&amp;b&lt;c&gt;d&#39;e&quot;f 税"},
        {"&amp;", "&amp;amp;"},
        {"<<>>", "&lt;&lt;&gt;&gt;"},
        {std::string("x\0y", 3), std::string("x\0y", 3)},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(pt::EscapeHtml(in), want);
        std::string appended = "kept'";
        pt::AppendEscapedHtml(appended, in);
        EXPECT_EQ(appended, "kept'" + want);
    }
}

TEST(TextAsciiLower, OnlyAsciiCapitalsChange) {
    EXPECT_EQ(pt::AsciiLower("AZaz09@[`{ <SCRIPT>"), "azaz09@[`{ <script>");
    // UTF-8 and GBK bytes pass unchanged (0xC0..0xDE are capitals in Latin-1).
    EXPECT_EQ(pt::AsciiLower("\xC0\xDE税\xCB\xB0"), "\xC0\xDE税\xCB\xB0");
}

TEST(TextAsciiLower, OneByteAsTheText) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        EXPECT_EQ(std::string(1, pt::AsciiLower(c)), pt::AsciiLower(std::string(1, c))) << b;
    }
}

TEST(TextLocaleLower, InTheCLocaleItIsAsciiLower) {
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(pt::LocaleLower(all), pt::AsciiLower(all));
}

// EqualsNoCase and StartsWithNoCase: only A-Z meet their lower case; every other byte, UTF-8
// and GBK included, must match exactly.
struct NoCaseCase {
    std::string_view text;
    std::string_view other;
    bool equal;   // EqualsNoCase(text, other)
    bool starts;  // StartsWithNoCase(text, other)
};
constexpr NoCaseCase kNoCaseCases[] = {
    {"", "", true, true},
    {"abc", "", false, true},
    {"", "a", false, false},
    {"Content-Type", "content-type", true, true},
    {"CONTENT-TYPE", "Content-type", true, true},
    {"Content-Type", "Content-Typ", false, true},
    {"Content-Typ", "Content-Type", false, false},
    {"Content-Type", "Content_Type", false, false},
    {"FileList.xml", "FILELIST.XML", true, true},
    {"IsPrinting", "isprinting", true, true},
    {"clsid:{0}", "CLSID:", false, true},
    // Neighbours of the letters ('@' 'A', 'Z' '['; '`' 'a', 'z' '{') differ by 32 too.
    {"@", "`", false, false},
    {"[", "{", false, false},
    {"^", "~", false, false},
    // Latin-1 capitals and lower case letters, and UTF-8 letters, are not folded.
    {"\xC0", "\xE0", false, false},
    {"\xC3\x89", "\xC3\xA9", false, false},  // É é
    {"税务ABC", "税务abc", true, true},
    {"\xCB\xB0G", "\xCB\xB0g", true, true},  // GBK 税 then a letter
    {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true, true},
    {std::string_view("a\0b", 3), "a", false, true},
};

TEST(TextNoCase, OnlyAsciiLettersMeetTheirOtherCase) {
    for (const NoCaseCase& c : kNoCaseCases) {
        SCOPED_TRACE(std::string(c.text) + " | " + std::string(c.other));
        EXPECT_EQ(pt::EqualsNoCase(c.text, c.other), c.equal);
        EXPECT_EQ(pt::EqualsNoCase(c.other, c.text), c.equal);
        EXPECT_EQ(pt::StartsWithNoCase(c.text, c.other), c.starts);
    }
    static_assert(pt::EqualsNoCase("VID_", "vid_") && pt::StartsWithNoCase("COM3", "com"));
}

// The user's locale does not change the answer: not Turkish, where std::tolower leaves 'I' as
// it is, and not a one-byte locale, where it folds bytes of UTF-8 characters.
TEST(TextNoCase, TheLocaleDoesNotMatter) {
    for (const char* locale : {"tr_TR.UTF-8", "tr_TR.ISO-8859-9", "de_DE.ISO-8859-1"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr)
            << "locale missing (scripts/install-deps installs locales-all)";
        for (const NoCaseCase& c : kNoCaseCases) {
            SCOPED_TRACE(std::string(c.text) + " | " + std::string(c.other));
            EXPECT_EQ(pt::EqualsNoCase(c.text, c.other), c.equal);
            EXPECT_EQ(pt::StartsWithNoCase(c.text, c.other), c.starts);
        }
        std::setlocale(LC_CTYPE, "C");
    }
}

TEST(TextTrim, EachSetTakesOnlyItsBytesFromTheEnds) {
    struct Case {
        std::string text;
        std::string_view set;
        std::string start;  // TrimStart
        std::string end;    // TrimEnd
        std::string both;   // Trim
    };
    const std::string nul("\0x\0", 3);
    const std::string nuls(2, '\0');
    const Case cases[] = {
        {"", pt::kBlanks, "", "", ""},
        {" \t\r\n", pt::kBlanks, "", "", ""},
        {" \ta b\r\n", pt::kBlanks, "a b\r\n", " \ta b", "a b"},
        // Vertical tab and form feed stay with the default set, go with kCSpace.
        {"\va\f", pt::kBlanks, "\va\f", "\va\f", "\va\f"},
        {"\v\f a \f\v", pt::kCSpace, "a \f\v", "\v\f a", "a"},
        // Line ends stay with kSpaceTab.
        {"\t 7 \r\n", pt::kSpaceTab, "7 \r\n", "\t 7 \r\n", "7 \r\n"},
        // Other bytes are no blanks: NUL, non-breaking space, the full-width space U+3000.
        {nul, pt::kCSpace, nul, nul, nul},
        {"\xC2\xA0x\xE3\x80\x80", pt::kCSpace, "\xC2\xA0x\xE3\x80\x80", "\xC2\xA0x\xE3\x80\x80",
         "\xC2\xA0x\xE3\x80\x80"},
        {" 税 ", pt::kBlanks, "税 ", " 税", "税"},
        {nuls + "\x1f x!\x7f \x01", pt::kControlsAndSpace, "x!\x7f \x01", nuls + "\x1f x!\x7f",
         "x!\x7f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(pt::TrimStart(c.text, c.set), c.start);
        EXPECT_EQ(pt::TrimEnd(c.text, c.set), c.end);
        EXPECT_EQ(pt::Trim(c.text, c.set), c.both);
    }
    for (int b = 0; b < 256; ++b) {
        const bool control = pt::kControlsAndSpace.find(static_cast<char>(b)) != std::string::npos;
        EXPECT_EQ(control, b <= 0x20) << b;
    }
    // A view into the text itself.
    const std::string text = "  ab  ";
    EXPECT_EQ(pt::Trim(text).data(), text.data() + 2);
}

TEST(TextForm, EncodeAndDecode) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b+c&d=e/f?g", "a%20b%2Bc%26d%3De%2Ff%3Fg"},
        {"\xCB\xB0\xCE\xF1", "%CB%B0%CE%F1"},  // GBK bytes of 税务
        {"税", "%E7%A8%8E"},                   // UTF-8 bytes
        {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
    };
    for (const auto& [raw, enc] : cases) {
        SCOPED_TRACE(enc);
        EXPECT_EQ(pt::FormEncode(raw), enc);
        EXPECT_EQ(pt::UrlDecode(enc), raw);
    }
    EXPECT_EQ(pt::UrlDecode("a+b%2b%cb%B0"), "a b+\xCB\xB0");
    // Broken escapes stay as they are.
    EXPECT_EQ(pt::UrlDecode("100%"), "100%");
    EXPECT_EQ(pt::UrlDecode("%4"), "%4");
    EXPECT_EQ(pt::UrlDecode("%zz%4g"), "%zz%4g");
}

}  // namespace

// The leading integer of a line or setting, as the restarter's pid, the URL
// launcher's window handle and the profile functions read it.
TEST(TextNumber, LeadingInteger) {
    struct Case {
        const char* text;
        int64_t value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"42", 42},
        {"  \t42abc", 42},
        {"-7|prog", -7},
        {"+15", 15},
        {"- 3", 0},
        {"9223372036854775807", INT64_MAX},
        {"99999999999999999999", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-99999999999999999999", INT64_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::text::LeadingInteger(c.text), c.value) << '"' << c.text << '"';
}
