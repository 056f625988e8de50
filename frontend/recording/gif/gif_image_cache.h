// The index images a GIF recording has seen lately, and what was made of them: each distinct
// image once (a fade keeps its image and changes only the colours), its reductions (indices of
// equal colour joined, for the first steps of a fade from black), and the LZW encodings of its
// rectangles, the whole picture's begun on a thread as soon as the image is new.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <vector>

#include "frontend/recording/gif/gif_encoding.h"

namespace frontend::gif {

struct IndexImage {
    std::vector<uint8_t> indices;  // width x height
    int bits = 1;                  // colour table of 2^bits entries
    uint64_t checksum = 0;
    std::array<Rect, 256> bounds{};  // where each index occurs
    std::deque<Encoding> encodings;
    // The whole picture's, begun when the image was made. Declared after `indices`, so that it
    // is destroyed first: the last future of std::async waits for its task.
    std::shared_future<Encoding> whole;
    // The image with indices of equal colour made one (the first of them), by colour
    // classes: a fade from black starts with few colours, and those frames code smaller.
    std::map<IndexMap, std::shared_ptr<IndexImage>> reductions;
    // A reduction: no indices of its own, but those of `reduced_from` (which owns it, in
    // `reductions`, destroyed before its indices) through `to`.
    const IndexImage* reduced_from = nullptr;
    IndexMap to{};
};

class ImageCache {
public:
    // The image of `indices` with colours up to `largest_index`: one seen lately, or a new one.
    std::shared_ptr<IndexImage> keep(std::vector<uint8_t>&& indices, int largest_index);
    // `base` with its indices of equal colour in `colours` joined, where that is worth an encoding
    // of its own; else `base`.
    std::shared_ptr<IndexImage> reduced(const std::shared_ptr<IndexImage>& base, const Palette& colours);
    // An encoding of `image` that covers `rect` (made now or kept from before); null with `error`
    // when giflib failed.
    const Encoding* encoding_for(IndexImage& image, const Rect& rect, std::string& error);

    uint64_t encodings() const { return encodings_; }    // LZW encodings made (the rest reused one)
    uint64_t reductions() const { return reductions_; }  // images made by joining indices of equal colour

private:
    static std::shared_ptr<IndexImage> make_image(std::vector<uint8_t>&& indices, int largest_index);
    static Encoding encode(const IndexImage& image, const Rect& rect);
    static void start_encoding(IndexImage& image);

    std::deque<std::shared_ptr<IndexImage>> recent_;  // distinct images seen lately
    uint64_t encodings_ = 0;
    uint64_t reductions_ = 0;
};

}  // namespace frontend::gif
