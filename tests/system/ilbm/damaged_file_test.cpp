// Damaged pictures: thousands of files with lengths, ids and bytes broken at random, decoded on the
// software PC and by a plain model of the reader over a bounds-checked host vector. The bytes after
// the source are a trap of ids and run bytes, so that any read past its end changes the result;
// canaries after the destination and the palette catch any write past theirs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/virtual_pc/machine.h"
#include "system/ilbm/ilbm.h"
#include "tests/system/ilbm/ilbm_file.h"
#include "tests/system/ilbm/reader_model.h"

namespace {

using namespace ilbm_test;

// Compares intro::decode_ilbm and intro::read_cmap with ReaderModel over 4,000 generated files.
// Each round, sample builds a well-formed file, damage breaks it in nine rounds of ten, and the
// result goes into the machine's memory with the trap behind it. Both decoders then run on the
// same bytes, and their verdicts, header state, output and palette must agree. The reader's
// plane_count and compressed outlive a round, so the model has to be given their values before the
// reader runs.
constexpr uint16_t source_segment = 0x1000;
constexpr uint16_t destination_segment = 0x4000;
constexpr uint8_t canary_value = 0xA5;

// The body's length is drawn without regard to the 64 x 4 x 4 header, which calls for 128 bytes,
// so bodies come out too short as well as too long.
Bytes sample(std::mt19937& rng, bool packed) {
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes raw(static_cast<size_t>(std::uniform_int_distribution<int>(0, 600)(rng)));
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = i % 7 < 3 ? 0x33 : static_cast<uint8_t>(byte(rng));
    Bytes body;
    if (packed) {
        for (size_t i = 0; i < raw.size();) {
            // Pieces of 1 to 128 bytes, the most one control byte can describe.
            size_t n = std::min<size_t>(raw.size() - i, 1 + static_cast<size_t>(byte(rng) % 128));
            if (byte(rng) % 2) {
                // A control byte c above 80h repeats the next byte 257 - c times. The shortest run
                // is 2 (FFh), so a piece of 1 is raised to 2. The run repeats one byte over the
                // piece, so the body need not unpack to raw.
                body.push_back(static_cast<uint8_t>(257 - std::max<size_t>(n, 2)));
                body.push_back(raw[i]);
            } else {
                body.push_back(static_cast<uint8_t>(n - 1));
                body.insert(body.end(), raw.begin() + static_cast<long>(i), raw.begin() + static_cast<long>(i + n));
            }
            // 80h is neither run nor literal in ByteRun1; a decoder has to skip it and produce
            // nothing.
            if (byte(rng) % 16 == 0) body.push_back(0x80);
            i += n;
        }
    } else {
        body = raw;
    }
    Bytes colours(static_cast<size_t>(std::uniform_int_distribution<int>(0, 60)(rng)));
    for (uint8_t& c : colours) c = static_cast<uint8_t>(byte(rng));
    Bytes chunks = bmhd(64, 4, 4, packed ? 1 : 0);
    append(chunks, chunk("CMAP", colours));
    append(chunks, chunk("BODY", body));
    return form(chunks);
}

void damage(std::mt19937& rng, Bytes& f) {
    std::uniform_int_distribution<int> byte(0, 255);
    // The size is read at each call because an earlier harm may have cut the file; the floor of 1
    // avoids a remainder by zero.
    auto position = [&] { return static_cast<size_t>(rng() % std::max<size_t>(f.size(), 1)); };
    int harms = 1 + byte(rng) % 4;
    for (int k = 0; k < harms && !f.empty(); ++k) {
        switch (byte(rng) % 6) {
            case 0:  // a byte anywhere
                f[position()] = static_cast<uint8_t>(byte(rng));
                break;
            case 1: {  // a length: at the FORM, or after any id that the file holds
                static const char* ids[] = {"FORM", "BMHD", "CMAP", "BODY"};
                const char* id = ids[byte(rng) % 4];
                // Takes the first match, wherever it lies, and the bound keeps both the id and its
                // four length bytes inside the file.
                for (size_t p = 0; p + 8 <= f.size(); ++p) {
                    if (std::memcmp(&f[p], id, 4) != 0) continue;
                    // The large values aim at 32-bit sums: position 30h plus FFFFFFF0h wraps to
                    // 20h, and padding FFFFFFFFh to even wraps to 0.
                    static const uint32_t lengths[] = {0, 1, 7, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFF0};
                    uint32_t v = byte(rng) % 2 ? lengths[byte(rng) % 6] : static_cast<uint32_t>(rng() % 2000);
                    for (int i = 0; i < 4; ++i)
                        f[p + 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
                    break;
                }
                break;
            }
            case 2:  // cut short
                // The new size is below the old one, so at least one byte goes and the file may
                // become empty, which ends the loop.
                f.resize(position());
                break;
            case 3: {  // a stray id
                static const char* ids[] = {"BMHD", "BODY", "CMAP"};
                size_t p = position();
                if (p + 4 <= f.size()) std::memcpy(&f[p], ids[byte(rng) % 3], 4);
                break;
            }
            case 4:  // a run byte
                // Either the skipped 80h or 81h, the longest run at 128 bytes.
                f[position()] = static_cast<uint8_t>(0x80 + byte(rng) % 2);
                break;
            default:  // the compression byte
                // Byte 30 is 12 bytes of FORM header, 8 of chunk header and offset 10 in BMHD. A
                // value of 2 is neither stored (0) nor packed (1).
                if (f.size() > 30) f[30] = static_cast<uint8_t>(byte(rng) % 3);
                break;
        }
    }
}

TEST(DamagedFiles, ReaderStaysInsideItsBuffersAndAgreesWithTheModel) {
    std::mt19937 rng(20241220);
    vpc::Machine machine;
    const Bytes trap = {'B', 'O', 'D', 'Y', 0, 0, 0, 9, 'C', 'M', 'A', 'P', 0, 9, 0x81, 0x7F, 'B', 'M', 'H', 'D', 0xFF};
    for (int round = 0; round < 4000; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Bytes file = sample(rng, round % 2 == 0);
        if (round % 10 != 0) damage(rng, file);
        static const uint32_t rooms[] = {0, 1, 17, 100, 300, 153600};
        uint32_t room = rooms[rng() % 6];

        uint32_t base = source_segment * 16u;
        for (size_t i = 0; i < file.size(); ++i) machine.memory().write(base + static_cast<uint32_t>(i), file[i]);
        // Rewritten every round, since the file's length decides where the trap begins.
        for (uint32_t i = 0; i < 4096; ++i)
            machine.memory().write(base + static_cast<uint32_t>(file.size()) + i, trap[i % trap.size()]);
        Region destination = fill(machine, destination_segment, room, 0x11);
        intro::HugeBuffer source{source_segment, static_cast<uint32_t>(file.size())};

        const ReaderModel reference(file);
        Bytes want_destination(room, 0x11);
        ModelDecode want;
        // A file that fails early may leave these two unchanged, so the model starts from what the
        // reader holds now, before decode_ilbm can alter them.
        want.planes = intro::plane_count;
        want.packed = intro::compressed;
        const bool want_decoded = reference.decode(want_destination, want);

        uint32_t body_end = 0;
        bool decoded = intro::decode_ilbm(source, destination.buffer(), body_end);
        ASSERT_EQ(decoded, want_decoded);
        if (decoded) {
            ASSERT_EQ(body_end, want.body_end);
        }
        ASSERT_EQ(intro::plane_count, want.planes);
        ASSERT_EQ(intro::compressed, want.packed);
        // Compared after failures too: whatever was unpacked before the fault was found must match
        // byte for byte.
        ASSERT_EQ(read_back(machine, destination, room), want_destination);
        ASSERT_TRUE(canaries_intact(machine, destination));

        uint16_t palette_size = static_cast<uint16_t>(rng() % 60);
        // After a failed decode there is no end of body to use, so the limit is a random 32-bit
        // value, mostly far beyond the file.
        uint32_t limit = decoded ? body_end : static_cast<uint32_t>(rng());
        uint8_t frame[80];
        std::memset(frame, canary_value, sizeof frame);
        // The palette starts at byte 8 and has at most 59 bytes, so it ends by byte 67 and leaves
        // at least 13 canaries behind it.
        std::memset(frame + 8, 0x3F, palette_size);
        Bytes want_palette(palette_size, 0x3F);
        const bool want_mapped = reference.read_cmap(want_palette, limit);
        ASSERT_EQ(intro::read_cmap(source, frame + 8, palette_size, limit), want_mapped);
        ASSERT_EQ(Bytes(frame + 8, frame + 8 + palette_size), want_palette);
        for (size_t i = 8 + palette_size; i < sizeof frame; ++i) ASSERT_EQ(frame[i], canary_value);
        for (size_t i = 0; i < 8; ++i) ASSERT_EQ(frame[i], canary_value);
    }
}

}  // namespace
