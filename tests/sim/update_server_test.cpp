// The stand-in update server: what it publishes and its faults.
#include "sim/update-server/update_server.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <filesystem>
#include <functional>

#include "platform/http/http.h"
#include "support/fixtures/temp_dir.h"

namespace {

using sim::update::Fault;
using test_support::TempDir;
using test_support::WriteFile;

// Returns the digest as lower-case hex, two characters per byte: a 16-byte MD5 gives 32
// characters.
std::string Md5(const std::string& bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < n; ++i) {
        char b[3];
        // The buffer of size 3 holds the two hex digits and the terminating NUL.
        std::snprintf(b, sizeof b, "%02x", d[i]);
        hex += b;
    }
    return hex;
}

// Reads the packed format: a 4-byte little-endian original size, then a zlib stream. Returns
// "<short>" when fewer than 4 bytes arrive and "<broken>" when decompression fails.
std::string Unpack(const std::string& packed) {
    if (packed.size() < 4) return "<short>";
    uLongf size = 0;
    // Builds the size from byte 3 down to byte 0. For example, bytes 10 27 00 00 give 0x2710 =
    // 10000.
    for (int i = 3; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(packed[i]);
    // The output is sized to the declared length. uncompress lowers `size` to the bytes it
    // actually wrote, and resize trims to that.
    std::string out(size, '\0');
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                   reinterpret_cast<const Bytef*>(packed.data() + 4), packed.size() - 4) != Z_OK)
        return "<broken>";
    out.resize(size);
    return out;
}

// Before each test, writes a release folder with one root file and one file under Template, then
// serves it as version "1030".
class UpdateServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The Template subfolder must exist before a file can be written into it.
        std::filesystem::create_directories(release / "Template");
        WriteFile(release / "DICTIONARY.xml", dictionary);
        WriteFile(release / "Template" / "a.xml", "<a/>");
        server.Start();
    }
    // Every name is fetched under kFolder, with a new client for each call.
    platform::http::Response Get(const std::string& name) {
        platform::http::Client client;
        return client.Perform(
            platform::http::Request::Get(server.BaseUrl() + sim::update::kFolder + name));
    }
    // Members are initialised in declaration order, so `release` exists before `server` takes its
    // path.
    const std::string dictionary = std::string(5000, 'd') + "<ROW/>";
    TempDir release;
    sim::update::Server server{release.path(), "1030"};
};

TEST_F(UpdateServer, PublishesTheReleaseFolder) {
    EXPECT_NE(Get("AutoUpdate.inf").body.find("#version=1030"), std::string::npos);
    const auto version = Get("Version.xml").body;
    EXPECT_NE(version.find("<version>1030</version>"), std::string::npos);
    EXPECT_NE(version.find("<exename>Fennimar /afterupgrade</exename>"), std::string::npos);
    const auto list = Get("FileList.xml").body;
    // A file in the root lists an empty path. A nested file lists its folder followed by a
    // backslash, as in "Template\".
    EXPECT_NE(list.find("name=\"DICTIONARY.xml\" md=\"" + Md5(dictionary) + "\" path=\"\""),
              std::string::npos);
    EXPECT_NE(list.find("name=\"a.xml\" md=\"" + Md5("<a/>") + "\" path=\"Template\\\""),
              std::string::npos);
    // Adding ".zip" to a file name serves its packed form, and unpacking it must give back the
    // exact original bytes.
    EXPECT_EQ(Unpack(Get("DICTIONARY.xml.zip").body), dictionary);
    EXPECT_EQ(Unpack(Get("Template/a.xml.zip").body), "<a/>");
}

TEST_F(UpdateServer, NothingOutsideTheFolder) {
    // The probe sits in the parent of the release folder. Both the plain "../" and the
    // percent-encoded form must give 404. So must a missing file, and a file asked for without
    // ".zip", which is never served raw.
    WriteFile(release.path().parent_path() / "outside.txt.probe", "x");
    for (const char* name : {"../outside.txt.probe.zip", "%2e%2e/outside.txt.probe.zip",
                             "nothing.zip", "DICTIONARY.xml"})
        EXPECT_EQ(Get(name).status, 404) << name;
    // Deletes the probe written outside the temporary folder.
    std::filesystem::remove(release.path().parent_path() / "outside.txt.probe");
}

TEST_F(UpdateServer, Hooks) {
    // Faults are set per name: NotFound answers 404, and CutBody ends the body early, so
    // Completed() is false.
    server.SetFault("Template/a.xml.zip", Fault::NotFound);
    EXPECT_EQ(Get("Template/a.xml.zip").status, 404);
    server.SetFault("Version.xml", Fault::CutBody);
    EXPECT_FALSE(Get("Version.xml").Completed());
    // SetWrongMd makes the listed digest differ from the real one. SetEscapingEntry adds an entry
    // whose path climbs two folders.
    server.SetWrongMd("DICTIONARY.xml");
    server.SetEscapingEntry(true);
    const auto list = Get("FileList.xml").body;
    EXPECT_EQ(list.find(Md5(dictionary)), std::string::npos);
    EXPECT_NE(list.find("path=\"..\\..\\\""), std::string::npos);
}

}  // namespace

// SetBase is called before Start here, and it moves the whole published folder: the default path
// now gives 404.
TEST(UpdateServerHooks, OverHttpUnderAnotherFolder) {
    TempDir release;
    WriteFile(release / "a.txt", "abc");
    sim::update::Server server{release.path(), "2.0"};
    server.SetBase("/TestUpdate/");
    server.Start();
    platform::http::Client client;
    // The path is appended right after BaseUrl, so these paths start with '/'.
    auto get = [&](const std::string& path) {
        return client.Perform(platform::http::Request::Get(server.BaseUrl() + path));
    };
    EXPECT_EQ(get("/download/Fennimar/Version.xml").status, 404);
    EXPECT_NE(get("/TestUpdate/Version.xml").body.find("<version>2.0</version>"),
              std::string::npos);
    // Each case arms a fault over HTTP and expects "ok". It then fetches the name and checks the
    // status and, if given, a check on the body. The name's hit count must rise by exactly one.
    struct Case {
        const char* query;
        const char* name;
        long status;
        std::function<bool(const std::string&)> body;
    } cases[] = {
        {"name=a.txt.zip&fault=500", "a.txt.zip", 500, nullptr},
        {"name=a.txt.zip&fault=damaged", "a.txt.zip", 200,
         [](const std::string& b) { return Unpack(b) == "<broken>"; }},
        {"name=Version.xml&fault=noversion", "Version.xml", 200,
         [](const std::string& b) { return b.find("<version>") == std::string::npos; }},
        {"list=uppermd&on=1", "FileList.xml", 200,
         [](const std::string& b) { return b.find("900150983CD24FB0D6963F7D28E17F72") != b.npos; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(get(std::string("/__sim/fault?") + c.query).body, "ok");
        // The count is read before the fetch, so the check holds whatever earlier cases fetched.
        const int hits = server.Hits(c.name);
        const auto reply = get(std::string("/TestUpdate/") + c.name);
        EXPECT_EQ(reply.status, c.status);
        if (c.body) {
            EXPECT_TRUE(c.body(reply.body));
        }
        EXPECT_EQ(server.Hits(c.name), hits + 1);
    }
    // a.txt.zip was fetched by two cases, the 500 one and the damaged one, so its count is 2.
    EXPECT_EQ(get("/__sim/hits?name=a.txt.zip").body, "2");
    // An unknown fault kind is rejected with 400.
    EXPECT_EQ(get("/__sim/fault?name=a.txt.zip&fault=bogus").status, 400);
}
