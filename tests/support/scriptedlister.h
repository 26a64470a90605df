#pragma once
// Test doubles for the walker: a lister that returns fixed listings, a host whose
// answers and hooks a test sets, and a dump of a result tree as indented lines.
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/resulttree.h"
#include "engine/scandirectory.h"
#include "platform/dirlister.h"

namespace olvo::testing {

// Scripts are written with "/"; the Windows walk joins with "\\".
inline std::string Slashes(std::string_view path) {
    std::string s(path);
#ifdef _WIN32
    for (char& c : s)
        if (c == '\\') c = '/';
    // A script's "/c" is "C:\c" once the window has made the base a full path.
    if (s.size() >= 2 && s[1] == ':' && (s.size() == 2 || s[2] == '/')) s.erase(0, 2);
#endif
    return s;
}

struct ScriptEntry {
    std::string name;
    std::uint32_t attr;
    std::int64_t size = 0;
    std::int64_t mtime = kNoTime;
    // Its extents, as a file system that shares them would give them (none: not told).
    std::vector<FileExtent> extents = {};
    std::uint32_t uid = kNoOwnerId, gid = kNoOwnerId;
};

// Listings by path (the walker asks with a trailing "/"); a path missing from the
// script fails with "No such file or directory".
class ScriptedLister final : public IDirLister {
public:
    std::map<std::string, std::vector<ScriptEntry>> dirs;
    std::map<std::string, std::string> failures;
    std::vector<std::string> asked;

    void List(std::string_view path, Listing& out) override {
        out.Clear();
        asked.push_back(Slashes(path));
        const std::string key = Slashes(path);
        if (auto f = failures.find(key); f != failures.end()) {
            out.SetError(f->second);
            return;
        }
        const auto it = dirs.find(key);
        if (it == dirs.end()) {
            out.SetError("No such file or directory");
            return;
        }
        for (const ScriptEntry& e : it->second) {
            out.Add(e.name, e.attr, e.size, 0, e.mtime, e.uid, e.gid);
            if (!e.extents.empty()) out.AddExtents(e.extents);
        }
    }
};

class TestHost final : public ScanHost {
public:
    bool fileNames = false;
    std::vector<std::string> entered;
    std::function<void(std::string_view)> onEnter;
    std::function<void()> onPump;    // before each entry
    std::atomic<bool> abort{false};  // the walk's abort request

    void DirectoryEntered(std::string_view path) override {
        entered.push_back(Slashes(path));
        if (onEnter) onEnter(path);
    }
    void BeforeEntry() override {
        if (onPump) onPump();
    }
    bool FileNamesOn() override { return fileNames; }
    // Without a hook nothing can change between two entries.
    bool FileNamesFixed() const override { return !onEnter && !onPump; }
};

// "LABEL=number" per row, two spaces of indent per level. Checks on the way that
// parent, position and child index agree.
inline std::vector<std::string> Dump(const ResultTree& tree) {
    std::vector<std::string> lines;
    std::function<void(NodeId, int)> visit = [&](NodeId id, int depth) {
        lines.push_back(std::string(2 * depth, ' ') + tree.Label(id) + "=" +
                        std::to_string(tree.Number(id)));
        for (std::size_t i = 0; i < tree.ChildCount(id); ++i) {
            const NodeId c = tree.Child(id, i);
            if (tree.Parent(c) != id || tree.RowInParent(c) != i) lines.push_back("!! bad links");
            visit(c, depth + 1);
        }
    };
    for (std::size_t t = 0; t < tree.TopLevelCount(); ++t) visit(tree.TopLevel(t), 0);
    return lines;
}

// A walk's rows (Dump; rows false: none, for trees too deep for a recursive dump),
// its errors as "path: reason", and its total.
struct WalkResult {
    std::vector<std::string> rows;
    std::vector<std::string> errors;
    std::int64_t total = 0;
};

inline WalkResult Walk(IDirLister& lister, const TScanOptions& options, const std::string& base,
                       TestHost& host, bool rows = true) {
    TWild wild;
    ResultTree tree;
    ScanContext ctx{options, wild, lister, tree, host, host.abort};
    WalkResult r;
    r.total = ScanDirectory(base, kNoNode, attr::Directory, ctx);
    if (rows) r.rows = Dump(tree);
    for (const ScanError& e : tree.Errors()) r.errors.push_back(e.path + ": " + e.reason);
    return r;
}

}  // namespace olvo::testing
