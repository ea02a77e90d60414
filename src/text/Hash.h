#pragma once
// FNV-1a over 64 bits: a cheap hash of bytes, the same on every platform and in every version,
// for what must stay stable (the part of a journal's file name that stands for a long device
// path) and for choices an input alone must decide. Not for data someone may want to collide.

#include <cstddef>
#include <cstdint>
#include <string>

inline uint64_t Fnv1a64(const unsigned char *data, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

inline uint64_t Fnv1a64(const std::string &text) {
    return Fnv1a64(reinterpret_cast<const unsigned char *>(text.data()), text.size());
}
