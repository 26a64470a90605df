#pragma once
// ExportDump: writes the tree under a directory as a scan dump, the JSON format that
// ncdu and gdu read (`ncdu -f`, `gdu -f`) and `olvo-scan --import` reads back.
//
// The dump holds the tree as it is on disk, not as one set of options counts it:
// every entry, every directory entered (dot directories too) except mount points,
// written as excluded ("othfs"), and symbolic links, never followed ("notreg"). Each
// entry has its name as its bytes, asize, dsize (blocks x 512), and uid, gid, mode
// and mtime as `ncdu -e` writes them; ino, nlink and hlnkc where it has more than one
// link; the root has its dev; a directory that could not be read has read_error.
//
// The dump is written while the walk runs: nothing of the tree is kept beyond the
// listings on the walk's path. An abort (ScanHost) closes the dump validly with what
// was walked. A name ending in ".gz" is gzip-compressed. A file is written beside its
// name and put in place only when the dump is complete (OutputFile); a base that cannot
// be read gives no dump at all. Entries the exclude rules name are written as ncdu
// writes what it leaves out: their name and "excluded":"pattern". With binary, the dump
// is ncdu's binary one (dump/binarydump.h) instead, the same tree and the same keys, with
// each directory's totals as ncdu writes them (a file of several links once in each);
// it keeps no extents.
#include <atomic>
#include <string>
#include <vector>

#include "engine/resulttree.h"
#include "engine/walk.h"
#include "platform/dirlister.h"

namespace olvo {

struct ExportResult {
    bool written = false;  // false: the output failed (the error is in writeError), the
                           // base could not be read (baseUnreadable), or the export was
                           // aborted before it could be completed (writeError empty)
    bool baseUnreadable = false;
    std::string writeError;
    std::vector<ScanError> unreadable;  // directories that could not be listed
    std::uint64_t leftOut = 0;          // entries the exclude rules left out
};

// Walks base (an absolute path) with lister, which must give metadata (extended),
// and writes the dump to out ("-": standard output). abort is read after each entry;
// an aborted dump is put in place (valid, with what was walked) when keepAborted,
// else the name keeps what it held. excludes (may be null): entries left out, each
// written with its name and "excluded":"pattern", as ncdu writes them.
ExportResult ExportDump(const std::string& base, IDirLister& lister, const std::string& out,
                        ScanHost& host, const std::atomic<bool>& abort, const char* version,
                        bool keepAborted = true, const ExcludeRules* excludes = nullptr,
                        bool binary = false);

// The descent of an export: every directory but "." and ".." and mount points.
[[nodiscard]] bool ExportDescends(std::uint32_t attr, std::string_view name);

}  // namespace olvo
