// The Win32 lister on a real tree made with the wide Win32 calls, run under Wine.
#include "platform/win32lister.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "engine/scandirectory.h"
#include "platform/pathexpand.h"
#include "platform/win32text.h"
#include "tests/support/scriptedlister.h"
#include "tests/support/temptree.h"

using namespace olvo;
using namespace olvo::testing;

namespace {

// LongPath lets the helper make directories deeper than MAX_PATH. With attrs 0 the attributes are
// left as Windows sets them.
bool MakeDir(const std::string& path, DWORD attrs = 0) {
    const std::wstring p = Win32Lister::LongPath(path);
    return CreateDirectoryW(p.c_str(), nullptr) &&
           (attrs == 0 || SetFileAttributesW(p.c_str(), attrs));
}

// Makes a file of the given size without writing data: the file pointer is moved to size and the
// end of the file is set there. This is what makes the 5 GiB file below practical.
bool MakeFile(const std::string& path, std::int64_t size, DWORD attrs = 0) {
    const std::wstring p = Win32Lister::LongPath(path);
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER at;
    at.QuadPart = size;
    const bool sized = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    // The handle is closed whether or not the sizing worked, and before the attributes are set by
    // path.
    CloseHandle(h);
    return sized && (attrs == 0 || SetFileAttributesW(p.c_str(), attrs));
}

// Runs the engine's full scan over the real lister and returns the total in bytes. Any recorded
// error fails the calling test, so a wrong total cannot hide behind an unreadable directory.
std::int64_t Scan(const std::string& base, bool hiddenFiles, bool hiddenDirs) {
    Win32Lister lister;
    TScanOptions options =
        MakeScanOptions({.displayKb = false, .hiddenFiles = hiddenFiles, .hiddenDirs = hiddenDirs});
    TWild wild;
    ResultTree tree;
    TestHost host;
    ScanContext ctx{options, wild, lister, tree, host, host.abort};
    const std::int64_t total = ScanDirectory(base, kNoNode, attr::Directory, ctx);
    EXPECT_TRUE(tree.Errors().empty()) << tree.Errors().front().reason;
    return total;
}

}  // namespace

TEST(Win32Lister, AttributesSizesAndTheSwitches) {
    TempTree t;
    const std::string b = t.root();
    ASSERT_TRUE(MakeFile(b + "\\plain.txt", 100));
    ASSERT_TRUE(MakeFile(b + "\\hidden.txt", 10, FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(MakeFile(b + "\\system.dat", 20, FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(MakeFile(b + "\\readonly.txt", 30, FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(MakeFile(b + "\\folder-\xf0\x9f\x93\x81.txt", 40));  // outside the BMP
    ASSERT_TRUE(MakeDir(b + "\\sub"));
    ASSERT_TRUE(MakeFile(b + "\\sub\\f.txt", 1000));
    ASSERT_TRUE(MakeDir(b + "\\hiddendir", FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(MakeFile(b + "\\hiddendir\\g.txt", 2000));
    ASSERT_TRUE(MakeDir(b + "\\sysdir", FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(MakeFile(b + "\\sysdir\\s.txt", 3000));
    // A path far longer than MAX_PATH, reached through "\\?\".
    std::string deep = b;
    // Each level adds a backslash and 60 letters, so six levels add 366 characters to the root,
    // well past the 260 of MAX_PATH.
    for (int i = 0; i < 6; ++i) {
        deep += "\\" + std::string(60, static_cast<char>('a' + i));
        ASSERT_TRUE(MakeDir(deep));
    }
    ASSERT_GT(deep.size(), 300u);
    ASSERT_TRUE(MakeFile(deep + "\\end.txt", 7));

    Win32Lister lister;
    Listing listing;
    lister.List(b + "\\", listing);
    ASSERT_FALSE(listing.Failed()) << listing.Error();
    std::map<std::string, DirEntry> byName;
    for (std::size_t i = 0; i < listing.Count(); ++i)
        byName[std::string(listing.Name(i))] = listing.Entry(i);
    EXPECT_EQ(byName.count("."), 1u);
    EXPECT_TRUE(byName["hidden.txt"].attr & attr::Hidden);
    EXPECT_TRUE(byName["system.dat"].attr & attr::System);
    EXPECT_TRUE(byName["readonly.txt"].attr & attr::ReadOnly);
    EXPECT_TRUE(byName["sub"].attr & attr::Directory);
    // Four bytes in UTF-8 but a surrogate pair in UTF-16, so finding the size under this key shows
    // the name was converted as one character.
    EXPECT_EQ(byName["folder-\xf0\x9f\x93\x81.txt"].size, 40);

    // Makes 1177: the plain, read-only and emoji-named files, the one in sub, and the 7 bytes at
    // the end of the deep path.
    const std::int64_t visible = 100 + 30 + 40 + 1000 + 7;
    EXPECT_EQ(Scan(b, false, false), visible);
    // The system file counts as hidden too, so the one switch brings in both 10 and 20.
    EXPECT_EQ(Scan(b, true, false), visible + 10 + 20);
    // The files in these two directories carry no hidden attribute themselves. They were left out
    // only because their directories were not entered.
    EXPECT_EQ(Scan(b, false, true), visible + 2000 + 3000);
    EXPECT_EQ(Scan(b + "\\", true, true), visible + 10 + 20 + 2000 + 3000);

    // A 5 GiB file, where the file system under Wine allows it.
    if (!MakeFile(b + "\\big.bin", 5LL << 30)) GTEST_SKIP() << "no 5 GiB file here";
    // 5 GiB does not fit in 32 bits, so this fails if the upper half of the size is lost anywhere
    // between the lister and the total.
    EXPECT_EQ(Scan(b, false, false), visible + (5LL << 30));
}

TEST(Win32Lister, FailuresCarryTheSystemsMessage) {
    TempTree t;
    Win32Lister lister;
    Listing listing;
    lister.List(t.root() + "\\missing\\", listing);
    EXPECT_TRUE(listing.Failed());
    EXPECT_FALSE(listing.Error().empty());
    EXPECT_EQ(listing.Count(), 0u);
}

TEST(Win32Text, NamesRoundTripAndPathsExpand) {
    // An unpaired surrogate survives as WTF-8 and back.
    const std::wstring odd = {L'a', static_cast<wchar_t>(0xD800), L'b',
                              static_cast<wchar_t>(0xDC01)};
    // The two surrogates are kept apart by the "b", so they do not form a valid pair and strict
    // UTF-8 could not hold them.
    EXPECT_EQ(win32::Widen(win32::Narrow(odd)), odd);
    EXPECT_EQ(win32::Narrow(L"\U0001F4C1"), "\xf0\x9f\x93\x81");
    // Windows does not turn "/" into "\" in paths that start with "\\?\", so LongPath has to do it
    // itself.
    EXPECT_EQ(Win32Lister::LongPath("C:/x/y"), L"\\\\?\\C:\\x\\y");
    EXPECT_EQ(Win32Lister::LongPath("\\\\server\\share\\d"), L"\\\\?\\UNC\\server\\share\\d");
    // GetFullPathNameW's rules: "/" taken as "\", ".." folded, a trailing separator kept.
    EXPECT_EQ(ExpandFileName("C:\\a\\..\\b\\"), "C:\\b\\");
    EXPECT_EQ(ExpandFileName("C:/x/./y"), "C:\\x\\y");
    // The server and share together are the root of the path, so ".." takes away x and stops
    // there.
    EXPECT_EQ(ExpandFileName("\\\\server\\share\\x\\..\\"), "\\\\server\\share\\");
    EXPECT_EQ(ExpandFileName("C:\\"), "C:\\");
}
