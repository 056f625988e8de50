// How long convert takes on a 4000 x 3000 photo-like JPEG, whole and step by step.
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

#include "picture/convert.h"
#include "picture/image_load.h"
#include "tests/picture/hard_images.h"

namespace {

// Smooth shapes with grain on top, like a photo: the quantizer and the dithering get work of
// the kind a camera gives them.
const std::string& photo_path() {
    static const std::string path = [] {
        const int width = 4000, height = 3000;
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, width, height, 24, SDL_PIXELFORMAT_RGB24);
        std::mt19937 random(7);
        std::normal_distribution<float> grain(0.0f, 6.0f);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = static_cast<uint8_t*>(s->pixels) + static_cast<size_t>(y) * static_cast<size_t>(s->pitch);
            for (int x = 0; x < width; ++x) {
                const float fx = static_cast<float>(x), fy = static_cast<float>(y);
                float sky = fy / height;
                float hill = 0.6f + 0.1f * std::sin(fx * 0.002f) + 0.05f * std::sin(fx * 0.011f + 1);
                bool ground = sky > hill;
                float r = ground ? 60 + 40 * std::sin(fx * 0.01f) : 90 + 120 * sky;
                float g = ground ? 110 + 30 * std::sin(fy * 0.02f + fx * 0.003f) : 140 + 80 * sky;
                float b = ground ? 40 : 220 - 60 * sky;
                float n = grain(random);
                row[x * 3] = static_cast<uint8_t>(std::clamp(r + n, 0.0f, 255.0f));
                row[x * 3 + 1] = static_cast<uint8_t>(std::clamp(g + n, 0.0f, 255.0f));
                row[x * 3 + 2] = static_cast<uint8_t>(std::clamp(b + n, 0.0f, 255.0f));
            }
        }
        std::string p = (std::filesystem::temp_directory_path() / "intro-picture-bench-photo.jpg").string();
        IMG_SaveJPG(s, p.c_str(), 90);
        SDL_FreeSurface(s);
        return p;
    }();
    return path;
}

void WholeConversion(benchmark::State& state) {
    picture::ConvertOptions options;
    size_t size = 0;
    photo_path();  // made once, outside the timing
    for (auto _ : state) {
        picture::LoadedImage image;
        picture::ConvertReport report;
        std::string error;
        std::vector<uint8_t> file;
        if (!picture::load_image(photo_path(), image, error) ||
            !picture::convert_image(image.image, options, file, report, error))
            state.SkipWithError(error.c_str());
        size = file.size();
    }
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(WholeConversion)->Unit(benchmark::kMillisecond);

// The images hardest to pack: the file size and the dithering and smoothing the search for a
// picture that fits settles on, and how long that search takes.
void HardImage(benchmark::State& state) {
    const hard_images::Image source = hard_images::all()[static_cast<size_t>(state.range(0))];
    state.SetLabel(source.name);
    picture::RgbaImage image;
    image.width = hard_images::width;
    image.height = hard_images::height;
    for (size_t i = 0; i < source.rgb.size(); i += 3)
        image.rgba.insert(image.rgba.end(), {source.rgb[i], source.rgb[i + 1], source.rgb[i + 2], 255});
    picture::ConvertReport report;
    size_t size = 0;
    for (auto _ : state) {
        std::vector<uint8_t> file;
        std::string error;
        if (!picture::convert_image(image, {}, file, report, error)) state.SkipWithError(error.c_str());
        size = file.size();
    }
    state.counters["bytes"] = static_cast<double>(size);
    state.counters["dither"] = report.dither;
    state.counters["smoothing"] = report.smoothing;
}
BENCHMARK(HardImage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void LoadJpeg(benchmark::State& state) {
    for (auto _ : state) {
        picture::LoadedImage image;
        std::string error;
        picture::load_image(photo_path(), image, error);
        benchmark::DoNotOptimize(image.image.rgba.data());
    }
}
BENCHMARK(LoadJpeg)->Unit(benchmark::kMillisecond);

void FitToScreen(benchmark::State& state) {
    picture::LoadedImage loaded;
    std::string error;
    picture::load_image(photo_path(), loaded, error);
    const picture::RgbaImage& image = loaded.image;
    for (auto _ : state) benchmark::DoNotOptimize(picture::fit_to_screen(image, {}).image.rgba.data());
}
BENCHMARK(FitToScreen)->Unit(benchmark::kMillisecond);

void Quantize(benchmark::State& state) {
    picture::LoadedImage loaded;
    std::string error;
    picture::load_image(photo_path(), loaded, error);
    const picture::RgbaImage& image = loaded.image;
    picture::FittedImage fitted = picture::fit_to_screen(image, {});
    picture::QuantizeOptions options;
    options.speed = static_cast<int>(state.range(0));
    for (auto _ : state) {
        picture::IndexedImage indexed;
        picture::quantize(fitted, options, indexed, error);
        benchmark::DoNotOptimize(indexed.pixels.data());
    }
}
BENCHMARK(Quantize)->Arg(1)->Arg(4)->Arg(10)->Unit(benchmark::kMillisecond);

void EncodeIlbm(benchmark::State& state) {
    picture::LoadedImage loaded;
    std::string error;
    picture::load_image(photo_path(), loaded, error);
    const picture::RgbaImage& image = loaded.image;
    picture::IndexedImage indexed;
    picture::quantize(picture::fit_to_screen(image, {}), {}, indexed, error);
    for (auto _ : state) benchmark::DoNotOptimize(picture::encode_ilbm(indexed).data());
}
BENCHMARK(EncodeIlbm)->Unit(benchmark::kMillisecond);

}  // namespace
