// The floor of a recording: the encoder alone on the run's frames. Reads the frames of a
// lossless recording of the run (REF, FFV1), converts them once to the encoder's picture, and
// codes them with the format's row, as the video writer does (the same encoders, options,
// threads, segments side by side), but handed straight to the encoders: no machine, no queue,
// no conversion in the timed part. Prints the CPU seconds (user and system) the coding took.
//   record_floor REF EXT [--lossless] [--scale N] [--keys FILE]
// FILE lists the frames (0-based, in REF's order) that start a segment, one a line, as the
// recording's key frames show them; without it every frame is one (FFV1).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "frontend/recording/formats.h"
#include "frontend/recording/video/video_row.h"

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

bool read_frames(const char* file, std::vector<AVFrame*>& frames, std::vector<int64_t>& pts) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, file, nullptr, nullptr) < 0 || avformat_find_stream_info(in, nullptr) < 0)
        return false;
    int index = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(in->streams[index]->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, in->streams[index]->codecpar);
    if (avcodec_open2(decoder, codec, nullptr) < 0) return false;
    AVRational tb = in->streams[index]->time_base;
    AVPacket* packet = av_packet_alloc();
    auto take = [&] {
        for (;;) {
            AVFrame* f = av_frame_alloc();
            if (avcodec_receive_frame(decoder, f) < 0) {
                av_frame_free(&f);
                return;
            }
            pts.push_back(av_rescale_q(f->best_effort_timestamp, tb, AVRational{1001, 60000}));
            frames.push_back(f);
        }
    };
    while (av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == index) avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        take();
    }
    avcodec_send_packet(decoder, nullptr);
    take();
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&in);
    return !frames.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: record_floor REF EXT [--lossless] [--scale N] [--keys FILE]\n");
        return 2;
    }
    bool lossless = false;
    int scale = 1;
    std::string keys_file;
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--lossless")
            lossless = true;
        else if (a == "--scale" && i + 1 < argc)
            scale = std::stoi(argv[++i]);
        else if (a == "--keys" && i + 1 < argc)
            keys_file = argv[++i];
    }
    const frontend::RecordFormat* format = nullptr;
    if (!frontend::format_from_extension(std::string("x.") + argv[2], format) || format->video == nullptr) {
        std::fprintf(stderr, "record_floor: '%s' is not a video format of the table\n", argv[2]);
        return 2;
    }
    const frontend::VideoRow& row = *format->video;
    const frontend::VideoCoding& coding = row.coding_for(lossless);
    bool exact = format->is_lossless || (lossless && row.has_lossless_coding());

    av_log_set_level(AV_LOG_ERROR);
    std::vector<AVFrame*> decoded;
    std::vector<int64_t> pts;
    if (!read_frames(argv[1], decoded, pts)) {
        std::fprintf(stderr, "record_floor: cannot read '%s'\n", argv[1]);
        return 1;
    }
    const AVCodec* encoder = avcodec_find_encoder_by_name(coding.encoders[0]);
    AVPixelFormat pixel_format = av_get_pix_fmt(coding.pixel_format);
    int width = 640 * scale, height = 480 * scale;
    // The pictures as the encoder takes them, made before the clock starts.
    std::vector<AVFrame*> frames;
    SwsContext* sws =
        sws_getContext(decoded[0]->width, decoded[0]->height, static_cast<AVPixelFormat>(decoded[0]->format), width,
                       height, pixel_format, SWS_POINT, nullptr, nullptr, nullptr);
    for (size_t i = 0; i < decoded.size(); ++i) {
        AVFrame* f = av_frame_alloc();
        f->format = pixel_format;
        f->width = width;
        f->height = height;
        av_frame_get_buffer(f, 0);
        sws_scale(sws, decoded[i]->data, decoded[i]->linesize, 0, decoded[i]->height, f->data, f->linesize);
        f->pts = pts[i];
        frames.push_back(f);
        av_frame_free(&decoded[i]);
    }
    sws_freeContext(sws);

    std::vector<size_t> starts;
    if (coding.independent_frames || keys_file.empty()) {
        for (size_t i = 0; i < frames.size(); ++i) starts.push_back(i);
    } else {
        std::ifstream in(keys_file);
        for (size_t k; in >> k;)
            if (k < frames.size()) starts.push_back(k);
        if (starts.empty() || starts[0] != 0) starts.insert(starts.begin(), 0);
    }
    starts.push_back(frames.size());

    unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    int per_encoder = std::max(1, coding.threads);
    int workers = std::clamp(static_cast<int>(processors) / per_encoder, 1, std::max(1, coding.encoders_at_once));
    const char* options = scale > 1 && coding.scaled_options != nullptr ? coding.scaled_options : coding.options;
    std::atomic<size_t> next{0};
    std::atomic<size_t> bytes{0};
    auto code = [&] {
        AVCodecContext* kept = nullptr;
        AVPacket* packet = av_packet_alloc();
        for (size_t s; (s = next++) + 1 < starts.size();) {
            AVCodecContext* c = kept;
            if (c == nullptr) {
                c = avcodec_alloc_context3(encoder);
                c->width = width;
                c->height = height;
                c->pix_fmt = pixel_format;
                c->time_base = AVRational{1001, 60000};
                c->framerate = AVRational{60000, 1001};
                if (coding.key_frame_interval > 0) c->gop_size = coding.key_frame_interval;
                c->thread_count = coding.threads;
                AVDictionary* d = nullptr;
                av_dict_parse_string(&d, options, "=", ":", 0);
                if (!exact && row.rate_option != nullptr) {
                    av_dict_set(&d, row.rate_option, std::to_string(format->rate.default_value).c_str(), 0);
                    if (*row.rate_options != '\0') av_dict_parse_string(&d, row.rate_options, "=", ":", 0);
                }
                if (avcodec_open2(c, encoder, &d) < 0) {
                    std::fprintf(stderr, "record_floor: the encoder refused its settings\n");
                    std::exit(1);
                }
                av_dict_free(&d);
            }
            for (size_t i = starts[s]; i < starts[s + 1]; ++i) {
                avcodec_send_frame(c, frames[i]);
                while (avcodec_receive_packet(c, packet) == 0) {
                    bytes += static_cast<size_t>(packet->size);
                    av_packet_unref(packet);
                }
            }
            if (coding.independent_frames) {
                kept = c;
                continue;
            }
            avcodec_send_frame(c, nullptr);
            while (avcodec_receive_packet(c, packet) == 0) {
                bytes += static_cast<size_t>(packet->size);
                av_packet_unref(packet);
            }
            avcodec_free_context(&c);
        }
        avcodec_free_context(&kept);
        av_packet_free(&packet);
    };
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) threads.emplace_back(code);
    for (std::thread& t : threads) t.join();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    double system = seconds(after.ru_stime) - seconds(before.ru_stime);
    double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + system;
    // CPU seconds (user and system), of them system, frames, segments, bytes coded, and the
    // page faults and context switches (voluntary, involuntary) of the coding.
    std::printf("%.3f %.3f %zu %zu %zu %ld %ld %ld\n", cpu, system, frames.size(), starts.size() - 1, bytes.load(),
                after.ru_minflt - before.ru_minflt, after.ru_nvcsw - before.ru_nvcsw,
                after.ru_nivcsw - before.ru_nivcsw);
    for (AVFrame*& f : frames) av_frame_free(&f);
    return 0;
}
