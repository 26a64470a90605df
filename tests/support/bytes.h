#pragma once
// Files with real bytes, for the tests that read contents (copies).
#include <fstream>
#include <random>
#include <string>

namespace olvo::testing {

// Writes bytes as the whole file at path.
inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// n bytes that look random, the same for the same seed.
inline std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

}  // namespace olvo::testing
