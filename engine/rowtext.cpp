#include "engine/rowtext.h"

#include <charconv>

#include "platform/utf8.h"

namespace olvo {

std::int64_t RoundToCluster(std::int64_t size, const TScanOptions& options) {
    if (!options.clusterRounding || options.clusterSize <= 0) return size;
    const std::int64_t c = options.clusterSize;
    if (size % c == 0) return size;
    std::int64_t rounded;
    if (__builtin_mul_overflow(size / c + 1, c, &rounded)) return kMaxTotal;
    return rounded;
}

std::int64_t ToDisplayUnits(std::int64_t n, bool displayKb, std::int32_t kbDivisor) {
    if (!displayKb || kbDivisor <= 0) return n;
    return n / kbDivisor + (n % kbDivisor != 0 ? 1 : 0);
}

void AppendGroupDigits(std::string& out, std::int64_t n) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    const std::size_t len = static_cast<std::size_t>(end - digits);
    // 12 positions as a rule; a longer text grows the field to a multiple of three.
    const std::size_t width = len <= 12 ? 12 : (len + 2) / 3 * 3;
    char field[24];
    const std::size_t pad = width - len;
    for (std::size_t i = 0; i < pad; ++i) field[i] = ' ';
    for (std::size_t i = 0; i < len; ++i) field[pad + i] = digits[i];
    for (std::size_t g = 0; g < width; g += 3) {
        if (g > 0) out.push_back(' ');
        out.append(field + g, 3);
    }
}

std::string GroupDigits(std::int64_t n) {
    std::string s;
    AppendGroupDigits(s, n);
    return s;
}

std::string GroupedNumber(std::int64_t n) {
    std::string s = GroupDigits(n);
    s.erase(0, s.find_first_not_of(' '));
    return s;
}

void AppendRow(std::string& out, std::string_view label, std::int64_t n) {
    out.append(label);
    const std::size_t chars = utf8::Length(label);
    if (chars < kLabelWidth) out.append(kLabelWidth - chars, ' ');
    out.append("  ");
    AppendGroupDigits(out, n);
}

std::string FormatRow(std::string_view label, std::int64_t n) {
    std::string s;
    s.reserve(label.size() + 33);
    AppendRow(s, label, n);
    return s;
}

bool IsPathSeparator(char c) noexcept {
#ifdef _WIN32
    return c == '\\' || c == '/' || c == ':';
#else
    return c == '/';
#endif
}

PathParts SplitPath(std::string_view path) {
    std::size_t start = path.size();
    while (start > 0 && !IsPathSeparator(path[start - 1])) --start;
    const std::string_view last = path.substr(start);
    const std::size_t dot = last.find('.');
    if (dot == std::string_view::npos) return {last, {}};
    // The dot and at most three characters after it.
    const std::string_view afterDot = utf8::Left(last.substr(dot + 1), 3);
    return {last.substr(0, dot), last.substr(dot, 1 + afterDot.size())};
}

void AppendDirectoryLabel(std::string& out, std::string_view path) {
    const PathParts parts = SplitPath(path);
    for (char c : parts.name) out.push_back(utf8::UpperAscii(c));
    for (char c : parts.ext) out.push_back(utf8::UpperAscii(c));
}

std::string DirectoryLabel(std::string_view path) {
    std::string label;
    AppendDirectoryLabel(label, path);
    return label;
}

void AppendFileLabel(std::string& out, std::string_view name) {
    for (char c : name) out.push_back(utf8::LowerAscii(c));
}

void AppendSummaryLabel(std::string& out, std::int64_t count) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, count);
    out += '<';
    out.append(digits, end);
    out += " files>";
}

std::string SummaryLabel(std::int64_t count) {
    std::string label;
    AppendSummaryLabel(label, count);
    return label;
}

}  // namespace olvo
