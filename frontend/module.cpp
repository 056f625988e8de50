/*
 * Finds a shared library in a fixed list of folders, joined to the folder of the running
 * executable, and looks up one symbol in it. The first folder that holds the file decides: if it
 * does not load or lacks the symbol, the search ends with that error, and only a list with no such
 * file sets `missing`.
 */
#include "frontend/module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#ifndef INTRO_MODULE_DIRS
#define INTRO_MODULE_DIRS "."
#endif

namespace frontend {

Module load_module(const std::string& file, const char* entry) {
    Module module;
    std::error_code ec;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        module.error = "cannot find the player's own folder to load " + file + " from";
        return module;
    }
    std::string tried;
    const std::string dirs = INTRO_MODULE_DIRS;
    // `start` moves one past each separator or the end: for "." `end` is 1, `start` becomes 2 and
    // the loop stops.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::filesystem::path candidate = program.parent_path() / dirs.substr(start, end - start) / file;
        start = end + 1;
        if (!std::filesystem::exists(candidate, ec)) {
            tried += (tried.empty() ? "" : ", ") + candidate.lexically_normal().string();
            continue;
        }
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            module.error = "cannot load '" + candidate.string() + "': " + (why != nullptr ? why : "");
            return module;
        }
        module.entry = dlsym(handle, entry);
        if (module.entry == nullptr) module.error = "'" + candidate.string() + "' is not the player's " + file;
        return module;
    }
    module.error = file + ", which is not installed (looked for " + tried + ")";
    module.missing = true;
    return module;
}

}  // namespace frontend
