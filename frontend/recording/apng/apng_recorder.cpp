#include "frontend/recording/apng/apng_recorder.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <libdeflate.h>

#include "frontend/output_file.h"
#include "frontend/recording/frame_stream.h"
#include "picture/png_writer.h"

namespace frontend {
namespace {

constexpr int source_width = 640;
constexpr int source_height = 480;
constexpr int channels = 3;  // 8-bit RGB: the machine's colours, and no more
// libdeflate's level 7: the files stay no larger than FFmpeg's APNG encoder made them before this
// writer (samples 2.08 against 2.19 MB, 5.01 against 5.27 MB at scale 2; plasma photographs 10.1
// against 11.0 MB), where 6 made them 6-11% larger in two thirds of the time (photographs 0.23
// against 0.14 s on 15 cores); 8 makes the samples 1.8 MB in twice the work of 7.
constexpr int deflate_level = 7;
// An fcTL delay is a 16-bit numerator over a denominator of 1000: a hold longer than that
// goes on in frames that repeat one pixel.
constexpr uint32_t longest_delay_ms = 65535;

void put32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

using picture::append_png_chunk;

// The frame's starting time in whole milliseconds: the machine's, rounded to the nearest.
uint64_t start_ms(int64_t frames) { return (static_cast<uint64_t>(frames) * 1001 * 2 + 60) / 120; }

struct Rect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

// A frame on its way to the file: its rectangle's scanlines, compressed on a worker, and its
// delay, known once the next frame (or the end) comes. Slots are reused: no frame allocates.
struct Slot {
    Rect rect;
    int64_t pts = 0;             // machine frames since the first
    std::vector<uint8_t> lines;  // filter byte 0 (none) and the row, for every row
    std::vector<uint8_t> data;   // zlib stream
    bool done = false;
    uint8_t corner[channels] = {};  // the picture's top-left pixel, for a hold past a delay's range
};

class ApngRecorder final : public Recorder {
public:
    ~ApngRecorder() override { stop_workers(); }

    bool open(const RecordSettings& settings, std::string& error);
    bool add(const DisplayedFrame& frame, std::string& error) override;
    bool finish(uint64_t end_frame, std::string& error) override;
    std::string temporary_file() const override { return file_.temporary(); }
    uint64_t frames_recorded() const override { return stream_.frames(); }

private:
    void render(const vpc::IndexedFrame* picture, std::vector<uint8_t>& out) const;
    bool changed_rect(const std::vector<uint8_t>& next, Rect& rect) const;
    void start_frame(const Rect& rect, int64_t pts);
    bool write_front(int64_t next_pts, std::string& error);
    bool write_frame(const Rect& rect, uint32_t delay_ms, const std::vector<uint8_t>& data, std::string& error);
    bool emit(std::vector<uint8_t>& bytes, std::string& error);
    bool front_done() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pending_.front()->done;
    }
    void work();
    void stop_workers();
    std::string failure() const;

    RecordSettings settings_;
    output::OutputFile file_;
    uint32_t width_ = 0, height_ = 0;
    std::vector<uint8_t> canvas_;  // the picture on show, RGB
    std::vector<uint8_t> next_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Slot*> free_;
    std::deque<Slot*> pending_;  // in the file's order
    std::deque<Slot*> todo_;     // for the workers
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    bool stopping_ = false;
    std::vector<uint8_t> held_;  // the whole file, where the target cannot seek back to the frame count
    bool seekable_ = false;
    size_t actl_offset_ = 0;  // where the frame count goes
    uint32_t sequence_ = 0;
    uint32_t frames_written_ = 0;
    FrameStream stream_;
    bool failed_ = false;
    bool finished_ = false;
};

void ApngRecorder::work() {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(deflate_level);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stopping_ || !todo_.empty(); });
        if (todo_.empty()) break;
        Slot* slot = todo_.front();
        todo_.pop_front();
        lock.unlock();
        size_t size = 0;
        if (compressor != nullptr) {
            slot->data.resize(libdeflate_zlib_compress_bound(compressor, slot->lines.size()));
            size = libdeflate_zlib_compress(compressor, slot->lines.data(), slot->lines.size(), slot->data.data(),
                                            slot->data.size());
        }
        slot->data.resize(size);  // empty: out of memory, told by the writer
        lock.lock();
        slot->done = true;
        done_.notify_all();
    }
    libdeflate_free_compressor(compressor);
}

void ApngRecorder::stop_workers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
}

std::string ApngRecorder::failure() const {
    std::string why = file_.write_failure();
    return "--record: " + (why.empty() ? "out of memory writing '" + settings_.file.string() + "'" : why);
}

bool ApngRecorder::emit(std::vector<uint8_t>& bytes, std::string& error) {
    if (!seekable_) {
        held_.insert(held_.end(), bytes.begin(), bytes.end());
    } else if (!file_.write(bytes.data(), bytes.size())) {
        error = failure();
        return false;
    }
    bytes.clear();
    return true;
}

bool ApngRecorder::open(const RecordSettings& settings, std::string& error) {
    settings_ = settings;
    int scale = std::max(1, settings.scale);
    width_ = static_cast<uint32_t>(source_width * scale);
    height_ = static_cast<uint32_t>(source_height * scale);
    std::string file_error;
    if (!file_.create(settings.file, file_error)) {
        error = "--record: " + file_error;
        return false;
    }
    seekable_ = file_.seekable();

    std::vector<uint8_t> out;
    picture::append_png_signature(out);
    std::vector<uint8_t> header = picture::png_header(width_, height_, 8, picture::png_rgb);  // as a screenshot's
    append_png_chunk(out, "IHDR", header.data(), header.size());
    actl_offset_ = out.size() + 8;
    std::vector<uint8_t> actl;
    put32(actl, 0);                                      // the frame count, written at the end
    put32(actl, static_cast<uint32_t>(settings.loops));  // plays; 0: for ever
    append_png_chunk(out, "acTL", actl.data(), actl.size());
    auto text = [&](const char* keyword, const std::string& value) {
        if (value.empty()) return;
        std::vector<uint8_t> body(keyword, keyword + std::strlen(keyword) + 1);
        bool latin = std::all_of(value.begin(), value.end(),
                                 [](char c) { return c != 0 && static_cast<unsigned char>(c) < 0x80; });
        if (latin) {
            body.insert(body.end(), value.begin(), value.end());
            append_png_chunk(out, "tEXt", body.data(), body.size());
        } else {
            // UTF-8 beyond ASCII: tEXt is Latin-1, iTXt says UTF-8 (uncompressed, no language).
            body.insert(body.end(), {0, 0, 0, 0});
            for (char c : value)
                if (c != 0) body.push_back(static_cast<uint8_t>(c));
            append_png_chunk(out, "iTXt", body.data(), body.size());
        }
    };
    text("Title", settings.title);
    text("Comment", settings.comment);
    if (!emit(out, error)) {
        file_.discard();
        return false;
    }
    canvas_.assign(static_cast<size_t>(width_) * height_ * channels, 0);

    // A worker a core, and frames enough in flight to keep them busy, within 256 MB.
    size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 16);
    size_t slot_bytes = 2 * canvas_.size();
    size_t slots = std::clamp<size_t>((size_t{256} << 20) / slot_bytes, 2, 2 * workers);
    for (size_t i = 0; i < slots; ++i) {
        slots_.push_back(std::make_unique<Slot>());
        free_.push_back(slots_.back().get());
    }
    for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    return true;
}

void ApngRecorder::render(const vpc::IndexedFrame* picture, std::vector<uint8_t>& out) const {
    // The machine's picture as RGB at the scale; another size than 640 x 480 is cropped or
    // padded with black.
    out.assign(static_cast<size_t>(width_) * height_ * channels, 0);
    bool usable = picture != nullptr && picture->width > 0 && picture->height > 0 &&
                  picture->indices.size() >= static_cast<size_t>(picture->width) * static_cast<size_t>(picture->height);
    if (!usable) return;
    int w = std::min(picture->width, source_width), h = std::min(picture->height, source_height);
    size_t scale = width_ / source_width;
    size_t stride = static_cast<size_t>(width_) * channels;
    for (int y = 0; y < h; ++y) {
        const uint8_t* indices = picture->indices.data() + static_cast<ptrdiff_t>(y) * picture->width;
        uint8_t* row = out.data() + static_cast<size_t>(y) * scale * stride;
        uint8_t* p = row;
        // Each run of the row through its colour table: one, unless colours changed under the beam.
        size_t from = static_cast<size_t>(y) * static_cast<size_t>(picture->width);
        picture->for_each_colour_run(from, from + static_cast<size_t>(w), [&](size_t first, size_t end, int band) {
            const std::array<uint32_t, 256>& colours = picture->colours_of_band(band);
            for (size_t i = first; i < end; ++i) {
                uint32_t colour = colours[indices[i - from]];
                for (size_t k = 0; k < scale; ++k) {
                    *p++ = static_cast<uint8_t>(colour >> 16);
                    *p++ = static_cast<uint8_t>(colour >> 8);
                    *p++ = static_cast<uint8_t>(colour);
                }
            }
        });
        for (size_t k = 1; k < scale; ++k) std::memcpy(row + k * stride, row, stride);
    }
}

bool ApngRecorder::changed_rect(const std::vector<uint8_t>& next, Rect& rect) const {
    size_t stride = static_cast<size_t>(width_) * channels;
    uint32_t top = height_, bottom = 0, left = width_, right = 0;
    for (uint32_t y = 0; y < height_; ++y) {
        const uint8_t* a = canvas_.data() + y * stride;
        const uint8_t* b = next.data() + y * stride;
        if (std::memcmp(a, b, stride) == 0) continue;
        top = std::min(top, y);
        bottom = y + 1;
        uint32_t x0 = 0, x1 = width_;
        while (x0 < left && std::memcmp(a + x0 * channels, b + x0 * channels, channels) == 0) ++x0;
        while (x1 > right && std::memcmp(a + (x1 - 1) * channels, b + (x1 - 1) * channels, channels) == 0) --x1;
        left = std::min(left, x0);
        right = std::max(right, x1);
    }
    if (bottom == 0) return false;
    rect = {left, top, right - left, bottom - top};
    return true;
}

void ApngRecorder::start_frame(const Rect& rect, int64_t pts) {
    Slot* slot = free_.back();
    free_.pop_back();
    slot->rect = rect;
    slot->pts = pts;
    slot->done = false;
    // Unfiltered scanlines: the machine's pictures are a few flat or dithered colours, where
    // every filter only scatters the repeats (on the samples and on dithered photographs each
    // row's best filter by libpng's heuristic made the file 25% to 80% larger).
    size_t stride = static_cast<size_t>(width_) * channels, n = static_cast<size_t>(rect.width) * channels;
    slot->lines.resize((n + 1) * rect.height);
    for (uint32_t y = 0; y < rect.height; ++y) {
        uint8_t* line = slot->lines.data() + y * (n + 1);
        line[0] = 0;
        std::memcpy(line + 1, canvas_.data() + (rect.y + y) * stride + rect.x * channels, n);
    }
    std::memcpy(slot->corner, canvas_.data(), channels);
    pending_.push_back(slot);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        todo_.push_back(slot);
    }
    work_.notify_one();
}

bool ApngRecorder::write_frame(const Rect& rect, uint32_t delay_ms, const std::vector<uint8_t>& data,
                               std::string& error) {
    std::vector<uint8_t> out, control;
    put32(control, sequence_++);
    put32(control, rect.width);
    put32(control, rect.height);
    put32(control, rect.x);
    put32(control, rect.y);
    put16(control, delay_ms);
    put16(control, 1000);
    control.push_back(0);  // dispose NONE: the next frame is drawn over this one
    control.push_back(0);  // blend SOURCE: the rectangle replaces what was there
    append_png_chunk(out, "fcTL", control.data(), control.size());
    if (frames_written_ == 0) {
        append_png_chunk(out, "IDAT", data.data(), data.size());
    } else {
        std::vector<uint8_t> body;
        body.reserve(data.size() + 4);
        put32(body, sequence_++);
        body.insert(body.end(), data.begin(), data.end());
        append_png_chunk(out, "fdAT", body.data(), body.size());
    }
    ++frames_written_;
    return emit(out, error);
}

bool ApngRecorder::write_front(int64_t next_pts, std::string& error) {
    Slot* slot = pending_.front();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return slot->done; });
    }
    pending_.pop_front();
    free_.push_back(slot);
    if (slot->data.empty()) {
        error = "--record: out of memory compressing a frame of '" + settings_.file.string() + "'";
        return false;
    }
    uint64_t delay = start_ms(next_pts) - start_ms(slot->pts);
    if (!write_frame(slot->rect, static_cast<uint32_t>(std::min<uint64_t>(delay, longest_delay_ms)), slot->data, error))
        return false;
    if (delay <= longest_delay_ms) return true;
    std::vector<uint8_t> dot = {0, slot->corner[0], slot->corner[1], slot->corner[2]};
    std::vector<uint8_t> packed(64);
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    size_t size = c == nullptr ? 0 : libdeflate_zlib_compress(c, dot.data(), dot.size(), packed.data(), packed.size());
    libdeflate_free_compressor(c);
    if (size == 0) {
        error = "--record: out of memory compressing a frame of '" + settings_.file.string() + "'";
        return false;
    }
    packed.resize(size);
    for (delay -= longest_delay_ms; delay > 0;) {
        auto part = static_cast<uint32_t>(std::min<uint64_t>(delay, longest_delay_ms));
        if (!write_frame(Rect{0, 0, 1, 1}, part, packed, error)) return false;
        delay -= part;
    }
    return true;
}

bool ApngRecorder::add(const DisplayedFrame& frame, std::string& error) {
    if (failed_ || finished_) return true;
    bool first = !stream_.started();
    if (stream_.take(frame) != FrameStream::Kind::fresh) return true;  // a repeat lengthens the frame on show
    render(frame.picture, next_);
    Rect rect{0, 0, width_, height_};
    if (!first && !changed_rect(next_, rect)) return true;  // other colours for unused indices: a hold
    canvas_.swap(next_);
    int64_t pts = stream_.pts(frame.number);
    // The frame before now knows its delay; frames are written in order once compressed, and
    // no more than the window compress at once.
    while (free_.empty() || (pending_.size() > 1 && front_done())) {
        int64_t next = pending_.size() > 1 ? pending_[1]->pts : pts;
        if (!write_front(next, error)) return failed_ = true, false;
    }
    start_frame(rect, pts);
    return true;
}

bool ApngRecorder::finish(uint64_t end_frame, std::string& error) {
    if (finished_) return true;
    finished_ = true;
    bool ok = !failed_;
    uint64_t first_number = stream_.first_number();
    if (ok && !stream_.started()) {
        // Not a frame was displayed: one black frame keeps the file a valid animation.
        first_number = 1;
        end_frame = 2;
        start_frame(Rect{0, 0, width_, height_}, 0);
    }
    int64_t end_pts = end_frame > first_number ? static_cast<int64_t>(end_frame - first_number) : 0;
    while (ok && !pending_.empty()) {
        int64_t next = pending_.size() > 1 ? pending_[1]->pts : std::max(end_pts, pending_.front()->pts + 1);
        ok = write_front(next, error);
    }
    stop_workers();
    if (ok) {
        std::vector<uint8_t> out;
        append_png_chunk(out, "IEND", nullptr, 0);
        ok = emit(out, error);
    }
    if (ok) {
        // The frame count, now that it is known, and the acTL's CRC over it.
        std::vector<uint8_t> actl = {'a', 'c', 'T', 'L'};
        put32(actl, frames_written_);
        put32(actl, static_cast<uint32_t>(settings_.loops));
        std::vector<uint8_t> patch(actl.begin() + 4, actl.end());
        put32(patch, libdeflate_crc32(0, actl.data(), actl.size()));
        if (seekable_) {
            size_t done = 0;
            while (done < patch.size()) {
                ssize_t n = pwrite(file_.fd(), patch.data() + done, patch.size() - done,
                                   static_cast<off_t>(actl_offset_ + done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            if (done != patch.size()) {
                error = "--record: " + output::write_error(settings_.file, errno != 0 ? errno : EIO);
                ok = false;
            }
        } else {
            std::copy(patch.begin(), patch.end(), held_.begin() + static_cast<ptrdiff_t>(actl_offset_));
            if (!file_.write(held_.data(), held_.size())) {
                error = failure();
                ok = false;
            }
        }
    }
    return file_.finish(ok, "--record", error);
}

}  // namespace

std::unique_ptr<Recorder> open_apng_recorder(const RecordSettings& settings, std::string& error) {
    auto recorder = std::make_unique<ApngRecorder>();
    if (!recorder->open(settings, error)) return nullptr;
    return recorder;
}

}  // namespace frontend
