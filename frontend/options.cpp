/*
 * Turns the command line into an Options and checks it in stages, each failure leaving one message
 * for the user. parse_options matches each argument against option_table, whose rows check and
 * store their own value, and tests the combinations only after the last argument, since options
 * come in any order. check_paths and check_distinct_outputs are separate calls that need the
 * finished Options and ask the file system about the folder and the outputs. The table from
 * record_formats() feeds the checks, the messages and record_help alike, so that they agree on
 * limits and extensions.
 */
#include "frontend/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <system_error>

#include <sys/stat.h>

#include "frontend/key_script.h"
#include "frontend/output_file.h"
#include "frontend/recording/formats.h"
#include "picture/text.h"
#include "platform/virtual_pc/key_table.h"
#include "system/ilbm/picture.h"
#include "system/sequence/sequence.h"

#include "intro_build_info.h"

namespace frontend {
namespace {

using picture::screen_size_text;

// Whole decimal numbers only: "12x", "", "-1" and values past the type are refused.
template <typename T>
bool parse_number(std::string_view text, T& value) {
    // The first character must be a digit because from_chars would take a minus sign for a signed
    // type. For "12x" it stores 12 and stops at the x, so `value` may have changed even when the
    // result is false.
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

// "N:REST" with N >= 1.
bool split_frame(std::string_view text, uint64_t& frame, std::string_view& rest) {
    // The first colon splits, so a file name may hold more of them: "10:a:b.png" is frame 10 and
    // "a:b.png". An empty rest passes here and is left to the caller.
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    if (!parse_number(text.substr(0, colon), frame) || frame == 0) return false;
    rest = text.substr(colon + 1);
    return true;
}

// ".png" alone is a name left out, not a hidden file.
bool is_bare_png_extension(const std::filesystem::path& file) {
    std::string name = file.filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name == ".png";
}

// A screenshot is a PNG file: a name that says otherwise is a mistake, not a wish.
bool has_png_extension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".png";
}

// The formats with a --crf, by their largest (the messages name them so: "51 (.mp4) or 63 (.webm)").
std::vector<const RecordFormat*> rate_controlled() {
    std::vector<const RecordFormat*> found;
    for (const RecordFormat& f : record_formats())
        if (f.has_rate()) found.push_back(&f);
    std::stable_sort(found.begin(), found.end(),
                     [](const RecordFormat* a, const RecordFormat* b) { return a->rate.largest < b->rate.largest; });
    return found;
}

int largest_crf() {
    int largest = 0;
    for (const RecordFormat* f : rate_controlled()) largest = std::max(largest, f->rate.largest);
    return largest;
}

// "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items, const char* last_joint = " and ") {
    // A single item gets no joint, because i == 0 is tested first; three items become "a", ", b"
    // and " and c". No items give an empty text.
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? last_joint : ", ") + items[i];
    return text;
}

// ".gif", ".apng or .png": a format's extensions.
std::string extensions_of(const RecordFormat& f) {
    std::vector<std::string> names;
    for (const char* e : f.extensions)
        if (e != nullptr) names.push_back(e);
    return listed(names, " or ");
}

template <typename Keep, typename Name>
std::string formats_where(Keep keep, Name name, const char* joint = " and ") {
    std::vector<std::string> names;
    for (const RecordFormat& f : record_formats())
        if (keep(f)) names.push_back(name(f));
    return listed(names, joint);
}

// One row per option: its name, whether it takes a value, and what the value does. An apply
// function returns false with `error` set; the option's name is the start of every message.
struct OptionRow {
    std::string_view name;
    bool takes_value;
    bool (*apply)(std::string_view value, Options& options, std::string& error);
};

// For record and frame_log an empty path in Options means not given, so "--record=" has to fail
// here or it would pass for a run without a recording.
bool needs_nonempty(std::string_view value, const char* what, std::string_view option, std::string& error) {
    if (!value.empty()) return true;
    error = std::string(option) + " needs " + what;
    return false;
}

// Rows are looked up by exact name, so their order does not matter for parsing. The flags return
// the value of their assignment, which is true and so reports success. Rows for numbers parse
// straight into Options: a refused number may already be stored there, but false makes
// parse_options stop with bad_usage.
constexpr OptionRow option_table[] = {
    {"--help", false, [](std::string_view, Options& o, std::string&) { return o.help = true; }},
    {"-h", false, [](std::string_view, Options& o, std::string&) { return o.help = true; }},
    {"--version", false, [](std::string_view, Options& o, std::string&) { return o.version = true; }},
    {"--headless", false, [](std::string_view, Options& o, std::string&) { return o.headless = true; }},
    {"--fullscreen", false, [](std::string_view, Options& o, std::string&) { return o.fullscreen = true; }},
    {"-C", true,
     [](std::string_view v, Options& o, std::string& e) {
         if (!needs_nonempty(v, "a folder", "-C", e)) return false;
         o.folder = std::string(v);
         return true;
     }},
    {"--record", true,
     [](std::string_view v, Options& o, std::string& e) {
         if (!needs_nonempty(v, "a file name", "--record", e)) return false;
         o.record = std::string(v);
         return true;
     }},
    {"--record-scale", true,
     [](std::string_view v, Options& o, std::string& e) {
         if (parse_number(v, o.record_scale) && o.record_scale >= 1 && o.record_scale <= largest_record_scale)
             return true;
         e = "--record-scale: '" + std::string(v) + "' is not a whole factor from 1 to " +
             std::to_string(largest_record_scale);
         return false;
     }},
    {"--crf", true,
     [](std::string_view v, Options& o, std::string& e) {
         // No lower test is needed, as parse_number takes no minus sign. The upper limit is the
         // largest of any format, because --record may still follow; check_record_options applies
         // the limit of the chosen format. With limits of 51 and 63, a 60 passes here and is
         // refused there for the format that ends at 51.
         if (parse_number(v, o.crf) && o.crf <= largest_crf()) return true;
         std::vector<std::string> ranges;
         for (const RecordFormat* f : rate_controlled())
             ranges.push_back(std::to_string(f->rate.largest) + " (" + extensions_of(*f) + ")");
         e = "--crf: '" + std::string(v) + "' is not a number from 0 to " + listed(ranges, " or ");
         return false;
     }},
    {"--lossless", false, [](std::string_view, Options& o, std::string&) { return o.lossless = true; }},
    {"--loop", true,
     [](std::string_view v, Options& o, std::string& e) {
         if (parse_number(v, o.loops) && o.loops >= 0 && o.loops <= largest_loops) return true;
         e = "--loop: '" + std::string(v) + "' is not a number of plays from 0 (for ever) to " +
             std::to_string(largest_loops);
         return false;
     }},
    {"--frame-log", true,
     [](std::string_view v, Options& o, std::string& e) {
         if (!needs_nonempty(v, "a file name, or - for standard output", "--frame-log", e)) return false;
         o.frame_log = std::string(v);
         return true;
     }},
    {"--screenshot", true,
     [](std::string_view v, Options& o, std::string& e) {
         uint64_t frame = 0;
         std::string_view file;
         if (!split_frame(v, frame, file) || file.empty()) {
             e = "--screenshot: '" + std::string(v) + "' is not N:FILE.png with a frame N of 1 or more";
             return false;
         }
         // Has to come before the extension test: std::filesystem takes a leading dot as part of
         // the stem, so ".png" has no extension and would be told that it does not end in .png.
         // "shots/.png" is caught too, as only the last component counts.
         if (is_bare_png_extension(std::string(file))) {
             e = "--screenshot: the file name in '" + std::string(v) + "' is empty: only .png is given (N:NAME.png)";
             return false;
         }
         if (!has_png_extension(std::string(file))) {
             e = "--screenshot: '" + std::string(file) + "' does not end in .png; screenshots are PNG files";
             return false;
         }
         o.screenshots.push_back({frame, std::string(file)});
         return true;
     }},
    {"--keys", true,
     [](std::string_view v, Options& o, std::string& e) {
         // Only the whole value asks for the list. It cannot be meant as a script, whose items
         // need a colon, and "1:a,help" goes to the parser and fails there. Later arguments are
         // still read and can still fail.
         if (v == "help") return o.keys_help = true;
         if (parse_key_script(v, o.keys, e, "'--keys help' lists the key names")) return true;
         e = "--keys: " + e;
         return false;
     }},
    {"--memory", true,
     [](std::string_view v, Options& o, std::string& e) {
         if (parse_number(v, o.memory_kib) && o.memory_kib >= smallest_memory_kib && o.memory_kib <= largest_memory_kib)
             return true;
         e = "--memory: '" + std::string(v) + "' is not a size in KiB from " + std::to_string(smallest_memory_kib) +
             " to " + std::to_string(largest_memory_kib);
         return false;
     }},
    {"--scale", true,
     [](std::string_view v, Options& o, std::string& e) {
         if (parse_number(v, o.scale) && o.scale >= 1 && o.scale <= largest_scale) return true;
         e = "--scale: '" + std::string(v) + "' is not a whole factor from 1 to " + std::to_string(largest_scale);
         return false;
     }},
};

// Pairs that make no sense together: the second needs what the first takes away.
struct RefusedPair {
    std::string_view first, second;
    std::string reason;
};
// Both names must be spelled as in option_table, since parse_options compares them with the names
// of the rows it has seen. The order within a pair only sets the order in the message. The reasons
// are strings put together when the program starts, so the array is const and not constexpr.
const RefusedPair refused_pairs[] = {
    {"--headless", "--fullscreen", "a headless run has no window to show fullscreen"},
    {"--headless", "--scale",
     "a headless run has no window to scale (recordings and screenshots are " + screen_size_text() + ")"},
};

// What goes with --record: a known extension, and --crf only where it means something.
bool check_record_options(const Options& options, std::string& error) {
    // The order of the tests matters: without a recording there is no format to ask, and `format`
    // is dereferenced from the extension test on. The first failure returns, so `error` holds one
    // reason.
    if (options.record.empty()) {
        // Judged by value: a scale other than 1, or a --crf or --loop of 0 or more, counts as
        // given. When several are set without --record, only the first in this order is named.
        const char* lone = options.record_scale != 1 ? "--record-scale"
                           : options.crf >= 0        ? "--crf"
                           : options.lossless        ? "--lossless"
                           : options.loops >= 0      ? "--loop"
                                                     : nullptr;
        if (lone != nullptr) error = std::string(lone) + " needs --record FILE";
        return lone == nullptr;
    }
    const RecordFormat* format = nullptr;
    if (!format_from_extension(options.record, format)) {
        error = "--record: '" + options.record.string() + "' has no extension the player can record (" +
                known_extensions() + ")";
        return false;
    }
    if (options.lossless && format->is_lossless) {
        std::vector<std::string> exact;
        for (const RecordFormat& f : record_formats())
            if (!f.is_lossless && f.has_lossless_coding()) exact.push_back(extensions_of(f));
        error = "--lossless: '" + options.record.extension().string() + "' is lossless already; --lossless is for " +
                listed(exact);
        return false;
    }
    if (!format->loops && options.loops >= 0) {
        error = "--loop: '" + options.record.extension().string() + "' plays once, as a video does; --loop is for " +
                formats_where([](const RecordFormat& f) { return f.loops; }, extensions_of);
        return false;
    }
    if (!format->scales && options.record_scale != 1) {
        error = std::string("--record-scale: a ") + format->name + " is recorded at " + screen_size_text() +
                "; the scale is for the other formats";
        return false;
    }
    if (options.crf >= 0) {
        // A rate means nothing once the pixels are kept exactly, by the format itself or by its
        // lossless coding; so --crf 20 together with --lossless is refused for a format that has
        // both a rate and such a coding.
        bool lossless = format->is_lossless || (options.lossless && format->has_lossless_coding());
        if (!format->has_rate() || lossless) {
            std::vector<std::string> with_crf;
            for (const RecordFormat* f : rate_controlled()) with_crf.push_back(extensions_of(*f));
            error = "--crf: '" + options.record.extension().string() + (options.lossless ? "' with --lossless" : "'") +
                    " is lossless; --crf is for " + listed(with_crf);
            return false;
        }
        if (options.crf > format->rate.largest || options.crf < format->rate.smallest) {
            error = "--crf: " + std::to_string(options.crf) + " is past the largest for '" +
                    options.record.extension().string() + "', " + std::to_string(format->rate.largest);
            return false;
        }
    }
    return true;
}

const OptionRow* find_option(std::string_view name) {
    for (const OptionRow& row : option_table) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

// Options that may be given more than once: each adds to the list.
bool adds_to_a_list(std::string_view name) { return name == "--screenshot" || name == "--keys"; }

// "; did you mean '--record'?" for an option a slip of the keyboard away from one of ours.
std::string option_suggestion(std::string_view arg) {
    // Cuts off a value first, so that "--recrod=a.gif" is compared as "--recrod", one swap from
    // "--record". Without an '=' find gives npos, and substr then takes the whole argument.
    std::string_view name = arg.substr(0, arg.find('='));
    std::vector<std::string_view> names;
    // Leaves out -h and -C: a two-character name is one slip from any other with the same dash, so
    // "-x" would be answered with "-h".
    for (const OptionRow& row : option_table)
        if (row.name.size() > 2) names.push_back(row.name);
    std::string_view nearest = closest_name(name, names);
    return nearest.empty() ? "" : "; did you mean '" + std::string(nearest) + "'?";
}

}  // namespace

// Returns at the first argument that does not fit; Options then holds the values applied so far.
// `seen` gathers the names from the table, not the text typed, so "--scale 2" and "--scale=3"
// count as one option given twice. Flags may repeat, as they set the same true again.
ParseResult parse_options(int argc, const char* const* argv, Options& options, std::string& error) {
    std::vector<std::string_view> seen;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view name = arg;
        std::string_view value;
        bool has_value = false;
        if (arg.starts_with("--")) {
            // Splits at the first '=', so "--record=a=b.gif" gives the value "a=b.gif". has_value
            // is kept apart from the value: "--record=" has one, an empty one, and must not take
            // the next argument in its place.
            size_t eq = arg.find('=');
            if (eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                has_value = true;
            }
        } else if (arg.starts_with("-C") && arg.size() > 2) {
            // Only -C takes its value without a space: "-Cpics" gives "pics", while a bare "-C"
            // does not come here and waits for the next argument.
            name = "-C";
            value = arg.substr(2);
            has_value = true;
        }

        const OptionRow* row = find_option(name);
        if (row == nullptr) {
            if (arg.starts_with("-"))
                error = "unknown option '" + std::string(arg) + "'" + option_suggestion(arg) + " (see --help)";
            else
                error = "unexpected argument '" + std::string(arg) + "': the player takes options only (see --help)";
            return ParseResult::bad_usage;
        }
        if (!row->takes_value && has_value) {
            error = std::string(row->name) + " takes no value";
            return ParseResult::bad_usage;
        }
        if (row->takes_value && !has_value) {
            // The next argument is the value, unless it is an option itself ("--scale --headless"):
            // a value that looks like an option is given as --option=value.
            std::string_view next = i + 1 < argc ? std::string_view(argv[i + 1]) : std::string_view();
            // A lone "-" is not an option, which "--frame-log -" depends on. "--scale -1" passes
            // as a value too and gets the range message of its row.
            bool next_is_option = next.starts_with("--") || next == "-h" || next.starts_with("-C");
            if (i + 1 >= argc || next_is_option) {
                error = std::string(row->name) + " needs a value (see --help)";
                if (i + 1 < argc) error += "; '" + std::string(next) + "' is an option";
                return ParseResult::bad_usage;
            }
            value = next;
            ++i;
        }
        // A second value would silently win over the first: which one was meant is not ours to guess.
        if (row->takes_value && !adds_to_a_list(row->name) &&
            std::find(seen.begin(), seen.end(), row->name) != seen.end()) {
            error = std::string(row->name) + " given twice";
            return ParseResult::bad_usage;
        }
        if (!row->apply(value, options, error)) return ParseResult::bad_usage;
        seen.push_back(row->name);
    }
    // These three return before the combinations are tested, so "--headless --scale 2 --help"
    // still prints the help; a mistake in a single argument has been reported by then. With
    // several given, help goes before version and version before the key list.
    if (options.help) return ParseResult::help;
    if (options.version) return ParseResult::version;
    if (options.keys_help) return ParseResult::keys_help;
    // Goes by what was typed, not by the stored value: --scale is refused beside --headless
    // whatever factor it names.
    auto given = [&](std::string_view name) { return std::find(seen.begin(), seen.end(), name) != seen.end(); };
    for (const RefusedPair& pair : refused_pairs) {
        if (given(pair.first) && given(pair.second)) {
            error =
                std::string(pair.first) + " and " + std::string(pair.second) + " do not go together: " + pair.reason;
            return ParseResult::bad_usage;
        }
    }
    if (!check_record_options(options, error)) return ParseResult::bad_usage;
    return ParseResult::run;
}

// With the error_code overload a folder that cannot be examined gives false instead of an
// exception, so a missing path, a plain file and a denied one all get the same message.
bool check_folder(const Options& options, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(options.folder, ec)) {
        error = "-C: '" + options.folder.string() + "' is not a folder";
        return false;
    }
    return true;
}

namespace {

// Where an output's bytes land: the file at the end of its links, or the stream it is.
struct Destination {
    std::string option, name;
    std::filesystem::path path;  // empty for a standard stream
    // Device and inode together identify an existing file under any of its names; an output yet to
    // be created has neither and is compared by path.
    bool has_inode = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool null_device = false;
};

// Returns false when find_target does, and drops the reason: such an output is left out of the
// comparison, and check_paths makes the same call and reports it.
bool find_destination(const std::string& option, const std::string& name, Destination& out) {
    output::Target target;
    std::string ignored;
    if (!output::find_target(name, target, ignored)) return false;
    out.option = option;
    out.name = name;
    struct stat st {};
    bool known = false;
    if (target.kind == output::Target::Kind::standard_stream) {
        // Asks the descriptor, so a standard output that the shell sent to a file carries the
        // inode of that file and clashes with an option that names it.
        known = fstat(target.descriptor, &st) == 0;
    } else {
        std::error_code ec;
        // The file may not exist yet, where canonical would fail. weakly_canonical resolves the
        // links in the part that exists and tidies the rest, so "./a.gif" and "a.gif" compare
        // equal. If even that fails, the path is tidied as text alone.
        out.path = std::filesystem::weakly_canonical(std::filesystem::absolute(target.path, ec), ec);
        if (ec) out.path = std::filesystem::path(target.path).lexically_normal();
        known = stat(target.path.c_str(), &st) == 0;
    }
    if (known) {
        out.has_inode = true;
        out.device = st.st_dev;
        out.inode = st.st_ino;
        struct stat null_st {};
        // st_rdev is the device that a special file stands for, so the null device is known under
        // another name too. The test for a character device comes first because st_rdev has no
        // meaning for a plain file.
        out.null_device = S_ISCHR(st.st_mode) && stat("/dev/null", &null_st) == 0 && st.st_rdev == null_st.st_rdev;
    } else if (target.kind == output::Target::Kind::standard_stream) {
        // A stream that fstat cannot read still needs something to compare: two outputs on
        // descriptor 1 both get /dev/fd/1 and count as the same.
        out.path = "/dev/fd/" + std::to_string(target.descriptor);
    }
    return true;
}

bool same_destination(const Destination& a, const Destination& b) {
    // Outputs to the null device do not clash, as nothing is kept there for one to overwrite.
    if (a.null_device || b.null_device) return false;
    // Two known files are judged by inode alone: hard links have different paths but share one
    // file.
    if (a.has_inode && b.has_inode) return a.device == b.device && a.inode == b.inode;
    return !a.path.empty() && a.path == b.path;
}

}  // namespace

// Compares each output with those before it, so a pair is tested once and the message names the
// two in the order they were added. Two screenshots on one file are refused even for different
// frames. Relative names are resolved against the current folder at the time of the call, so a
// change of folder before it would change the answer.
bool check_distinct_outputs(const Options& options, std::string& error) {
    std::vector<Destination> outputs;
    auto add = [&](const char* option, const std::filesystem::path& name) {
        Destination d;
        if (!name.empty() && find_destination(option, name.string(), d)) outputs.push_back(d);
    };
    add("--record", options.record);
    add("--frame-log", options.frame_log);
    for (const Screenshot& s : options.screenshots) add("--screenshot", s.file);
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (!same_destination(outputs[i], outputs[j])) continue;
            const Destination &first = outputs[j], &second = outputs[i];
            error = first.option + " '" + first.name + "' and " + second.option + " '" + second.name +
                    (first.name == second.name ? "' are the same file" : "' lead to the same file") +
                    "; each output needs a file of its own";
            return false;
        }
    }
    return true;
}

// Only whether find_target succeeds matters; `target` is shared by the checks and not read. The
// folder is tested first, and the first failure ends the checks, with the option's name put before
// the reason that find_target left in `error`.
bool check_paths(const Options& options, std::string& error) {
    if (!check_folder(options, error)) return false;
    output::Target target;
    auto check = [&](const std::filesystem::path& file, const char* option) {
        if (output::find_target(file.string(), target, error)) return true;
        error = std::string(option) + ": " + error;
        return false;
    };
    if (!options.record.empty() && !check(options.record, "--record")) return false;
    if (!options.frame_log.empty() && !check(options.frame_log, "--frame-log")) return false;
    for (const Screenshot& s : options.screenshots) {
        if (!check(s.file, "--screenshot")) return false;
    }
    return true;
}

// An option of --help: its name in a column of 25, its text wrapped at 90 columns under it.
std::string help_entry(const std::string& option, const std::string& text) {
    constexpr size_t column = 25, right_margin = 90;
    // A name too long for its column stands on a line of its own.
    std::string name = "  " + option;
    // The test is < and not <=, so at least one space parts name and text: "  --record FILE" has
    // 15 characters and gets 10 spaces, while a name that reaches 25 with its indent goes on its
    // own line.
    std::string out = name.size() < column ? "" : name + "\n";
    std::string line = name.size() < column ? name + std::string(column - name.size(), ' ') : std::string(column, ' ');
    bool first_word = true;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        at = end + 1;
        // A line may reach 90 columns exactly. The first word is not moved down, as its line holds
        // only the name or the indent; a word wider than the 65 columns of text overhangs.
        if (!first_word && line.size() + 1 + word.size() > right_margin) {
            out += line + "\n";
            line = std::string(column, ' ') + word;
        } else {
            line += (first_word ? "" : " ") + word;
        }
        first_word = false;
    }
    return out + line + "\n";
}

// --record, --record-scale, --crf, --lossless and --loop, from the table of formats.
std::string record_help() {
    auto extensions = [](const RecordFormat& f) { return extensions_of(f); };
    std::string formats =
        formats_where([](const RecordFormat&) { return true; },
                      [](const RecordFormat& f) {
                          return extensions_of(f) + (*f.help != '\0' ? " (" + std::string(f.help) + ")" : "");
                      },
                      ", ");
    std::string unscaled = formats_where([](const RecordFormat& f) { return !f.scales; }, extensions, " or ");
    std::vector<std::string> qualities;
    for (const RecordFormat* f : rate_controlled())
        qualities.push_back(extensions_of(*f) + " (" + std::to_string(f->rate.smallest) + " to " +
                            std::to_string(f->rate.largest) + ", default " + std::to_string(f->rate.default_value) +
                            ")");
    auto exact = [](const RecordFormat& f) { return !f.is_lossless && f.has_lossless_coding(); };
    // Upper limits, defaults and extensions come from the table or from the constants that the
    // option rows test against, so a change to those changes the help with them; only the words
    // around them are fixed.
    return help_entry("--record FILE", "record every displayed frame; the extension names the format: " + formats) +
           help_entry("--record-scale N", "record at N times " + screen_size_text() + ", nearest neighbour (1 to " +
                                              std::to_string(largest_record_scale) +
                                              (unscaled.empty() ? ")" : "; not " + unscaled + ")")) +
           help_entry("--crf N", "quality of " + listed(qualities) + ": lower is better and larger") +
           help_entry("--lossless",
                      formats_where(exact, extensions) + " exact to the pixel (" +
                          formats_where(exact, [](const RecordFormat& f) { return std::string(f.lossless_help); }) +
                          ")") +
           help_entry("--loop N", "times a viewer plays " +
                                      formats_where([](const RecordFormat& f) { return f.loops; }, extensions) +
                                      ": 1 to " + std::to_string(largest_loops) + ", or 0 for ever (the default)");
}

// Written by hand but for record_help, the picture names and the screen size. The figures for
// --memory, --scale and the 3 frames of --keys are plain text, not taken from smallest_memory_kib,
// largest_memory_kib, largest_scale and key_hold_frames, so a change to one of these has to be
// made here as well.
std::string help_text() {
    return "Usage: intro [OPTIONS]\n"
           "Plays the intro: \"" +
           std::string(intro::picture_files[0]) + "\" and \"" + intro::picture_files[1] +
           "\" from the current folder, each faded in,\n"
           "held until a key or 240 frames, and faded out. Keys go to the machine's keyboard;\n"
           "Alt+Enter toggles fullscreen; closing the window ends the run.\n"
           "\n"
           "Options (all of them belong to the host machine):\n"
           "  -C DIR                 run in DIR: the intro reads its pictures from there\n"
           "  --headless             no window: virtual clock, as fast as the host allows\n" +
           record_help() +
           "  --screenshot N:FILE.png\n"
           "                         write the frame shown after vertical retrace N (the first\n"
           "                         retrace after start is 1); may be given more than once\n"
           "  --keys N:KEY[,N:KEY...]\n"
           "                         press KEY at the start of retrace N and release it 3 frames\n"
           "                         later; KEY is a key name in any case: space, esc, enter, a,\n"
           "                         lshift, up, ... ('--keys help' lists them all)\n"
           "  --frame-log FILE       one JSON object per line and displayed frame, FILE - for\n"
           "                         standard output: \"frame\" (the retrace number), \"time_ns\"\n"
           "                         (machine time), \"screen\" (hash of the displayed picture),\n"
           "                         \"visible\" (anything not black) and \"keys\" (the key events\n"
           "                         delivered in the frame)\n"
           "  --memory KB            conventional memory of the machine in KiB (64 to 640; default 640)\n"
           "  --scale N              window size as a whole multiple of " +
           screen_size_text() +
           " (1 to 16); lowered\n"
           "                         to the largest factor that fits the desktop\n"
           "  --fullscreen           start in desktop fullscreen\n"
           "  --version              print the version and the git commit it was built from, and exit\n"
           "  -h, --help             print this help and exit\n"
           "\n"
           "--scale and --fullscreen need a window and are refused with --headless. An option's value\n"
           "that begins with '-' is given as --option=VALUE.\n"
           "Output paths are relative to the folder the player was started in, not to -C. A file\n"
           "is written under a temporary name beside it and renamed when complete (keeping the\n"
           "mode of the file it replaces); a symbolic link is followed and the file it leads to\n"
           "replaced; a FIFO, a device, - and /dev/stdout are written in place. An output that\n"
           "cannot be written leaves the old file as it was, is named, and the run and the other\n"
           "outputs go on (status 1). Two outputs that lead to one file are refused (status 2).\n"
           "With --frame-log -, the intro's own text goes to standard error.\n"
           "When a picture does not load or cannot be shown, the player says why on standard error\n"
           "(intro-picture info FILE tells more about a picture).\n"
           "The window is drawn without OpenGL, into the window system's own surface (on X11 a\n"
           "shared-memory image), only where the picture changed; where there is no such surface\n"
           "(Wayland), through an SDL renderer that the graphics hardware accelerates, if any.\n"
           "Exit status: 0 when the intro showed both pictures, or the window was closed;\n"
           "3 when it ended without showing both (a picture missing, unreadable or damaged, or too\n"
           "little memory); 1 when the host failed or an output asked for was not written (one\n"
           "that cannot be written, a full disk, a screenshot of a frame the run never reached);\n"
           "2 for bad options or two outputs on one file; 128 + signal number after SIGINT or SIGTERM.\n";
}

// Starts from a std::string because two C strings cannot be joined with +. The newline is part of
// the text, as in help_text.
std::string version_text() { return std::string("intro ") + INTRO_VERSION + " (git " + INTRO_GIT_COMMIT + ")\n"; }

}  // namespace frontend
