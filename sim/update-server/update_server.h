// Stand-in for the update web server, for tests and the demo.
//
// Listens on 127.0.0.1 only and publishes a release folder under
// "/download/Fennimar/":
//
//   AutoUpdate.inf   "#version=<version>", the format of Fennimar's local file
//   Version.xml      <info><version>..</version><exename>..</exename></info>
//   FileList.xml     <list><file name=".." md=".." path=".."/>...</list>: every
//                    file of the release folder, md the lower-case MD5 of its
//                    bytes, path its folder with "\" separators ("" at the top)
//   <path/name>.zip  the file packed: its size (32-bit little-endian), then
//                    one zlib stream of its bytes
//
// Requests that name anything outside the release folder get 404. Test hooks
// (per published name, e.g. "AutoUpdate.inf" or "Template/a.xml.zip") make a
// reply 404, cut its body short or stall it; list hooks give a file a wrong
// md or add an entry whose path leaves the program folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace sim::update {

inline constexpr char kFolder[] = "/download/Fennimar/";

enum class Fault {
    None,
    NotFound,  // 404
    CutBody,   // half the body, then the connection closes
    Stall,     // headers, then nothing until ReleaseStalled() or Stop()
};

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
    // A fault for one published name (relative to kFolder); Fault::None clears.
    void SetFault(const std::string& name, Fault fault);
    // FileList.xml gives `name` (a path relative to the release folder, "/"
    // separated) a wrong md.
    void SetWrongMd(const std::string& name);
    // FileList.xml carries one more entry, "evil.txt" with path "..\..\".
    void SetEscapingEntry(bool on);
    // Lets stalled replies end.
    void ReleaseStalled();
    // Requests served so far, as "GET <path>" lines.
    std::string RequestLog() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace sim::update
