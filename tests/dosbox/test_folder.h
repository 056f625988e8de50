// A fresh folder for one DOSBox run, mounted as C:, under a name of its own in the temporary
// directory (TMPDIR), so that runs side by side never share one. Removed with everything in it
// when the test is done; with INTRO_KEEP_DOSBOX_FOLDERS set, a failed test's folder is kept for
// its files and DOSBox's log, and named.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace intro_test {

// INTRO.COM and the test programs as the build made them.
inline std::filesystem::path com_program(const std::string& name) {
    return std::filesystem::path(INTRO_COM_DIR) / name;
}

class TestFolder {
public:
    explicit TestFolder(const std::string& label) {
        std::string pattern = (std::filesystem::temp_directory_path() / ("intro-dosbox-" + label + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a folder from " << pattern;
            return;
        }
        root_ = pattern;
        folder_ = root_ / "c";
        std::filesystem::create_directories(folder_);
    }
    ~TestFolder() {
        if (root_.empty()) return;
        if (::testing::Test::HasFailure() && getenv("INTRO_KEEP_DOSBOX_FOLDERS") != nullptr) {
            std::cerr << "DOSBox folder kept: " << root_ << "\n";
            return;
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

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
    std::filesystem::path root_;
    std::filesystem::path folder_;
};

}  // namespace intro_test
