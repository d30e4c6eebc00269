/*
 * Checks Ferrix's command line and performs the replacement. ParseArguments turns the joined line
 * into a folder and a plain file name. ReplaceUpdater copies programFolder/folder/file over
 * programFolder/file. ContinueCommand builds the command that runs the replaced file again with
 * "-c". Each failure is logged and also shown in a warning box captioned kCaption. The dialog code
 * calls these in that order and starts the command only after a successful replacement.
 */
#include "tools/selfupdate/Ferrix.h"

#include <sys/stat.h>

#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "platform/ui/messagebox.h"

namespace ferrix {

namespace {

constexpr char kWhere[] = "Ferrix";

using platform::text::kCSpace;
using platform::text::Trim;

void Box(const std::string& text) {
    platform::ui::Boxes().Show({.text = text,
                                .caption = kCaption,
                                .buttons = platform::ui::Buttons::Ok,
                                .icon = platform::ui::Icon::Warning});
}

// umask can only be read by setting it, so it is set to 0 and restored at once. With a mask of 022
// the result is 0666 & ~022 = 0644.
mode_t DefaultMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::optional<Arguments> ParseArguments(std::string_view text) {
    const std::string line(Trim(text, kCSpace));
    if (line.empty()) return std::nullopt;
    // The search starts at index 1; the line is trimmed, so its first character is never a blank.
    // "DownLoads wendrel" gives folder "DownLoads" and file "wendrel"; a file may still hold
    // blanks, as in "DownLoads a b".
    const size_t blank = line.find(' ', 1);
    if (blank == std::string::npos) return std::nullopt;
    Arguments arguments{std::string(Trim(std::string_view(line).substr(0, blank), kCSpace)),
                        std::string(Trim(std::string_view(line).substr(blank + 1), kCSpace))};
    // Only what the updater hands over: its download folder and a file of
    // the program folder, so that nothing outside it is read, written or run.
    if (arguments.folder != kDownloadFolder || arguments.file.empty() || arguments.file == "." ||
        arguments.file == ".." || arguments.file.find('/') != std::string::npos) {
        return std::nullopt;
    }
    return arguments;
}

bool ReplaceUpdater(const std::filesystem::path& programFolder, const Arguments& arguments) {
    const auto source = programFolder / arguments.folder / arguments.file;
    const auto target = programFolder / arguments.file;
    std::error_code ec;
    // symlink_status does not follow a link, so a link whose target is missing still counts as
    // present. On an error, ec is set and the status reads as absent.
    if (!std::filesystem::exists(std::filesystem::symlink_status(source, ec))) {
        platform::log::Error(kWhere, "no new copy of the updater at " + source.string());
        Box("未找到更新程序的源文件,自升级失败");
        return false;
    }
    // A new file that is a program is executable like the updater it stands in for.
    if (const std::error_code error =
            platform::process::CopyReplaceFile(source, target, DefaultMode(), true)) {
        platform::log::Error(
            kWhere, "the updater " + target.string() + " cannot be replaced: " + error.message());
        // The box shows the numeric error value, while the log above carries its message.
        Box("更新程序自升级失败,错误代码：" + std::to_string(error.value()));
        return false;
    }
    platform::log::Info(kWhere, "replaced the updater " + target.string());
    return true;
}

std::vector<std::string> ContinueCommand(const std::filesystem::path& programFolder,
                                         const Arguments& arguments) {
    // "-c" is the exact line that Wendrel's ParseCommandLine takes as continue mode.
    return {(programFolder / arguments.file).string(), "-c"};
}

}  // namespace ferrix
