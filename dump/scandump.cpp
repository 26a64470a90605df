/*
 * Loads a scan dump from a path, an opened input or a descriptor into a ScanDump, and looks up
 * directories in the result. The Load overloads end in Read, which picks the binary or the text
 * parser and turns failures into one error string that starts with the input's name. Stream takes
 * the same path with an event receiver set for the parser, and RootName and TimeWritten use it to
 * stop at the first directory by throwing out of the parse.
 */
#include "dump/scandump.h"

#include <new>

#include "dump/binarydump.h"
#include "dump/dumpbytes.h"
#include "dump/dumpformat.h"

namespace olvo {

bool ScanDump::Load(const std::string& path, std::string& error, std::function<bool()> stop) {
    const auto input = DumpInput::Open(path, error);
    return input != nullptr && Load(*input, error, std::move(stop));
}

bool ScanDump::Load(DumpInput& input, std::string& error, std::function<bool()> stop) {
    if (!input.Take(error)) return false;
    return Read(input.Fd(), false, input.Shown(), error, std::move(stop));
}

// own goes to DumpBytes with fd: Load passes false for its input's descriptor, LoadRemote true for
// the one its child process released. The dump is parsed into fresh and moved here only once
// complete, so a failure reported through error leaves the old contents in place.
bool ScanDump::Read(int fd, bool own, const std::string& shown, std::string& error,
                    std::function<bool()> stop) {
    try {
        DumpBytes source(fd, own, std::move(stop));
        ScanDump fresh;
        DumpParser parser(fresh, source, m_streamEvents);
        try {
            if (source.Binary())
                parser.RunBinary(source);
            else
                parser.Run();
        } catch (const BinaryFailure& f) {
            error = shown + ": " + f.reason;
            return false;
        } catch (const JsonReader::Failure& f) {
            // Text failures carry a place, as in "name:3:14: reason"; binary ones have only the
            // reason. LoadRemote strips the leading "name:" from either, so error must keep
            // starting with shown and a colon.
            error = shown + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) + ": " +
                    f.reason;
            return false;
        }
        fresh.m_children.shrink_to_fit();
        *this = std::move(fresh);
        return true;
    } catch (const InputFailure& f) {
        error = shown + ": " + f.reason;
    } catch (const InputStopped&) {
        error = shown + ": loading stopped";
    } catch (const std::bad_alloc&) {
        error = shown + ": not enough memory to hold the dump";
    }
    return false;
}

bool ScanDump::Stream(DumpInput& input, DumpEvents& events, std::string& error,
                      std::function<bool()> stop) {
    m_streamEvents = &events;
    const bool read = Load(input, error, std::move(stop));
    m_streamEvents = nullptr;
    return read;
}

namespace {

// Stops a stream at its root: all RootName reads.
struct RootFound {
    std::string name;
    std::int64_t written;
};

class RootOnly final : public DumpEvents {
public:
    void Directory(const ScanDump& dump, ScanDump::Index dir) override {
        // None of Read's handlers matches RootFound, so it unwinds through Read and Stream to
        // ReadToRoot. The name is copied because the dump it points into is destroyed on the way.
        throw RootFound{std::string(dump.Name(dir)), dump.Written()};
    }
    void File(const ScanDump&, ScanDump::Index) override {}
    void EndDirectory(const ScanDump&) override {}
};

}  // namespace

namespace {

// The dump in input read from its start to its root alone; nullopt with error when it
// cannot be read that far, or input is not a file (what: what the error says is read
// with the rest).
std::optional<RootFound> ReadToRoot(DumpInput& input, const char* what, std::string& error) {
    // Reading to the root uses up bytes that a pipe could not give again for the full load.
    if (!input.Seekable()) {
        error = input.Shown() + ": " + what + " is read with the rest (not a file)";
        return std::nullopt;
    }
    RootOnly events;
    ScanDump dump;
    try {
        dump.Stream(input, events, error);
    } catch (const RootFound& found) {
        return found;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ScanDump::RootName(DumpInput& input, std::string& error) {
    const std::optional<RootFound> found = ReadToRoot(input, "its root", error);
    return found ? std::optional<std::string>(found->name) : std::nullopt;
}

std::optional<std::int64_t> ScanDump::TimeWritten(DumpInput& input, std::string& error) {
    const std::optional<RootFound> found = ReadToRoot(input, "it", error);
    return found ? std::optional<std::int64_t>(found->written) : std::nullopt;
}

// Finds directories only; a file's path gives kNone. With root "/srv", "/srv/a" leaves "/a", whose
// empty first part is skipped, while "/srvx" fails the separator test and is refused as another
// absolute path. A relative path is taken from the root, and an empty one is the root itself.
ScanDump::Index ScanDump::Find(std::string_view path) const {
    if (m_entries.empty()) return kNone;
    const std::string_view root = Name(0);
    if (path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/' ||
                                   path[root.size()] == '\\' || root.ends_with('/')))
        path.remove_prefix(root.size());
    else if (path.starts_with('/'))
        return kNone;  // another absolute path than the dump's
    Index at = 0;
#ifdef _WIN32
    const char* separators = "/\\";  // the walk here joins with "\\"
#else
    const char* separators = "/";
#endif
    while (!path.empty()) {
        const std::size_t slash = path.find_first_of(separators);
        const std::string_view part = path.substr(0, slash);
        // Without the npos case, slash + 1 would wrap to 0 and the last part would be looked up
        // forever.
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        if (part.empty() || part == ".") continue;
        Index next = kNone;
        for (std::uint32_t k = 0; k < m_entries[at].childCount && next == kNone; ++k) {
            const Index c = Child(at, k);
            if ((m_flags[c] & IsDir) && Name(c) == part) next = c;
        }
        if (next == kNone) return kNone;
        at = next;
    }
    return at;
}

// An estimate: arrays count by capacity, keyed tables by their entries plus a few pointers each
// for bookkeeping.
std::size_t ScanDump::MemoryBytes() const {
    return m_entries.capacityBytes() + m_flags.capacityBytes() + m_ownerOf.capacityBytes() +
           m_owners.capacity() * sizeof(Owner) + m_ownerIndex.size() * 4 * sizeof(void*) +
           m_children.capacity() * sizeof(Index) + m_names.CapacityBytes() +
           m_links.size() * (sizeof(Link) + sizeof(Index) + 2 * sizeof(void*)) +
           m_extents.size() * (sizeof(Extents) + sizeof(Index) + 2 * sizeof(void*)) +
           m_ranges.capacity() * sizeof(Range);
}

}  // namespace olvo
