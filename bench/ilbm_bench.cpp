// Decoding a 640 x 480 four-plane body on the software PC, stored and ByteRun1-packed, beside a
// host memcpy of the same 153,600 bytes (the limit) and a byte-at-a-time peek/poke copy (what the
// reader would cost without block copies).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "ilbm/ilbm.h"
#include "platform/pc.h"
#include "platform/virtual_pc/machine.h"
#include "tests/ilbm/ilbm_file.h"

namespace {

using ilbm_test::Bytes;

constexpr uint32_t picture_bytes = 153600;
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
    Bytes chunks = ilbm_test::bmhd(640, 480, 4, packed ? 1 : 0);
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

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_DecodeStored);
BENCHMARK(BM_DecodePacked);
BENCHMARK(BM_PeekPokeBytewise);

}  // namespace
