#pragma once
// Walk: the one depth-first walk of a directory tree, told to a consumer.
//
// The walk lists each directory through a lister and hands what it meets to a
// WalkConsumer in walk order: a directory entered (with its listing, which may have
// failed), each entry it does not enter, the directory left. Entries come in the
// order the listing gives them; a subdirectory is entered as soon as it is met, so
// the consumer sees exactly what a recursive walk would. "." and ".." are never
// handed on. The walk runs on an explicit stack: a tree thousands of levels deep costs
// no machine stack, and no directory below the base is reached by its full path.
//
// Which subdirectories are entered is the consumer's answer (Descends), asked once per
// directory entry; a read-ahead lister asks the same question to list ahead. The
// consumers and what they need:
//   - the result tree (TreeScan, scandirectory.h): enters what the switches and the
//     attribute mask let in, and counts the files that pass the masks and the matcher;
//   - the dump writer (dump/dumpwriter.h): enters every directory but mount points, and
//     writes every entry with the metadata a listing gives when asked for it.
//
// Entries the exclude rules name (a pattern, a directory tagged as a cache) are told to
// the consumer as excluded, and never entered; a read-ahead lister leaves them out too.
//
// The host hears of each directory entered (a status line) and is called before each
// entry (the window lets its pending events run there). abort is read after every
// entry: once it is set, every open directory is left after its current entry, each
// told to the consumer as left, so what was met so far stays whole.
#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/dirlister.h"

namespace olvo {

class ExcludeRules;

// A directory the walk has entered.
struct WalkDir {
    std::string_view path;  // as the walk reached it: the base as given, then base/.../name
    std::string_view name;  // its entry's name; the base: its path, as given
    std::uint32_t attr = 0;
    const Listing* listing = nullptr;  // its entries (Failed(): it could not be listed)
    const Listing* parent = nullptr;   // the listing that holds its entry; null for the base
    std::size_t index = 0;             // of its entry in *parent
    // At Leave, parent and index say only whether it is the base (parent null): the
    // walk may have let the parent's listing go, or kept the entry apart.
};

class WalkConsumer {
public:
    virtual ~WalkConsumer() = default;
    // Whether the walk enters the subdirectory entry (attr has attr::Directory).
    [[nodiscard]] virtual bool Descends(std::uint32_t attr, std::string_view name) const = 0;
    virtual void Enter(const WalkDir& dir) = 0;
    // Entry i of the directory being walked, which the walk does not enter.
    virtual void Entry(const Listing& listing, std::size_t i) = 0;
    // Entries [from, to) of the directory being walked, none of them a directory, told
    // at once: exactly what Entry of each in turn would do. The walk tells runs so only
    // where nothing can change between two entries (ScanHost::FileNamesFixed) and no
    // exclude rule reads names; abort is read after the run.
    virtual void Entries(const Listing& listing, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) Entry(listing, i);
    }
    // The directory is done: every entry, or as far as an abort let the walk go. dir is
    // as Enter had it; its listing still holds every entry told (what the lister kept
    // of the directory, its open descriptor, may be gone), unless ListingNeededAtLeave
    // said no: then it is an empty listing.
    virtual void Leave(const WalkDir& dir) = 0;
    // Entry i of the directory being walked is left out by the exclude rules: neither
    // entered nor told as an entry.
    virtual void Excluded(const Listing& listing, std::size_t i) {
        (void)listing;
        (void)i;
    }
    // Whether Leave will read the entries told so far of the directory being walked
    // (the innermost open one). Asked when the walk is about to enter its last entry,
    // and by a dump's walk after each entry told: false lets the walk free that
    // directory's listing, so that a deep chain of directories costs one frame a
    // level, not one listing. Once true, it stays true until the directory is left
    // (the entries told after a no are at positions counted from that no).
    [[nodiscard]] virtual bool ListingNeededAtLeave() const { return true; }
};

// What the walker asks of its front end.
class ScanHost {
public:
    virtual ~ScanHost() = default;
    // A directory is being entered; path is exactly the path the walk reached it by.
    virtual void DirectoryEntered(std::string_view path) = 0;
    // Called before each entry: the window lets its pending events run (cheap when
    // nothing is due), the command line turns Ctrl-C into an abort request.
    virtual void BeforeEntry() = 0;
    // Called before a run of n entries told at once (WalkConsumer::Entries).
    virtual void BeforeEntries(std::size_t n) {
        (void)n;
        BeforeEntry();
    }
    // Called while the walk waits for its input (a dump through a silent pipe): the
    // command line turns Ctrl-C into an abort request here too.
    virtual void Waiting() {}
    // The current state of "Filenames", read at every use.
    [[nodiscard]] virtual bool FileNamesOn() = 0;
    // Whether FileNamesOn gives the same answer at every use while a walk runs, and
    // BeforeEntry may be called once for a run of entries (the command line's): the
    // window's Start reads the box live, and lets events run between any two entries.
    [[nodiscard]] virtual bool FileNamesFixed() const { return false; }
};

// Walks path (non-empty, absolute, with or without a trailing separator), whose
// attribute word is attr, with lister, telling consumer. excludes (may be null): what
// is left out; a directory whose listing comes back CacheTagged is left out too (the
// lister was asked to check for the tag).
void Walk(std::string_view path, std::uint32_t attr, IDirLister& lister, WalkConsumer& consumer,
          ScanHost& host, const std::atomic<bool>& abort, const ExcludeRules* excludes = nullptr);

}  // namespace olvo
