// The update engine: checks the server's version, reads the file list,
// downloads and verifies every changed file into the download folder, detects
// that the updater itself must be replaced and installs the new files.
//
// The program folder is platform::process::ProgramFolder(); the download
// folder is its "DownLoads/". An installation replaces each target by a
// renamed file and keeps the old one in the download folder, listed in a
// journal there, until SaveLocalVersion has written the new version: a failed
// installation restores every file, and one that was killed is restored by
// the next run (RecoverInterruptedInstall, called by ReadLocalConfig).
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/updater/engine/HttpDownload.h"
#include "tools/updater/engine/UpdateFiles.h"
#include "tools/updater/engine/UpdaterXMLParse.h"

// What the engine's owner (the updater's dialog) shows: the progress window
// with its bar and its one text line. All calls come on the engine's thread.
class IUpdateOwner {
public:
    virtual ~IUpdateOwner() = default;
    virtual void ShowProgress(bool show) = 0;
    virtual void SetProgressText(const std::string& text) = 0;
    virtual void SetProgressRange(int lower, int upper) = 0;
    virtual void SetProgressPos(int pos) = 0;
};

class CUpdateEngine : public CUpdaterXMLParse {
public:
    // Default base URL until Update.xml, Version.xml or the settings name one.
    static constexpr char kDefaultBaseUrl[] = "http://127.0.0.1:18081/TestUpdate/";
    static constexpr char kDownloadFolderName[] = "DownLoads";
    // The suite's updater and self-updater, as installed.
    static constexpr char kUpdaterName[] = "Wendrel";
    static constexpr char kSelfUpdaterName[] = "Ferrix";

    // `owner` may be null (the quiet check): nothing is shown then.
    explicit CUpdateEngine(IUpdateOwner* owner = nullptr);
    ~CUpdateEngine() override;

    // Update.xml (in the program folder).
    bool ReadLocalConfig();
    // Version.xml of the download folder: UPD_OK, UPD_NO_UPDATE or UPD_FAILED.
    int ReadServerVersion();
    // FileList.xml of the download folder, appended to the file list. Fails
    // ("读取更新文件列表发生错误") for an entry whose name is no plain file name
    // or whose path is absolute, holds "..", ":" or a control character, or
    // leads through a link out of the program or download folder.
    bool ReadFileList();
    // Writes url and version to Update.xml; then deletes the download folder
    // (and with it the kept old files of the installation). When the write
    // fails, an installation of this run is rolled back.
    bool SaveLocalVersion();
    bool SaveServerUrl();
    bool SaveExeName(const std::string& name);

    int CheckServerVersion();
    int GetUpdateInfo();
    bool DownloadFiles();
    // 1: the updater must be replaced (the new self-updater is installed),
    // 0: no, UPD_SELFMD5_ERROR: digests unavailable or the install failed.
    int CheckSelfUpdate();
    // Installs every listed file that is not current (all or nothing).
    bool InstallFiles();
    // Installs one file on its own (the self-updater): verified, atomic, not
    // journaled. True when it was installed or already current.
    bool InstallFile(const std::string& path, const std::string& name);

    // Restores the files of an installation that did not end (a journal left
    // in the download folder); when Update.xml already holds the version that
    // installation wrote, it is complete and only the kept files are removed.
    // True when nothing was left to do or everything was restored.
    bool RecoverInterruptedInstall();

    // A program to start from a text of Version.xml (run-after or pre-install
    // program): the longest leading part of the text, cut at a blank, that
    // names a regular executable file in the program folder (folders as "\"
    // or "/", never leaving the program folder; a file of the file list only
    // while its digest matches), then the rest split at blanks as arguments.
    // The first element is the program's full path. Empty optional (with the
    // reason as the last error text and in the log) when nothing fits, or
    // when the program is the updater or its self-updater (by name in any
    // folder, or a link to them): those run only by the hand-over.
    std::optional<std::vector<std::string>> ResolveProgram(const std::string& text);
    // The self-updater for the hand-over: its file in the program folder,
    // found like a program of Version.xml but with no arguments.
    std::optional<std::string> ResolveSelfUpdater();

    std::string GetErrorText() const { return lastError_; }

    // Settings.
    const std::string& ProgramFolder() const { return programFolder_; }
    const std::string& DownloadFolder() const { return downloadFolder_; }
    const std::string& OwnExeName() const { return ownExeName_; }
    // The updater's own file name is that of the running executable; tests
    // that run the engine inside another program name it here.
    void SetOwnExeName(const std::string& name) { ownExeName_ = name; }
    const std::string& BaseUrl() const { return baseUrl_; }
    void SetBaseUrl(const std::string& url) { baseUrl_ = url; }
    const std::string& SelfUpdateName() const { return selfUpdateName_; }
    const std::string& ExeName() const { return exeName_; }
    void SetExeName(const std::string& name) { exeName_ = name; }
    const std::string& RunAfter() const { return runAfter_; }
    const std::string& PreInstall() const { return preInstall_; }
    const std::string& LocalVersion() const { return localVersion_; }
    const std::string& ServerVersion() const { return serverVersion_; }
    const std::vector<TFileInfo>& FileList() const { return fileList_; }
    bool ShowProgressFlag() const { return showProgress_; }
    void SetShowProgressFlag(bool show) { showProgress_ = show; }
    CHttpDownLoad& Downloader() { return download_; }

private:
    class ProgressBar;
    bool WriteConfig(const std::vector<std::pair<std::string, std::string>>& elements);
    bool InstallOne(const TFileInfo& entry, class InstallJournal* journal);
    bool StageAndReplace(const std::string& relative, const std::string& name,
                         const std::string* md, mode_t mode,
                         const std::function<std::string()>& keepOld);
    const TFileInfo* FindEntry(const std::string& path, const std::string& name) const;
    bool RollBack();
    std::optional<std::vector<std::string>> Resolve(const std::string& text, bool helpersAllowed);
    bool IsSuiteHelper(const std::string& program) const;
    void ShowProgressWindow(const std::string& text);
    void HideProgressWindow();
    void Fail(const std::string& text);

    IUpdateOwner* owner_ = nullptr;
    CHttpDownLoad download_;
    std::vector<TFileInfo> fileList_;
    bool showProgress_ = false;

    std::string programFolder_;
    std::string downloadFolder_;
    std::string ownExeName_;
    std::string baseUrl_ = kDefaultBaseUrl;
    std::string selfUpdateName_ = kSelfUpdaterName;
    std::string exeName_;
    std::string runAfter_;
    std::string preInstall_;
    std::string localVersion_;
    std::string serverVersion_;
    // Set while this run's installation waits for SaveLocalVersion.
    bool installPending_ = false;
};
