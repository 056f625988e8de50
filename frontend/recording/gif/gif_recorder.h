// Records displayed frames as an animated GIF at the machine's own pace: the writer of the GIF
// row. Its parts: the delays (gif_timing.h), the index images and their encodings
// (gif_image_cache.h), giflib's LZW code (gif_encoding.h); this file decides what each GIF
// picture is and writes it.
//
// A frame is an index image (a palette index per pixel) and a colour table. A fade keeps the
// index image and changes the colours, so its frames reuse the image's LZW code, encoded once and
// written again with a new local colour table. Each frame stores only the rectangle that changed
// since the frame before it in the file.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "frontend/output_file.h"
#include "frontend/recording/frame_stream.h"
#include "frontend/recording/gif/gif_image_cache.h"
#include "frontend/recording/gif/gif_timing.h"
#include "frontend/recording/recorder.h"

struct GifFileType;

namespace frontend {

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
    std::string temporary_file() const override { return file_.temporary(); }
    uint64_t frames_recorded() const override { return stream_.frames(); }

    // What went into the file, for tests and benchmarks.
    struct Statistics {
        uint64_t images_written = 0;  // GIF frames
        uint64_t encodings = 0;       // LZW encodings made (the rest reused one)
        uint64_t reductions = 0;      // images made by joining indices of equal colour
    };
    Statistics statistics() const { return {images_written_, cache_.encodings(), cache_.reductions()}; }

    static constexpr int width = gif::width;
    static constexpr int height = gif::height;
    using Rect = gif::Rect;
    using Palette = gif::Palette;

private:
    struct Shown {
        std::shared_ptr<gif::IndexImage> base;   // the machine's index image
        std::shared_ptr<gif::IndexImage> image;  // what is written: `base`, or one of its reductions
        Palette colours{};
        uint64_t start = 0;  // retrace number
        int delay = 0;       // centiseconds
    };

    void index_picture(const DisplayedFrame& frame, std::shared_ptr<gif::IndexImage>& image, Palette& colours);
    bool emit(Shown&& shown, std::string& error);
    bool write(const Shown& shown, std::string& error);
    Rect changed_since_canvas(const Shown& shown) const;
    std::string file_error(int code) const;

    GifFileType* gif_ = nullptr;
    output::OutputFile file_;
    std::filesystem::path path_;
    bool failed_ = false;

    FrameStream stream_;
    gif::ImageCache cache_;
    gif::Timing timing_;
    std::shared_ptr<gif::IndexImage> current_;  // the latest frame's index image
    bool renumbered_ = false;                   // `current_` holds indices numbered anew, not the machine's
    std::optional<Shown> pending_;              // on show, its end not yet known
    std::deque<Shown> ready_;  // delays known, written some frames behind (the last frame may merge into them)
    std::shared_ptr<gif::IndexImage> canvas_base_;  // what the file shows after its last frame
    Palette canvas_colours_{};
    uint64_t images_written_ = 0;
};

// The GIF row's writer.
std::unique_ptr<Recorder> open_gif_recorder(const RecordSettings& settings, std::string& error);

}  // namespace frontend
