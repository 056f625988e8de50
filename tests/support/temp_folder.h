// A fresh host folder for one test (the tests' scratch folder), with helpers to make and read files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace dos_test {

using Bytes = std::vector<uint8_t>;

class TempFolder {
public:
    const std::filesystem::path& path() const { return scratch_.path(); }

    void write(const std::string& name, const Bytes& bytes) const {
        std::ofstream out(path_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes read(const std::string& name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    test_support::ScratchFolder scratch_;
    const std::filesystem::path& path_ = scratch_.path();
};

// Bytes 0, 1, 2, ... with a period that no power of two divides, so that misplaced blocks show.
inline Bytes pattern(size_t size, uint8_t seed = 0) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i % 251) + seed);
    return b;
}

}  // namespace dos_test
