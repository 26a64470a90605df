/*
 * Builds the text of a row: a label padded to a column, followed by a number grouped in threes or
 * a size with a unit. The work is done by functions that append to the caller's string, and those
 * that return a string wrap them. A size goes through AppendSizeField, which either scales it with
 * ToDisplayUnits and groups its digits, or has WriteHumanSize pick the unit. Labels come from the
 * last component of a path, a file name or a count. Nothing is kept between calls.
 */
#include "engine/rowtext.h"

#include <charconv>
#include <iterator>

#include "platform/utf8.h"

namespace olvo {

std::int64_t ToDisplayUnits(std::int64_t n, bool displayKb, std::int32_t kbDivisor) {
    // A divisor of zero or less leaves n in bytes, which also keeps the division below defined.
    if (!displayKb || kbDivisor <= 0) return n;
    // Adding the divisor before dividing could overflow near kMaxTotal, so the remainder decides:
    // with 1024, 1025 gives 2 and 2048 stays 2.
    return n / kbDivisor + (n % kbDivisor != 0 ? 1 : 0);
}

void AppendGroupDigits(std::string& out, std::int64_t n) {
    // The longest 64-bit text is 20 characters with its sign, so the conversion cannot run out of
    // room and ec needs no check.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    const std::size_t len = static_cast<std::size_t>(end - digits);
    // 12 positions as a rule; a longer text grows the field to a multiple of three.
    const std::size_t width = len <= 12 ? 12 : (len + 2) / 3 * 3;
    char field[24];
    const std::size_t pad = width - len;
    for (std::size_t i = 0; i < pad; ++i) field[i] = ' ';
    for (std::size_t i = 0; i < len; ++i) field[pad + i] = digits[i];
    // 1234567 is padded with five spaces to 12 positions, then cut into "   ", "  1", "234" and
    // "567"; the three spaces between make it 15.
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

namespace {

void AppendLabelField(std::string& out, std::string_view label) {
    out.append(label);
    // Counted in code points, since a byte count would pad a label with accented letters too
    // little.
    const std::size_t chars = utf8::Length(label);
    if (chars < kLabelWidth) out.append(kLabelWidth - chars, ' ');
    out.append("  ");
}

}  // namespace

void AppendRow(std::string& out, std::string_view label, std::int64_t n) {
    AppendLabelField(out, label);
    AppendGroupDigits(out, n);
}

void AppendSizeRow(std::string& out, std::string_view label, std::int64_t bytes,
                   const SizeUnits& units) {
    AppendLabelField(out, label);
    AppendSizeField(out, bytes, units);
}

namespace {

// The human size of bytes into text (32 bytes are enough); its length.
std::size_t WriteHumanSize(char* text, std::int64_t bytes) {
    constexpr std::size_t kRoom = 32;
    // A negative size shows as "0 B", so the unsigned cast below sees only values of 1024 and up.
    if (bytes < 1024) {
        char* end = std::to_chars(text, text + kRoom, bytes < 0 ? 0 : bytes).ptr;
        *end++ = ' ';
        *end++ = 'B';
        return static_cast<std::size_t>(end - text);
    }
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    // Tenths of the unit, rounded, in 64 bits: the remainder is below the unit (at most
    // 2^60), so ten of it and half a unit still fit.
    const auto b = static_cast<std::uint64_t>(bytes);
    const auto tenthsIn = [b](std::uint64_t unit) {
        // 1536 bytes in KiB: 10 from the whole unit, (5120 + 512) / 1024 = 5 from the rest, so 15
        // tenths, "1.5".
        return b / unit * 10 + (b % unit * 10 + unit / 2) / unit;
    };
    std::size_t k = 0;
    std::uint64_t unit = 1024;
    std::uint64_t tenths = tenthsIn(unit);
    // The test is on the rounded value, so "1024.0 KiB" never appears: 1048575 bytes round to
    // 10240 tenths and become "1.0 MiB". Each step starts again from the bytes, so rounding does
    // not add up.
    while (tenths >= 10240 && k + 1 < std::size(kUnits)) {
        ++k;
        unit *= 1024;
        tenths = tenthsIn(unit);
    }
    char* end = std::to_chars(text, text + kRoom, tenths / 10).ptr;
    *end++ = '.';
    *end++ = static_cast<char>('0' + tenths % 10);
    *end++ = ' ';
    for (const char* u = kUnits[k]; *u != '\0'; ++u) *end++ = *u;
    return static_cast<std::size_t>(end - text);
}

}  // namespace

void AppendHumanSize(std::string& out, std::int64_t bytes) {
    char text[32];
    out.append(text, WriteHumanSize(text, bytes));
}

std::string HumanSize(std::int64_t bytes) {
    std::string s;
    AppendHumanSize(s, bytes);
    return s;
}

void AppendSizeField(std::string& out, std::int64_t bytes, const SizeUnits& units) {
    if (!units.human) {
        AppendGroupDigits(out, ToDisplayUnits(bytes, units.kb, units.kbDivisor));
        return;
    }
    constexpr std::size_t kField = 15;  // as GroupDigits's
    char text[32];
    const std::size_t n = WriteHumanSize(text, bytes);
    // The longest human text, such as "1023.9 KiB", has 10 characters, so it fits the field.
    if (n < kField) out.append(kField - n, ' ');
    out.append(text, n);
}

std::string SizeWords(std::int64_t bytes, const SizeUnits& units) {
    if (units.human) return HumanSize(bytes);
    return GroupedNumber(ToDisplayUnits(bytes, units.kb, units.kbDivisor));
}

std::string FormatRow(std::string_view label, std::int64_t n) {
    std::string s;
    // Room for up to 16 spaces of padding, the two-space gap and the usual 15-character number.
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

// Both parts are views into path, so its characters must outlive the result. A path that ends in a
// separator gives two empty parts.
PathParts SplitPath(std::string_view path) {
    std::size_t start = path.size();
    while (start > 0 && !IsPathSeparator(path[start - 1])) --start;
    const std::string_view last = path.substr(start);
    // The first dot counts, not the last: "archive.tar.gz" splits into "archive" and ".tar", and
    // ".profile" has an empty name.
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
    // Unlike a directory's label, the whole name is kept, however long its extension.
    for (char c : name) out.push_back(utf8::LowerAscii(c));
}

void AppendSummaryLabel(std::string& out, std::int64_t count) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, count);
    out += '<';
    // The count is written without grouping: 1234 gives "<1234 files>".
    out.append(digits, end);
    out += " files>";
}

std::string SummaryLabel(std::int64_t count) {
    std::string label;
    AppendSummaryLabel(label, count);
    return label;
}

}  // namespace olvo
