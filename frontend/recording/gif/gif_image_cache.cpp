#include "frontend/recording/gif/gif_image_cache.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace frontend::gif {
namespace {

constexpr size_t recent_images = 8;  // distinct index images kept for reuse
constexpr size_t encodings_per_image = 8;
constexpr size_t reductions_per_image = 32;
constexpr int64_t reuse_area_factor = 2;  // a cached rectangle up to twice the size needed is reused

int bits_for(int largest_index) {
    int bits = 1;
    while ((1 << bits) <= largest_index) ++bits;
    return bits;
}

uint64_t checksum_of(const std::vector<uint8_t>& bytes) {
    // FNV-1a over 8-byte words: only tells images apart before a full comparison.
    uint64_t h = 14695981039346656037ull;
    size_t n = bytes.size() / 8;
    for (size_t i = 0; i < n; ++i) {
        uint64_t w;
        std::memcpy(&w, bytes.data() + i * 8, 8);
        h = (h ^ w) * 1099511628211ull;
    }
    for (size_t i = n * 8; i < bytes.size(); ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

}  // namespace

std::shared_ptr<IndexImage> ImageCache::keep(std::vector<uint8_t>&& indices, int largest_index) {
    uint64_t checksum = checksum_of(indices);
    for (const auto& image : recent_) {
        if (image->checksum == checksum && image->bits == bits_for(largest_index) && image->indices == indices)
            return image;
    }
    auto image = make_image(std::move(indices), largest_index);
    image->checksum = checksum;
    start_encoding(*image);
    recent_.push_front(image);
    if (recent_.size() > recent_images) recent_.pop_back();
    return image;
}

std::shared_ptr<IndexImage> ImageCache::make_image(std::vector<uint8_t>&& indices, int largest_index) {
    auto image = std::make_shared<IndexImage>();
    image->indices = std::move(indices);
    image->bits = bits_for(largest_index);
    // Where each index occurs: its first and last column in each row, then one rectangle per
    // index and row.
    std::array<int16_t, 256> first, last;
    first.fill(-1);
    std::array<uint8_t, 256> seen{};
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = image->indices.data() + static_cast<ptrdiff_t>(y) * width;
        int count = 0;
        for (int x = 0; x < width; ++x) {
            uint8_t index = row[x];
            if (first[index] < 0) {
                first[index] = static_cast<int16_t>(x);
                seen[static_cast<size_t>(count++)] = index;
            }
            last[index] = static_cast<int16_t>(x);
        }
        for (int k = 0; k < count; ++k) {
            uint8_t index = seen[static_cast<size_t>(k)];
            image->bounds[index].unite(Rect{first[index], y, last[index] + 1, y + 1});
            first[index] = -1;
        }
    }
    return image;
}

std::shared_ptr<IndexImage> ImageCache::reduced(const std::shared_ptr<IndexImage>& base, const Palette& colours) {
    const int entries = 1 << base->bits;
    IndexMap to{};
    bool identity = true;
    int largest = 1;
    for (int i = 0; i < entries; ++i) {
        to[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        if (base->bounds[static_cast<size_t>(i)].empty()) continue;  // not in the picture
        for (int j = 0; j < i; ++j) {
            if (!base->bounds[static_cast<size_t>(j)].empty() &&
                colours[static_cast<size_t>(j)] == colours[static_cast<size_t>(i)]) {
                to[static_cast<size_t>(i)] = static_cast<uint8_t>(j);
                identity = false;
                break;
            }
        }
        largest = std::max<int>(largest, to[static_cast<size_t>(i)]);
    }
    if (identity) return base;
    // Worth an encoding of its own only where it joins at least half of the colours: the first
    // steps of a fade from black, where the saving is large.
    int used = 0, classes = 0;
    for (int i = 0; i < entries; ++i) {
        if (base->bounds[static_cast<size_t>(i)].empty()) continue;
        ++used;
        classes += to[static_cast<size_t>(i)] == i;
    }
    if (2 * classes > used) return base;
    auto found = base->reductions.find(to);
    if (found != base->reductions.end()) return found->second;
    if (base->reductions.size() >= reductions_per_image) return base;
    // Only ever encoded: its indices are the base's through `to`, read as it is encoded, and
    // where things changed is the base's business.
    auto image = std::make_shared<IndexImage>();
    image->bits = bits_for(largest);
    image->reduced_from = base.get();
    image->to = to;
    start_encoding(*image);
    base->reductions.emplace(to, image);
    ++reductions_;
    return image;
}

Encoding ImageCache::encode(const IndexImage& image, const Rect& rect) {
    if (image.reduced_from != nullptr) return gif::encode(image.reduced_from->indices, &image.to, image.bits, rect);
    return gif::encode(image.indices, nullptr, image.bits, rect);
}

void ImageCache::start_encoding(IndexImage& image) {
    // The whole picture, on a thread of its own, while the machine goes on: frames are written
    // some way behind the machine, so the code is mostly ready when its frame is.
    const IndexImage* target = &image;
    try {
        image.whole = std::async(std::launch::async, [target] {
                          return encode(*target, Rect{0, 0, width, height});
                      }).share();
    } catch (const std::system_error&) {
        // No thread to be had: the picture is encoded when its frame is written.
    }
}

const Encoding* ImageCache::encoding_for(IndexImage& image, const Rect& rect, std::string& error) {
    for (const Encoding& e : image.encodings) {
        if (e.rect.contains(rect) && e.rect.area() <= reuse_area_factor * rect.area()) return &e;
    }
    Rect whole{0, 0, width, height};
    bool use_whole = image.whole.valid() && whole.area() <= reuse_area_factor * rect.area();
    Encoding e = use_whole ? image.whole.get() : encode(image, rect);
    if (use_whole) image.whole = {};
    if (!e.error.empty()) {
        error = e.error;
        return nullptr;
    }
    image.encodings.push_front(std::move(e));
    if (image.encodings.size() > encodings_per_image) image.encodings.pop_back();
    ++encodings_;
    return &image.encodings.front();
}

}  // namespace frontend::gif
