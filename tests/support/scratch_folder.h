// The one scratch folder of the tests: made fresh for each test under $TMPDIR (else /tmp), named
// after the test that made it with a unique suffix (mkdtemp, mode 0700), and removed with all it
// holds when the test is done. Tests write nowhere else: no fixed names in /tmp, nothing left.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

class ScratchFolder {
public:
    // `what` tells folders of one test apart in their names; it is not needed for uniqueness.
    explicit ScratchFolder(const std::string& what = "") {
        std::string name = "intro";
        if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info())
            name += std::string("-") + test->test_suite_name() + "." + test->name();
        if (!what.empty()) name += "-" + what;
        for (char& c : name)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_')) c = '_';
        // Room for the suffix within a name's 255 bytes, and for the tests' own names below it.
        if (name.size() > 100) name.resize(100);
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            ((base != nullptr && *base != '\0') ? std::filesystem::path(base) : std::filesystem::path("/tmp")) /
            (name + "-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a scratch folder like " << pattern;
            std::abort();
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        // Whatever a test mounted inside goes first, so that removing reaches only our files.
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        // INTRO_KEEP_SCRATCH=1 keeps a failed test's files to look at.
        const char* keep = std::getenv("INTRO_KEEP_SCRATCH");
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        if (keep != nullptr && std::string(keep) == "1" && test != nullptr && test->result()->Failed()) {
            std::fprintf(stderr, "kept %s\n", path_.c_str());
            return;
        }
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // A mount the test made at `at` inside the folder, to be detached before the folder goes.
    void mounted(const std::filesystem::path& at) { mounts_.push_back(at); }

private:
    std::filesystem::path path_;
    std::vector<std::filesystem::path> mounts_;
};

}  // namespace test_support
