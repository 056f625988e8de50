// The hash (frame_hash.h) and whether anything is lit, from per-index sums of pixel weights.
//
// The hash is linear in the pixels: with W[i] the sum of the weights of the pixels showing index
// i, it is size_term + sum over i of W[i] * colour_term(colours[i]). A fade step therefore
// rehashes with 16 (or 256) multiplications. The sums are of the indices in `summed_`; a row
// whose indices changed is only marked stale, and the sums catch up when a hash needs them:
// while every index shows one colour (black between pictures) the hash is the size's and the
// colour's alone, so a picture drawn in the dark is summed once, when it shows. `summed_` holds
// a row's indices as summed from the moment the row first changes after it was summed. A frame that
// changed in most of its rows is summed afresh (one pass, no look at the old indices); a few
// rows, pixel by pixel against what the sums had. W[0] is not kept: index 0's share is the total
// of the weights less the others'. Pixels are counted only when the sums cannot tell whether a
// lit index is shown at all.
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/virtual_pc/frame_hash.h"
#include "platform/virtual_pc/pixel_weights.h"
#include "platform/virtual_pc/renderer.h"

namespace vpc {
namespace {

using Sums = std::array<uint64_t, 256>;

#if defined(__x86_64__)
bool have_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Eight pixels from `at` (a multiple of eight): one add when they show one index, eight when not.
__attribute__((always_inline)) inline void add_eight(const uint8_t* indices, const uint64_t* w, const uint64_t* groups,
                                                     size_t at, bool one_index, Sums& sums) {
    if (one_index) {
        sums[indices[at]] += groups[at / 8];
        return;
    }
    sums[indices[at]] += w[at];
    sums[indices[at + 1]] += w[at + 1];
    sums[indices[at + 2]] += w[at + 2];
    sums[indices[at + 3]] += w[at + 3];
    sums[indices[at + 4]] += w[at + 4];
    sums[indices[at + 5]] += w[at + 5];
    sums[indices[at + 6]] += w[at + 6];
    sums[indices[at + 7]] += w[at + 7];
}

// The weight sums of pixels [0, returned) (a multiple of 32), with the built tables: 32 indices
// at a time are tested at once for being all 0 (nothing to add), and by group of eight for
// showing one index (pshufb of each group's first over the group, compare, movemask), where the
// scalar form spends a dozen instructions a group telling. Thirty-two of one index add the
// difference of two running totals. (Sparing a block with no group of one index the four
// questions cost more, in a photograph's picture, than it saved.) Index 0's sum is left as it
// comes: nobody reads it (it is the total less the others').
__attribute__((target("avx2"))) size_t sum_avx2(const uint8_t* indices, size_t n, const uint64_t* w,
                                                const uint64_t* groups, const uint64_t* totals, Sums& out) {
    static_assert(pixel_weight_total_step == 32);
    Sums sums{};  // a local: the compiler need not assume a store reaches the indices
    const __m256i firsts = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8,  //
                                            0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices + i));
        if (_mm256_testz_si256(v, v) != 0) continue;
        const uint32_t same =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_shuffle_epi8(v, firsts))));
        if (same == 0xFFFFFFFFu &&
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_broadcastb_epi8(_mm256_castsi256_si128(v)))) == -1) {
            sums[indices[i]] += totals[i / 32 + 1] - totals[i / 32];
            continue;
        }
        add_eight(indices, w, groups, i, (same & 0xFFu) == 0xFFu, sums);
        add_eight(indices, w, groups, i + 8, (same & 0xFF00u) == 0xFF00u, sums);
        add_eight(indices, w, groups, i + 16, (same & 0xFF0000u) == 0xFF0000u, sums);
        add_eight(indices, w, groups, i + 24, (same >> 24) == 0xFFu, sums);
    }
    out = sums;
    return i;
}
#endif

}  // namespace

void Renderer::track_hash(bool on) {
    if (on != tracking_) sums_valid_ = false;
    tracking_ = on;
}

void Renderer::frame_resized() {
    sums_valid_ = false;
    total_known_ = false;
}

void Renderer::row_changing(int y) {
    // The first change of a row since it was summed keeps the row as the sums have it.
    if (!sums_valid_) return;
    uint8_t& stale = stale_rows_[static_cast<size_t>(y)];
    if (stale != 0) return;
    stale = 1;
    ++stale_count_;
    const size_t width = static_cast<size_t>(frame_.width);
    const size_t start = static_cast<size_t>(y) * width;
    std::memcpy(&summed_[start], &frame_.indices[start], width);
}

void Renderer::rows_changing(size_t count) {
    // With most rows changing the sums are made afresh at the next hash (bring_sums_up_to_date):
    // the rows need not be kept as summed first.
    if (sums_valid_ && 2 * count > static_cast<size_t>(frame_.height)) sums_valid_ = false;
}

const uint64_t* Renderer::weights() {
    // Positions past the built table (a frame larger than 640 x 480) are worked out once.
    const size_t n = frame_.indices.size();
    if (n <= pixel_weight_table_size) return pixel_weight_table;
    if (spill_weights_.size() != n) {
        spill_weights_.resize(n);
        for (size_t i = 0; i < n; ++i) spill_weights_[i] = pixel_weight(static_cast<uint32_t>(i));
    }
    return spill_weights_.data();
}

uint64_t Renderer::total_weight() {
    if (!total_known_) {
        const uint64_t* w = weights();
        const size_t n = frame_.indices.size();
        size_t i = 0;
        uint64_t total = 0;
        if (n <= pixel_weight_table_size) {
            i = n / pixel_weight_total_step * pixel_weight_total_step;
            total = pixel_weight_totals[n / pixel_weight_total_step];
        }
        for (; i < n; ++i) total += w[i];
        total_ = total;
        total_known_ = true;
    }
    return total_;
}

bool Renderer::uniform_colours() const {
    for (int i = 1; i < frame_.colour_count; ++i)
        if (frame_.colours[static_cast<size_t>(i)] != frame_.colours[0]) return false;
    return true;
}

void Renderer::sum_frame() {
    // The sums kept in a local: the compiler need not assume a pixel's store reaches the indices.
    Sums sums{};
    const size_t n = frame_.indices.size();
    const uint8_t* indices = frame_.indices.data();
    const uint64_t* w = weights();
    // Eight pixels of one index (a flat area) add their group's weight at once.
    const uint64_t* groups = n <= pixel_weight_table_size ? pixel_weight_groups : nullptr;
    auto add = [&](size_t i) { sums[indices[i]] += w[i]; };
    size_t i = 0;
#if defined(__x86_64__)
    if (groups != nullptr && have_avx2()) i = sum_avx2(indices, n, w, groups, pixel_weight_totals, sums);
#endif
    for (; i + 8 <= n; i += 8) {
        // Runs of index 0 eight at a time: a frame that is all background costs a scan. The
        // eight are written out: a loop of eight costs as much again in its own counting.
        uint64_t eight;
        std::memcpy(&eight, indices + i, 8);
        if (eight == 0) continue;
        const size_t first = static_cast<size_t>(eight & 0xFF);
        if (groups != nullptr && eight == first * 0x0101010101010101ull) {
            sums[first] += groups[i / 8];
            continue;
        }
        add(i);
        add(i + 1);
        add(i + 2);
        add(i + 3);
        add(i + 4);
        add(i + 5);
        add(i + 6);
        add(i + 7);
    }
    for (; i < n; ++i) add(i);
    weight_sums_ = sums;
    // Rows are kept as summed only when they change (row_changing): no copy of the frame here.
    if (summed_size_ != n) {
        summed_.reset(new uint8_t[n]);
        summed_size_ = n;
    }
    stale_rows_.assign(static_cast<size_t>(frame_.height), 0);
    stale_count_ = 0;
    sums_valid_ = true;
}

void Renderer::sum_row_changes(int y) {
    const size_t width = static_cast<size_t>(frame_.width);
    const size_t start = static_cast<size_t>(y) * width;
    uint8_t* was = &summed_[start];
    const uint8_t* now = &frame_.indices[start];
    const uint64_t* w = weights() + start;
    for (size_t x = 0; x < width; ++x) {
        if (was[x] == now[x]) continue;
        weight_sums_[was[x]] -= w[x];
        weight_sums_[now[x]] += w[x];
    }
}

void Renderer::bring_sums_up_to_date() {
    if (!sums_valid_ || 2 * stale_count_ > frame_.height) {
        sum_frame();
        return;
    }
    if (stale_count_ == 0) return;
    for (int y = 0; y < frame_.height; ++y) {
        if (stale_rows_[static_cast<size_t>(y)] == 0) continue;
        sum_row_changes(y);
        stale_rows_[static_cast<size_t>(y)] = 0;
    }
    stale_count_ = 0;
}

uint64_t Renderer::band_correction() {
    uint64_t h = 0;
    const size_t n = frame_.indices.size();
    const uint64_t* w = weights();
    for (size_t b = 0; b < frame_.bands.size(); ++b) {
        const ColourBand& band = frame_.bands[b];
        if (band.colours == frame_.colours) continue;
        size_t from = frame_.position(band);
        size_t to = b + 1 < frame_.bands.size() ? frame_.position(frame_.bands[b + 1]) : n;
        std::array<uint64_t, 256> delta{};
        for (int i = 0; i < frame_.colour_count; ++i)
            delta[static_cast<size_t>(i)] =
                colour_term(band.colours[static_cast<size_t>(i)]) - colour_term(frame_.colours[static_cast<size_t>(i)]);
        for (size_t i = from; i < to && i < n; ++i) h += w[i] * delta[frame_.indices[i]];
    }
    return h;
}

uint64_t Renderer::hash() {
    bool lit = false;
    return hash_of_sums(lit);
}

uint64_t Renderer::hash(bool& visible) {
    bool lit = false;
    const uint64_t h = hash_of_sums(lit);
    // A lit index with weight in the sums has pixels; when none is found the long way answers.
    visible = lit || this->visible();
    return h;
}

uint64_t Renderer::hash_of_sums(bool& lit) {
    track_hash(true);
    uint64_t h = size_term(frame_.width, frame_.height);
    if (frame_.bands.empty() && uniform_colours()) {
        // One colour everywhere: the indices do not matter.
        if ((frame_.colours[0] & 0xFFFFFFu) != 0) {
            h += total_weight() * colour_term(frame_.colours[0]);
            lit = !frame_.indices.empty();
        }
        return h;
    }
    bring_sums_up_to_date();
    // Black adds nothing; index 0's sum is the total less the others'. With colour bands the sums
    // say nothing of what shows: `lit` stays false.
    uint64_t others = 0;
    bool lit_sum = false;
    for (int i = 1; i < frame_.colour_count; ++i) {
        uint64_t sum = weight_sums_[static_cast<size_t>(i)];
        others += sum;
        uint32_t colour = frame_.colours[static_cast<size_t>(i)];
        if ((colour & 0xFFFFFFu) != 0) {
            h += sum * colour_term(colour);
            lit_sum = lit_sum || sum != 0;
        }
    }
    if ((frame_.colours[0] & 0xFFFFFFu) != 0) {
        const uint64_t share = total_weight() - others;
        h += share * colour_term(frame_.colours[0]);
        lit_sum = lit_sum || share != 0;
    }
    if (!frame_.bands.empty()) return h + band_correction();
    lit = lit_sum;
    return h;
}

bool Renderer::visible() {
    track_hash(true);
    if (!frame_.bands.empty()) {
        bool lit = false;
        frame_.for_each_colour_run(0, frame_.indices.size(), [&](size_t from, size_t to, int band) {
            const std::array<uint32_t, 256>& colours = frame_.colours_of_band(band);
            for (size_t i = from; i < to && !lit; ++i) lit = (colours[frame_.indices[i]] & 0xFFFFFF) != 0;
        });
        return lit;
    }
    if (uniform_colours()) return !frame_.indices.empty() && (frame_.colours[0] & 0xFFFFFF) != 0;
    // An index whose weights sum to anything but 0 has pixels (every weight is odd, so only an
    // even count of them can sum to 0): a lit one answers at once.
    bring_sums_up_to_date();
    uint64_t others = 0;
    for (int i = 1; i < frame_.colour_count; ++i) others += weight_sums_[static_cast<size_t>(i)];
    for (int i = 0; i < frame_.colour_count; ++i) {
        const uint64_t sum = i == 0 ? total_weight() - others : weight_sums_[static_cast<size_t>(i)];
        if (sum != 0 && (frame_.colours[static_cast<size_t>(i)] & 0xFFFFFF) != 0) return true;
    }
    // Otherwise the pixels are counted, once for these indices.
    if (!counts_valid_) {
        counts_.fill(0);
        for (uint8_t index : frame_.indices) ++counts_[index];
        counts_valid_ = true;
    }
    for (int i = 0; i < frame_.colour_count; ++i) {
        if (counts_[static_cast<size_t>(i)] != 0 && (frame_.colours[static_cast<size_t>(i)] & 0xFFFFFF) != 0)
            return true;
    }
    return false;
}

}  // namespace vpc
