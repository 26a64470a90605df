// olvo-scan.exe run as a process under Wine: the same rows as on Linux for the same
// tree, and its version record.
#include <gtest/gtest.h>

#include <windows.h>
#include <cstdio>

#include <fstream>
#include <sstream>

#include "platform/win32text.h"
#include "tests/support/temptree.h"

using olvo::testing::TempTree;

namespace {

// The program's path as Windows sees it (the build passes a Unix path: Wine's Z:).
std::wstring ProgramPath() {
    std::string p = OLVO_SCAN_BIN;
    // An absolute Unix path such as /build/x becomes Z:\build\x; a path that does not start with a
    // slash passes unchanged.
    if (!p.empty() && p[0] == '/') {
        for (char& c : p)
            if (c == '/') c = '\\';
        p = "Z:" + p;
    }
    return olvo::win32::Widen(p);
}

// The status starts at 1, so a process that could not be started reads as a failure with no
// output.
struct Result {
    DWORD status = 1;
    std::string out;
};

Result RunExe(const std::wstring& args, const TempTree& io) {
    // TRUE makes the output handle inheritable; the child gets it only because CreateProcessW is
    // also told to inherit handles.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    const std::wstring outPath = olvo::win32::Widen(io.path("out"));
    // CREATE_ALWAYS empties the file, so several runs can share one io tree without seeing each
    // other's output.
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    // With no application name passed, Windows takes the program from the line's first token,
    // hence the quotes around a path that may hold spaces. The string is not const because
    // CreateProcessW may write into the buffer.
    std::wstring line = L"\"" + ProgramPath() + L"\" " + args;
    Result r;
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                       &pi)) {
        // Before the process ends, its exit code would read as STILL_ACTIVE.
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &r.status);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(out);
    // Binary mode keeps line ends as written, so the expected rows also check for a bare \n.
    std::ifstream in(io.path("out"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    r.out = ss.str();
    return r;
}

}  // namespace

TEST(OlvoScanExe, PrintsTheRowsLinuxPrints) {
    TempTree t;
    t.dir("data\\Sub.Folder\\deep");
    t.file("data\\Sub.Folder\\deep\\Big.BIN", 5000);
    TempTree io;
    const Result bytes =
        RunExe(L"--bytes --files \"" + olvo::win32::Widen(t.path("data")) + L"\"", io);
    EXPECT_EQ(bytes.status, 0u) << bytes.out;
    EXPECT_EQ(bytes.out,
              "DATA                        5 000\n"
              "  SUB.FOL                     5 000\n"
              "    DEEP                        5 000\n"
              "      big.bin                     5 000\n");
    // 5000 bytes take two units of 4096, which is 8192 bytes, shown as 8.
    const Result kb = RunExe(L"-c 4096 \"" + olvo::win32::Widen(t.path("data")) + L"\"", io);
    EXPECT_EQ(kb.out,
              "DATA                            8\n"
              "  SUB.FOL                         8\n"
              "    DEEP                            8\n"
              "    <0 files>                       0\n"
              "  <0 files>                       0\n");
    const Result version = RunExe(L"--version", io);
    EXPECT_NE(version.out.find(std::string("olvo-scan ") + OLVO_VERSION), std::string::npos);
}

TEST(OlvoScanExe, VersionRecordInFrench) {
    const std::wstring exe = ProgramPath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    // VerQueryValueW returns pointers into this buffer, so it must outlive fixed and each text.
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
    // The fixed numbers are the project's version, a.b.c.d.
    unsigned a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(std::sscanf(OLVO_VERSION, "%u.%u.%u.%u", &a, &b, &c, &d), 4);
    EXPECT_EQ(fixed->dwFileVersionMS, (a << 16) | b);
    EXPECT_EQ(fixed->dwFileVersionLS, (c << 16) | d);
    EXPECT_EQ(fixed->dwProductVersionMS, (a << 16) | b);
    EXPECT_EQ(fixed->dwProductVersionLS, (c << 16) | d);
    const auto value = [&](const wchar_t* name) {
        wchar_t* text = nullptr;
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040C04E4\\") + name;
        // A string that is not in the record comes back empty, so the comparison fails instead of
        // reading through a null pointer.
        if (!VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&text), &len))
            return std::string();
        return olvo::win32::Narrow(std::wstring(text));
    };
    EXPECT_EQ(value(L"FileVersion"), OLVO_VERSION);
    EXPECT_EQ(value(L"ProductVersion"), "1.0.0.0");
    EXPECT_EQ(value(L"FileDescription"), "Calc directory size recursively");
}
