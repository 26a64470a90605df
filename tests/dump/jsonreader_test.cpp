// The JSON layer alone: tokens, their places, the bounds on what is kept, and keys.
// Each text is read whole at once and again a byte at a time, so that a value cut by
// the end of what the reader holds reads as the same value at the same place.
#include "dump/jsonreader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace olvo;

namespace {

// A text as bytes, handed over in pieces of at most step bytes.
class TextBytes final : public JsonBytes {
public:
    TextBytes(std::string text, std::size_t step) : m_text(std::move(text)), m_step(step) {}
    std::size_t Read(char* buf, std::size_t size) override {
        const std::size_t n = std::min({size, m_step, m_text.size() - m_at});
        std::memcpy(buf, m_text.data() + m_at, n);
        m_at += n;
        return n;
    }

private:
    std::string m_text;
    std::size_t m_step;
    std::size_t m_at = 0;
};

constexpr KeyTable kKeys({"name", "size", "n", "ns", "sn"}, "thing");

// The value in the reader as text: strings quoted with their bytes, numbers as read,
// objects with each key's index in kKeys (? when unknown). Failures as "L:C: reason".
void Value(JsonReader& r, std::string& out, bool lenient) {
    r.SkipSpace();
    const int c = r.Peek();
    if (c == '"') {
        std::string s;
        r.ReadString(&s, 8);  // longer strings: their first 8 bytes
        out += "\"" + s + "\"";
    } else if (c == '-' || (c >= '0' && c <= '9')) {
        bool whole = true;
        const std::int64_t v = r.ReadInteger("n", lenient ? &whole : nullptr);
        out += whole ? std::to_string(v) : "~";
    } else if (c == 't' || c == 'f') {
        out += r.ReadBool() ? "T" : "F";
    } else if (c == '[') {
        r.Get();
        out += "[";
        for (bool first = true;; first = false) {
            r.SkipSpace();
            if (r.Peek() == ']') break;
            if (!first) r.Expect(',', "','");
            Value(r, out, lenient);
            out += ",";
        }
        r.Get();
        out += "]";
    } else if (c == '{') {
        r.Get();
        out += "{";
        std::uint32_t seen = 0;
        for (bool first = true;; first = false) {
            r.SkipSpace();
            if (r.Peek() == '}') break;
            if (!first) r.Expect(',', "','");
            const int key = r.ReadKey(kKeys, seen);
            out += key == KeyTable::kUnknown ? "?" : std::to_string(key);
            out += ":";
            Value(r, out, lenient);
            out += ",";
        }
        r.Get();
        out += "}";
    } else if (c == '#') {  // the next value, read past
        r.Get();
        r.SkipValue();
        out += "#";
    } else {
        r.Missing("expected a value");
    }
}

std::string Read(const std::string& text, std::size_t step, bool lenient = false) {
    TextBytes bytes(text, step);
    JsonReader r(bytes, "the text");
    std::string out;
    try {
        Value(r, out, lenient);
        r.SkipSpace();
        if (r.Peek() >= 0) r.Fail("more after the value", r.Here());
    } catch (const JsonReader::Failure& f) {
        return std::to_string(f.line) + ":" + std::to_string(f.column) + ": " + f.reason;
    }
    return out;
}

}  // namespace

TEST(JsonReader, TokensAndFailuresWithTheirPlaces) {
    const struct {
        std::string text, read;
    } cases[] = {
        // Strings: escapes, pairs, a lone half, raw bytes; a longer one cut to its limit.
        {R"("\"\\\/\b\f\n\r\t")", "\"\"\\/\b\f\n\r\t\""},
        {R"("\u00e9\ud83d\ude00")", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
        {R"("\ud800x")", "\"\xed\xa0\x80x\""},
        {"\"raw\xff\"", "\"raw\xff\""},
        {R"("0123456789")", "\"01234567\""},
        {R"("0123\n56789")", "\"0123\n567\""},
        {"\"a\tb\"", "1:3: a control character inside a string"},
        {R"("\q")", "1:2: an unknown escape in a string"},
        {R"("\u12")", "1:6: expected four hex digits after \\u"},
        {R"("abc)", "1:5: the text ends inside a string"},
        // Numbers as JSON writes them.
        {"[0, -0, 7, -12, 123456789012345678, 9223372036854775807]",
         "[0,0,7,-12,123456789012345678,9223372036854775807,]"},
        {"01", "1:1: \"n\" is not a number JSON allows"},
        {"00", "1:1: \"n\" is not a number JSON allows"},
        {"1.5", "1:1: \"n\" is not a whole number"},
        {"0.5", "1:1: \"n\" is not a whole number"},
        {"1e3", "1:1: \"n\" is not a whole number"},
        {"9223372036854775808", "1:1: \"n\" is out of range"},
        {"-", "1:2: the text ends too early: expected a number for \"n\""},
        {"1.", "1:1: \"n\" is not a number JSON allows"},
        {"0x1", "1:2: more after the value"},
        // Values read past, nested, however long; a key given twice.
        {R"([#{"a":[1,{"b":null}],"c":"x"},#-1.5e+3,#"long string",#[[],{}]])", "[#,#,#,#,]"},
        {"#[" + std::string(10000, '[') + "]", "1:10002: values nested deeper than 10000 levels"},
        {"#" + std::string(9999, '[') + std::string(9999, ']'), "#"},
        {R"({"name":1,"size":2,"other":3,"n":4})", "{0:1,1:2,?:3,2:4,}"},
        {R"({"n\u0061me":"x","nam":1,"names":2,"":3})", "{0:\"x\",?:1,?:2,?:3,}"},
        {R"({"size":1,"n":2,"size":3})", "1:17: \"size\" given twice in one thing"},
        {"{\"ns\":1,\n \"sn\":2,\n\n   \"ns\":3}", "4:4: \"ns\" given twice in one thing"},
        {R"({"x":1,"x":2})", "{?:1,?:2,}"},
        {R"({"size" 1})", "1:9: expected ':'"},
        {"[1,\n  2,\n  tru]", "3:3: expected true or false"},
        {"[1\n", "2:1: the text ends too early: expected ','"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(c.text, JsonReader::kChunk), c.read) << c.text;
        EXPECT_EQ(Read(c.text, 1), c.read) << c.text << " (a byte at a time)";
    }
}

// gdu writes what it does not know as fractions and huge numbers: read lenient, they
// are no number instead of a failure; what is not a number at all still fails.
TEST(JsonReader, LenientNumbers) {
    EXPECT_EQ(Read("[1, 1.5, -0.5e-3, 99999999999999999999, 0]", 1, true), "[1,~,~,~,0,]");
    EXPECT_EQ(Read("[1, 01]", 1, true), "1:5: \"n\" is not a number JSON allows");
}

// Positions far into the text: past many chunks of the reader, on a long line and after
// many lines.
TEST(JsonReader, PlacesFarIntoTheText) {
    const std::string longLine = "[\"" + std::string(200000, 'x') + "\", 01]";
    EXPECT_EQ(Read(longLine, JsonReader::kChunk), "1:" + std::to_string(longLine.find("01") + 1) +
                                                      ": \"n\" is not a number JSON allows");
    const std::string manyLines = "[1" + std::string(100000, '\n') + "  ,1.5]";
    EXPECT_EQ(Read(manyLines, 4096), "100001:4: \"n\" is not a whole number");
}

TEST(JsonReader, KeyTableFindsEachKeyOnly) {
    static_assert(kKeys.Find("name") == 0 && kKeys.Find("sn") == 4);
    // Many keys, so that slots are shared: each is found as itself, nothing else is.
    constexpr KeyTable many({"a", "b", "c",  "d",  "e",  "f",   "g",   "h",   "i",     "j",    "k",
                             "l", "m", "aa", "ab", "ba", "abc", "bca", "cab", "dsize", "asize"},
                            "x");
    const char* names[] = {"a", "b", "c",  "d",  "e",  "f",   "g",   "h",   "i",     "j",    "k",
                           "l", "m", "aa", "ab", "ba", "abc", "bca", "cab", "dsize", "asize"};
    for (int i = 0; i < static_cast<int>(std::size(names)); ++i)
        EXPECT_EQ(many.Find(names[i]), i) << names[i];
    for (const char* other : {"", "n", "A", "abcd", "bb", "esize", "dsiz", "dsizee"})
        EXPECT_EQ(many.Find(other), KeyTable::kUnknown) << other;
}
