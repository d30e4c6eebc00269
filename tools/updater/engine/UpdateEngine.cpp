/*
 * Runs one update of the program folder from a server. It first reads Update.xml for the base URL
 * and local version, then fetches Version.xml and FileList.xml into the download folder, and keeps
 * fileList_ only when every entry's path stays inside both folders. DownloadFiles fetches, unpacks
 * and digest-checks each entry. InstallFiles then stages each file, verifies it and renames it
 * into place, while an InstallJournal records every change beforehand. RollBack or the next run's
 * RecoverInterruptedInstall can undo that journal. SaveLocalVersion records the new version and
 * removes the download folder. The expected order is GetUpdateInfo, DownloadFiles, InstallFiles,
 * then SaveLocalVersion, and installPending_ marks the window in which the journal belongs to the
 * running install.
 */
#include "tools/updater/engine/UpdateEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "platform/digest/digest.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "tools/updater/engine/FileFunctions.h"

namespace fs = std::filesystem;

namespace {

constexpr char kWhere[] = "CUpdateEngine";
// Names inside the download folder that no file list entry can take (a ":"
// refuses an entry): the installation's journal, the old files it keeps and
// the copy it is about to rename into place.
constexpr char kJournalName[] = "install:journal";
// Backups keep the program folder's layout under this prefix: the old "lib/a.so" is kept as
// "install:backup/lib/a.so" in the download folder.
constexpr char kBackupFolder[] = "install:backup/";
constexpr char kStagingName[] = "install:staging";
// The largest Version.xml and FileList.xml taken from the server (a list of
// some ten thousand files fits).
constexpr int64_t kMaxVersionXmlBytes = 64 * 1024;
constexpr int64_t kMaxFileListBytes = 4 * 1024 * 1024;
// A file whose digest is not the list's: its name, the list's digest, the file's.
constexpr char kVerifyFailed[] =
    "文件%s校验失败，可能是下载过程中发生错误，请重新运行升级程序.\r\n%s = %s";

using platform::text::EqualsNoCase;
using platform::text::kCSpace;
using platform::text::StartsWithNoCase;
using platform::text::Trim;

// Replaces each "%s" or "%d" with the next of a, b, c, so a "%d" also takes a string:
// Format("x%sy%s", "1", "2") gives "x1y2".
std::string Format(const char* pattern, const std::string& a, const std::string& b = {},
                   const std::string& c = {}) {
    // Patterns hold only "%s" and "%d" (filled from the texts in order).
    std::string out;
    const std::string* args[] = {&a, &b, &c};
    size_t next = 0;
    for (const char* p = pattern; *p; ++p) {
        // After three fillings, further placeholders are copied as they stand, and a "%" before
        // any other character is copied too.
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && next < 3) {
            out += *args[next++];
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// Counts bytes below 0x20 and DEL only, so bytes from 0x80 up, as in UTF-8 or GBK names, pass.
bool HasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// A name that stands for one file in one folder.
bool IsPlainName(const std::string& name) {
    // Any "/", "\\" or ":" is refused, so a list entry can never name a path or clash with the
    // "install:" names.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos && !HasControl(name);
}

// A folder below the program folder ("/" separated, ending in "/" or empty):
// no leading separator, no empty, "." or ".." step, no ":" or control character.
bool IsSafeFolder(const std::string& path) {
    if (path.empty()) return true;
    // The trailing "/" rule also guarantees each find below succeeds. For example, "a/b/" checks
    // "a" then "b", "a//" fails on its empty step and "/a/" on its leading slash.
    if (path.back() != '/' || path.front() == '/') return false;
    size_t start = 0;
    while (start < path.size()) {
        const size_t slash = path.find('/', start);
        if (!IsPlainName(path.substr(start, slash - start))) return false;
        start = slash + 1;
    }
    return true;
}

// True when root + relative, with every link that exists resolved, stays
// inside root.
bool StaysInside(const std::string& root, const std::string& relative) {
    // weakly_canonical resolves the existing part, symlinks included, and folds "." and ".." in
    // the rest. So "../x", or a link inside the folder pointing elsewhere, ends outside the base.
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(fs::path(root), ec);
    if (ec) return false;
    const fs::path full = fs::weakly_canonical(fs::path(root) / relative, ec);
    if (ec) return false;
    // Every element of the base must equal the element at the same place in the full path. For
    // example, base /opt/app/ and full /opt/app/lib/a.so match on "/", "opt", "app".
    auto b = base.begin();
    auto f = full.begin();
    for (; b != base.end(); ++b, ++f) {
        if (b->empty()) continue;  // a trailing separator
        if (f == full.end() || *f != *b) return false;
    }
    return true;
}

// Matched case-insensitively, and ReadFileList drops these before any path check, so the update's
// control files are never downloaded or installed as list entries.
bool IsIgnoredName(const std::string& name) {
    static const char* kIgnored[] = {"update.xml", "filelist.xml", "version.xml", "thumbs.db"};
    return std::any_of(std::begin(kIgnored), std::end(kIgnored),
                       [&](const char* n) { return EqualsNoCase(name, n); });
}

// The process's umask, read without changing it (the engine may run beside
// other threads that create files).
mode_t Umask() {
    // The "Umask:" line holds octal digits: "Umask:\t0027" gives 027, since strtoul skips the tab.
    // Without /proc or that line, 022 is assumed.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
        }
    }
    return 022;
}

// A new file that is a program (an ELF file or a script) is made executable.
bool LooksExecutable(const std::string& path) {
    // A file shorter than four bytes or one that cannot be read leaves gcount low, so it counts as
    // not executable.
    char head[4] = {0, 0, 0, 0};
    std::ifstream in(path, std::ios::binary);
    in.read(head, sizeof head);
    const auto got = in.gcount();
    return (got >= 4 && std::memcmp(head,
                                    "\x7f"
                                    "ELF",
                                    4) == 0) ||
           (got >= 2 && head[0] == '#' && head[1] == '!');
}

bool MakeFolders(const std::string& base, const std::string& relative) {
    return CreateFolderPath(base, relative);
}

}  // namespace

// The journal of one installation: what it is about to change, written and
// flushed before each change, so that the next run can restore a killed one.
// Lines: "version\t<version written on success>", "dir\t<folder it created>",
// "old\t<file it replaced>", "new\t<file it created>" (paths relative to the
// program folder). A last line without its line feed was never acted on.
class InstallJournal {
public:
    explicit InstallJournal(std::string path) : path_(std::move(path)) {}
    ~InstallJournal() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Truncates any earlier journal and writes the version line first, so a journal read back
    // starts with the version this run meant to reach.
    bool Open(const std::string& version) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        return fd_ >= 0 && Add("version", version);
    }
    // Writes the whole line, retrying on EINTR and short writes, then fdatasync puts it on disk
    // before the caller makes the change it names. An unopened journal (fd_ -1) fails the write,
    // so Add returns false.
    bool Add(const std::string& kind, const std::string& relative) {
        const std::string line = kind + "\t" + relative + "\n";
        const char* p = line.data();
        size_t left = line.size();
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            left -= static_cast<size_t>(n);
        }
        return ::fdatasync(fd_) == 0;
    }

    struct Entry {
        std::string kind;
        std::string relative;
    };
    // The complete lines of a journal file; false when there is none.
    static bool Read(const std::string& path, std::vector<Entry>* entries) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Only lines ended by "\n" are taken, so a line cut off by a kill is dropped. A line
        // without a tab is skipped, only the first tab splits, and results are appended to
        // *entries.
        size_t start = 0;
        for (size_t end = all.find('\n'); end != std::string::npos;
             start = end + 1, end = all.find('\n', start)) {
            const std::string line = all.substr(start, end - start);
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            entries->push_back({line.substr(0, tab), line.substr(tab + 1)});
        }
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
};

// downloadFolder_ is built from programFolder_, so programFolder_ must be declared first in the
// class. Joins such as programFolder_ + "Update.xml" assume it ends in "/".
CUpdateEngine::CUpdateEngine(IUpdateOwner* owner)
    : owner_(owner),
      programFolder_(GetExeFolder()),
      downloadFolder_(programFolder_ + kDownloadFolderName + "/"),
      ownExeName_(GetExeFileName()) {}

CUpdateEngine::~CUpdateEngine() = default;

void CUpdateEngine::Fail(const std::string& text) {
    lastError_ = text;
    platform::log::Warning(kWhere, text);
}

// Nothing is shown without an owner or while showProgress_ is off, whereas hiding needs only the
// owner.
void CUpdateEngine::ShowProgressWindow(const std::string& text) {
    if (!owner_ || !showProgress_) return;
    owner_->ShowProgress(true);
    owner_->SetProgressText(text);
}

void CUpdateEngine::HideProgressWindow() {
    if (owner_) owner_->ShowProgress(false);
}

// ---- Update.xml, Version.xml, FileList.xml ----

bool CUpdateEngine::ReadLocalConfig() {
    // The journal of this engine's own installation is no interrupted one.
    if (!installPending_ && !RecoverInterruptedInstall()) {
        // A failed restore is only logged, and the config is still read, so the run goes on with
        // the files as they are.
        platform::log::Error(kWhere,
                             "An interrupted installation could not be restored: " + lastError_);
    }
    // Each element replaces its value only when non-empty after trimming, and a url gains a final
    // "/" when it lacks one. exename is taken only while exeName_ is still empty.
    Node root = Load(programFolder_ + "Update.xml", "info");
    if (!root) return false;
    const std::string url(Trim(GetNodeText(root, "url"), kCSpace));
    if (!url.empty()) baseUrl_ = url.back() == '/' ? url : url + "/";
    const std::string selfUpdate(Trim(GetNodeText(root, "selfupdate"), kCSpace));
    if (!selfUpdate.empty()) selfUpdateName_ = selfUpdate;
    const std::string exeName(Trim(GetNodeText(root, "exename"), kCSpace));
    if (exeName_.empty() && !exeName.empty()) exeName_ = exeName;
    const std::string version(Trim(GetNodeText(root, "version"), kCSpace));
    if (!version.empty()) localVersion_ = version;
    return true;
}

int CUpdateEngine::ReadServerVersion() {
    // runAfter_ starts as the local exe name and changes only when Version.xml names a program.
    runAfter_ = exeName_;
    std::string url;
    // Only a failed load has a reason of the XML layer to add; a loaded file
    // without a version has none (the last error may still hold an earlier
    // try's text, which must not be repeated).
    std::string loadError;
    Node root = Load(downloadFolder_ + "Version.xml", "info");
    if (!root) loadError = GetLastError();
    if (root) {
        if (root.FirstChild("version")) {
            const std::string version(Trim(GetNodeText(root, "version"), kCSpace));
            if (!version.empty()) serverVersion_ = version;
        }
        const std::string exeName = GetNodeText(root, "exename");
        if (!exeName.empty()) {
            // "pre|after" splits in two: "setup.sh | app -x" gives preInstall_ "setup.sh" and
            // runAfter_ "app -x".
            const size_t bar = exeName.find('|');
            if (bar != std::string::npos && bar != 0) {
                preInstall_ = Trim(exeName.substr(0, bar), kCSpace);
                runAfter_ = Trim(exeName.substr(bar + 1), kCSpace);
            } else {
                runAfter_ = Trim(exeName, kCSpace);
            }
        }
        url = GetNodeText(root, "url");
    }
    if (serverVersion_.empty()) {
        Fail("获取服务器版本发生错误\r\n" + loadError);
        return UPD_FAILED;
    }
    // A local version equal to or newer than the server's is no update, and its text goes to
    // lastError_ without a log warning. The server's url replaces baseUrl_ only when an update
    // follows, for SaveLocalVersion to store later.
    if (CompareVersions(localVersion_, serverVersion_) >= 0) {
        lastError_ = "您使用的是最新版本，无需进行升级\r\n版本号：" + localVersion_;
        return UPD_NO_UPDATE;
    }
    if (!url.empty()) baseUrl_ = url.back() == '/' ? url : url + "/";
    return UPD_OK;
}

bool CUpdateEngine::ReadFileList() {
    const std::string kError = "读取更新文件列表发生错误";
    Node root = Load(downloadFolder_ + "FileList.xml", "list");
    if (!root) {
        Fail(kError);
        return false;
    }
    // Entries collect here and join fileList_ only when all pass, so one bad entry leaves
    // fileList_ as it was. A passing list is appended to what fileList_ already holds.
    std::vector<TFileInfo> entries;
    for (const Node& file : root.Children("file")) {
        TFileInfo info;
        info.name = GetAttribute(file, "name");
        info.md = GetAttribute(file, "md");
        info.path = GetAttribute(file, "path");
        if (IsIgnoredName(info.name)) continue;
        // Backslashes become "/" and the folder gains a final "/", so "lib\\x" becomes "lib/x/".
        // urlpath keeps this normalized form for the download URL.
        std::replace(info.path.begin(), info.path.end(), '\\', '/');
        if (!info.path.empty() && info.path.back() != '/') info.path += '/';
        info.urlpath = info.path;
        const std::string relative = info.path + info.name;
        // Checked against both folders, since links in either could send the same relative path
        // elsewhere. The user sees the generic error, and the raw attributes go only to the log.
        if (!IsPlainName(info.name) || !IsSafeFolder(info.path) ||
            !StaysInside(programFolder_, relative) || !StaysInside(downloadFolder_, relative)) {
            lastError_ = kError;
            platform::log::Error(kWhere,
                                 "FileList.xml names a file outside the program folder "
                                 "or no plain file (name \"" +
                                     file.Attribute("name") + "\", path \"" +
                                     file.Attribute("path") + "\")");
            return false;
        }
        entries.push_back(std::move(info));
    }
    fileList_.insert(fileList_.end(), entries.begin(), entries.end());
    return true;
}

bool CUpdateEngine::WriteConfig(const std::vector<std::pair<std::string, std::string>>& elements) {
    Node root = Load(programFolder_ + "Update.xml", "info");
    // An Update.xml that cannot be loaded is replaced by a fresh "info" root holding only the
    // given elements.
    if (!root) root = Create("info");
    if (!root) return false;
    // Each element sets the text of the first child with that name or is appended. The first
    // failure returns before Save, leaving the file on disk as it was.
    for (const auto& [name, text] : elements) {
        Node child = root.FirstChild(name);
        if (child) {
            if (!child.SetText(text)) {
                lastError_ = "Can't set the text of " + name + "!";
                return false;
            }
        } else if (!root.AppendChild(name, text)) {
            lastError_ = "Can't append the element " + name + "!";
            return false;
        }
    }
    return Save(programFolder_ + "Update.xml") == 1;
}

bool CUpdateEngine::SaveLocalVersion() {
    // The version is written before the download folder, and so the journal, is removed. If the
    // run is killed between the two, RecoverInterruptedInstall finds the journal's version in
    // Update.xml and only removes the folder.
    if (!WriteConfig({{"url", baseUrl_}, {"version", serverVersion_}})) {
        const std::string why = GetLastError();
        // When the write fails after an install, the installed files are rolled back to match the
        // version still recorded. installPending_ is cleared either way.
        if (installPending_ && !RollBack()) {
            platform::log::Error(kWhere, "The installation could not be rolled back");
        }
        installPending_ = false;
        Fail("保存本地版信息发生错误：\r\n" + why);
        return false;
    }
    installPending_ = false;
    // Removing the folder also removes the journal, backups and downloads; if that fails, they
    // stay for the next run's recovery check.
    if (!DeleteFolderTree(downloadFolder_)) {
        platform::log::Warning(kWhere,
                               "The download folder could not be removed: " + downloadFolder_);
    }
    return true;
}

bool CUpdateEngine::SaveServerUrl() { return WriteConfig({{"url", baseUrl_}}); }

bool CUpdateEngine::SaveExeName(const std::string& name) {
    return WriteConfig({{"exename", name}});
}

// ---- check and download ----

int CUpdateEngine::CheckServerVersion() {
    if (!ReadLocalConfig()) {
        Fail("读取本地配置文件\"Update.xml\"发生错误");
        return UPD_CONFIG_ERROR;
    }
    struct stat st {};
    const std::string folder = programFolder_ + kDownloadFolderName;
    // lstat, not stat, so a symlink named like the download folder is refused and later writes
    // land in a real folder.
    if (!CreateSubFolder(programFolder_, kDownloadFolderName) ||
        ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Fail("创建更新目录发生错误！");
        return UPD_FAILED;
    }
    // Version.xml is capped at kMaxVersionXmlBytes, and the download's own error text becomes the
    // reported error.
    if (!download_.DownLoad(baseUrl_ + "Version.xml", downloadFolder_ + "Version.xml", nullptr,
                            {.maxBytes = kMaxVersionXmlBytes})) {
        Fail(download_.GetErrorText());
        return UPD_FAILED;
    }
    return ReadServerVersion();
}

int CUpdateEngine::GetUpdateInfo() {
    const int r = CheckServerVersion();
    if (r != UPD_OK) return r;
    if (!download_.DownLoad(baseUrl_ + "FileList.xml", downloadFolder_ + "FileList.xml", nullptr,
                            {.maxBytes = kMaxFileListBytes})) {
        Fail(download_.GetErrorText());
        return UPD_FAILED;
    }
    return ReadFileList() ? UPD_OK : UPD_FAILED;
}

// Forwards one download's percentages to the owner's bar; with no owner they are dropped.
class CUpdateEngine::ProgressBar : public CProgressSink {
public:
    explicit ProgressBar(IUpdateOwner* owner) : owner_(owner) {}
    void SetPos(int percent) override {
        if (owner_) owner_->SetProgressPos(percent);
    }

private:
    IUpdateOwner* owner_;
};

bool CUpdateEngine::DownloadFiles() {
    const size_t n = fileList_.size();
    ProgressBar bar(owner_);
    if (owner_) owner_->SetProgressRange(0, 100);
    for (size_t i = 0; i < n; ++i) {
        const TFileInfo& entry = fileList_[i];
        ShowProgressWindow("[" + entry.name + "] (" + std::to_string(i + 1) + " of " +
                           std::to_string(n) + ")");
        // For example, path "lib/" and name "a.so" give baseUrl_ + EncodeUrlPath("lib/a.so") +
        // ".zip". It is fetched as "lib/a.so.zip" in the download folder and unpacked beside it as
        // "lib/a.so".
        const std::string url = baseUrl_ + EncodeUrlPath(entry.urlpath + entry.name) + ".zip";
        const std::string work = downloadFolder_ + entry.path + entry.name;
        const std::string packed = work + ".zip";
        const std::string installed = programFolder_ + entry.path + entry.name;

        // Skips done work: a downloaded copy with the list's digest (a resumed run), or, with no
        // downloaded copy, an installed file that is already current. A downloaded copy with a
        // wrong digest is fetched again.
        if (FileExists(work)) {
            if (SameDigest(GetFileMd5(work), entry.md)) continue;
        } else if (FileExists(installed) && SameDigest(GetFileMd5(installed), entry.md)) {
            continue;
        }
        std::string failure;
        if (!CreateFolderPath(downloadFolder_, entry.path)) {
            failure = Format("创建临时目录%s发生错误", entry.path);
        } else if (!DeleteFileIfExists(packed) || !DeleteFileIfExists(work)) {
            failure = Format("临时文件%s可能正在使用中，删除失败。", entry.name);
        } else if (!download_.DownLoad(url, packed, &bar, {.packedFile = true})) {
            failure = Format("下载文件%s发生错误：\r\n%s", entry.name, download_.GetErrorText());
        } else {
            UnpackStatus status = UnpackStatus::Ok;
            UnpackUpdateFile(packed, work, &status);
            DeleteFileIfExists(packed);
            // Only these two statuses stop here; any other status goes on to the digest check.
            if (status == UnpackStatus::Unreadable || status == UnpackStatus::WriteError) {
                failure = Format("解压文件%s失败，可能是文件未下载完成。", entry.name);
            } else {
                // A damaged stream leaves what it inflated: its digest names the fault.
                const std::string md = GetFileMd5(work);
                if (!SameDigest(md, entry.md)) {
                    failure = Format(
                        "文件%s校验失败，可能是下载过程中发生错误，请重新运行升级程序.\r\n%s = %s",
                        entry.name, entry.md, md);
                }
            }
        }
        // The first failing file ends the loop. Files already fetched stay, so a rerun skips those
        // whose digest matches.
        if (!failure.empty()) {
            Fail(failure);
            HideProgressWindow();
            return false;
        }
    }
    HideProgressWindow();
    return true;
}

// Exact, case-sensitive match on the normalized folder and name; the first matching entry wins.
const TFileInfo* CUpdateEngine::FindEntry(const std::string& path, const std::string& name) const {
    for (const TFileInfo& entry : fileList_) {
        if (entry.path == path && entry.name == name) return &entry;
    }
    return nullptr;
}

// Returns 0 when there is no new updater copy or it equals the running one. It returns 1 when a
// verified copy is ready and the self-updater, if downloaded, is installed, and UPD_SELFMD5_ERROR
// otherwise.
int CUpdateEngine::CheckSelfUpdate() {
    const std::string newCopy = downloadFolder_ + ownExeName_;
    if (ownExeName_.empty() || !FileExists(newCopy)) return 0;
    const std::string newMd = GetFileMd5(newCopy);
    const std::string oldMd = GetFileMd5(programFolder_ + ownExeName_);
    if (newMd.empty() || oldMd.empty()) {
        Fail("取得更新程序自身校验码发生错误");
        return UPD_SELFMD5_ERROR;
    }
    if (newMd == oldMd) return 0;
    // The new copy is handed to the self-updater only when the list vouches for it.
    const TFileInfo* entry = FindEntry("", ownExeName_);
    if (!entry || !SameDigest(newMd, entry->md)) {
        Fail(Format("文件%s校验失败，可能是下载过程中发生错误，请重新运行升级程序.\r\n%s = %s",
                    ownExeName_, entry ? entry->md : std::string(), newMd));
        return UPD_SELFMD5_ERROR;
    }
    // The self-updater is installed now through InstallFile, which keeps no journal and no backup,
    // so RollBack does not undo it.
    if (FileExists(downloadFolder_ + selfUpdateName_) && !InstallFile("", selfUpdateName_)) {
        return UPD_SELFMD5_ERROR;
    }
    return 1;
}

// ---- installation ----

bool CUpdateEngine::InstallFiles() {
    const size_t n = fileList_.size();
    // Positions run 0..n-1, one per entry, and an empty list gives the range 0..0.
    if (owner_) owner_->SetProgressRange(0, n > 0 ? static_cast<int>(n) - 1 : 0);
    InstallJournal journal(downloadFolder_ + kJournalName);
    // The journal is opened with the target version before any file changes. From here,
    // installPending_ tells ReadLocalConfig and SaveLocalVersion that this journal belongs to the
    // running install.
    if (!journal.Open(serverVersion_)) {
        Fail(Format("安装文件发生错误：%s", std::strerror(errno)));
        HideProgressWindow();
        return false;
    }
    installPending_ = true;
    for (size_t i = 0; i < n; ++i) {
        const TFileInfo& entry = fileList_[i];
        ShowProgressWindow(entry.path + entry.name);
        if (owner_) owner_->SetProgressPos(static_cast<int>(i));
        // The updater's own exe, matched case-insensitively in the top folder only, is never
        // installed here; CheckSelfUpdate verifies its copy instead.
        if (entry.path.empty() && EqualsNoCase(entry.name, ownExeName_)) continue;
        // Nothing below a DownLoads folder is installed.
        if (StartsWithNoCase(entry.path, std::string(kDownloadFolderName) + "/")) continue;
        // The first failing entry undoes everything journaled so far, and the entry's own reason
        // stays in lastError_.
        if (!InstallOne(entry, &journal)) {
            const std::string why = lastError_;
            if (!RollBack())
                platform::log::Error(kWhere, "The installation could not be rolled back");
            installPending_ = false;
            lastError_ = why;
            HideProgressWindow();
            return false;
        }
    }
    // On success the journal file stays on disk, closed by its destructor, until SaveLocalVersion
    // removes the download folder.
    HideProgressWindow();
    return true;
}

namespace {

// Copies source to a new file at `staging` while computing its digest; the
// staged copy gets `mode`. False with errno's text in *why.
bool StageCopy(const std::string& source, const std::string& staging, mode_t mode,
               std::string* digest, std::string* why) {
    ::unlink(staging.c_str());
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *why = std::strerror(errno);
        return false;
    }
    // The earlier unlink lets O_EXCL succeed. The copy starts as 0600 and gets its final mode only
    // once all data is written.
    int out = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        *why = std::strerror(errno);
        ::close(in);
        return false;
    }
    platform::digest::Md5 md5;
    bool ok = md5.Start();
    // The digest covers exactly the bytes written to the staged copy, not whatever the source
    // holds later.
    std::vector<char> block(256 * 1024);
    while (ok) {
        ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = md5.Add(std::string_view(block.data(), static_cast<size_t>(n)));
        const char* p = block.data();
        size_t left = static_cast<size_t>(n);
        while (ok && left > 0) {
            ssize_t w = ::write(out, p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            p += w;
            left -= static_cast<size_t>(w);
        }
    }
    // When errno is 0, as after a failed digest step that does not set it, EIO's text is reported.
    if (!ok) *why = std::strerror(errno ? errno : EIO);
    ::close(in);
    // fsync puts the data on disk before the rename can show it under the installed name.
    if (ok && (::fchmod(out, mode) != 0 || ::fsync(out) != 0)) {
        *why = std::strerror(errno);
        ok = false;
    }
    if (::close(out) != 0 && ok) {
        *why = std::strerror(errno);
        ok = false;
    }
    if (ok) *digest = md5.FinishHex();
    // Any failure removes the partial copy, so no staging file survives a failed call.
    if (!ok) ::unlink(staging.c_str());
    return ok;
}

}  // namespace

// Copies the downloaded file `relative` to the staging name with `mode` and checks it against
// the list's digest `md` (none: refused); then `keepOld` keeps what the installed file needs
// kept (its reason when it cannot, else empty) and the copy is renamed over the installed file.
// Verified as it is copied, just before it takes the target's place. A failure is reported
// through Fail and leaves no staged copy.
bool CUpdateEngine::StageAndReplace(const std::string& relative, const std::string& name,
                                    const std::string* md, mode_t mode,
                                    const std::function<std::string()>& keepOld) {
    const std::string source = downloadFolder_ + relative;
    const std::string target = programFolder_ + relative;
    const std::string staging = downloadFolder_ + kStagingName;
    std::string digest, why;
    if (!StageCopy(source, staging, mode, &digest, &why)) {
        Fail(Format("安装文件%s发生错误：%s", relative, why));
        return false;
    }
    if (!md || !SameDigest(digest, *md)) {
        ::unlink(staging.c_str());
        Fail(Format(kVerifyFailed, name, md ? *md : std::string(), digest));
        return false;
    }
    why = keepOld ? keepOld() : std::string();
    // keepOld runs only after verification, so nothing is journaled or backed up for a copy that
    // will be dropped. rename then replaces the target in one step, and a symlink there is
    // replaced itself, not what it points to.
    if (why.empty() && ::rename(staging.c_str(), target.c_str()) != 0) why = std::strerror(errno);
    if (!why.empty()) {
        ::unlink(staging.c_str());
        Fail(Format("安装文件%s发生错误：%s", relative, why));
        return false;
    }
    return true;
}

bool CUpdateEngine::InstallOne(const TFileInfo& entry, InstallJournal* journal) {
    const std::string relative = entry.path + entry.name;
    const std::string source = downloadFolder_ + relative;
    const std::string target = programFolder_ + relative;

    if (!FileExists(source)) {
        // Nothing downloaded: fine only when the installed file is current.
        const std::string installed = GetFileMd5(target);
        if (SameDigest(installed, entry.md)) return true;
        Fail(Format(kVerifyFailed, entry.name, entry.md, installed));
        return false;
    }
    // Rechecked at install time, because a link created in the program folder since the list was
    // read could now lead out of it.
    if (!StaysInside(programFolder_, relative)) {
        Fail(Format("安装文件%s发生错误：%s", relative, "路径不在程序目录内"));
        return false;
    }
    // The folders, each created one noted in the journal.
    for (size_t slash = entry.path.find('/'); slash != std::string::npos;
         slash = entry.path.find('/', slash + 1)) {
        // For path "a/b/" the loop visits "a" then "a/b". A missing folder is journaled before
        // mkdir, so RollBack's rmdir can remove it. stat follows links, so a folder reached
        // through one counts as present.
        const std::string folder = entry.path.substr(0, slash);
        struct stat st {};
        if (::stat((programFolder_ + folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        if (!journal->Add("dir", folder) || ::mkdir((programFolder_ + folder).c_str(), 0777) != 0) {
            Fail(Format("创建本地目录%s发生错误", entry.path));
            return false;
        }
    }
    struct stat old {};
    // lstat sees a symlink at the target as a link.
    const bool exists = ::lstat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        Fail(Format("安装文件%s发生错误：%s", relative, std::strerror(EISDIR)));
        return false;
    }
    // An existing file keeps its permission bits. A new one gets 0777 or 0666 less the umask, so
    // with umask 022 a program becomes 0755 and other files 0644.
    mode_t mode = exists ? (old.st_mode & 07777) : 0;
    if (!exists) mode = (LooksExecutable(source) ? 0777 : 0666) & ~Umask();
    // For a link, the mode comes from what it points to, or 0644 when the link dangles.
    if (exists && S_ISLNK(old.st_mode)) {
        struct stat linked {};
        mode = ::stat(target.c_str(), &linked) == 0 ? (linked.st_mode & 07777) : 0644;
    }

    // The old file is kept (a second name in the download folder) until the
    // new version is saved.
    return StageAndReplace(relative, entry.name, &entry.md, mode, [&]() -> std::string {
        // Only a file's first backup is made, so a retry still holds the oldest version. "old" is
        // journaled before the link exists, and RollBack checks that the backup exists. A new file
        // is journaled as "new" so RollBack deletes it.
        const std::string backup = downloadFolder_ + kBackupFolder + relative;
        if (exists && !FileExists(backup)) {
            const std::string backupFolder = std::string(kBackupFolder) + entry.path;
            if (!MakeFolders(downloadFolder_, backupFolder) || !journal->Add("old", relative))
                return std::strerror(errno);
            // A hard link avoids a copy; when linking fails, the file is copied with mode 0644
            // instead.
            if (::link(target.c_str(), backup.c_str()) != 0) {
                if (const std::error_code error =
                        platform::process::CopyReplaceFile(target, backup, 0644))
                    return error.message();
            }
        } else if (!exists && !journal->Add("new", relative)) {
            return std::strerror(errno);
        }
        return {};
    });
}

// Installs one named file without journal or backup. Its names come from the caller, so they get
// the same checks as list entries. Unlike InstallOne, stat follows a link at the target, so the
// mode comes from what it points to.
bool CUpdateEngine::InstallFile(const std::string& path, const std::string& name) {
    const std::string relative = path + name;
    const std::string source = downloadFolder_ + relative;
    const std::string target = programFolder_ + relative;
    const TFileInfo* entry = FindEntry(path, name);
    if (!FileExists(source)) {
        const std::string installed = GetFileMd5(target);
        if (entry && SameDigest(installed, entry->md)) return true;
        Fail(Format(kVerifyFailed, name, entry ? entry->md : std::string(), installed));
        return false;
    }
    if (!IsSafeFolder(path) || !IsPlainName(name) || !StaysInside(programFolder_, relative)) {
        Fail(Format("安装文件%s发生错误：%s", relative, "路径不在程序目录内"));
        return false;
    }
    if (!path.empty() && !CreateFolderPath(programFolder_, path)) {
        Fail(Format("创建本地目录%s发生错误", path));
        return false;
    }
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        Fail(Format("安装文件%s发生错误：%s", relative, std::strerror(EISDIR)));
        return false;
    }
    const mode_t mode =
        exists ? (old.st_mode & 07777) : ((LooksExecutable(source) ? 0777 : 0666) & ~Umask());
    // A file missing from the list passes a null digest, which StageAndReplace refuses.
    return StageAndReplace(relative, name, entry ? &entry->md : nullptr, mode, {});
}

bool CUpdateEngine::RollBack() {
    std::vector<InstallJournal::Entry> entries;
    const std::string journalPath = downloadFolder_ + kJournalName;
    // No journal means nothing to undo, which counts as success.
    if (!InstallJournal::Read(journalPath, &entries)) return true;
    bool ok = true;
    // Newest lines come first, so files in a created folder go before the folder: "dir a" then
    // "new a/x" removes a/x, then a. A "version" line matches no kind and is passed over.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // The journal is ours, but it is checked like a file list all the same.
        const size_t slash = it->relative.rfind('/');
        const std::string folder =
            slash == std::string::npos ? std::string() : it->relative.substr(0, slash + 1);
        const std::string name =
            slash == std::string::npos ? it->relative : it->relative.substr(slash + 1);
        const std::string target = programFolder_ + it->relative;
        if (it->kind == "dir") {
            // rmdir fails silently on a folder still holding files, and that folder stays.
            if (IsSafeFolder(it->relative + "/")) ::rmdir(target.c_str());
            continue;
        }
        if (!IsSafeFolder(folder) || !IsPlainName(name)) continue;
        if (it->kind == "old") {
            const std::string backup = downloadFolder_ + kBackupFolder + it->relative;
            // A missing backup, from a kill after "old" was journaled but before the link, leaves
            // the target as is.
            if (FileExists(backup) && ::rename(backup.c_str(), target.c_str()) != 0) {
                platform::log::Error(
                    kWhere, "Cannot restore " + it->relative + ": " + std::strerror(errno));
                ok = false;
            }
        } else if (it->kind == "new") {
            struct stat st {};
            // lstat keeps a link from being followed, so unlink removes the link, not its target.
            if (::lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
                ::unlink(target.c_str()) != 0) {
                platform::log::Error(kWhere,
                                     "Cannot remove " + it->relative + ": " + std::strerror(errno));
                ok = false;
            }
        }
    }
    // Only a complete rollback clears the journal, backups and staging copy; after a partial one
    // they stay for the next run to retry.
    if (ok) {
        ::unlink(journalPath.c_str());
        DeleteFolderTree(downloadFolder_ + kBackupFolder);
        ::unlink((downloadFolder_ + kStagingName).c_str());
    }
    return ok;
}

bool CUpdateEngine::RecoverInterruptedInstall() {
    std::vector<InstallJournal::Entry> entries;
    const std::string journalPath = downloadFolder_ + kJournalName;
    if (!InstallJournal::Read(journalPath, &entries)) return true;
    std::string version;
    // The last version line wins, though Open writes exactly one, at the top.
    for (const auto& entry : entries) {
        if (entry.kind == "version") version = entry.relative;
    }
    // Update.xml already names the version the installation wrote: it was
    // complete, only the download folder was left.
    CUpdaterXMLParse reader;
    Node root = reader.Load(programFolder_ + "Update.xml", "info");
    // Without a version line, or with an unreadable Update.xml, the install counts as unfinished
    // and is rolled back.
    if (root && !version.empty() && Trim(reader.GetNodeText(root, "version"), kCSpace) == version) {
        platform::log::Info(kWhere,
                            "Removing the download folder of the completed update " + version);
        return DeleteFolderTree(downloadFolder_);
    }
    platform::log::Warning(kWhere, "Restoring the files of an interrupted installation");
    if (!RollBack()) {
        lastError_ = "上次未完成的更新无法还原";
        return false;
    }
    return true;
}

// ---- programs to start ----

bool CUpdateEngine::IsSuiteHelper(const std::string& program) const {
    // The file name is compared case-insensitively with the updater's exe, the configured
    // self-updater and the two built-in names; empty names are skipped.
    const std::string name = fs::path(program).filename().string();
    for (const std::string& helper :
         {ownExeName_, selfUpdateName_, std::string(kUpdaterName), std::string(kSelfUpdaterName)}) {
        if (helper.empty()) continue;
        if (EqualsNoCase(name, helper)) return true;
        // A link or a second name of the helper is the helper too.
        std::error_code ec;
        // equivalent reports an error, counted as false, when either file is missing.
        if (fs::equivalent(programFolder_ + program, programFolder_ + helper, ec)) return true;
    }
    return false;
}

std::optional<std::vector<std::string>> CUpdateEngine::ResolveProgram(const std::string& text) {
    return Resolve(text, /*helpersAllowed=*/false);
}

std::optional<std::string> CUpdateEngine::ResolveSelfUpdater() {
    auto program = Resolve(selfUpdateName_, /*helpersAllowed=*/true);
    if (!program) return std::nullopt;
    // The self-updater is accepted only as a bare program, since arguments would make more than
    // one word.
    if (program->size() != 1) {
        Fail("找不到要运行的程序" + selfUpdateName_);
        return std::nullopt;
    }
    return program->front();
}

std::optional<std::vector<std::string>> CUpdateEngine::Resolve(const std::string& text,
                                                               bool helpersAllowed) {
    const std::string line(Trim(text, kCSpace));
    std::vector<size_t> cuts;
    // The longest prefix is tried first, cutting at each space or tab plus the end. "bin/my app
    // -x" tries the whole line, then "bin/my app", then "bin/my". The first executable regular
    // file inside the program folder wins, and the rest splits on whitespace into arguments.
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ' || line[i] == '\t') cuts.push_back(i);
    }
    cuts.push_back(line.size());
    for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
        std::string program(Trim(line.substr(0, *it), kCSpace));
        if (program.empty()) continue;
        std::replace(program.begin(), program.end(), '\\', '/');
        const size_t slash = program.rfind('/');
        const std::string folder =
            slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
        // A candidate failing a check is skipped, not reported, so a shorter prefix can still
        // match.
        if (!IsSafeFolder(folder) || !IsPlainName(name) || !StaysInside(programFolder_, program)) {
            continue;
        }
        const std::string full = programFolder_ + program;
        struct stat st {};
        if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::access(full.c_str(), X_OK) != 0) {
            continue;
        }
        // The updater and its self-updater only ever run by the hand-over.
        if (!helpersAllowed && IsSuiteHelper(program)) {
            // A helper ends the search at once instead of letting a shorter prefix match.
            Fail("要运行的程序" + program + "属于更新程序，不能运行");
            return std::nullopt;
        }
        // A listed program must match its digest; one absent from the list is not digest-checked.
        if (const TFileInfo* entry = FindEntry(folder, name)) {
            if (!SameDigest(GetFileMd5(full), entry->md)) {
                Fail("要运行的程序" + program + "与更新文件列表的校验码不符");
                return std::nullopt;
            }
        }
        std::vector<std::string> argv{full};
        std::istringstream rest(line.substr(*it));
        for (std::string word; rest >> word;) argv.push_back(word);
        return argv;
    }
    Fail("找不到要运行的程序" + line);
    return std::nullopt;
}
