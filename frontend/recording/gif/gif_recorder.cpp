#include "frontend/recording/gif/gif_recorder.h"

#include <gif_lib.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "frontend/recording/frame_conversion.h"

namespace frontend {
namespace {

using gif::gif_error;
using gif::IndexImage;

constexpr size_t write_behind = 128;  // frames whose delay is known, not yet written

}  // namespace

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
    // Loop for ever unless told (as browsers and viewers expect of an animation). The count is of
    // the plays after the first; a GIF that plays once has none.
    if (settings.loops != 1) {
        static const GifByteType netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        auto again = static_cast<unsigned>(settings.loops > 1 ? settings.loops - 1 : 0);
        const GifByteType loop[] = {1, static_cast<GifByteType>(again & 0xFF), static_cast<GifByteType>(again >> 8)};
        ok = ok && EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
             EGifPutExtensionBlock(gif_, sizeof netscape, netscape) != GIF_ERROR &&
             EGifPutExtensionBlock(gif_, sizeof loop, loop) != GIF_ERROR && EGifPutExtensionTrailer(gif_) != GIF_ERROR;
    }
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

void GifRecorder::index_picture(const DisplayedFrame& frame, std::shared_ptr<IndexImage>& image, Palette& colours) {
    const vpc::IndexedFrame& picture = *frame.picture;
    const size_t count = static_cast<size_t>(width) * height;
    if (picture.width == width && picture.height == height && picture.indices.size() >= count &&
        picture.bands.empty()) {
        // The machine's own index image. Unchanged indices (a fade): the image on show.
        colours = picture.colours;
        if (stream_.same_indices() && !renumbered_ && current_ != nullptr) {
            image = current_;
            return;
        }
        image = cache_.keep(
            std::vector<uint8_t>(picture.indices.begin(), picture.indices.begin() + static_cast<ptrdiff_t>(count)),
            std::max(picture.colour_count, 2) - 1);
        renumbered_ = false;
        return;
    }

    // Another size (a text mode, 320 x 200), or colours that changed under the beam (one table
    // for all the bands' colours): cropped or padded, its colours numbered anew. The next
    // picture of the machine's own indices takes an image of its own again.
    ReindexedPicture other = reindexed(picture);
    renumbered_ = true;
    colours.fill(0);
    std::copy(other.colours.begin(), other.colours.end(), colours.begin());
    image = cache_.keep(std::move(other.indices), std::max<int>(1, static_cast<int>(other.colours.size()) - 1));
}

bool GifRecorder::add(const DisplayedFrame& frame, std::string& error) {
    if (gif_ == nullptr || failed_ || frame.picture == nullptr) return true;
    if (stream_.take(frame) != FrameStream::Kind::fresh) return true;  // a repeat lengthens the frame on show
    if (frame.number == stream_.first_number()) timing_.start(frame.number);

    Shown shown;
    index_picture(frame, shown.base, shown.colours);
    current_ = shown.base;
    shown.image = cache_.reduced(shown.base, shown.colours);
    shown.start = frame.number;
    if (pending_) {
        int64_t delay = timing_.delay_until(frame.number);
        if (gif::Timing::too_short(delay)) {
            // Too short to be shown as it is: the new picture takes its place from its start.
            pending_->base = shown.base;
            pending_->image = shown.image;
            pending_->colours = shown.colours;
            return true;
        }
        pending_->delay = static_cast<int>(std::min<int64_t>(delay, gif::largest_delay));
        if (!emit(std::move(*pending_), error)) return failed_ = true, false;
    }
    pending_ = std::move(shown);
    return true;
}

bool GifRecorder::emit(Shown&& shown, std::string& error) {
    timing_.written(shown.delay);
    ready_.push_back(std::move(shown));
    while (ready_.size() > write_behind) {
        if (!write(ready_.front(), error)) return false;
        ready_.pop_front();
    }
    return true;
}

GifRecorder::Rect GifRecorder::changed_since_canvas(const Shown& shown) const {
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
    return changed;
}

bool GifRecorder::write(const Shown& shown, std::string& error) {
    Rect changed = changed_since_canvas(shown);
    IndexImage& image = *shown.image;
    // Nothing changed (frames merged back to where they began): one pixel carries the delay.
    if (changed.empty()) changed = Rect{0, 0, 1, 1};

    const gif::Encoding* encoding = cache_.encoding_for(image, changed, error);
    if (encoding == nullptr) return false;
    ColorMapObject* map = gif::make_map(shown.colours, image.bits);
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
    ++images_written_;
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
        uint64_t end = std::max(end_frame, stream_.last_number() + 1);
        int64_t delay = timing_.delay_until(end);
        if (gif::Timing::too_short(delay) && !ready_.empty()) {
            // The last picture is too short for a frame of its own: it ends the frame before.
            Shown& before = ready_.back();
            before.base = pending_->base;
            before.image = pending_->image;
            before.colours = pending_->colours;
            before.delay =
                static_cast<int>(std::min<int64_t>(before.delay + std::max<int64_t>(delay, 0), gif::largest_delay));
        } else {
            pending_->delay = static_cast<int>(std::clamp<int64_t>(delay, gif::shortest_delay, gif::largest_delay));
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

std::unique_ptr<Recorder> open_gif_recorder(const RecordSettings& settings, std::string& error) {
    auto gif = std::make_unique<GifRecorder>();
    if (!gif->open(settings, error)) return nullptr;
    return gif;
}

}  // namespace frontend
