/*
 * Turns a result tree into text on a stdio stream, either as indented rows or as tab-separated
 * records. Both writers pass a row callback to EachRow, which walks the tree depth first; the
 * callback appends to the buffer of a RowSink, and the sink is flushed between rows, so that no
 * row is split by a stop. A failed write is remembered in the sink, and Finish turns it into the
 * result after the last flush. AppendColumns and SourcePrefix need no sink, so other printers can
 * build their own lines with them.
 */
#include "cli/treewriter.h"

#include "cli/terminaltext.h"
#include "engine/ages.h"
#include "engine/rowtext.h"
#include "platform/ownernames.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "platform/win32text.h"
#endif

#include <algorithm>
#include <string>
#include <vector>

namespace olvo {
namespace {

const std::string kSeveral = "several";
const std::string kNobody;  // not known: blank

}  // namespace

// Widths are made by padding with blanks, and a blank value is padded like any other so that the
// columns after it stay in line. The last loop then strips blanks from the end of out, so a row
// whose last columns are unknown ends at its last visible character.
void AppendColumns(std::string& out, const ResultTree& tree, NodeId id,
                   const std::vector<RowColumn>& columns, const SharedSpace* shared) {
    for (const RowColumn c : columns) {
        out += "  ";
        // Without shared data the value is kUnknown, the same as for a row the data does not
        // cover, and fifteen blanks hold its place.
        if (c == RowColumn::Exclusive || c == RowColumn::Shared || c == RowColumn::Frees) {
            const std::int64_t bytes = shared == nullptr           ? SharedSpace::kUnknown
                                       : c == RowColumn::Exclusive ? shared->Exclusive(id)
                                       : c == RowColumn::Shared    ? shared->Shared(id)
                                                                   : shared->Frees(id);
            if (bytes == SharedSpace::kUnknown) {
                out.append(15, ' ');
            } else {
                // The start of the size is kept so that "<=" can overwrite the two blanks just
                // before its first digit, leaving the width as it was. With the size starting at
                // 40 and its first digit at 46, places 44 and 45 become "<=". With the digit at 41
                // there is only one blank, and the mark is left out rather than written over the
                // gap between columns.
                const std::size_t at = out.size();
                tree.AppendSize(out, bytes);
                // At most: a file below could not be read (SharedSpace::Bounded).
                if (c != RowColumn::Exclusive && shared->Bounded(id)) {
                    const std::size_t digit = out.find_first_not_of(' ', at);
                    if (digit != std::string::npos && digit >= at + 2)
                        out.replace(digit - 2, 2, "<=");
                }
            }
        } else if (c == RowColumn::Files) {
            // The count is unsigned and GroupDigits is given a signed number: without the cap a
            // count above INT64_MAX would turn negative in the cast.
            const std::string n = GroupDigits(
                static_cast<std::int64_t>(std::min<std::uint64_t>(tree.FileCount(id), INT64_MAX)));
            if (n.size() < 13) out.append(13 - n.size(), ' ');
            out += n;
        } else if (c == RowColumn::Owner) {
            static OwnerNames names;  // each user looked up once
            // Both marker values have to be ruled out before OwnerAt, as they stand for no entry
            // in the owner table.
            const std::uint32_t owner = tree.Owner(id);
            const std::string& name = owner == ResultTree::kSeveralOwners ? kSeveral
                                      : owner == ResultTree::kNoOwner
                                          ? kNobody
                                          : names.User(tree.OwnerAt(owner).uid);
            out += name;
            // Padding counts bytes. A name of 12 bytes or more gets none and pushes the columns
            // after it to the right.
            if (name.size() < 12) out.append(12 - name.size(), ' ');
        } else {
            const std::string date = IsoDate(tree.Time(id));
            out += date;
            if (date.size() < 10) out.append(10 - date.size(), ' ');
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
}

// Climbs from the row to its top-level ancestor and uses that row's position as the index into
// sources, so the cost grows with the depth of the row.
std::string SourcePrefix(const ResultTree& tree, NodeId id,
                         const std::vector<std::string>& sources) {
    if (sources.empty()) return {};
    NodeId top = id;
    while (tree.Parent(top) != kNoNode) top = tree.Parent(top);
    const std::size_t t = tree.RowInParent(top);
    // The list may be shorter than the top level, and an empty entry means that this row needs no
    // prefix.
    if (t >= sources.size() || sources[t].empty()) return {};
    return sources[t] + ":";
}

namespace {

// Rows written through a buffer, flushed in large writes. On Windows a console takes
// them as UTF-16 (WriteConsoleW); files and pipes as UTF-8.
class RowSink {
public:
    RowSink(std::FILE* out, bool terminal) : m_out(out) {
        // The room above the threshold lets the row that crosses it be finished, as a rule,
        // without the buffer growing.
        buf.reserve(kFlushAt + 4096);
#ifdef _WIN32
        DWORD mode = 0;
        if (terminal) {
            const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(out)));
            // GetConsoleMode succeeds for a real console handle only. For anything else m_console
            // stays null and the rows go out through fwrite as UTF-8.
            if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) m_console = h;
        }
#else
        static_cast<void>(terminal);
#endif
    }
    // Called between rows, so the buffer holds whole rows when it is written. On a console this
    // also keeps a multibyte character from being cut in two before Widen.
    void MaybeFlush() {
        if (buf.size() >= kFlushAt) Flush();
    }
    // The buffer is emptied even when the write fails, so memory stays bounded while a walk goes
    // on.
    void Flush() {
        if (buf.empty()) return;
#ifdef _WIN32
        if (m_console != nullptr) {
            const std::wstring wide = win32::Widen(buf);
            DWORD written = 0;
            ok = ok && WriteConsoleW(m_console, wide.data(), static_cast<DWORD>(wide.size()),
                                     &written, nullptr);
            buf.clear();
            return;
        }
#endif
        if (std::fwrite(buf.data(), 1, buf.size(), m_out) != buf.size()) ok = false;
        buf.clear();
    }
    // Flushes what is left; the result of the writing.
    WriteResult Finish(bool stopped) {
        Flush();
        // fwrite may have left bytes in the stream's own buffer, so a full disk can show up first
        // in fflush. A failure outranks a stop in the result.
        if (std::fflush(m_out) != 0 || !ok) return WriteResult::Failed;
        return stopped ? WriteResult::Stopped : WriteResult::Written;
    }
    // Appends text as a terminal may show it (when it is one) or byte for byte.
    void AppendName(std::string_view text, bool terminal) {
        if (terminal)
            AppendTerminalSafe(buf, text);
        else
            buf += text;
    }

    std::string buf;
    // Stays false after the first failed write, so Finish reports the failure even if later writes
    // succeed.
    bool ok = true;

private:
    static constexpr std::size_t kFlushAt = 1 << 16;
    std::FILE* m_out;
#ifdef _WIN32
    HANDLE m_console = nullptr;
#endif
};

// Calls row(id, depth) for every row in tree order (a row, then its children in
// their order), on an explicit stack: trees can be thousands of levels deep. stop is
// asked before every row but the top-level ones, and the walk also ends when the sink
// fails. Returns whether stop ended it.
template <typename Row>
bool EachRow(const ResultTree& tree, const RowOrder* order, bool (*stop)(), RowSink& sink,
             std::size_t maxDepth, Row row) {
    struct Item {
        NodeId node;
        // Position of the next child to visit, counted in the given order when there is one.
        std::size_t next;
    };
    // Holds the directories from the top-level row down to the one being listed, so its size is
    // the depth of the next child: with the top row alone on it, a child is at depth 1.
    std::vector<Item> stack;
    for (std::size_t t = 0; t < tree.TopLevelCount() && sink.ok; ++t) {
        const NodeId top = tree.TopLevel(t);
        row(top, 0);
        if (maxDepth != 0) stack.push_back({top, 0});
        while (!stack.empty()) {
            if (stop != nullptr && stop()) return true;
            Item& it = stack.back();
            if (it.next == tree.ChildCount(it.node)) {
                stack.pop_back();
                continue;
            }
            const NodeId child = order != nullptr ? order->Child(tree, it.node, it.next++)
                                                  : tree.Child(it.node, it.next++);
            row(child, stack.size());
            sink.MaybeFlush();
            // A row at the limit is written but not entered. With maxDepth 2, a directory at depth
            // 1 is pushed and one at depth 2 is not. The push may move the stack's items, so the
            // reference taken above must not be used after it.
            if (tree.ChildCount(child) != 0 && stack.size() < maxDepth) stack.push_back({child, 0});
        }
    }
    return false;
}

}  // namespace

WriteResult WriteTree(const ResultTree& tree, std::FILE* out, bool (*stop)(), bool terminal,
                      const Comparison* changes, const RowOrder* order,
                      const std::vector<RowColumn>& columns,
                      const std::vector<std::string>& sources, const SharedSpace* shared,
                      std::size_t maxDepth) {
    // Inactive helpers are treated as absent ones, so the code below has just the pointers to
    // test.
    if (shared != nullptr && !shared->Active()) shared = nullptr;
    if (changes != nullptr && !changes->Active()) changes = nullptr;
    if (order != nullptr && order->Empty()) order = nullptr;
    RowSink sink(out, terminal);
    std::string& buf = sink.buf;
    std::string text;
    const auto row = [&](NodeId id, std::size_t depth) {
        if (depth == 0) {
            const std::size_t t = tree.RowInParent(id);
            if (t < sources.size() && !sources[t].empty()) {
                buf += "From ";
                sink.AppendName(sources[t], terminal);
                buf += ":\n";
            }
        }
        buf.append(2 * depth, ' ');
        // For a terminal the row is built in a scratch string first, as the replacement of unsafe
        // characters must see the row's text and not the buffer before it. The string is reused to
        // keep its capacity.
        if (terminal) {
            text.clear();
            tree.AppendText(text, id);
            AppendTerminalSafe(buf, text);
        } else {
            tree.AppendText(buf, id);
        }
        if (!columns.empty()) AppendColumns(buf, tree, id, columns, shared);
        if (changes != nullptr && changes->State(tree, id) != RowChange::None) {
            buf.append("  ");
            changes->AppendChange(buf, tree, id);
        }
        buf.push_back('\n');
    };
    const bool stopped = EachRow(tree, order, stop, sink, maxDepth, row);
    return sink.Finish(stopped);
}

WriteResult WriteTsv(const ResultTree& tree, std::FILE* out, bool (*stop)(), bool terminal,
                     const RowOrder* order, char end, const std::vector<std::string>& sources,
                     std::size_t maxDepth) {
    if (order != nullptr && order->Empty()) order = nullptr;
    RowSink sink(out, terminal);
    std::string& buf = sink.buf;
    // The path of the row being written, and the length of its directory's path at
    // each depth: a row's path is its parent's, a separator and its name.
    std::string path;
    std::vector<std::size_t> parentEnds;
    const auto row = [&](NodeId id, std::size_t depth) {
        buf += std::to_string(tree.Size(id));
        buf += '\t';
        buf += std::to_string(tree.FileCount(id));
        buf += '\t';
        // An unknown time leaves the field empty, but its tab is still written so that the fields
        // keep their places.
        if (const std::int64_t t = tree.Time(id); t != kNoTime) buf += std::to_string(t);
        buf += '\t';
        buf += std::to_string(depth);
        buf += '\t';
        if (depth == 0) {
            path = SourcePrefix(tree, id, sources) + tree.FullPath(id);
        } else {
            // Cuts the path of the previous row back to this row's directory. After "/a" (length
            // 2, kept for depth 1) and "/a/b/c", a second child "d" of "/a" resizes to 2 and
            // becomes "/a/d". This relies on EachRow giving a directory before its children.
            path.resize(parentEnds[depth]);
            // A top such as "/" already ends in a separator and must not get a second one.
            if (path.empty() || !IsPathSeparator(path.back())) path += '/';
            if (tree.Kind(id) == RowKind::Summary)
                path += tree.Label(id);
            else
                path += tree.Name(id);
        }
        if (parentEnds.size() <= depth + 1) parentEnds.resize(depth + 2);
        // Measured on the raw path. Replacing unsafe characters happens on the way into the
        // buffer, so the lengths kept here stay right on a terminal too.
        parentEnds[depth + 1] = path.size();
        sink.AppendName(path, terminal);
        buf += end;
    };
    const bool stopped = EachRow(tree, order, stop, sink, maxDepth, row);
    return sink.Finish(stopped);
}

}  // namespace olvo
