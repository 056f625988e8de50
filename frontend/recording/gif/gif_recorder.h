// Records displayed frames as an animated GIF at the machine's own pace.
//
// A frame is an index image (a palette index per pixel) and a colour table. A fade keeps the
// index image and changes the colours, so its frames reuse the image's LZW code, encoded once by
// giflib and written again with a new local colour table. Each frame stores only the rectangle
// that changed since the frame before it in the file.
//
// GIF delays are whole centiseconds, and browsers show a delay under 2 cs as 10 cs. Delays come
// from the running total of machine time (the rounding of one frame is made good by the next);
// a frame that would get less than 2 cs is merged into the one after it, which takes over its
// start. So the file's total stays the machine's, while a fade that changes every frame
// (1.67 cs) loses about one step in three.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/output_file.h"
#include "frontend/recording/recorder.h"

struct GifFileType;

namespace player {

class GifRecorder final : public Recorder {
public:
    GifRecorder() = default;
    ~GifRecorder() override;
    GifRecorder(const GifRecorder&) = delete;
    GifRecorder& operator=(const GifRecorder&) = delete;

    // Creates the file and writes the header; false with `error` when it cannot.
    bool open(const RecordSettings& settings, std::string& error);
    bool is_open() const { return gif_ != nullptr; }

    bool add(const DisplayedFrame& frame, std::string& error) override;
    bool finish(uint64_t end_frame, std::string& error) override;
    uint64_t frames_recorded() const override { return frames_recorded_; }

    // What went into the file, for tests and benchmarks.
    struct Statistics {
        uint64_t images_written = 0;  // GIF frames
        uint64_t encodings = 0;       // LZW encodings made (the rest reused one)
        uint64_t reductions = 0;      // images made by joining indices of equal colour
    };
    const Statistics& statistics() const { return statistics_; }

    static constexpr int width = 640;
    static constexpr int height = 480;

    struct Rect {
        int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
        bool empty() const { return right <= left || bottom <= top; }
        int64_t area() const { return empty() ? 0 : int64_t{right - left} * (bottom - top); }
        bool contains(const Rect& r) const;
        void unite(const Rect& r);
    };
    using Palette = std::array<uint32_t, 256>;  // 0x00RRGGBB

private:
    struct Encoding {
        Rect rect;
        std::vector<uint8_t> blocks;  // LZW data sub-blocks, each with its length byte
        std::string error;            // set when giflib failed
    };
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
        std::map<std::array<uint8_t, 256>, std::shared_ptr<IndexImage>> reductions;
        // A reduction: no indices of its own, but those of `reduced_from` (which owns it, in
        // `reductions`, destroyed before its indices) through `to`.
        const IndexImage* reduced_from = nullptr;
        std::array<uint8_t, 256> to{};
    };
    struct Shown {
        std::shared_ptr<IndexImage> base;   // the machine's index image
        std::shared_ptr<IndexImage> image;  // what is written: `base`, or one of its reductions
        Palette colours{};
        uint64_t start = 0;  // retrace number
        int delay = 0;       // centiseconds
    };

    void index_picture(const DisplayedFrame& frame, std::shared_ptr<IndexImage>& image, Palette& colours);
    std::shared_ptr<IndexImage> keep_image(std::vector<uint8_t>&& indices, int largest_index);
    static std::shared_ptr<IndexImage> make_image(std::vector<uint8_t>&& indices, int largest_index);
    std::shared_ptr<IndexImage> reduced(const std::shared_ptr<IndexImage>& base, const Palette& colours);
    int64_t centiseconds_at(uint64_t number) const;
    bool emit(Shown&& shown, std::string& error);
    bool write(const Shown& shown, std::string& error);
    const Encoding* encoding_for(IndexImage& image, const Rect& rect, std::string& error);
    static Encoding encode(const IndexImage& image, const Rect& rect);
    static void start_encoding(IndexImage& image);
    std::string file_error(int code) const;

    GifFileType* gif_ = nullptr;
    output::OutputFile file_;
    std::filesystem::path path_;
    bool failed_ = false;

    bool started_ = false;
    uint64_t first_number_ = 0;
    uint64_t last_number_ = 0;
    uint64_t last_hash_ = 0;
    std::shared_ptr<IndexImage> current_;  // the latest frame's index image
    bool indices_changed_ = false;          // by a repeat since `current_` was taken: it is stale
    std::deque<std::shared_ptr<IndexImage>> recent_;  // distinct images seen lately
    std::optional<Shown> pending_;  // on show, its end not yet known
    std::deque<Shown> ready_;       // delays known, written some frames behind (the last frame may merge into them)
    std::shared_ptr<IndexImage> canvas_base_;  // what the file shows after its last frame
    Palette canvas_colours_{};
    int64_t written_centiseconds_ = 0;  // delays of the emitted frames
    uint64_t frames_recorded_ = 0;
    Statistics statistics_;
};

}  // namespace player
