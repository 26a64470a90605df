#pragma once
// The rules that turn a file's length into the number a row shows, and a label plus a
// number into the row's text.
//
// Numbers are 64-bit. Sizes and totals never wrap: rounding and adding saturate at
// kMaxTotal (the largest 64-bit value), which a total that reached it keeps all the
// way up, and shows as it is; front ends may say that the range was exceeded.
// GroupDigits keeps the fixed 15-character layout for every value
// whose decimal text fits 12 positions; a longer one is shown whole, its field grown
// to the next multiple of three positions and grouped the same way. Labels count
// characters as UTF-8 code points; case conversion touches ASCII letters only.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/scanoptions.h"

namespace olvo {

inline constexpr std::int64_t kMaxTotal = INT64_MAX;

// a + b for sizes and totals (never negative), kMaxTotal when the sum would not fit.
[[nodiscard]] inline std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? kMaxTotal : sum;
}

// The space a file is charged with: its size, or the next multiple of the cluster
// size when rounding is on. Inline: the scan asks it for every file.
[[nodiscard]] inline std::int64_t RoundToCluster(std::int64_t size, const TScanOptions& options) {
    if (!options.clusterRounding || options.clusterSize <= 0) return size;
    const std::int64_t c = options.clusterSize;
    if (size % c == 0) return size;
    std::int64_t rounded;
    if (__builtin_mul_overflow(size / c + 1, c, &rounded)) return kMaxTotal;
    return rounded;
}

// Bytes, or kilobytes rounded up when "Display Kb" is on.
[[nodiscard]] std::int64_t ToDisplayUnits(std::int64_t n, bool displayKb, std::int32_t kbDivisor);
[[nodiscard]] inline std::int64_t ToDisplayUnits(std::int64_t n, const TScanOptions& options) {
    return ToDisplayUnits(n, options.displayKb, options.kbDivisor);
}

// How sizes are shown: the scan's bytes or kilobytes ("Display Kb", ToDisplayUnits),
// or, on request, units a person reads at a glance ("1.2 MiB"), whatever the scan
// counted in.
struct SizeUnits {
    bool kb = true;
    std::int32_t kbDivisor = 1024;
    bool human = false;
};

// bytes in units of 1024 with one decimal: "512 B", "1.0 KiB", "1023.9 MiB", "8.0 EiB"
// (to the nearest tenth, halves up; bytes below 1 KiB whole).
void AppendHumanSize(std::string& out, std::int64_t bytes);
[[nodiscard]] std::string HumanSize(std::int64_t bytes);
// bytes as a row shows them: GroupDigits of ToDisplayUnits, or the human size
// right-aligned in the same 15 characters.
void AppendSizeField(std::string& out, std::int64_t bytes, const SizeUnits& units);
// The same without the field's padding ("1 234", "1.2 MiB"): in a sentence or a cell.
[[nodiscard]] std::string SizeWords(std::int64_t bytes, const SizeUnits& units);

// n in groups of three digits: 15 characters for up to 12 positions.
[[nodiscard]] std::string GroupDigits(std::int64_t n);
void AppendGroupDigits(std::string& out, std::int64_t n);
// n in groups of three digits, without the field's padding ("1 234"): in a sentence.
[[nodiscard]] std::string GroupedNumber(std::int64_t n);

inline constexpr std::size_t kLabelWidth = 16;

// label padded to 16 characters, two spaces, then GroupDigits(n). A longer label is
// not cut; it pushes the number to the right.
[[nodiscard]] std::string FormatRow(std::string_view label, std::int64_t n);
void AppendRow(std::string& out, std::string_view label, std::int64_t n);
// The same with the size bytes shown in units (AppendSizeField).
void AppendSizeRow(std::string& out, std::string_view label, std::int64_t bytes,
                   const SizeUnits& units);

struct PathParts {
    std::string_view name;
    std::string_view ext;  // the first dot of the last component and up to 3 characters
};

// The name and extension of the last component of path. The components are split at
// the platform's separators ("/" here; "\", "/" and ":" on Windows).
[[nodiscard]] PathParts SplitPath(std::string_view path);

// Directory label: Name + Ext of the path, in upper case.
[[nodiscard]] std::string DirectoryLabel(std::string_view path);
void AppendDirectoryLabel(std::string& out, std::string_view path);
// File label: the name in lower case. Appends to out.
void AppendFileLabel(std::string& out, std::string_view name);
// Summary row label: "<" + count + " files>".
[[nodiscard]] std::string SummaryLabel(std::int64_t count);
void AppendSummaryLabel(std::string& out, std::int64_t count);

[[nodiscard]] bool IsPathSeparator(char c) noexcept;

}  // namespace olvo
