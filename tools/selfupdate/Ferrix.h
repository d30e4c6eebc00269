// The self-updater Ferrix: replaces the updater's executable with the new copy
// in the download folder and starts it again in its continue mode.
//
// Command line: its arguments joined with blanks, split at the first blank
// into a folder (relative to Ferrix's own folder) and the file to replace; the
// updater passes "DownLoads" and its own file name as two arguments, and no
// other form is taken.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrix {

struct Arguments {
    std::string folder;
    std::string file;
};

// The one folder Ferrix takes its new copy from.
inline constexpr char kDownloadFolder[] = "DownLoads";

// Nullopt ("错误的程序参数!") when the line is empty, has no blank after its
// first character, names another folder than kDownloadFolder, or a file that
// is not a plain name of the program folder (empty, ".", ".." or with a "/").
std::optional<Arguments> ParseArguments(std::string_view line);

// The steps of the dialog's timer: the source must exist ("未找到更新程序的源文件,
// 自升级失败"), then a copy of it replaces the target through
// platform::process::CopyReplaceFile ("更新程序自升级失败,错误代码：<errno>"): the
// target's mode is kept; a new target gets 0666 less the umask, with the
// execute bits when the file is an ELF program or a "#!" script.
// Each failure is shown in a box with the program's name as caption. True when
// the target was replaced.
bool ReplaceUpdater(const std::filesystem::path& programFolder, const Arguments& arguments);

// What Ferrix starts after a replacement: the updater in its continue mode.
std::vector<std::string> ContinueCommand(const std::filesystem::path& programFolder,
                                         const Arguments& arguments);

// The caption of Ferrix's boxes.
inline constexpr char kCaption[] = "Ferrix";

}  // namespace ferrix
