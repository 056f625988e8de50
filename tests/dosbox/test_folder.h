// A fresh folder for one DOSBox run, mounted as C:. Kept after a failed test, for its files and
// DOSBox's log; removed after a passed one.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace intro_test {

// INTRO.COM and LAYER.COM as the build made them.
inline std::filesystem::path com_program(const std::string& name) {
    return std::filesystem::path(INTRO_COM_DIR) / name;
}

class TestFolder {
public:
    explicit TestFolder(const std::string& label) {
        std::string pattern = (std::filesystem::temp_directory_path() / ("intro-dosbox-" + label + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a folder from " << pattern;
        root_ = pattern;
        folder_ = root_ / "c";
        std::filesystem::create_directories(folder_);
    }
    ~TestFolder() {
        std::error_code ignored;
        if (::testing::Test::HasFailure())
            std::cerr << "DOSBox folder kept: " << root_ << "\n";
        else
            std::filesystem::remove_all(root_, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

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
    std::string read(const std::string& name) const {
        std::ifstream in(folder_ / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(folder_ / name); }

private:
    std::filesystem::path root_;
    std::filesystem::path folder_;
};

}  // namespace intro_test
