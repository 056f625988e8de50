// Writes the completion's and the manual page's lists of formats from the table, at build time:
//   intro-format-lists IN OUT
// copies IN to OUT with each @NAME@ below replaced by its list, so that neither file keeps a
// list of its own that a new row could leave behind.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/recording/formats.h"

namespace {

using frontend::record_formats;
using frontend::RecordFormat;

std::vector<std::string> extensions(const RecordFormat& f) {
    std::vector<std::string> all;
    for (const char* e : f.extensions)
        if (e != nullptr) all.emplace_back(e);
    return all;
}

// ".B .gif", ".BR .apng \" or \" .png": a format's extensions in bold, as the manual names them.
std::string bold_extensions(const RecordFormat& f, const std::string& after = "") {
    std::vector<std::string> names = extensions(f);
    if (names.size() == 1 && after.empty()) return ".B " + names[0];
    std::string line = ".BR";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) line += i + 1 == names.size() ? " \" or \"" : " \", \"";
        line += " " + names[i];
    }
    return line + (after.empty() ? "" : " " + after);
}

// Roff lines naming `chosen` formats, each with its words in brackets where `words` gives some,
// joined by commas or by `last_joint` ("and", "or") before the last.
std::string roff_list(const std::vector<const RecordFormat*>& chosen,
                      const std::function<std::string(const RecordFormat&)>& words, const char* last_joint) {
    std::string out;
    for (size_t i = 0; i < chosen.size(); ++i) {
        if (i > 0) {
            bool last = i + 1 == chosen.size();
            bool after_words = out.back() == ')';
            if (last && *last_joint != '\0') {
                out += (after_words ? " " : "\n") + std::string(last_joint);
            } else if (after_words) {
                out += ",";
            } else {
                // A comma straight after the bold name: ".B .webm" becomes ".BR .webm ,".
                size_t line = out.rfind('\n') + 1;  // 0 when the list has one line
                if (out.compare(line, 3, ".B ") == 0) out.insert(line + 2, "R");
                out += " ,";
            }
            out += "\n";
        }
        out += bold_extensions(*chosen[i]);
        std::string text = words(*chosen[i]);
        if (!text.empty()) out += "\n(" + text + ")";
    }
    return out;
}

std::vector<const RecordFormat*> formats_where(const std::function<bool(const RecordFormat&)>& keep) {
    std::vector<const RecordFormat*> chosen;
    for (const RecordFormat& f : record_formats())
        if (keep(f)) chosen.push_back(&f);
    return chosen;
}

// ".BR .gif ." or ".BR .gif \" or \" .apng .": formats named in running text that ends a sentence.
std::string roff_sentence_end(const std::vector<const RecordFormat*>& chosen, const char* last_joint) {
    std::string out;
    for (size_t i = 0; i < chosen.size(); ++i) {
        bool last = i + 1 == chosen.size();
        out += (i > 0 ? "\n" : "") + bold_extensions(*chosen[i], last ? "." : "");
        if (!last) out += "\n" + std::string(i + 2 == chosen.size() ? last_joint : ",");
    }
    return out;
}

std::string list_of(const std::string& name) {
    if (name == "RECORD_EXTENSIONS") {
        std::string words;
        for (const RecordFormat& f : record_formats())
            for (const std::string& e : extensions(f)) words += (words.empty() ? "" : " ") + e.substr(1);
        return words;
    }
    if (name == "MAN_RECORD_FORMATS")
        return roff_list(
            formats_where([](const RecordFormat&) { return true; }),
            [](const RecordFormat& f) { return std::string(f.manual != nullptr ? f.manual : f.help); }, "");
    if (name == "MAN_UNSCALED")
        return roff_sentence_end(formats_where([](const RecordFormat& f) { return !f.scales; }), "or");
    if (name == "MAN_LOOPING")
        return roff_sentence_end(formats_where([](const RecordFormat& f) { return f.loops; }), "and");
    if (name == "MAN_CRF") {
        std::vector<const RecordFormat*> chosen = formats_where([](const RecordFormat& f) { return f.has_rate(); });
        std::stable_sort(chosen.begin(), chosen.end(), [](const RecordFormat* a, const RecordFormat* b) {
            return a->rate.largest < b->rate.largest;
        });
        return roff_list(
            chosen,
            [](const RecordFormat& f) {
                return std::to_string(f.rate.smallest) + " to " + std::to_string(f.rate.largest) + ", default " +
                       std::to_string(f.rate.default_value);
            },
            "and");
    }
    auto exact = [](const RecordFormat& f) { return !f.is_lossless && f.has_lossless_coding(); };
    if (name == "MAN_LOSSLESS")
        return roff_list(
            formats_where(exact), [](const RecordFormat&) { return ""; }, "and");
    if (name == "MAN_LOSSLESS_CODINGS") {
        std::vector<const RecordFormat*> chosen = formats_where(exact);
        std::string text;
        for (size_t i = 0; i < chosen.size(); ++i)
            text += (i == 0 ? "" : i + 1 == chosen.size() ? " and " : ", ") + std::string(chosen[i]->lossless_help);
        return text;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: intro-format-lists IN OUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "intro-format-lists: cannot read '" << argv[1] << "'\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string page = text.str(), out;
    for (size_t at = 0; at < page.size();) {
        size_t start = page.find('@', at);
        size_t end = start == std::string::npos ? std::string::npos : page.find('@', start + 1);
        std::string list = end == std::string::npos ? "" : list_of(page.substr(start + 1, end - start - 1));
        if (list.empty()) {
            // Not one of ours (or no '@' left): copied as it is.
            size_t upto = start == std::string::npos ? page.size() : start + 1;
            out += page.substr(at, upto - at);
            at = upto;
            continue;
        }
        out += page.substr(at, start - at) + list;
        at = end + 1;
    }
    std::ofstream file(argv[2], std::ios::binary);
    file << out;
    file.close();
    if (!file) {
        std::cerr << "intro-format-lists: cannot write '" << argv[2] << "'\n";
        return 1;
    }
    return 0;
}
