#include "cli/treewriter.h"

#include "cli/terminaltext.h"
#include "engine/ages.h"
#include "engine/rowtext.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "platform/win32text.h"
#endif

#include <algorithm>
#include <string>
#include <vector>

namespace olvo {

void AppendColumns(std::string& out, const ResultTree& tree, NodeId id,
                   const std::vector<RowColumn>& columns) {
    for (const RowColumn c : columns) {
        out += "  ";
        if (c == RowColumn::Files) {
            const std::string n = GroupDigits(
                static_cast<std::int64_t>(std::min<std::uint64_t>(tree.FileCount(id), INT64_MAX)));
            if (n.size() < 13) out.append(13 - n.size(), ' ');
            out += n;
        } else {
            const std::string date = IsoDate(tree.Time(id));
            out += date;
            if (date.size() < 10) out.append(10 - date.size(), ' ');
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
}

std::string SourcePrefix(const ResultTree& tree, NodeId id,
                         const std::vector<std::string>& sources) {
    if (sources.empty()) return {};
    NodeId top = id;
    while (tree.Parent(top) != kNoNode) top = tree.Parent(top);
    const std::size_t t = tree.RowInParent(top);
    if (t >= sources.size() || sources[t].empty()) return {};
    return sources[t] + ":";
}

WriteResult WriteTree(const ResultTree& tree, std::FILE* out, bool (*stop)(), bool terminal,
                      const Comparison* changes, const RowOrder* order,
                      const std::vector<RowColumn>& columns,
                      const std::vector<std::string>& sources) {
    if (changes != nullptr && !changes->Active()) changes = nullptr;
    if (order != nullptr && order->Empty()) order = nullptr;
    constexpr std::size_t kFlushAt = 1 << 16;
    std::string buf;
    buf.reserve(kFlushAt + 4096);
    bool ok = true;
#ifdef _WIN32
    // A console takes the rows as UTF-16 (WriteConsoleW); files and pipes as UTF-8.
    HANDLE console = nullptr;
    DWORD mode = 0;
    if (terminal) {
        const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(out)));
        if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) console = h;
    }
    const auto flush = [&] {
        if (buf.empty()) return;
        if (console != nullptr) {
            const std::wstring wide = win32::Widen(buf);
            DWORD written = 0;
            ok = ok && WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()),
                                     &written, nullptr);
        } else if (std::fwrite(buf.data(), 1, buf.size(), out) != buf.size()) {
            ok = false;
        }
        buf.clear();
    };
#else
    const auto flush = [&] {
        if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), out) != buf.size()) ok = false;
        buf.clear();
    };
#endif

    std::string text;
    const auto row = [&](NodeId id) {
        if (terminal) {
            text.clear();
            tree.AppendText(text, id);
            AppendTerminalSafe(buf, text);
        } else {
            tree.AppendText(buf, id);
        }
        if (!columns.empty()) AppendColumns(buf, tree, id, columns);
        if (changes != nullptr && changes->State(tree, id) != RowChange::None) {
            buf.append("  ");
            changes->AppendChange(buf, tree, id);
        }
        buf.push_back('\n');
    };

    // Explicit stack of (node, next child): trees can be thousands of levels deep.
    struct Item {
        NodeId node;
        std::size_t next;
    };
    std::vector<Item> stack;
    bool stopped = false;
    for (std::size_t t = 0; t < tree.TopLevelCount() && ok && !stopped; ++t) {
        const NodeId top = tree.TopLevel(t);
        if (t < sources.size() && !sources[t].empty()) {
            buf += "From ";
            if (terminal)
                AppendTerminalSafe(buf, sources[t]);
            else
                buf += sources[t];
            buf += ":\n";
        }
        row(top);
        stack.push_back({top, 0});
        while (!stack.empty()) {
            if (stop != nullptr && stop()) {
                stopped = true;
                break;
            }
            Item& it = stack.back();
            if (it.next == tree.ChildCount(it.node)) {
                stack.pop_back();
                continue;
            }
            const NodeId child = order != nullptr ? order->Child(tree, it.node, it.next++)
                                                  : tree.Child(it.node, it.next++);
            buf.append(2 * stack.size(), ' ');
            row(child);
            if (buf.size() >= kFlushAt) flush();
            if (tree.ChildCount(child) != 0) stack.push_back({child, 0});
        }
    }
    flush();
    if (std::fflush(out) != 0 || !ok) return WriteResult::Failed;
    return stopped ? WriteResult::Stopped : WriteResult::Written;
}

WriteResult WriteTsv(const ResultTree& tree, std::FILE* out, bool (*stop)(), bool terminal,
                     const RowOrder* order, char end, const std::vector<std::string>& sources) {
    if (order != nullptr && order->Empty()) order = nullptr;
    constexpr std::size_t kFlushAt = 1 << 16;
    std::string buf;
    buf.reserve(kFlushAt + 4096);
    bool ok = true;
    const auto flush = [&] {
        if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), out) != buf.size()) ok = false;
        buf.clear();
    };
    // The path of the innermost open directory, built a name at a time.
    std::string path;
    const auto row = [&](NodeId id, std::size_t depth) {
        buf += std::to_string(tree.Size(id));
        buf += '\t';
        buf += std::to_string(tree.FileCount(id));
        buf += '\t';
        if (const std::int64_t t = tree.Time(id); t != kNoTime) buf += std::to_string(t);
        buf += '\t';
        buf += std::to_string(depth);
        buf += '\t';
        const std::size_t at = path.size();
        if (depth != 0) {
            if (path.empty() || !IsPathSeparator(path.back())) path += '/';
            if (tree.Kind(id) == RowKind::Summary)
                path += tree.Label(id);
            else
                path += tree.Name(id);
        }
        if (terminal)
            AppendTerminalSafe(buf, path);
        else
            buf += path;
        buf += end;
        return at;
    };
    struct Item {
        NodeId node;
        std::size_t next;
        std::size_t pathAt;  // the path's length before this directory's name
    };
    std::vector<Item> stack;
    bool stopped = false;
    for (std::size_t t = 0; t < tree.TopLevelCount() && ok && !stopped; ++t) {
        const NodeId top = tree.TopLevel(t);
        path = SourcePrefix(tree, top, sources) + tree.FullPath(top);
        row(top, 0);
        stack.push_back({top, 0, 0});
        while (!stack.empty()) {
            if (stop != nullptr && stop()) {
                stopped = true;
                break;
            }
            Item& it = stack.back();
            if (it.next == tree.ChildCount(it.node)) {
                path.resize(it.pathAt);
                stack.pop_back();
                continue;
            }
            const NodeId child = order != nullptr ? order->Child(tree, it.node, it.next++)
                                                  : tree.Child(it.node, it.next++);
            const std::size_t at = row(child, stack.size());
            if (buf.size() >= kFlushAt) flush();
            if (tree.ChildCount(child) != 0)
                stack.push_back({child, 0, at});
            else
                path.resize(at);
        }
    }
    flush();
    if (std::fflush(out) != 0 || !ok) return WriteResult::Failed;
    return stopped ? WriteResult::Stopped : WriteResult::Written;
}

}  // namespace olvo
