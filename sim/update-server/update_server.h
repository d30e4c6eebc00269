// Stand-in for the update web server, for tests and the demo.
//
// Listens on 127.0.0.1 only and publishes a release folder under
// "/download/Fennimar/" (or another URL folder, SetBase, e.g. "/TestUpdate/"):
//
//   AutoUpdate.inf   "#version=<version>", the format of Fennimar's local file
//   Version.xml      <info><version>..</version><exename>..</exename></info>
//   FileList.xml     <list><file name=".." md=".." path=".."/>...</list>: every
//                    file of the release folder, md the lower-case MD5 of its
//                    bytes, path its folder with "\" separators ("" at the top)
//   <path/name>.zip  the file packed: its size (32-bit little-endian), then
//                    one zlib stream of its bytes
//
// A request names a file by the percent-encoded GBK bytes of its path (UTF-8
// is taken too). Requests that name anything outside the release folder get
// 404. Test hooks (per published name, e.g. "AutoUpdate.inf" or
// "Template/a.xml.zip") make a reply 404 or 500, cut its body short, stall it,
// drip it, pad it with blanks, damage a packed file's stream or leave the version out;
// list hooks give a file a wrong md, write every md in upper case or add an
// entry whose path leaves the program folder. The hooks are also reached over
// HTTP:
//   /__sim/fault?name=<published name>&fault=none|404|500|cut|stall|drip|damaged|noversion|oversize
//   /__sim/fault?list=wrongmd&name=<file>   /__sim/fault?list=uppermd|escape&on=1|0
//   /__sim/hits?name=<published name>       (the number of requests, as text)
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace sim::update {

inline constexpr char kFolder[] = "/download/Fennimar/";

enum class Fault {
    None,
    NotFound,     // 404
    CutBody,      // half the body, then the connection closes
    Stall,        // headers, then nothing until ReleaseStalled() or Stop()
    ServerError,  // 500 with an error page
    Damaged,      // a packed file whose zlib stream is broken after its header
    NoVersion,    // Version.xml without its version element, AutoUpdate.inf without the line
    Oversize,     // the body followed by kOversizePadding blanks
    Drip,         // the body one byte every 10 ms (sim/common/faulty_replies.h)
};

inline constexpr size_t kOversizePadding = 1 << 20;

// Packs `bytes` as the updater's packed file format.
std::string PackFile(const std::string& bytes);

class Server {
public:
    // `release`: the folder published; `version`: the version offered;
    // `runAfter`: Version.xml's exename.
    Server(std::filesystem::path release, std::string version,
           std::string runAfter = "Fennimar /afterupgrade");
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on 127.0.0.1:port (0: any free port) on a thread of its own;
    // returns the port. Throws std::runtime_error when it cannot listen.
    int Start(int port = 0);
    void Stop();
    std::string BaseUrl() const;  // "http://127.0.0.1:<port>"

    void SetVersion(std::string version);
    // The URL folder published ("/download/Fennimar/" until set); set before Start.
    void SetBase(std::string folder);
    std::string Base() const;
    // A fault for one published name (relative to kFolder); Fault::None clears.
    void SetFault(const std::string& name, Fault fault);
    // FileList.xml gives `name` (a path relative to the release folder, "/"
    // separated) a wrong md.
    void SetWrongMd(const std::string& name);
    // FileList.xml carries one more entry, "evil.txt" with path "..\..\".
    void SetEscapingEntry(bool on);
    // FileList.xml writes every md in upper case.
    void SetUpperCaseMd(bool on);
    // The requests for one published name so far.
    int Hits(const std::string& name) const;
    // Runs before each byte of a Drip reply, under the server's lock; empty:
    // none. Once this returns, the pace it replaced runs no more.
    void SetDripPace(std::function<void()> pace);
    // Lets stalled replies end.
    void ReleaseStalled();
    // Requests served so far, as "GET <path>" lines.
    std::string RequestLog() const;

private:
    void ServeFaultRequest(const httplib::Request& q, httplib::Response& r);
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace sim::update
