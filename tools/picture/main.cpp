// intro-picture: makes pictures the intro player shows, and shows what it makes of a picture.
//
// Exit status: 0 done, 1 the input or the output failed, 2 the command line is wrong.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "intro_build_info.h"
#include "platform/virtual_pc/frame_png.h"
#include "tools/picture/convert.h"
#include "tools/picture/export.h"
#include "tools/picture/picture_info.h"
#include "tools/picture/output_file.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

const char* const general_help =
    "Usage: intro-picture COMMAND [OPTIONS] ARGUMENTS\n"
    "\n"
    "Makes pictures for the intro player: 640 x 480 pixels, 16 colours, IFF ILBM files of at most\n"
    "153,600 bytes.\n"
    "\n"
    "Commands:\n"
    "  convert IMAGE OUT      make a picture the player shows from any image (PNG, JPEG, BMP, GIF, ...)\n"
    "  export PICTURE OUT.png write what the player shows for a picture as a PNG\n"
    "  info PICTURE           describe a picture file and say whether the player shows it correctly\n"
    "\n"
    "intro-picture COMMAND --help tells more about each; intro-picture --version prints the\n"
    "version and the git commit it was built from.\n"
    "Exit status: 0 done, 1 the input or the output failed, 2 wrong command line.\n";

const char* const convert_help =
    "Usage: intro-picture convert [OPTIONS] IMAGE OUT\n"
    "\n"
    "Reads IMAGE (any format SDL2_image reads: PNG, JPEG, BMP, GIF, TGA, PNM, ...), fits it to\n"
    "640 x 480, chooses 16 colours as the player shows them (6 bits per component) and writes the\n"
    "ILBM picture OUT. OUT is written whole or not at all: on failure no file is left behind.\n"
    "\n"
    "Options:\n"
    "  --fit          keep the aspect ratio; the rest of the screen is colour 0, black (default)\n"
    "  --crop         keep the aspect ratio and fill the screen, cutting off what sticks out\n"
    "  --stretch      fill the screen, changing the aspect ratio\n"
    "  --dither LEVEL dithering from 0 (none) to 1 (full, the default); less dithering makes\n"
    "                 flatter colours and a smaller file\n"
    "  --speed N      quantizer speed from 1 (slowest, best colours) to 10 (fastest); default 4\n"
    "\n"
    "A picture that would be larger than 153,600 bytes is not written; the message says by how\n"
    "much. Less dithering makes it smaller.\n";

const char* const export_help =
    "Usage: intro-picture export PICTURE OUT.png\n"
    "\n"
    "Decodes PICTURE with the intro's own reader on the software PC, shows it as the intro does\n"
    "(mode 12h, its palette registers, the picture's colours in the DAC) and writes the screen\n"
    "as an 8-bit RGB PNG: each 6-bit colour widened as the screen widens it, (v << 2) | (v >> 4).\n"
    "Fails when the player would not load or decode the picture; warns when it loads it but does\n"
    "not show it correctly (intro-picture info tells why).\n";

const char* const info_help =
    "Usage: intro-picture info PICTURE\n"
    "\n"
    "Prints the chunks, the bitmap header, the file size against the player's 153,600-byte limit,\n"
    "and whether the player shows the picture correctly, and if not, why. The player finds chunks\n"
    "by searching for their ids byte by byte, so info also reports ids that it would find in the\n"
    "wrong place. Exit status 0 when the player shows the picture correctly, 1 when it does not or\n"
    "the file cannot be read.\n";

int usage_error(const std::string& message, const char* help) {
    std::fprintf(stderr, "intro-picture: %s\n\n%s", message.c_str(), help);
    return exit_usage;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "intro-picture: %s\n", message.c_str());
    return exit_failed;
}

bool wants_help(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (a == "--help" || a == "-h") return true;
    return false;
}

// Options first or among the arguments; "--" ends the options.
struct Split {
    std::vector<std::string> options;
    std::vector<std::string> arguments;
};

Split split(const std::vector<std::string>& args, const std::vector<std::string_view>& with_value,
            std::string& bad) {
    Split s;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            s.arguments.insert(s.arguments.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                               args.end());
            break;
        }
        if (a.size() > 1 && a[0] == '-') {
            std::string name = a, value;
            bool has_inline = false;
            if (auto eq = a.find('='); eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                has_inline = true;
            }
            bool takes_value = false;
            for (std::string_view w : with_value) takes_value = takes_value || name == w;
            s.options.push_back(name);
            if (takes_value) {
                if (!has_inline) {
                    if (i + 1 >= args.size()) {
                        bad = name + " needs a value";
                        return s;
                    }
                    value = args[++i];
                }
                s.options.push_back(value);
            } else if (has_inline) {
                bad = name + " takes no value";
                return s;
            }
        } else {
            s.arguments.push_back(a);
        }
    }
    return s;
}

bool parse_number(const std::string& text, double low, double high, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && value >= low && value <= high;
}

int run_convert(const std::vector<std::string>& args) {
    if (wants_help(args)) {
        std::fputs(convert_help, stdout);
        return exit_ok;
    }
    std::string bad;
    Split s = split(args, {"--dither", "--speed"}, bad);
    if (!bad.empty()) return usage_error(bad, convert_help);
    picture::ConvertOptions options;
    int fit_options = 0;
    for (size_t i = 0; i < s.options.size(); ++i) {
        const std::string& o = s.options[i];
        double v = 0;
        if (o == "--fit") {
            options.fit = picture::FitMode::fit;
            ++fit_options;
        } else if (o == "--crop") {
            options.fit = picture::FitMode::crop;
            ++fit_options;
        } else if (o == "--stretch") {
            options.fit = picture::FitMode::stretch;
            ++fit_options;
        } else if (o == "--dither") {
            if (!parse_number(s.options[++i], 0, 1, v))
                return usage_error("--dither takes a level from 0 to 1", convert_help);
            options.quantize.dither = static_cast<float>(v);
        } else if (o == "--speed") {
            if (!parse_number(s.options[++i], 1, 10, v) || v != static_cast<int>(v))
                return usage_error("--speed takes a whole number from 1 to 10", convert_help);
            options.quantize.speed = static_cast<int>(v);
        } else {
            return usage_error("unknown option " + o, convert_help);
        }
    }
    if (fit_options > 1) return usage_error("choose one of --fit, --crop and --stretch", convert_help);
    if (s.arguments.size() != 2)
        return usage_error("convert takes an image and an output file", convert_help);

    std::string error;
    picture::RgbaImage image;
    if (!picture::load_image(s.arguments[0], image, error)) return failure(error);
    std::vector<uint8_t> file;
    if (!picture::convert_image(image, options, file, error)) return failure(s.arguments[0] + ": " + error);
    if (!picture::replace_file(s.arguments[1], file, error)) return failure(error);
    return exit_ok;
}

int run_export(const std::vector<std::string>& args) {
    if (wants_help(args)) {
        std::fputs(export_help, stdout);
        return exit_ok;
    }
    std::string bad;
    Split s = split(args, {}, bad);
    if (!bad.empty()) return usage_error(bad, export_help);
    if (!s.options.empty()) return usage_error("unknown option " + s.options[0], export_help);
    if (s.arguments.size() != 2)
        return usage_error("export takes a picture and an output PNG file", export_help);

    const std::string& name = s.arguments[0];
    std::string error;
    std::vector<uint8_t> file;
    if (!picture::read_whole_file(name, file, error)) return failure(error);
    picture::Inspection inspection = picture::inspect_picture(file);
    vpc::Frame frame;
    if (!picture::show_as_player(file, frame, error)) {
        std::string why =
            inspection.problems.empty() ? std::string() : " (" + inspection.problems.front() + ")";
        return failure(name + ": " + error + why + "; nothing was written");
    }
    for (const std::string& p : inspection.problems)
        std::fprintf(stderr, "intro-picture: warning: %s: %s\n", name.c_str(), p.c_str());
    bool written = picture::replace_file(
        s.arguments[1],
        [&](const std::string& temporary, std::string& write_error) {
            return vpc::write_png(frame, temporary, write_error);
        },
        error);
    if (!written) return failure(error);
    return exit_ok;
}

int run_info(const std::vector<std::string>& args) {
    if (wants_help(args)) {
        std::fputs(info_help, stdout);
        return exit_ok;
    }
    std::string bad;
    Split s = split(args, {}, bad);
    if (!bad.empty()) return usage_error(bad, info_help);
    if (!s.options.empty()) return usage_error("unknown option " + s.options[0], info_help);
    if (s.arguments.size() != 1) return usage_error("info takes one picture file", info_help);
    std::string error;
    std::vector<uint8_t> file;
    if (!picture::read_whole_file(s.arguments[0], file, error)) return failure(error);
    picture::Inspection inspection = picture::inspect_picture(file);
    std::fputs(picture::describe(s.arguments[0], file, inspection).c_str(), stdout);
    return inspection.player_shows_it() ? exit_ok : exit_failed;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage_error("no command given", general_help);
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(general_help, stdout);
        return exit_ok;
    }
    if (command == "--version") {
        std::printf("intro-picture %s (git %s)\n", INTRO_VERSION, INTRO_GIT_COMMIT);
        return exit_ok;
    }
    if (command == "convert") return run_convert(args);
    if (command == "export") return run_export(args);
    if (command == "info") return run_info(args);
    return usage_error("unknown command " + command, general_help);
}
