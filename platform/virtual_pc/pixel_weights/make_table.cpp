// Writes the C++ source of the pixel weight table (pixel_weights.h) to the file given, from the
// hash's own pixel_weight, so the table and the formula cannot drift apart. The file is written
// under a temporary name and renamed when complete: a failed run leaves no half table behind.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/virtual_pc/frame_hash.h"
#include "platform/virtual_pc/pixel_weights.h"

int main(int argc, char** argv) {
    constexpr uint32_t positions = 640 * 480;
    static_assert(positions % vpc::pixel_weight_total_step == 0);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    const std::string partial = std::string(argv[1]) + ".partial";
    std::FILE* out = std::fopen(partial.c_str(), "w");
    if (out == nullptr) {
        std::perror(partial.c_str());
        return 1;
    }
    std::fprintf(out,
                 "// Made by platform/virtual_pc/pixel_weights/make_table.cpp; do not edit.\n"
                 "#include \"platform/virtual_pc/pixel_weights.h\"\n\n"
                 "namespace vpc {\n\nconst size_t pixel_weight_table_size = %" PRIu32
                 ";\n"
                 "alignas(64) const uint64_t pixel_weight_table[%" PRIu32 "] = {\n",
                 positions, positions);
    for (uint32_t p = 0; p < positions; ++p)
        std::fprintf(out, "0x%016" PRIx64 "u,%s", vpc::pixel_weight(p), p % 4 == 3 ? "\n" : "");
    std::fprintf(out, "};\n\nconst uint64_t pixel_weight_totals[%" PRIu32 "] = {\n",
                 positions / static_cast<uint32_t>(vpc::pixel_weight_total_step) + 1);
    uint64_t total = 0;
    for (uint32_t p = 0; p <= positions; ++p) {
        if (p % vpc::pixel_weight_total_step == 0) std::fprintf(out, "0x%016" PRIx64 "u,\n", total);
        if (p < positions) total += vpc::pixel_weight(p);
    }
    std::fprintf(out, "};\n\nconst uint64_t pixel_weight_groups[%" PRIu32 "] = {\n", positions / 8);
    for (uint32_t g = 0; g < positions / 8; ++g) {
        uint64_t sum = 0;
        for (uint32_t p = 8 * g; p < 8 * g + 8; ++p) sum += vpc::pixel_weight(p);
        std::fprintf(out, "0x%016" PRIx64 "u,%s", sum, g % 4 == 3 ? "\n" : "");
    }
    std::fprintf(out, "};\n\n}  // namespace vpc\n");
    const bool written = std::ferror(out) == 0;
    if (std::fclose(out) != 0 || !written || std::rename(partial.c_str(), argv[1]) != 0) {
        std::perror(argv[1]);
        std::remove(partial.c_str());
        return 1;
    }
    return 0;
}
