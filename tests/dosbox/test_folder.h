// The folder mounted as C: for one DOSBox run: "c" inside the test's scratch folder
// (tests/support/scratch_folder.h: unique, removed when the test is done, kept for a failed test
// with INTRO_KEEP_SCRATCH=1), so that DOS sees a folder of a one-letter name and nothing of what
// the test keeps beside it. The scratch folder's name holds letters, digits, '-', '.' and '_'
// only, which the autoexec's quoted mount line takes as they are.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "tests/support/scratch_folder.h"

namespace intro_test {

// INTRO.COM and the test programs as the build made them.
inline std::filesystem::path com_program(const std::string& name) {
    return std::filesystem::path(INTRO_COM_DIR) / name;
}

class TestFolder {
public:
    explicit TestFolder(const std::string& label) : scratch_("dosbox-" + label), folder_(scratch_.path() / "c") {
        std::error_code error;
        std::filesystem::create_directories(folder_, error);
        if (error) ADD_FAILURE() << "cannot make " << folder_ << ": " << error.message();
    }

    // The folder mounted as C:. Its parent is the test's own too, for files DOS must not see.
    const std::filesystem::path& path() const { return folder_; }

    void copy_in(const std::filesystem::path& from, const std::string& name) const {
        std::error_code error;
        std::filesystem::copy_file(from, folder_ / name, std::filesystem::copy_options::overwrite_existing, error);
        if (error) ADD_FAILURE() << "cannot copy " << from << ": " << error.message();
    }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream out(folder_ / name, std::ios::binary);
        out << bytes;
    }
    std::string read(const std::string& name) const { return read_file(folder_ / name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(folder_ / name); }

    // The whole file, or "" when there is none.
    static std::string read_file(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    test_support::ScratchFolder scratch_;
    std::filesystem::path folder_;
};

}  // namespace intro_test
