#include "host/gif_recorder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <gif_lib.h>

namespace player {
namespace {

constexpr vpc::Nanoseconds nanoseconds_per_centisecond = 10'000'000;
constexpr int largest_delay = 0xFFFF;

std::string gif_error(const char* what, int code) {
    const char* text = GifErrorString(code);
    return std::string(what) + ": " + (text != nullptr ? text : "GIF error");
}

// A frame as GIF pixels: indices into at most 256 colours. VGA frames never show more; a frame
// that did is reduced to 3-3-2 bits of colour rather than refused.
struct IndexedFrame {
    std::vector<GifByteType> pixels;
    std::vector<GifColorType> colours;
};

void index_frame(const vpc::Frame& frame, IndexedFrame& out) {
    const int w = GifRecorder::width;
    const int h = GifRecorder::height;
    out.pixels.assign(static_cast<size_t>(w) * h, 0);
    out.colours.clear();
    std::vector<uint32_t> rgb(static_cast<size_t>(w) * h, 0);
    int copy_w = std::min(w, frame.width);
    int copy_h = std::min(h, frame.height);
    if (frame.pixels.size() >= static_cast<size_t>(frame.width) * static_cast<size_t>(std::max(frame.height, 0))) {
        for (int y = 0; y < copy_h; ++y)
            std::copy_n(frame.pixels.begin() + static_cast<ptrdiff_t>(y) * frame.width, copy_w,
                        rgb.begin() + static_cast<ptrdiff_t>(y) * w);
    }

    std::vector<uint32_t> palette;
    auto index_of = [&palette](uint32_t colour) -> int {
        for (size_t i = 0; i < palette.size(); ++i)
            if (palette[i] == colour) return static_cast<int>(i);
        return -1;
    };
    bool reduced = false;
    uint32_t last_colour = 0xFFFFFFFF;
    int last_index = 0;
    for (size_t i = 0; i < rgb.size(); ++i) {
        uint32_t c = rgb[i] & 0xFFFFFF;
        if (c != last_colour) {
            int index = index_of(c);
            if (index < 0) {
                if (palette.size() == 256) {
                    reduced = true;
                    break;
                }
                palette.push_back(c);
                index = static_cast<int>(palette.size() - 1);
            }
            last_colour = c;
            last_index = index;
        }
        out.pixels[i] = static_cast<GifByteType>(last_index);
    }
    if (reduced) {
        palette.clear();
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = (i >> 5) * 255 / 7, g = ((i >> 2) & 7) * 255 / 7, b = (i & 3) * 255 / 3;
            palette.push_back(r << 16 | g << 8 | b);
        }
        for (size_t i = 0; i < rgb.size(); ++i) {
            uint32_t c = rgb[i];
            out.pixels[i] = static_cast<GifByteType>(((c >> 21) & 7) << 5 | ((c >> 13) & 7) << 2 | ((c >> 6) & 3));
        }
    }
    size_t size = 2;
    while (size < palette.size()) size *= 2;
    out.colours.assign(size, GifColorType{0, 0, 0});
    for (size_t i = 0; i < palette.size(); ++i) {
        out.colours[i].Red = static_cast<GifByteType>(palette[i] >> 16);
        out.colours[i].Green = static_cast<GifByteType>(palette[i] >> 8);
        out.colours[i].Blue = static_cast<GifByteType>(palette[i]);
    }
}

}  // namespace

GifRecorder::~GifRecorder() {
    if (gif_ != nullptr) {
        int code = 0;
        EGifCloseFile(gif_, &code);
    }
}

bool GifRecorder::open(const std::filesystem::path& file, std::string& error) {
    int code = 0;
    gif_ = EGifOpenFileName(file.c_str(), false, &code);
    if (gif_ == nullptr) {
        error = "--record: cannot create '" + file.string() + "' (" + gif_error("giflib", code) + ")";
        return false;
    }
    file_ = file;
    EGifSetGifVersion(gif_, true);
    if (EGifPutScreenDesc(gif_, width, height, 8, 0, nullptr) == GIF_ERROR) {
        error = gif_error("--record: writing the GIF header", gif_->Error);
        return false;
    }
    return true;
}

bool GifRecorder::add(const vpc::Frame& frame, uint64_t hash, vpc::Nanoseconds time, std::string& error) {
    if (gif_ == nullptr) return true;
    if (have_pending_ && hash == pending_hash_) return true;  // repeat: the frame on show lasts longer
    if (have_pending_) {
        if (!write_pending(time, error)) return false;
    } else {
        first_time_ = time;
    }
    pending_ = frame;
    pending_hash_ = hash;
    pending_start_ = time;
    have_pending_ = true;
    return true;
}

bool GifRecorder::write_pending(vpc::Nanoseconds until, std::string& error) {
    // The delay that brings the file's total to the machine's total, rounded: the error of one
    // frame is made good by the next.
    int64_t total = (until - first_time_ + nanoseconds_per_centisecond / 2) / nanoseconds_per_centisecond;
    int64_t delay = std::clamp<int64_t>(total - written_centiseconds_, 1, largest_delay);
    written_centiseconds_ += delay;

    IndexedFrame indexed;
    index_frame(pending_, indexed);
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(indexed.colours.size()), indexed.colours.data());
    if (map == nullptr) {
        error = "--record: out of memory";
        return false;
    }
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.DelayTime = static_cast<int>(delay);
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    bool ok = EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_ERROR &&
              EGifPutImageDesc(gif_, 0, 0, width, height, false, map) != GIF_ERROR;
    for (int y = 0; ok && y < height; ++y)
        ok = EGifPutLine(gif_, indexed.pixels.data() + static_cast<ptrdiff_t>(y) * width, width) != GIF_ERROR;
    GifFreeMapObject(map);
    if (!ok) {
        error = gif_error(("--record: writing '" + file_.string() + "'").c_str(), gif_->Error);
        return false;
    }
    ++frames_written_;
    return true;
}

bool GifRecorder::finish(vpc::Nanoseconds end, std::string& error) {
    if (gif_ == nullptr) return true;
    bool ok = true;
    if (have_pending_) {
        ok = write_pending(std::max(end, pending_start_), error);
        have_pending_ = false;
    }
    if (ok && frames_written_ == 0) {
        // Not a frame was displayed: a single black one keeps the file a valid picture.
        vpc::Frame black;
        black.width = width;
        black.height = height;
        black.pixels.assign(static_cast<size_t>(width) * height, 0);
        pending_ = black;
        first_time_ = 0;
        ok = write_pending(nanoseconds_per_centisecond, error);
    }
    int code = 0;
    if (EGifCloseFile(gif_, &code) == GIF_ERROR && ok) {
        error = gif_error(("--record: closing '" + file_.string() + "'").c_str(), code);
        ok = false;
    }
    gif_ = nullptr;
    return ok;
}

}  // namespace player
