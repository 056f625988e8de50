// Decoding a 640 x 480 four-plane body on the software PC, stored and ByteRun1-packed, beside a
// host memcpy of the same 153,600 bytes (the limit), the same ByteRun1 decode written over plain
// host memory (what the reader costs without a platform in between), and a byte-at-a-time
// peek/poke copy (what it would cost with a platform call per byte). After the table come the
// ratios of the packed decode to memcpy and to the plain-memory decode.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include <unistd.h>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/virtual_pc/machine.h"
#include "system/ilbm/ilbm.h"
#include "system/ilbm/picture.h"
#include "system/sequence/sequence.h"
#include "tests/system/ilbm/ilbm_file.h"

namespace {

using ilbm_test::Bytes;

constexpr uint32_t picture_bytes = intro::picture_bytes;
constexpr uint16_t source_segment = 0x1000;
constexpr uint16_t destination_segment = 0x4000;

// Something like a picture: flat areas that pack into repeat runs, and detail that stays literal.
Bytes picture_body() {
    Bytes body(picture_bytes);
    uint32_t random = 1;
    for (size_t i = 0; i < body.size(); ++i) {
        size_t row = i / 320, column = i % 80;
        random = random * 1103515245u + 12345u;
        bool detail = ((row / 40) + (column / 20)) % 3 == 0;
        body[i] = detail ? static_cast<uint8_t>(random >> 16) : static_cast<uint8_t>((row / 60) * 0x11);
    }
    return body;
}

Bytes ilbm_file(const Bytes& body, bool packed) {
    Bytes chunks = ilbm_test::bmhd(intro::picture_width, intro::picture_height, intro::picture_planes, packed ? 1 : 0);
    ilbm_test::append(chunks, ilbm_test::chunk("BODY", body));
    return ilbm_test::form(chunks);
}

void decode(benchmark::State& state, bool packed) {
    vpc::Machine machine;
    Bytes raw = picture_body();
    Bytes file = ilbm_file(packed ? ilbm_test::pack(raw) : raw, packed);
    std::memcpy(machine.memory().data() + source_segment * 16u, file.data(), file.size());
    intro::HugeBuffer source{source_segment, static_cast<uint32_t>(file.size())};
    intro::HugeBuffer destination{destination_segment, picture_bytes};
    for (auto _ : state) {
        uint32_t body_end = 0;
        bool ok = intro::decode_ilbm(source, destination, body_end);
        benchmark::DoNotOptimize(ok);
    }
    if (std::memcmp(machine.memory().data() + destination_segment * 16u, raw.data(), raw.size()) != 0)
        state.SkipWithError("decoded body differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * picture_bytes);
    state.counters["file_bytes"] = static_cast<double>(file.size());
}

void BM_DecodeStored(benchmark::State& state) { decode(state, false); }
void BM_DecodePacked(benchmark::State& state) { decode(state, true); }

// ByteRun1 over host memory, with the reader's bounds: the body found by its id, every run
// clipped to the file and to the destination.
size_t plain_decode(const Bytes& file, uint8_t* destination, size_t room) {
    size_t body = 12;
    while (body + 8 <= file.size() && std::memcmp(&file[body], "BODY", 4) != 0) ++body;
    if (body + 8 > file.size()) return 0;
    size_t length = static_cast<size_t>(file[body + 4]) << 24 | static_cast<size_t>(file[body + 5]) << 16 |
                    static_cast<size_t>(file[body + 6]) << 8 | file[body + 7];
    size_t position = body + 8;
    size_t end = std::min(position + length, file.size());
    size_t out = 0;
    while (position < end && out < room) {
        uint8_t control = file[position++];
        if (control < 0x80) {
            size_t count = std::min<size_t>({control + 1u, file.size() - position, room - out});
            std::memcpy(destination + out, &file[position], count);
            out += count;
            position += control + 1u;
        } else if (control > 0x80) {
            if (position >= file.size()) break;
            size_t count = std::min<size_t>(257u - control, room - out);
            std::memset(destination + out, file[position++], count);
            out += count;
        }
    }
    return out;
}

void BM_DecodePackedPlainMemory(benchmark::State& state) {
    Bytes raw = picture_body();
    Bytes file = ilbm_file(ilbm_test::pack(raw), true);
    Bytes destination(picture_bytes);
    for (auto _ : state) {
        size_t out = plain_decode(file, destination.data(), destination.size());
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    if (destination != raw) state.SkipWithError("decoded body differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * picture_bytes);
}

void BM_Memcpy(benchmark::State& state) {
    Bytes from = picture_body();
    Bytes to(picture_bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), picture_bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * picture_bytes);
}

void BM_PeekPokeBytewise(benchmark::State& state) {
    vpc::Machine machine;
    for (auto _ : state) {
        for (uint32_t i = 0; i < picture_bytes; ++i) {
            pc::FarAddress from = pc::huge_address(source_segment, i);
            pc::FarAddress to = pc::huge_address(destination_segment, i);
            pc::poke(to.segment, to.offset, pc::peek(from.segment, from.offset));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * picture_bytes);
}

// The bundled pictures, from the source tree's samples/ folder, on both paths.
Bytes sample(const char* name) {
    std::string path = __FILE__;
    path = path.substr(0, path.rfind('/')) + "/../samples/" + name;
    Bytes bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

const char* const* const sample_names = intro::picture_files;

void BM_DecodeSample(benchmark::State& state) {
    vpc::Machine machine;
    Bytes file = sample(sample_names[state.range(0)]);
    if (file.empty() || file.size() > picture_bytes) return state.SkipWithError("no sample picture");
    std::memcpy(machine.memory().data() + source_segment * 16u, file.data(), file.size());
    intro::HugeBuffer source{source_segment, static_cast<uint32_t>(file.size())};
    intro::HugeBuffer destination{destination_segment, picture_bytes};
    for (auto _ : state) {
        uint32_t body_end = 0;
        benchmark::DoNotOptimize(intro::decode_ilbm(source, destination, body_end));
    }
    Bytes plain(picture_bytes);
    plain_decode(file, plain.data(), plain.size());
    if (std::memcmp(machine.memory().data() + destination_segment * 16u, plain.data(), plain.size()) != 0)
        state.SkipWithError("decoded body differs from the plain-memory decode");
    state.SetLabel(sample_names[state.range(0)]);
}

void BM_DecodeSamplePlainMemory(benchmark::State& state) {
    Bytes file = sample(sample_names[state.range(0)]);
    if (file.empty()) return state.SkipWithError("no sample picture");
    Bytes destination(picture_bytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(plain_decode(file, destination.data(), destination.size()));
        benchmark::ClobberMemory();
    }
    state.SetLabel(sample_names[state.range(0)]);
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_DecodeStored);
BENCHMARK(BM_DecodePacked);
BENCHMARK(BM_DecodePackedPlainMemory);
BENCHMARK(BM_DecodeSample)->Arg(0)->Arg(1);
BENCHMARK(BM_DecodeSamplePlainMemory)->Arg(0)->Arg(1);
BENCHMARK(BM_PeekPokeBytewise);

}  // namespace

// The usual console table, and the ratios of CPU times from the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Color : OO_None) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.iterations > 0) times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto ratio = [&](const char* a, const char* b) {
            if (times_.count(a) == 0 || times_.count(b) == 0 || times_[b] <= 0) return;
            std::printf("%-28s / %-28s %6.2fx\n", a, b, times_[a] / times_[b]);
        };
        ratio("BM_DecodePacked", "BM_Memcpy");
        ratio("BM_DecodePacked", "BM_DecodePackedPlainMemory");
        ratio("BM_DecodePackedPlainMemory", "BM_Memcpy");
        ratio("BM_DecodeStored", "BM_Memcpy");
        ratio("BM_DecodeSample/0", "BM_DecodeSamplePlainMemory/0");
        ratio("BM_DecodeSample/1", "BM_DecodeSamplePlainMemory/1");
    }

private:
    std::map<std::string, double> times_;
};

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
