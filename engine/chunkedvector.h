#pragma once
// A growable array stored in fixed-size chunks.
//
// Trees reach millions of rows: a std::vector that doubles would copy everything and
// briefly hold up to three times the data at each growth step. Chunks never move, so
// growth costs one allocation per chunk and peak memory stays at what is stored.
// Index access is O(1). As a stack (push_back, back, pop_back) it keeps its chunks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace olvo {

template <typename T, unsigned ChunkBits = 14>
class ChunkedVector {
public:
    static constexpr std::size_t kChunkSize = std::size_t{1} << ChunkBits;

    [[nodiscard]] std::size_t size() const noexcept { return m_size; }
    [[nodiscard]] bool empty() const noexcept { return m_size == 0; }

    T& operator[](std::size_t i) noexcept { return m_chunks[i >> ChunkBits][i & (kChunkSize - 1)]; }
    const T& operator[](std::size_t i) const noexcept {
        return m_chunks[i >> ChunkBits][i & (kChunkSize - 1)];
    }

    T& push_back(const T& value) {
        if ((m_size & (kChunkSize - 1)) == 0 && (m_size >> ChunkBits) == m_chunks.size())
            m_chunks.push_back(std::make_unique_for_overwrite<T[]>(kChunkSize));
        T& slot = (*this)[m_size++];
        slot = value;
        return slot;
    }

    T& back() noexcept { return (*this)[m_size - 1]; }
    const T& back() const noexcept { return (*this)[m_size - 1]; }

    // The last element goes; its chunk stays for the next push_back.
    void pop_back() noexcept { --m_size; }

    void clear() noexcept {
        m_chunks.clear();
        m_size = 0;
    }

    [[nodiscard]] std::size_t capacityBytes() const noexcept {
        return m_chunks.size() * kChunkSize * sizeof(T);
    }

private:
    std::vector<std::unique_ptr<T[]>> m_chunks;
    std::size_t m_size = 0;
};

}  // namespace olvo
