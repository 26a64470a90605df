#include "cli/treewriter.h"

#include "cli/terminaltext.h"

#include <string>
#include <vector>

namespace olvo {

WriteResult WriteTree(const ResultTree& tree, std::FILE* out, bool (*stop)(), bool terminal) {
    constexpr std::size_t kFlushAt = 1 << 16;
    std::string buf;
    buf.reserve(kFlushAt + 4096);
    bool ok = true;
    const auto flush = [&] {
        if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), out) != buf.size()) ok = false;
        buf.clear();
    };

    std::string text;
    const auto row = [&](NodeId id) {
        if (terminal) {
            text.clear();
            tree.AppendText(text, id);
            AppendTerminalSafe(buf, text);
        } else {
            tree.AppendText(buf, id);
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
            const NodeId child = tree.Child(it.node, it.next++);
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

}  // namespace olvo
