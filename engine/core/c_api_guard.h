#pragma once

#include <cstdio>
#include <exception>
#include <utility>

namespace tavrix {

// Every C export runs its body through here: nothing throws across the C interface, and a
// failure answers the export's null result.
template <class R, class F>
R cBoundary(const char* exportName, R fallback, F&& body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[TAVRIX_PATH] %s falhou: %s\n", exportName, e.what());
    } catch (...) {
        std::fprintf(stderr, "[TAVRIX_PATH] %s falhou\n", exportName);
    }
    return fallback;
}

template <class F>
void cBoundaryVoid(const char* exportName, F&& body) noexcept {
    cBoundary<int>(exportName, 0, [&] {
        std::forward<F>(body)();
        return 0;
    });
}

}  // namespace tavrix
