#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
inline void trace(const char* what) {
    static bool on = std::getenv("INTRO_TRACE") != nullptr;
    if (!on) return;
    static auto t0 = std::chrono::steady_clock::now();
    std::fprintf(stderr, "%8.1f ms %s\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(), what);
}
