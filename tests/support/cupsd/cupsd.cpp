/*
 * Runs a cupsd of its own, with every path it uses inside one folder, and drives it with the CUPS
 * client tools. The constructor sets it up in a fixed order. It picks or creates the folder,
 * checks the socket path, then WriteConfig (which calls WriteServerBin), Launch and WaitForSocket;
 * only after all succeed does it move HOME into the folder. Each child, cupsd or tool, is started
 * by Spawn with an environment from ChildEnvironment aimed at the socket. Queue methods wrap Tool,
 * which records failures in error_. AddPdfQueue also keeps a JobListener per queue name in
 * listeners_, and Shutdown and the destructor undo the setup in reverse.
 */
#include "support/cupsd/cupsd.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/fixtures/temp_dir.h"

// posix_spawn gets an explicit envp, so ChildEnvironment copies the current process environment
// from here.
extern char** environ;

namespace test_support {
namespace fs = std::filesystem;

namespace {

// A CUPS program: on PATH, else in /usr/sbin (where Debian puts cupsd and the
// admin tools, often not on a user's PATH).
std::string FindProgram(const std::string& name) {
    // Splits PATH on ':' and skips empty entries. For example, "/bin::/usr/bin" tries /bin/<name>
    // and then /usr/bin/<name>, never an empty directory.
    if (const char* path = ::getenv("PATH")) {
        std::string all = path;
        std::size_t start = 0;
        // With <= a trailing ':' still yields one last, empty segment, which is skipped before the
        // npos check breaks out.
        while (start <= all.size()) {
            const std::size_t end = all.find(':', start);
            const std::string dir =
                all.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) {
                return dir + "/" + name;
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    // Tried only when PATH has no executable of that name or is unset.
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin"}) {
        const std::string candidate = std::string(dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // An empty result means not found; Launch and Tool turn it into an error_ naming the package.
    return {};
}

// The environment of a child: ours, with the CUPS client settings pointing at
// the private server only.
std::vector<std::string> ChildEnvironment(const std::string& server, const fs::path& serverRoot) {
    std::vector<std::string> env;
    // Drops any inherited server, server root or default destination (matched as prefixes by rfind
    // at 0), so neither tool nor cupsd can be redirected to another server or queue.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("CUPS_SERVER=", 0) == 0 || entry.rfind("CUPS_SERVERROOT=", 0) == 0 ||
            entry.rfind("LPDEST=", 0) == 0 || entry.rfind("PRINTER=", 0) == 0) {
            continue;
        }
        env.push_back(entry);
    }
    // Appended after the filtering, so each of the two settings appears exactly once.
    env.push_back("CUPS_SERVER=" + server);
    env.push_back("CUPS_SERVERROOT=" + serverRoot.string());
    return env;
}

// Spawns `program` with `arguments`, output to `output`; returns the pid or -1.
pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& env, const fs::path& output) {
    // The pointers borrow the caller's strings, which outlive the posix_spawn call below,
    // including the temporary environment vector that Launch and Tool pass in.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Stdin reads /dev/null, so a child never waits for input. Stdout truncates `output` and
    // stderr is duplicated onto it, so both streams end up in the one file that WaitForSocket and
    // Tool read back.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawn reports failure through its return value, not errno, and `pid` is used only when
    // it returned 0.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// A successful connect means cupsd is accepting on the socket; nothing is sent.
bool SocketAnswers(const fs::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // sun_path must also hold the terminating NUL; the zero-initialised address supplies it after
    // the copy.
    if (path.size() >= sizeof address.sun_path) {
        ::close(fd);
        return false;
    }
    path.copy(address.sun_path, path.size());
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// The PDF test printer: page sizes A4 and A3 and any custom size up to A3,
// no unprintable margin, 600 dpi. The job's PDF (after pdftopdf has applied
// page size, orientation and copies) goes to the device unchanged.
constexpr const char* kPdfPrinterPpd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "PELLPDF.PPD"
*Manufacturer: "Fennimar"
*Product: "(PellarinPDF)"
*ModelName: "PellarinPDF"
*ShortNickName: "PellarinPDF"
*NickName: "PellarinPDF test printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsFilter2: "application/vnd.cups-pdf application/pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*PageSize A3/A3: "<</PageSize[842 1191]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*PageRegion A3/A3: "<</PageSize[842 1191]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "0 0 595 842"
*ImageableArea A3/A3: "0 0 842 1191"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
*PaperDimension A3/A3: "842 1191"
*VariablePaperSize: True
*MaxMediaWidth: "842"
*MaxMediaHeight: "1191"
*HWMargins: 0 0 0 0
*CustomPageSize True: "pop pop pop <</PageSize[5 -2 roll]/ImagingBBox null>>setpagedevice"
*ParamCustomPageSize Width: 1 points 36 842
*ParamCustomPageSize Height: 2 points 36 1191
*ParamCustomPageSize WidthOffset: 3 points 0 0
*ParamCustomPageSize HeightOffset: 4 points 0 0
*ParamCustomPageSize Orientation: 5 int 0 0
*OpenUI *Resolution/Resolution: PickOne
*OrderDependency: 20 AnySetup *Resolution
*DefaultResolution: 600dpi
*Resolution 600dpi/600 dpi: "<</HWResolution[600 600]>>setpagedevice"
*CloseUI: *Resolution
)PPD";

}  // namespace

// On failure the constructor returns early with error_ set and pid_ still not positive, so
// Running() is false and HOME stays untouched.
PrivateCupsd::PrivateCupsd(fs::path folder) : folder_(std::move(folder)) {
    // mkdtemp replaces the XXXXXX in place; ownFolder_ is set only here, so the destructor removes
    // only a folder it created.
    if (folder_.empty()) {
        std::string pattern = "/tmp/fennimar-cupsd-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            error_ = "cannot create a temporary folder";
            return;
        }
        folder_ = pattern;
        ownFolder_ = true;
    }
    socket_ = folder_ / "cups.sock";
    // Checked before anything is written, because a socket path this long could not be connected
    // to by SocketAnswers.
    if (socket_.string().size() >= sizeof(sockaddr_un::sun_path)) {
        error_ = "the folder's path is too long for a domain socket: " + socket_.string();
        return;
    }
    // Short-circuits in order; Shutdown stops a cupsd that launched but never answered, and a more
    // specific error_ from the failing step is kept.
    if (!WriteConfig() || !Launch() || !WaitForSocket()) {
        Shutdown();
        if (error_.empty()) error_ = "cupsd did not start";
        return;
    }
    std::error_code ec;
    fs::create_directories(folder_ / "home", ec);
    // An unset HOME leaves oldHome_ empty, which the destructor turns back into unsetenv.
    if (const char* home = ::getenv("HOME")) oldHome_ = home;
    ::setenv("HOME", (folder_ / "home").c_str(), 1);
    homeSet_ = true;
}

// The server is stopped before HOME is restored and before the folder is removed, so cupsd no
// longer writes into it.
PrivateCupsd::~PrivateCupsd() {
    Shutdown();
    if (homeSet_) {
        if (oldHome_) {
            ::setenv("HOME", oldHome_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    if (ownFolder_) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
}

bool PrivateCupsd::WriteConfig() {
    std::error_code ec;
    // With an error_code, create_directories reports a failure instead of throwing; already
    // existing folders are not an error.
    for (const char* sub : {"root", "spool", "spool/tmp", "cache", "state", "log", "ssl"}) {
        fs::create_directories(folder_ / sub, ec);
        if (ec) {
            error_ = "cannot create " + (folder_ / sub).string() + ": " + ec.message();
            return false;
        }
    }
    // cupsd, running as root, hands jobs to the user "lp": it must reach its
    // folders.
    ::chmod(folder_.c_str(), 0755);
    // Clears a socket file left by an earlier run in a kept folder; a missing file is not an
    // error.
    fs::remove(socket_, ec);

    // As root, cupsd gets lp/lp and SystemGroup root. Otherwise User, Group and SystemGroup become
    // the caller's own names, each falling back to the defaults when the lookup fails.
    const bool root = ::geteuid() == 0;
    std::string user = "lp";
    std::string group = "lp";
    std::string systemGroup = "root";
    if (!root) {
        if (const struct passwd* pw = ::getpwuid(::geteuid())) user = pw->pw_name;
        if (const struct group* gr = ::getgrgid(::getegid())) group = systemGroup = gr->gr_name;
    }

    // Runs before the config is written, because ServerBin below names the folder this fills.
    if (!WriteServerBin()) return false;

    const fs::path rootDir = folder_ / "root";
    std::ofstream files(rootDir / "cups-files.conf", std::ios::trunc);
    files << "FileDevice Yes\n"
          << "ServerRoot " << rootDir.string() << "\n"
          << "RequestRoot " << (folder_ / "spool").string() << "\n"
          << "TempDir " << (folder_ / "spool/tmp").string() << "\n"
          << "CacheDir " << (folder_ / "cache").string() << "\n"
          << "StateDir " << (folder_ / "state").string() << "\n"
          << "ServerBin " << (folder_ / "serverbin").string() << "\n"
          << "ServerKeychain " << (folder_ / "ssl").string() << "\n"
          << "DataDir /usr/share/cups\n"
          << "DocumentRoot /usr/share/cups/doc-root\n"
          << "AccessLog " << (folder_ / "log/access_log").string() << "\n"
          << "ErrorLog " << (folder_ / "log/error_log").string() << "\n"
          << "PageLog " << (folder_ / "log/page_log").string() << "\n"
          << "Printcap " << (folder_ / "printcap").string() << "\n"
          << "User " << user << "\n"
          << "Group " << group << "\n"
          << "SystemGroup " << systemGroup << "\n"
          << "Sandboxing Relaxed\n";
    std::ofstream conf(rootDir / "cupsd.conf", std::ios::trunc);
    // The only Listen is the socket; the policy's Limit All has no deny rules, so any client on
    // the socket may administer without authentication.
    conf << "LogLevel warn\n"
         << "Listen " << socket_.string() << "\n"
         << "Browsing No\n"
         << "WebInterface No\n"
         << "DefaultAuthType None\n"
         << "DefaultShared No\n"
         << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
         << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
    // The tools read client.conf from CUPS_SERVERROOT: none, so that only
    // CUPS_SERVER counts.
    files.close();
    conf.close();
    // Checked after close, so a failure to open, write or flush either file shows here.
    if (!files || !conf) {
        error_ = "cannot write the cupsd configuration";
        return false;
    }
    return true;
}

// The system's CUPS programs, and two backends of our own: "refuse", a printer
// that cancels every job it is sent as one that cannot print with the
// options given does (it reports nothing before), and "slow", a printer that
// reports being connected and takes a minute to print a job.
bool PrivateCupsd::WriteServerBin() {
    // Links each entry of the system's CUPS folder except backend, then each backend singly, so
    // one backend folder holds the system backends and the two scripts. Link errors, such as links
    // already there from an earlier run, are ignored.
    const fs::path system = "/usr/lib/cups";
    const fs::path bin = folder_ / "serverbin";
    std::error_code ec;
    fs::create_directories(bin / "backend", ec);
    for (const auto& entry : fs::directory_iterator(system, ec)) {
        if (entry.path().filename() == "backend") continue;
        fs::create_symlink(entry.path(), bin / entry.path().filename(), ec);
    }
    for (const auto& entry : fs::directory_iterator(system / "backend", ec)) {
        fs::create_symlink(entry.path(), bin / "backend" / entry.path().filename(), ec);
    }
    const fs::path refuse = bin / "backend" / "refuse";
    {
        std::ofstream out(refuse, std::ios::trunc);
        // Draining stdin before exiting lets whatever feeds the backend finish writing before it
        // is cancelled.
        out << "#!/bin/sh\n"
               "# Without arguments: the devices it finds (none).\n"
               "[ $# -eq 0 ] && exit 0\n"
               "cat >/dev/null\n"
               "echo 'ERROR: Printer cannot print with supplied options.' >&2\n"
               "exit 5\n";  // CUPS_BACKEND_CANCEL
    }
    const fs::path slow = bin / "backend" / "slow";
    {
        // exec replaces the shell with sleep, so stopping the backend process stops the sleep
        // itself.
        std::ofstream out(slow, std::ios::trunc);
        // Connected to its printer, as the network backends report it.
        out << "#!/bin/sh\n"
               "[ $# -eq 0 ] && exit 0\n"
               "echo 'STATE: -connecting-to-device' >&2\n"
               "cat >/dev/null\n"
               "exec sleep 60\n";  // ended by cupsd when it stops
    }
    // Sets mode 0755; the loop stops at the first error so ec still holds it for the check below.
    for (const auto& backend : {refuse, slow}) {
        fs::permissions(backend,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
        if (ec) break;
    }
    if (ec || !fs::exists(refuse) || !fs::exists(slow)) {
        error_ = "cannot write the test backend " + refuse.string();
        return false;
    }
    return true;
}

// -f keeps cupsd in the foreground, so pid_ is cupsd itself and waitpid in WaitForSocket and
// Shutdown can observe it ending.
bool PrivateCupsd::Launch() {
    const std::string cupsd = FindProgram("cupsd");
    if (cupsd.empty()) {
        error_ = "cupsd not found (install cups-daemon)";
        return false;
    }
    const fs::path root = folder_ / "root";
    pid_ = Spawn(
        cupsd,
        {"-f", "-c", (root / "cupsd.conf").string(), "-s", (root / "cups-files.conf").string()},
        ChildEnvironment(Server(), root), folder_ / "log/cupsd.out");
    if (pid_ <= 0) {
        error_ = "cannot start cupsd";
        return false;
    }
    return true;
}

// Up to 300 tries 50 ms apart, about 15 s. Each try also reaps cupsd if it has exited; pid_ = -1
// then makes the constructor's Shutdown a no-op.
bool PrivateCupsd::WaitForSocket() {
    for (int i = 0; i < 300; ++i) {
        if (SocketAnswers(socket_)) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "cupsd ended: " + ReadFile(folder_ / "log/cupsd.out") +
                     ReadFile(folder_ / "log/error_log");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "cupsd did not open its socket: " + ReadFile(folder_ / "log/error_log");
    return false;
}

// Gives cupsd 200 × 25 ms, about 5 s, to end after SIGTERM, then kills it and waits. Resetting
// pid_ makes a second call, such as the destructor's after an explicit Shutdown, return at once.
void PrivateCupsd::Shutdown() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

// Waits for the tool to finish. Exit status 0 is the only success, and a tool ended by a signal
// counts as failed. log/tool.out is truncated on every call, so Error() shows only the last tool's
// output.
bool PrivateCupsd::Tool(const std::string& tool, const std::vector<std::string>& arguments) {
    if (!Running()) {
        error_ = "cupsd is not running";
        return false;
    }
    const std::string program = FindProgram(tool);
    if (program.empty()) {
        error_ = tool + " not found (install cups-client)";
        return false;
    }
    const fs::path output = folder_ / "log/tool.out";
    const pid_t pid =
        Spawn(program, arguments, ChildEnvironment(Server(), folder_ / "root"), output);
    if (pid <= 0) {
        error_ = "cannot run " + tool;
        return false;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error_ = tool + " failed: " + ReadFile(output);
        return false;
    }
    return true;
}

bool PrivateCupsd::AddQueue(const std::string& name) {
    // -E enables the queue and makes it accept jobs; -v sets its device URI.
    return Tool("lpadmin", {"-p", name, "-E", "-v", "file:///dev/null"});
}

bool PrivateCupsd::AddPdfQueue(const std::string& name) {
    if (!Running()) {
        error_ = "cupsd is not running";
        return false;
    }
    const fs::path ppd = folder_ / (name + ".ppd");
    {
        std::ofstream out(ppd, std::ios::binary | std::ios::trunc);
        out << kPdfPrinterPpd;
        if (!out) {
            error_ = "cannot write " + ppd.string();
            return false;
        }
    }
    auto listener = std::make_unique<JobListener>(folder_ / "jobs" / name);
    if (listener->Port() == 0) {
        error_ = "cannot listen for the jobs of " + name;
        return false;
    }
    // No SNMP status queries: the listener answers none, and the backend
    // would wait seconds for each.
    const std::string device =
        "socket://127.0.0.1:" + std::to_string(listener->Port()) + "/?snmp=false";
    if (!Tool("lpadmin", {"-p", name, "-E", "-v", device, "-P", ppd.string()})) return false;
    // Adding a name again replaces its listener, destroying the old one. If lpadmin fails, the new
    // listener is destroyed on return and any old one stays.
    for (auto& [queue, kept] : listeners_) {
        if (queue == name) {
            kept = std::move(listener);
            return true;
        }
    }
    listeners_.emplace_back(name, std::move(listener));
    return true;
}

// The pointer stays valid until the same name is added again by AddPdfQueue or this object is
// destroyed. RemoveQueue does not drop the entry.
const JobListener* PrivateCupsd::Jobs(const std::string& name) const {
    for (const auto& [queue, listener] : listeners_) {
        if (queue == name) return listener.get();
    }
    return nullptr;
}

bool PrivateCupsd::AddRefusingQueue(const std::string& name) {
    // The URI scheme selects the backend of that name in serverbin/backend.
    return Tool("lpadmin", {"-p", name, "-E", "-v", "refuse:/"});
}

bool PrivateCupsd::AddSlowQueue(const std::string& name) {
    return Tool("lpadmin", {"-p", name, "-E", "-v", "slow:/"});
}

bool PrivateCupsd::RemoveQueue(const std::string& name) { return Tool("lpadmin", {"-x", name}); }

bool PrivateCupsd::SetDefault(const std::string& name) { return Tool("lpadmin", {"-d", name}); }

// These four pass the queue name as the tool's only argument, so all their failures end up in
// Error() through Tool.
bool PrivateCupsd::Stop(const std::string& name) { return Tool("cupsdisable", {name}); }

bool PrivateCupsd::Start(const std::string& name) { return Tool("cupsenable", {name}); }

bool PrivateCupsd::Reject(const std::string& name) { return Tool("cupsreject", {name}); }

bool PrivateCupsd::Accept(const std::string& name) { return Tool("cupsaccept", {name}); }

}  // namespace test_support
