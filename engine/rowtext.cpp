#include "engine/rowtext.h"

#include <charconv>

#include "platform/utf8.h"

namespace olvo {

std::int64_t RoundToCluster(std::int64_t Size, const TScanOptions& options) {
    if (!options.ClusterRounding || options.ClusterSize <= 0) return Size;
    const std::int64_t c = options.ClusterSize;
    if (Size % c == 0) return Size;
    std::int64_t rounded;
    if (__builtin_mul_overflow(Size / c + 1, c, &rounded)) return kMaxTotal;
    return rounded;
}

std::int64_t ToDisplayUnits(std::int64_t N, bool displayKb, std::int32_t kbDivisor) {
    if (!displayKb || kbDivisor <= 0) return N;
    return N / kbDivisor + (N % kbDivisor != 0 ? 1 : 0);
}

void AppendGroupDigits(std::string& out, std::int64_t N) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, N);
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

std::string GroupDigits(std::int64_t N) {
    std::string s;
    AppendGroupDigits(s, N);
    return s;
}

void AppendRow(std::string& out, std::string_view Label, std::int64_t N) {
    out.append(Label);
    const std::size_t chars = utf8::Length(Label);
    if (chars < kLabelWidth) out.append(kLabelWidth - chars, ' ');
    out.append("  ");
    AppendGroupDigits(out, N);
}

std::string FormatRow(std::string_view Label, std::int64_t N) {
    std::string s;
    s.reserve(Label.size() + 33);
    AppendRow(s, Label, N);
    return s;
}

bool IsPathSeparator(char c) noexcept {
#ifdef _WIN32
    return c == '\\' || c == '/' || c == ':';
#else
    return c == '/';
#endif
}

PathParts SplitPath(std::string_view Path) {
    std::size_t start = Path.size();
    while (start > 0 && !IsPathSeparator(Path[start - 1])) --start;
    const std::string_view last = Path.substr(start);
    const std::size_t dot = last.find('.');
    if (dot == std::string_view::npos) return {last, {}};
    // The dot and at most three characters after it.
    const std::string_view afterDot = utf8::Left(last.substr(dot + 1), 3);
    return {last.substr(0, dot), last.substr(dot, 1 + afterDot.size())};
}

void AppendDirectoryLabel(std::string& out, std::string_view Path) {
    const PathParts parts = SplitPath(Path);
    for (char c : parts.Name) out.push_back(utf8::UpperAscii(c));
    for (char c : parts.Ext) out.push_back(utf8::UpperAscii(c));
}

std::string DirectoryLabel(std::string_view Path) {
    std::string label;
    AppendDirectoryLabel(label, Path);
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
