#pragma once
// Shared by the fuzz targets: an invariant that aborts with its text, so libFuzzer keeps the input
// that broke it; and the bytes of an input as a string.

#include "Hash.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

inline std::string AsText(const uint8_t *data, size_t size) {
    return std::string(reinterpret_cast<const char *>(data), size);
}

// A cheap hash of the input that picks parameters (sizes, start addresses) so that an input
// alone decides a run and every crash reproduces from its file. Both halves of the 64 bits count.
inline uint32_t InputHash(const uint8_t *data, size_t size) {
    const uint64_t hash = Fnv1a64(data, size);
    return static_cast<uint32_t>(hash ^ (hash >> 32));
}
