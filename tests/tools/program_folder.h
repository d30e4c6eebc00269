// A temporary program folder for the support programs: the programs are
// copied in (a program's folder is where its executable lies), and the
// suite's libraries are linked beside the folder, where the programs look for
// them ("../lib").
#pragma once

#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/test_child.h"
#include "support/fixtures/temp_dir.h"

namespace tools_test {

class ProgramFolder {
public:
    // `folder`: the folder's name under the temporary root, e.g. "Vostry".
    explicit ProgramFolder(const std::string& folder) : root_("fennimar-tools") {
        path_ = root_.path() / folder;
        std::filesystem::create_directories(path_);
        std::filesystem::create_directory_symlink(SUITE_LIB_DIR, root_.path() / "lib");
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& root() const { return root_.path(); }

    // Copies the program `from` into the folder as `name`.
    std::filesystem::path Install(const std::filesystem::path& from, const std::string& name) {
        const auto to = path_ / name;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        return to;
    }

private:
    test_support::TempDir root_;
    std::filesystem::path path_;
};

// Runs a program to its end; its exit status.
inline int RunToEnd(const std::vector<std::string>& argv) {
    testing_support::TestChild child(argv);
    child.CloseStdin();
    return child.Wait();
}

}  // namespace tools_test
