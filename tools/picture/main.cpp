// intro-picture: makes pictures the intro player shows, and shows what it makes of a picture.
//
// Exit status: 0 done, 1 the input or the output failed, 2 the command line is wrong.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/output_file.h"
#include "picture/convert.h"
#include "picture/export.h"
#include "picture/image_load.h"
#include "picture/input_file.h"
#include "picture/palette_file.h"
#include "picture/picture_info.h"
#include "picture/png_writer.h"
#include "picture/text.h"
#include "tools/picture/help.h"
#include "tools/picture/image_decode.h"
#include "tools/picture/share.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

// Past this a picture file is only measured: the player loads at most 153,600 bytes, and the
// chunks of a file a hundred times that long tell nothing more.
constexpr uint64_t inspected_bytes = uint64_t{16} << 20;

// One line saying what is wrong, one saying where help is.
int usage_error(const std::string& message, const std::string& command = "") {
    std::fprintf(stderr, "intro-picture: %s\nTry 'intro-picture %s--help' for more information.\n", message.c_str(),
                 command.empty() ? "" : (command + " ").c_str());
    return exit_usage;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "intro-picture: %s\n", message.c_str());
    return exit_failed;
}

void warn(const std::string& message) { std::fprintf(stderr, "intro-picture: warning: %s\n", message.c_str()); }

void note(const std::string& name, const std::string& message) {
    std::fprintf(stderr, "intro-picture: %s: %s\n", name.c_str(), message.c_str());
}

bool wants_help(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

int print_help(const char* command) {
    std::fputs(picture::find_command_help(command)->text.c_str(), stdout);
    return exit_ok;
}

// Options first or among the arguments; "--" ends the options, and "-" alone is an argument.
struct Split {
    std::vector<std::string> options;
    std::vector<std::string> arguments;
};

Split split(const std::vector<std::string>& args, const std::vector<std::string_view>& with_value, std::string& bad) {
    Split s;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            s.arguments.insert(s.arguments.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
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

// A plain decimal: digits with at most one point, nothing else (no sign, exponent, hex or space,
// which strtod would take), between `low` and `high`.
bool parse_number(const std::string& text, double low, double high, double& value) {
    const size_t point = text.find('.');
    const bool digits_only = !text.empty() && text != "." &&
                             text.find_first_not_of("0123456789.") == std::string::npos &&
                             (point == std::string::npos || text.find('.', point + 1) == std::string::npos);
    if (!digits_only || text.size() > 32) return false;
    value = std::strtod(text.c_str(), nullptr);
    return value >= low && value <= high;
}

bool parse_whole_number(const std::string& text, int low, int high, int& value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoi(text);
    return value >= low && value <= high;
}

std::string input_name(const std::string& argument) { return argument == "-" ? "standard input" : argument; }

// The format a file name's extension promises; empty when the extension says nothing we know.
std::string format_of_name(const std::string& name) {
    const auto slash = name.rfind('/');
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string extension;
    for (char c : name.substr(dot + 1))
        extension.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    static const std::vector<std::pair<std::string, std::string>> known = {
        {"iff", "IFF ILBM"}, {"ilbm", "IFF ILBM"}, {"lbm", "IFF ILBM"}, {"png", "PNG"},   {"jpg", "JPEG"},
        {"jpeg", "JPEG"},    {"gif", "GIF"},       {"bmp", "BMP"},      {"tga", "TGA"},   {"webp", "WebP"},
        {"tif", "TIFF"},     {"tiff", "TIFF"},     {"ppm", "PNM"},      {"pnm", "PNM"},   {"pgm", "PNM"},
        {"pbm", "PNM"},      {"pcx", "PCX"},       {"qoi", "QOI"},      {"avif", "AVIF"}, {"xpm", "XPM"},
    };
    for (const auto& [e, format] : known)
        if (e == extension) return format;
    return "";
}

void warn_if_misnamed(const std::string& name, const std::string& written) {
    const std::string promised = format_of_name(name);
    if (!promised.empty() && promised != written)
        warn(name + ": the name says " + promised + " but the file holds " +
             (written == "PNG" ? "a PNG image" : "an " + written + " picture"));
}

int run_convert(const std::vector<std::string>& args) {
    if (wants_help(args)) return print_help("convert");
    std::string bad;
    Split s = split(args, {"--dither", "--speed", "--scale-filter", "--border", "--palette"}, bad);
    if (!bad.empty()) return usage_error(bad, "convert");
    picture::ConvertOptions options;
    std::string palette_file;
    int fit_options = 0;
    for (size_t i = 0; i < s.options.size(); ++i) {
        const std::string& o = s.options[i];
        double v = 0;
        if (o == "--fit" || o == "--crop" || o == "--stretch") {
            options.fit = o == "--fit"    ? picture::FitMode::fit
                          : o == "--crop" ? picture::FitMode::crop
                                          : picture::FitMode::stretch;
            ++fit_options;
        } else if (o == "--dither") {
            if (!parse_number(s.options[++i], 0, 1, v))
                return usage_error("--dither takes a level from 0 to 1, not " + s.options[i], "convert");
            options.quantize.dither = static_cast<float>(v);
            options.dither_given = true;
        } else if (o == "--speed") {
            if (!parse_whole_number(s.options[++i], 1, 10, options.quantize.speed))
                return usage_error("--speed takes a whole number from 1 to 10, not " + s.options[i], "convert");
        } else if (o == "--scale-filter") {
            const std::string& f = s.options[++i];
            if (f == "nearest")
                options.filter = picture::ScaleFilter::nearest;
            else if (f == "smooth")
                options.filter = picture::ScaleFilter::smooth;
            else
                return usage_error("--scale-filter takes nearest or smooth, not " + f, "convert");
        } else if (o == "--border") {
            const std::string& c = s.options[++i];
            if (c == "auto") {
                options.border = picture::BorderChoice::automatic;
            } else if (picture::parse_colour(c, options.border_colour)) {
                options.border = picture::BorderChoice::given;
            } else {
                return usage_error("--border takes auto, #RRGGBB or a colour name, not " + c, "convert");
            }
        } else if (o == "--palette") {
            palette_file = s.options[++i];
            if (palette_file.empty()) return usage_error("--palette takes a file, not an empty name", "convert");
        } else if (o == "--strict") {
            options.strict = true;
        } else {
            return usage_error("unknown option " + o, "convert");
        }
    }
    if (fit_options > 1) return usage_error("choose one of --fit, --crop and --stretch", "convert");
    if (s.arguments.size() != 2) return usage_error("convert takes an image and an output file", "convert");
    if (s.arguments[0] == "-" && palette_file == "-")
        return usage_error("the image and the palette cannot both come from standard input", "convert");

    const std::string name = input_name(s.arguments[0]);
    const std::string& out = s.arguments[1];
    std::string error;
    output::Target target;
    if (!output::find_target(out, target, error, output::Terminal::refused)) return failure(error);
    if (!palette_file.empty()) {
        std::vector<uint8_t> bytes;
        std::vector<std::string> notes;
        if (!picture::read_whole_file(palette_file, bytes, error) ||
            !picture::read_palette(bytes, input_name(palette_file), options.quantize.palette, notes, error,
                                   picture::decode_with_sdl_image))
            return failure(error);
        for (const std::string& n : notes) note(input_name(palette_file), n);
    }
    std::vector<uint8_t> bytes;
    if (!picture::read_whole_file(s.arguments[0], bytes, error)) return failure(error);
    picture::LoadedImage loaded;
    if (!picture::decode_image(bytes, name, loaded, error, picture::image_pixel_limit, picture::decode_with_sdl_image))
        return failure(error);
    if (!loaded.damage.empty()) {
        std::string damage;
        for (const std::string& d : loaded.damage) damage += (damage.empty() ? "" : "; ") + d;
        if (options.strict) return failure(name + " is damaged (" + damage + "); nothing was written");
        warn(name + " is damaged (" + damage + "); converted as far as it reads (--strict refuses it)");
    }
    if (loaded.frames > 1)
        note(name, "an animated " + loaded.format + " of " +
                       picture::with_commas(static_cast<uint64_t>(loaded.frames)) + " frames; the first frame is used");

    std::vector<uint8_t> file;
    picture::ConvertReport report;
    if (!picture::convert_image(loaded.image, options, file, report, error)) return failure(name + ": " + error);
    for (const std::string& n : report.notes) note(name, n);
    if (!output::write_output(out, file, error, output::Terminal::refused)) return failure(error);
    warn_if_misnamed(out, "IFF ILBM");
    return exit_ok;
}

int run_export(const std::vector<std::string>& args) {
    if (wants_help(args)) return print_help("export");
    std::string bad;
    Split s = split(args, {}, bad);
    if (!bad.empty()) return usage_error(bad, "export");
    if (!s.options.empty()) return usage_error("unknown option " + s.options[0], "export");
    if (s.arguments.size() != 2) return usage_error("export takes a picture and an output PNG file", "export");

    const std::string name = input_name(s.arguments[0]);
    const std::string& out = s.arguments[1];
    std::string error;
    output::Target target;
    if (!output::find_target(out, target, error, output::Terminal::refused)) return failure(error);
    std::vector<uint8_t> file;
    uint64_t size = 0;
    if (!picture::read_file_start(s.arguments[0], inspected_bytes, file, size, error)) return failure(error);
    if (size > file.size())
        return failure(name + ": " + picture::inspect_oversized(size).problems.front() + "; nothing was written");
    const std::string format = picture::sniff_format(file);
    if (!format.empty() && format != "IFF ILBM")
        return failure(name + " is a " + format + " image, not an ILBM picture; intro-picture convert makes " +
                       "a picture of it");
    picture::Inspection inspection = picture::inspect_picture(file);
    picture::IndexedImage shown;
    if (!picture::show_as_player(file, shown, error)) {
        if (format.empty() && inspection.chunks.empty())
            return failure(name + " is not an ILBM picture (it does not start with an IFF FORM); nothing was written");
        // A file too large to load is said once: the error already gives its size.
        const bool loads = file.size() <= intro::picture_bytes;
        std::string why =
            inspection.problems.empty() || !loads ? std::string() : " (" + inspection.problems.front() + ")";
        return failure(name + ": " + error + why + "; nothing was written");
    }
    for (const std::string& p : inspection.problems) warn(name + ": " + p);
    std::vector<uint8_t> png;
    if (!picture::encode_indexed_png(shown, png, error)) return failure(error);
    if (!output::write_output(out, png, error, output::Terminal::refused)) return failure(error);
    warn_if_misnamed(out, "PNG");
    return exit_ok;
}

int run_info(const std::vector<std::string>& args) {
    if (wants_help(args)) return print_help("info");
    std::string bad;
    Split s = split(args, {}, bad);
    if (!bad.empty()) return usage_error(bad, "info");
    if (!s.options.empty()) return usage_error("unknown option " + s.options[0], "info");
    if (s.arguments.size() != 1) return usage_error("info takes one picture file", "info");
    std::string error;
    std::vector<uint8_t> file;
    uint64_t size = 0;
    if (!picture::read_file_start(s.arguments[0], inspected_bytes, file, size, error)) return failure(error);
    picture::Inspection inspection =
        size > file.size() ? picture::inspect_oversized(size) : picture::inspect_picture(file);
    std::fputs(picture::describe(input_name(s.arguments[0]), size, inspection).c_str(), stdout);
    return inspection.player_shows_it() ? exit_ok : exit_failed;
}

int run_help(const std::vector<std::string>& args) {
    if (wants_help(args)) return print_help("help");
    if (args.empty()) {
        std::fputs(picture::general_help().c_str(), stdout);
        return exit_ok;
    }
    if (args.size() > 1) return usage_error("help takes one command");
    if (!picture::find_command_help(args[0])) return usage_error("no command " + args[0]);
    return print_help(args[0].c_str());
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage_error("no command given");
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "-h") return run_help({});
    if (command == "--version") {
        std::fputs(picture::version_text().c_str(), stdout);
        return exit_ok;
    }
    if (command == "help") return run_help(args);
    if (command == "convert") return run_convert(args);
    if (command == "export") return run_export(args);
    if (command == "info") return run_info(args);
    if (command == "share") return picture::run_share(args);
    return usage_error("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
    output::prepare_process();
    // The readers and writers say what failed; what escapes them still ends in a message.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    } catch (const std::exception& e) {
        return failure(e.what());
    }
}
