#include "frontend/recording/video/video_recorder.h"

#include "frontend/recording/formats.h"
#include "frontend/recording/frame_conversion.h"
#include "frontend/recording/video/video_row.h"

#include <malloc.h>
#include <sched.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace frontend {
namespace {

constexpr AVRational machine_time_base{1001, 60000};
constexpr AVRational machine_frame_rate{60000, 1001};
constexpr int io_buffer_size = 1 << 16;
constexpr size_t writeback_bytes = size_t{8} << 20;
// What may wait for the encoders: enough for every segment of a whole intro to code side by side
// (the pictures of a fade share their indices: a step is a 1 KB table).
constexpr size_t queued_pictures = 4096;
constexpr size_t queued_image_bytes = size_t{256} << 20;
// A quarter of full brightness: on the samples and on photo-like pictures, a lossless VP9 key
// frame there costs under 0.1% of the file, one at half brightness 2-4%.
constexpr uint32_t dark_level = 64;

std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

int write_to_sink(void* opaque, uint8_t* data, int size) {
    auto* sink = static_cast<VideoRecorder::Sink*>(opaque);
    int left = size;
    while (left > 0) {
        ssize_t n = write(sink->fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (sink->error == 0) sink->error = n < 0 ? errno : ENOSPC;
            return AVERROR(sink->error);
        }
        data += n;
        left -= static_cast<int>(n);
    }
    // A large file is on its way to the disk while it is written: the flush at its end is short.
    sink->unflushed += static_cast<size_t>(size);
    if (sink->unflushed >= writeback_bytes && sink->file != nullptr) {
        sink->file->start_writeback();
        sink->unflushed = 0;
    }
    return size;
}

int64_t seek_sink(void* opaque, int64_t offset, int whence) {
    auto* sink = static_cast<VideoRecorder::Sink*>(opaque);
    if (whence & AVSEEK_SIZE) {
        off_t here = lseek(sink->fd, 0, SEEK_CUR);
        off_t end = lseek(sink->fd, 0, SEEK_END);
        if (here < 0 || end < 0 || lseek(sink->fd, here, SEEK_SET) < 0) return AVERROR(errno);
        return end;
    }
    off_t at = lseek(sink->fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

void set(AVDictionary** options, const char* name, const std::string& value) {
    av_dict_set(options, name, value.c_str(), 0);
}

// A row's "name=value:name=value", added in its order.
void set_all(AVDictionary** options, const char* list) {
    if (list != nullptr && *list != '\0') av_dict_parse_string(options, list, "=", ":", 0);
}

// The first of the coding's encoders the installed libraries have; null when none.
const AVCodec* find_encoder(const VideoCoding& coding) {
    for (const char* name : coding.encoders) {
        if (name == nullptr) break;
        if (const AVCodec* encoder = avcodec_find_encoder_by_name(name)) return encoder;
    }
    return nullptr;
}

// "'libx264' encoder", "'a' or 'b' encoder": what a coding needs, for the message that it is missing.
std::string encoders_named(const VideoCoding& coding) {
    std::string names;
    for (const char* name : coding.encoders) {
        if (name == nullptr) break;
        names += (names.empty() ? "'" : " or '") + std::string(name) + "'";
    }
    return names + " encoder";
}

// Whether no colour `frame` shows is brighter than `dark_level` in any channel: the last steps of
// a fade-out, the first of a fade-in. A key frame there is small (lossless VP9: about what the
// frame costs coded from the one before). The colour table of the mode is looked at whole, used
// or not: a fade scales every entry alike.
bool is_dark(const vpc::IndexedFrame* frame) {
    if (frame == nullptr) return true;
    auto dark = [](const std::array<uint32_t, 256>& colours, int count) {
        for (int i = 0; i < std::clamp(count, 0, 256); ++i) {
            uint32_t c = colours[static_cast<size_t>(i)];
            if ((c >> 16 & 0xFF) > dark_level || (c >> 8 & 0xFF) > dark_level || (c & 0xFF) > dark_level) return false;
        }
        return true;
    };
    if (!dark(frame->colours, frame->colour_count)) return false;
    return std::all_of(frame->bands.begin(), frame->bands.end(),
                       [&](const vpc::ColourBand& band) { return dark(band.colours, frame->colour_count); });
}

// The processors this process may run on (a CPU affinity mask, as taskset sets, counts).
int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Each segment's encoder allocates its buffers afresh (VP9 some 40 blocks of 128 KB to a few MB)
// and frees them at the segment's end. glibc maps blocks that large anew each time and unmaps
// them when freed (its threshold only rises once such a block is freed, which a recording does
// first at its first segment's end): each unmap interrupts every thread of the process to drop
// the mapping, and the next encoder faults the pages in again. Kept in the heaps and not given
// back, the next encoder reuses them. docs/performance.md has the figures.
void keep_freed_memory() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's largest
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace

VideoRecorder::~VideoRecorder() { close_all(); }

void VideoRecorder::close_all() {
    encoder_.reset();  // its workers stop first: nothing codes into what goes below
    for (AVPacket* p : waiting_) av_packet_free(&p);
    waiting_.clear();
    if (format_ != nullptr) {
        if (format_->pb != nullptr) {
            av_freep(&format_->pb->buffer);
            avio_context_free(&format_->pb);
        }
        avformat_free_context(format_);
        format_ = nullptr;
    }
    avcodec_free_context(&first_encoder_);
}

std::string VideoRecorder::failure(const std::string& what, int code) const {
    if (sink_.error != 0) return "--record: " + output::write_error(settings_.file, sink_.error);
    return "--record: " + what + " '" + settings_.file.string() + "': " + av_error_text(code);
}

std::string VideoRecorder::failure(const SegmentEncoder::Failure& coding) const {
    return coding.message.empty() ? failure("encoding", coding.code) : coding.message;
}

AVCodecContext* VideoRecorder::open_encoder(std::string& error) const {
    AVCodecContext* codec = avcodec_alloc_context3(encoder_codec_);
    if (codec == nullptr) {
        error = "--record: out of memory";
        return nullptr;
    }
    codec->width = recorded_width * settings_.scale;
    codec->height = recorded_height * settings_.scale;
    codec->pix_fmt = static_cast<AVPixelFormat>(pixel_format_);
    codec->time_base = machine_time_base;
    codec->framerate = machine_frame_rate;
    codec->sample_aspect_ratio = AVRational{1, 1};
    if (codec->pix_fmt == AV_PIX_FMT_YUV420P) {
        // sRGB pictures through the BT.601 matrix, limited range (frame_conversion.h), and said
        // so in the stream, so that players turn them back into the same colours.
        codec->colorspace = AVCOL_SPC_SMPTE170M;
        codec->color_primaries = AVCOL_PRI_BT709;
        codec->color_trc = AVCOL_TRC_IEC61966_2_1;
        codec->color_range = AVCOL_RANGE_MPEG;
    }
    if (global_header_) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* options = nullptr;
    set_all(&options, options_.c_str());
    const RecordFormat& format = *settings_.format;
    if (!lossless_ && format.video->rate_option != nullptr) {
        set(&options, format.video->rate_option,
            std::to_string(settings_.crf >= 0 ? settings_.crf : format.rate.default_value));
        set_all(&options, format.video->rate_options);
    }
    if (key_frame_interval_ > 0) codec->gop_size = key_frame_interval_;
    codec->thread_count = threads_;
    int code = avcodec_open2(codec, encoder_codec_, &options);
    av_dict_free(&options);
    if (code < 0) {
        error = std::string("--record: the '") + encoder_codec_->name + "' encoder refused its settings (" +
                av_error_text(code) + ")";
        avcodec_free_context(&codec);
        return nullptr;
    }
    // Every encoder's stream goes under the one header the first wrote.
    if (header_ &&
        (static_cast<size_t>(std::max(0, codec->extradata_size)) != header_->size() ||
         (codec->extradata_size > 0 && std::memcmp(codec->extradata, header_->data(), header_->size()) != 0))) {
        error =
            std::string("--record: the '") + encoder_codec_->name + "' encoder wrote another header on another thread";
        avcodec_free_context(&codec);
        return nullptr;
    }
    return codec;
}

const AVOutputFormat* VideoRecorder::take_coding(const VideoCoding& coding, const std::string& formats,
                                                 std::string& error) {
    const VideoRow& row = *settings_.format->video;
    lossless_ = settings_.format->is_lossless || (settings_.lossless && row.has_lossless_coding());
    const AVOutputFormat* muxer = av_guess_format(row.muxer, nullptr, nullptr);
    encoder_codec_ = find_encoder(coding);
    if (muxer == nullptr || encoder_codec_ == nullptr) {
        error = std::string("--record: the installed FFmpeg libraries have no ") +
                (muxer == nullptr ? "'" + std::string(row.muxer) + "' format" : encoders_named(coding)) + ", which '" +
                settings_.file.extension().string() + "' needs; choose another of " + formats;
        return nullptr;
    }
    pixel_format_ = av_get_pix_fmt(coding.pixel_format);
    if (pixel_format_ == AV_PIX_FMT_NONE) {
        error = std::string("--record: the installed FFmpeg libraries have no '") + coding.pixel_format + "' pictures";
        return nullptr;
    }
    options_ = settings_.scale > 1 && coding.scaled_options != nullptr ? coding.scaled_options : coding.options;
    key_frame_interval_ = coding.key_frame_interval;
    threads_ = coding.threads;
    segment_limit_ = coding.segment_frames;
    dark_cut_ = coding.dark_cut_frames;
    code_repeats_ = coding.code_repeats;
    // Frames coded alone and at once (FFV1) are each a segment; other codings start one at each
    // new picture.
    every_frame_a_segment_ = coding.independent_frames;
    global_header_ = (muxer->flags & AVFMT_GLOBALHEADER) != 0;
    return muxer;
}

bool VideoRecorder::open_stream(const AVOutputFormat* muxer, std::string& error) {
    // The first encoder checks the settings and gives the stream its parameters.
    AVCodecContext* first = open_encoder(error);
    if (first == nullptr) return false;
    header_.emplace();
    if (first->extradata_size > 0) header_->assign(first->extradata, first->extradata + first->extradata_size);
    first_encoder_ = first;
    reorder_depth_ = first->has_b_frames;

    if (avformat_alloc_output_context2(&format_, muxer, nullptr, nullptr) < 0 || format_ == nullptr) {
        error = "--record: out of memory";
        return false;
    }
    stream_ = avformat_new_stream(format_, nullptr);
    if (stream_ == nullptr || avcodec_parameters_from_context(stream_->codecpar, first) < 0) {
        error = "--record: out of memory";
        return false;
    }
    stream_->time_base = machine_time_base;
    // Matroska and WebM keep the rate as a default duration of whole nanoseconds (16,683,333);
    // FFmpeg reads that back as 19001/317, the nearest fraction of terms under 30000.
    stream_->avg_frame_rate = machine_frame_rate;
    stream_->r_frame_rate = machine_frame_rate;
    if (!settings_.title.empty()) av_dict_set(&format_->metadata, "title", settings_.title.c_str(), 0);
    if (!settings_.comment.empty()) av_dict_set(&format_->metadata, "comment", settings_.comment.c_str(), 0);
    return true;
}

bool VideoRecorder::start_file(std::string& error) {
    std::string file_error;
    if (!file_.create(settings_.file, file_error)) {
        error = "--record: " + file_error;
        return false;
    }
    sink_.fd = file_.fd();
    sink_.file = &file_;
    auto* buffer = static_cast<unsigned char*>(av_malloc(io_buffer_size));
    format_->pb = buffer == nullptr ? nullptr
                                    : avio_alloc_context(buffer, io_buffer_size, 1, &sink_, nullptr, write_to_sink,
                                                         file_.seekable() ? seek_sink : nullptr);
    if (format_->pb == nullptr) {
        av_free(buffer);
        error = "--record: out of memory";
        file_.discard();
        return false;
    }
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* muxer_options = nullptr;
    if (!file_.seekable()) {
        // A container that cannot stream is refused before this (video_loader.cpp).
        set_all(&muxer_options, settings_.format->video->streamed_options);
    }
    int code = avformat_write_header(format_, &muxer_options);
    av_dict_free(&muxer_options);
    if (code < 0) {
        error = failure("cannot start", code);
        file_.discard();
        return false;
    }
    return true;
}

bool VideoRecorder::open(const RecordSettings& settings, const VideoCoding& coding, const std::string& formats,
                         std::string& error) {
    settings_ = settings;
    av_log_set_level(AV_LOG_ERROR);
    const AVOutputFormat* muxer = take_coding(coding, formats, error);
    if (muxer == nullptr) return false;
    keep_freed_memory();
    if (!open_stream(muxer, error) || !start_file(error)) {
        close_all();
        return false;
    }

    // As many encoders as the machine has threads for, each with the threads its row gives it.
    int per_encoder = std::max(1, threads_);
    int machine_threads = usable_processors();
    int workers = std::clamp(machine_threads / per_encoder, 1, std::max(1, coding.encoders_at_once));
    encoder_ = std::make_unique<SegmentEncoder>();
    int pixel_format = pixel_format_, scale = settings.scale;
    encoder_->start([this](std::string& e) { return open_encoder(e); }, std::exchange(first_encoder_, nullptr),
                    [pixel_format, scale] { return std::make_unique<FrameConverter>(pixel_format, scale); }, workers,
                    every_frame_a_segment_, queued_pictures, queued_image_bytes);
    return true;
}

bool VideoRecorder::add(const DisplayedFrame& frame, std::string& error) {
    if (failed_ || encoder_ == nullptr) return true;
    // A held picture is one longer frame: the encoders never see a repeat.
    FrameStream::Kind kind = frames_.take(frame);
    if (kind == FrameStream::Kind::repeat && code_repeats_ && last_sent_pts_ >= 0) {
        if (!send(last_picture_, frames_.pts(frame.number), false, error)) return failed_ = true, false;
        return true;
    }
    if (kind != FrameStream::Kind::fresh) return true;
    // A picture drawn while it could not be seen is a new image, and starts a segment.
    if (!frames_.same_indices()) indices_changed_ = image_stale_ = true;
    QueuedPicture picture;
    if (frame.picture != nullptr && !frame.picture->bands.empty()) {
        // Colours that changed under the beam: the picture whole, bands and all, its own image.
        auto whole = std::make_shared<vpc::IndexedFrame>(*frame.picture);
        picture.new_image_bytes =
            whole->indices.size() + sizeof(vpc::IndexedFrame) + whole->bands.size() * sizeof(vpc::ColourBand);
        picture.image = std::move(whole);
        picture.own_colours = true;
    } else {
        if (image_stale_ || image_ == nullptr) {
            // A copy of the indices, shared by the pictures that show them: a fade step is its colours.
            auto image = std::make_shared<vpc::IndexedFrame>();
            if (frame.picture != nullptr) {
                image->width = frame.picture->width;
                image->height = frame.picture->height;
                image->colour_count = frame.picture->colour_count;
                image->indices = frame.picture->indices;
            }
            image_ = std::move(image);
            image_stale_ = false;
            picture.new_image_bytes = image_->indices.size() + sizeof(vpc::IndexedFrame);
        }
        picture.image = image_;
        if (frame.picture != nullptr) picture.colours = frame.picture->colours;
    }
    int64_t pts = frames_.pts(frame.number);
    if (!send(std::move(picture), pts, dark_cut_ > 0 && is_dark(frame.picture), error)) return failed_ = true, false;
    return true;
}

bool VideoRecorder::send(QueuedPicture picture, int64_t pts, bool dark, std::string& error) {
    if (last_sent_pts_ >= 0) durations_[last_sent_pts_] = pts - last_sent_pts_;
    picture.pts = pts;
    last_sent_pts_ = pts;
    if (reorder_depth_ > 0) sent_pts_.push_back(pts);
    bool new_segment = every_frame_a_segment_ || indices_changed_ ||
                       (segment_limit_ > 0 && segment_frames_ >= segment_limit_) ||
                       (dark && segment_frames_ >= dark_cut_);
    segment_frames_ = new_segment ? 1 : segment_frames_ + 1;
    indices_changed_ = false;
    last_picture_ = picture;
    last_picture_.new_image_bytes = 0;
    SegmentEncoder::Failure coding;
    if (!encoder_->send(std::move(picture), new_segment, coding)) {
        error = failure(coding);
        return false;
    }
    encoder_->take_ready(waiting_);
    return write_ready(false, error);
}

bool VideoRecorder::write_ready(bool all, std::string& error) {
    // A packet is written once its frame's duration is known: when the next frame came, or at
    // the end. Packets leave in the encoders' order, segment after segment.
    while (!waiting_.empty()) {
        AVPacket* p = waiting_.front();
        auto it = durations_.find(p->pts);
        if (it == durations_.end() && !all) return true;
        p->duration = it != durations_.end() ? it->second : 1;
        if (it != durations_.end()) durations_.erase(it);
        waiting_.pop_front();
        p->stream_index = stream_->index;
        if (reorder_depth_ > 0) {
            // Each segment's encoder begins its decoding times before its first frame by as many
            // frames as it reorders, which would run back into the segment before. Across the
            // whole stream, the k-th packet is decoded at the time of the frame `depth` before
            // the k-th in showing order: rising, and never after the packet's own frame. The
            // list of times sent holds from that frame on.
            auto depth = static_cast<size_t>(reorder_depth_);
            if (packets_written_ >= depth) {
                p->dts = sent_pts_.front();
                sent_pts_.pop_front();
            } else {
                p->dts = sent_pts_.front() - static_cast<int64_t>(depth - packets_written_);
            }
        }
        ++packets_written_;
        // Start and end rounded alike, so that the durations add up to the total.
        int64_t end = p->pts + p->duration;
        written_end_ = std::max(written_end_, end);
        p->pts = av_rescale_q_rnd(p->pts, machine_time_base, stream_->time_base, AV_ROUND_NEAR_INF);
        p->dts = av_rescale_q_rnd(p->dts, machine_time_base, stream_->time_base, AV_ROUND_NEAR_INF);
        p->duration = av_rescale_q_rnd(end, machine_time_base, stream_->time_base, AV_ROUND_NEAR_INF) - p->pts;
        int code = av_interleaved_write_frame(format_, p);
        av_packet_free(&p);
        if (code < 0) {
            error = failure("writing", code);
            return false;
        }
    }
    return true;
}

bool VideoRecorder::finish(uint64_t end_frame, std::string& error) {
    if (encoder_ == nullptr) return true;
    bool ok = !failed_;
    if (ok && !frames_.started()) {
        // Not a frame was displayed: one black frame keeps the file a valid video.
        DisplayedFrame black;
        black.number = 1;
        black.hash = ~uint64_t{0};
        ok = add(black, error);
        end_frame = 2;
    }
    if (ok) {
        uint64_t first = frames_.first_number();
        int64_t end_pts = end_frame > first ? static_cast<int64_t>(end_frame - first) : 0;
        if (end_pts - last_sent_pts_ > 1) {
            // Matroska keeps no duration for its last block, and MP4 takes the last sample's from
            // the last packet in decoding order, a B-frame's: a decoder would end a closing hold
            // after one frame. The held picture goes again as the last frame, closing the hold.
            ok = send(last_picture_, end_pts - 1, false, error);
        }
        if (ok) {
            durations_[last_sent_pts_] = std::max<int64_t>(1, end_pts - last_sent_pts_);
            SegmentEncoder::Failure coding;
            bool written = true;
            bool cut = false;
            ok = encoder_->finish(coding, [&] {
                if (!cut && watch_.cut && watch_.cut()) {
                    cut = true;
                    encoder_->cut();
                }
                encoder_->take_ready(waiting_);
                written = write_ready(false, error);
                if (watch_.progress) watch_.progress(static_cast<uint64_t>(written_end_));
                return written;
            });
            if (!ok && written) error = failure(coding);
            encoder_->take_ready(waiting_);
            ok = ok && write_ready(true, error);
            if (ok && cut && watch_.cut_at) watch_.cut_at(static_cast<uint64_t>(std::max<int64_t>(written_end_, 0)));
        }
    }
    if (ok) {
        int code = av_write_trailer(format_);
        avio_flush(format_->pb);
        if (code < 0 || sink_.error != 0) {
            error = failure("finishing", code);
            ok = false;
        }
    }
    close_all();
    return file_.finish(ok, "--record", error);
}

}  // namespace frontend
