#include "frontend/recording/gif/gif_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <system_error>
#include <gif_lib.h>
#include <unistd.h>

namespace player {
namespace {

constexpr int largest_delay = 0xFFFF;
constexpr int shortest_delay = 2;        // browsers show anything shorter as 10 cs
constexpr size_t recent_images = 8;      // distinct index images kept for reuse
constexpr size_t encodings_per_image = 8;
constexpr size_t reductions_per_image = 32;
constexpr size_t write_behind = 128;  // frames whose delay is known, not yet written
constexpr int64_t reuse_area_factor = 2;  // a cached rectangle up to twice the size needed is reused

std::string gif_error(const char* what, int code) {
    const char* text = GifErrorString(code);
    return std::string(what) + ": " + (text != nullptr ? text : "GIF error");
}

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

ColorMapObject* make_map(const GifRecorder::Palette& colours, int bits) {
    GifColorType entries[256];
    int count = 1 << bits;
    for (int i = 0; i < count; ++i) {
        entries[i].Red = static_cast<GifByteType>(colours[static_cast<size_t>(i)] >> 16);
        entries[i].Green = static_cast<GifByteType>(colours[static_cast<size_t>(i)] >> 8);
        entries[i].Blue = static_cast<GifByteType>(colours[static_cast<size_t>(i)]);
    }
    return GifMakeMapObject(count, entries);
}

// giflib writing into memory, to encode an image once and keep its LZW code.
int write_to_memory(GifFileType* gif, const GifByteType* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + size);
    return size;
}

}  // namespace

bool GifRecorder::Rect::contains(const Rect& r) const {
    return r.empty() || (left <= r.left && top <= r.top && right >= r.right && bottom >= r.bottom);
}

void GifRecorder::Rect::unite(const Rect& r) {
    if (r.empty()) return;
    if (empty()) {
        *this = r;
        return;
    }
    left = std::min(left, r.left);
    top = std::min(top, r.top);
    right = std::max(right, r.right);
    bottom = std::max(bottom, r.bottom);
}

GifRecorder::~GifRecorder() {
    if (gif_ != nullptr) {
        int code = 0;
        EGifCloseFile(gif_, &code);
    }
}

std::string GifRecorder::file_error(int code) const {
    if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) return "--record: " + output::write_error(path_, errno);
    return gif_error(("--record: writing '" + path_.string() + "'").c_str(), code);
}

bool GifRecorder::open(const RecordSettings& settings, std::string& error) {
    path_ = settings.file;
    std::string file_error_text;
    if (!file_.create(settings.file, file_error_text)) {
        error = "--record: " + file_error_text;
        return false;
    }
    // giflib closes the handle it is given; the file keeps its own.
    int fd = dup(file_.fd());
    int code = 0;
    gif_ = fd >= 0 ? EGifOpenFileHandle(fd, &code) : nullptr;
    if (gif_ == nullptr) {
        if (fd >= 0) close(fd);
        error = "--record: cannot create '" + settings.file.string() + "' (" + gif_error("giflib", code) + ")";
        file_.discard();
        return false;
    }
    EGifSetGifVersion(gif_, true);
    errno = 0;
    bool ok = EGifPutScreenDesc(gif_, width, height, 8, 0, nullptr) != GIF_ERROR;
    // Loop for ever, as browsers and viewers expect of an animation.
    static const GifByteType netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop[] = {1, 0, 0};
    ok = ok && EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
         EGifPutExtensionBlock(gif_, sizeof netscape, netscape) != GIF_ERROR &&
         EGifPutExtensionBlock(gif_, sizeof loop, loop) != GIF_ERROR && EGifPutExtensionTrailer(gif_) != GIF_ERROR;
    std::string comment = settings.title;
    if (!settings.comment.empty()) comment += (comment.empty() ? "" : "\n") + settings.comment;
    if (ok && !comment.empty()) ok = EGifPutComment(gif_, comment.c_str()) != GIF_ERROR;
    if (!ok) {
        error = file_error(gif_->Error);
        EGifCloseFile(gif_, &code);
        gif_ = nullptr;
        file_.discard();
        return false;
    }
    return true;
}

int64_t GifRecorder::centiseconds_at(uint64_t number) const {
    // Frame periods of 1001/60000 s, in centiseconds rounded to nearest: n * 1001 / 600.
    auto n = static_cast<int64_t>(number - first_number_);
    return (n * 1001 * 2 + 600) / 1200;
}

std::shared_ptr<GifRecorder::IndexImage> GifRecorder::keep_image(std::vector<uint8_t>&& indices, int largest_index) {
    uint64_t checksum = checksum_of(indices);
    for (const auto& image : recent_) {
        if (image->checksum == checksum && image->bits == bits_for(largest_index) && image->indices == indices) return image;
    }
    auto image = make_image(std::move(indices), largest_index);
    image->checksum = checksum;
    start_encoding(*image);
    recent_.push_front(image);
    if (recent_.size() > recent_images) recent_.pop_back();
    return image;
}

std::shared_ptr<GifRecorder::IndexImage> GifRecorder::make_image(std::vector<uint8_t>&& indices, int largest_index) {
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

std::shared_ptr<GifRecorder::IndexImage> GifRecorder::reduced(const std::shared_ptr<IndexImage>& base,
                                                              const Palette& colours) {
    const int entries = 1 << base->bits;
    std::array<uint8_t, 256> to{};
    bool identity = true;
    int largest = 1;
    for (int i = 0; i < entries; ++i) {
        to[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        if (base->bounds[static_cast<size_t>(i)].empty()) continue;  // not in the picture
        for (int j = 0; j < i; ++j) {
            if (!base->bounds[static_cast<size_t>(j)].empty() && colours[static_cast<size_t>(j)] == colours[static_cast<size_t>(i)]) {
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
    ++statistics_.reductions;
    return image;
}

void GifRecorder::index_picture(const DisplayedFrame& frame, std::shared_ptr<IndexImage>& image, Palette& colours) {
    const vpc::IndexedFrame& picture = *frame.picture;
    const size_t count = static_cast<size_t>(width) * height;
    if (picture.width == width && picture.height == height && picture.indices.size() >= count) {
        // The machine's own index image. Unchanged indices (a fade): the image on show.
        colours = picture.colours;
        if (frame.same_indices && !indices_changed_ && current_ != nullptr) {
            image = current_;
            return;
        }
        image = keep_image(std::vector<uint8_t>(picture.indices.begin(), picture.indices.begin() + static_cast<ptrdiff_t>(count)),
                           std::max(picture.colour_count, 2) - 1);
        return;
    }

    // Another size (a text mode, 320 x 200): the picture cropped or padded with black to
    // 640 x 480, its colours numbered as they first appear.
    std::vector<uint32_t> rgb(count, 0);
    if (picture.width > 0 && picture.height > 0 &&
        picture.indices.size() >= static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height)) {
        int copy_w = std::min(width, picture.width), copy_h = std::min(height, picture.height);
        for (int y = 0; y < copy_h; ++y)
            for (int x = 0; x < copy_w; ++x)
                rgb[static_cast<size_t>(y) * width + static_cast<size_t>(x)] = picture.rgb(x, y) & 0xFFFFFF;
    }
    std::vector<uint8_t> indices(count, 0);
    std::vector<uint32_t> palette;
    uint32_t last_colour = 0xFFFFFFFF;
    int last_index = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = rgb[i];
        if (c != last_colour) {
            auto it = std::find(palette.begin(), palette.end(), c);
            if (it == palette.end()) {
                if (palette.size() == 256) break;  // at most 256 indices: never more colours
                palette.push_back(c);
                it = palette.end() - 1;
            }
            last_colour = c;
            last_index = static_cast<int>(it - palette.begin());
        }
        indices[i] = static_cast<uint8_t>(last_index);
    }
    colours.fill(0);
    std::copy(palette.begin(), palette.end(), colours.begin());
    image = keep_image(std::move(indices), std::max<int>(1, static_cast<int>(palette.size()) - 1));
}

bool GifRecorder::add(const DisplayedFrame& frame, std::string& error) {
    if (gif_ == nullptr || failed_ || frame.picture == nullptr) return true;
    if (started_ && frame.number <= last_number_) return true;
    if (started_ && frame.hash == last_hash_) {
        // A repeat: the frame on show lasts longer. Its indices may still be new (a picture drawn
        // while every colour is black), and the frames after it say "same indices" of them.
        if (!frame.same_indices) indices_changed_ = true;
        last_number_ = frame.number;
        ++frames_recorded_;
        return true;
    }
    if (!started_) {
        started_ = true;
        first_number_ = frame.number;
    }
    last_number_ = frame.number;
    last_hash_ = frame.hash;
    ++frames_recorded_;

    Shown shown;
    index_picture(frame, shown.base, shown.colours);
    current_ = shown.base;
    indices_changed_ = false;
    shown.image = reduced(shown.base, shown.colours);
    shown.start = frame.number;
    if (pending_) {
        int64_t delay = centiseconds_at(frame.number) - written_centiseconds_;
        if (delay < shortest_delay) {
            // Too short to be shown as it is: the new picture takes its place from its start.
            pending_->base = shown.base;
            pending_->image = shown.image;
            pending_->colours = shown.colours;
            return true;
        }
        pending_->delay = static_cast<int>(std::min<int64_t>(delay, largest_delay));
        if (!emit(std::move(*pending_), error)) return failed_ = true, false;
    }
    pending_ = std::move(shown);
    return true;
}

bool GifRecorder::emit(Shown&& shown, std::string& error) {
    written_centiseconds_ += shown.delay;
    ready_.push_back(std::move(shown));
    while (ready_.size() > write_behind) {
        if (!write(ready_.front(), error)) return false;
        ready_.pop_front();
    }
    return true;
}

GifRecorder::Encoding GifRecorder::encode(const IndexImage& image, const Rect& rect) {
    // Encoded by giflib into memory, as a one-image GIF; its LZW sub-blocks are kept.
    Encoding e;
    e.rect = rect;
    std::vector<uint8_t> bytes;
    int code = 0;
    GifFileType* memory = EGifOpen(&bytes, write_to_memory, &code);
    if (memory == nullptr) {
        e.error = gif_error("--record: encoding a frame", code);
        return e;
    }
    Palette grey{};
    ColorMapObject* map = make_map(grey, image.bits);
    int w = rect.right - rect.left;
    bool ok = map != nullptr && EGifPutScreenDesc(memory, width, height, 8, 0, nullptr) != GIF_ERROR &&
              EGifPutImageDesc(memory, 0, 0, w, rect.bottom - rect.top, false, map) != GIF_ERROR;
    const IndexImage& source = image.reduced_from != nullptr ? *image.reduced_from : image;
    for (int y = rect.top; ok && y < rect.bottom; ++y) {
        // EGifPutLine masks the line in place: hand it a copy.
        GifByteType line[width];
        const uint8_t* row = source.indices.data() + static_cast<ptrdiff_t>(y) * width + rect.left;
        if (image.reduced_from != nullptr) {
            for (int x = 0; x < w; ++x) line[x] = image.to[row[x]];
        } else {
            std::memcpy(line, row, static_cast<size_t>(w));
        }
        ok = EGifPutLine(memory, line, w) != GIF_ERROR;
    }
    if (!ok) e.error = gif_error("--record: encoding a frame", memory->Error);
    EGifCloseFile(memory, &code);
    GifFreeMapObject(map);
    if (!ok) return e;

    // Header (6) and screen descriptor (7), no global table; image descriptor (10) and its local
    // table; the code size byte; then the sub-blocks up to their terminator.
    size_t at = 6 + 7 + 10 + 3 * (size_t{1} << image.bits) + 1;
    size_t start = at;
    while (at < bytes.size() && bytes[at] != 0) at += size_t{bytes[at]} + 1;
    if (at >= bytes.size()) {
        e.error = "--record: giflib wrote an image that cannot be reused";
        return e;
    }
    e.blocks.assign(bytes.begin() + static_cast<ptrdiff_t>(start), bytes.begin() + static_cast<ptrdiff_t>(at));
    return e;
}

void GifRecorder::start_encoding(IndexImage& image) {
    // The whole picture, on a thread of its own, while the machine goes on: frames are written
    // some way behind the machine, so the code is mostly ready when its frame is.
    const IndexImage* target = &image;
    try {
        image.whole = std::async(std::launch::async, [target] { return encode(*target, Rect{0, 0, width, height}); }).share();
    } catch (const std::system_error&) {
        // No thread to be had: the picture is encoded when its frame is written.
    }
}

const GifRecorder::Encoding* GifRecorder::encoding_for(IndexImage& image, const Rect& rect, std::string& error) {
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
    ++statistics_.encodings;
    return &image.encodings.front();
}

bool GifRecorder::write(const Shown& shown, std::string& error) {
    // What differs from the picture the file shows now, in the machine's indices: an index shows
    // the same colour in the base image and in its reductions.
    const IndexImage& base = *shown.base;
    Rect changed;
    if (canvas_base_ == nullptr) {
        changed = Rect{0, 0, width, height};
    } else if (canvas_base_ == shown.base) {
        for (int i = 0; i < (1 << base.bits); ++i)
            if (canvas_colours_[static_cast<size_t>(i)] != shown.colours[static_cast<size_t>(i)])
                changed.unite(base.bounds[static_cast<size_t>(i)]);
    } else {
        const uint8_t* before = canvas_base_->indices.data();
        const uint8_t* after = base.indices.data();
        for (int y = 0; y < height; ++y) {
            const ptrdiff_t row = static_cast<ptrdiff_t>(y) * width;
            int first = -1, last = -1;
            for (int x = 0; x < width; ++x) {
                if (canvas_colours_[before[row + x]] != shown.colours[after[row + x]]) {
                    if (first < 0) first = x;
                    last = x;
                }
            }
            if (first >= 0) changed.unite(Rect{first, y, last + 1, y + 1});
        }
    }
    IndexImage& image = *shown.image;
    // Nothing changed (frames merged back to where they began): one pixel carries the delay.
    if (changed.empty()) changed = Rect{0, 0, 1, 1};

    const Encoding* encoding = encoding_for(image, changed, error);
    if (encoding == nullptr) return false;
    ColorMapObject* map = make_map(shown.colours, image.bits);
    if (map == nullptr) {
        error = "--record: out of memory";
        return false;
    }
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.DelayTime = shown.delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    const Rect& r = encoding->rect;
    errno = 0;
    bool ok = EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_ERROR &&
              EGifPutImageDesc(gif_, r.left, r.top, r.right - r.left, r.bottom - r.top, false, map) != GIF_ERROR;
    for (size_t at = 0; ok && at < encoding->blocks.size(); at += size_t{encoding->blocks[at]} + 1)
        ok = EGifPutCodeNext(gif_, encoding->blocks.data() + at) != GIF_ERROR;
    ok = ok && EGifPutCodeNext(gif_, nullptr) != GIF_ERROR;
    GifFreeMapObject(map);
    if (!ok) {
        error = file_error(gif_->Error);
        return false;
    }
    canvas_base_ = shown.base;
    canvas_colours_ = shown.colours;
    ++statistics_.images_written;
    return true;
}

bool GifRecorder::finish(uint64_t end_frame, std::string& error) {
    if (gif_ == nullptr) return true;
    bool ok = !failed_;
    if (ok && !pending_ && ready_.empty()) {
        // Not a frame was displayed: a single black one keeps the file a valid picture.
        vpc::IndexedFrame black;
        black.width = width;
        black.height = height;
        black.indices.assign(static_cast<size_t>(width) * height, 0);
        DisplayedFrame frame;
        frame.number = 1;
        frame.picture = &black;
        ok = add(frame, error);
        end_frame = 2;
    }
    if (ok && pending_) {
        uint64_t end = std::max(end_frame, last_number_ + 1);
        int64_t delay = centiseconds_at(end) - written_centiseconds_;
        if (delay < shortest_delay && !ready_.empty()) {
            // The last picture is too short for a frame of its own: it ends the frame before.
            Shown& before = ready_.back();
            before.base = pending_->base;
            before.image = pending_->image;
            before.colours = pending_->colours;
            before.delay = static_cast<int>(std::min<int64_t>(before.delay + std::max<int64_t>(delay, 0), largest_delay));
        } else {
            pending_->delay = static_cast<int>(std::clamp<int64_t>(delay, shortest_delay, largest_delay));
            ok = emit(std::move(*pending_), error);
        }
        pending_.reset();
    }
    for (; ok && !ready_.empty(); ready_.pop_front()) ok = write(ready_.front(), error);
    ready_.clear();
    int code = 0;
    errno = 0;
    if (EGifCloseFile(gif_, &code) == GIF_ERROR && ok) {
        error = file_error(code);
        ok = false;
    }
    gif_ = nullptr;
    return file_.finish(ok, "--record", error);
}

}  // namespace player
