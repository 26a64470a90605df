#pragma once
// ScanSession: one scan, as the window and olvo-scan both drive it.
//
// It picks the source (the disk, listed ahead on worker threads by the read-ahead
// lister; or a dump read earlier), makes the options and the matcher from what the
// user set, owns the result tree and the abort request, and runs a scan, or an export
// of the disk to a dump. The options are fixed while a scan runs; the abort request
// is an atomic flag beside them, set by a nested click or a signal and read by the
// walk after every entry. The walk runs on the caller's thread: the host's
// BeforeEntry may run anything (the window's events), and Running() says whether a
// scan is under way, for the handlers that must not touch the tree meanwhile.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dump/dumplister.h"
#include "dump/dumpstream.h"
#include "dump/dumpwriter.h"
#include "dump/scandump.h"
#include "engine/comparison.h"
#include "engine/copies.h"
#include "engine/excludes.h"
#include "engine/resulttree.h"
#include "engine/scanoptions.h"
#include "engine/sharedspace.h"
#include "engine/uncounted.h"
#include "engine/walk.h"
#include "engine/wildunit.h"
#include "platform/dirlister.h"

namespace olvo {

struct ScanContext;

class ScanSession {
public:
    ScanSession();
    ~ScanSession();
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;

    // --- the source ---
    // The disk, with jobs threads listing ahead (kAutoJobs: as many as pay; 1: none).
    void UseDisk(unsigned jobs);
    // The dump instead of the disk (olvo-scan --import, olvo --import).
    // source: where it came from, as the user knows it (the host, else the file).
    void UseDump(std::shared_ptr<const ScanDump> dump, std::string source = {});
    // One more dump beside those: each is scanned into its own top-level row.
    void AddDump(std::shared_ptr<const ScanDump> dump, std::string source = {});
    // For each top-level row of the tree, where it came from when another top-level
    // row has the same path (two dumps of /home/alice): its dump's source, else
    // "dump N"; "" for a row that reads like no other.
    [[nodiscard]] std::vector<std::string> AlikeSources() const;
    // The first dump (null: the disk), and how many there are.
    [[nodiscard]] const ScanDump* Dump() const { return m_dump.get(); }
    [[nodiscard]] std::size_t DumpCount() const { return m_dump ? 1 + m_more.size() : 0; }
    // A lister of the tests' own in place of the source's; nullptr gives it back.
    void SetLister(IDirLister* lister) { m_testLister = lister; }
    // The absolute base directory for what the user typed: on the disk, from the
    // current directory; in a dump, from its root.
    [[nodiscard]] std::string ExpandBase(std::string_view typed) const;

    // Whether rows keep their entry's identity (its inode), for acting on the entry
    // later (Move to Trash); off by default: 8 bytes a row.
    void KeepEntryIds(bool on) { m_tree.KeepEntryIds(on); }
    // Sizes in KiB, MiB, GiB... in the rows of this scan and of the earlier one, and
    // in every scan after (ResultTree::SetHumanUnits).
    void ShowHumanUnits(bool on) {
        m_tree.SetHumanUnits(on);
        m_before.SetHumanUnits(on);
    }

    // --- what every walk leaves out ---
    // From now on (scans, rescans, exports, and the walk of an earlier scan to compare
    // with) entries these patterns name are left out (ExcludeRules), and with caches
    // every directory tagged as a cache. False, with why (naming the pattern), when
    // one is no pattern: then nothing changes.
    bool SetExcludes(const std::vector<std::string>& patterns, bool caches, std::string& why);
    [[nodiscard]] const ExcludeRules& Excludes() const { return m_excludes; }
    // Entries the exclude rules left out in the last scan, rescan or export.
    [[nodiscard]] std::uint64_t LeftOut() const { return m_leftOut; }
    // During a walk of the session's tree: the bytes it counted so far (for a progress
    // line; 0 between walks).
    [[nodiscard]] std::int64_t CountedSoFar() const;
    // Files of the last scan or rescan that had no time of last modification (a dump
    // without times): the age columns cannot tell of them, and no bound on age passes
    // them.
    [[nodiscard]] std::uint64_t Untimed() const { return m_untimed; }
    // Mount points the last scan or rescan met and did not enter (each has a row of its
    // own, at 0: ResultTree::IsOtherFileSystem); ScanSwitches::crossMounts enters them.
    [[nodiscard]] std::uint64_t MountsNotEntered() const { return m_mountsNotEntered; }
    // What the scan's rules left out that counting everything, as du does, would take in.
    [[nodiscard]] const olvo::Uncounted& Uncounted() const { return m_uncounted; }
    // Counted files whose owner is not known (a dump without "uid" and "gid").
    [[nodiscard]] std::uint64_t Unowned() const { return m_unowned; }
    // What each row holds alone, shares and frees, after a scan of the disk (or of a dump
    // written with extents) with ScanSwitches::sharedSpace; not Active() otherwise, and no
    // longer once a row is removed or rescanned (the figures would not hold).
    [[nodiscard]] const SharedSpace& Shared() const { return m_shared; }
    // Whether Export enters the mount points below its base (off: they are written as
    // excluded, "othfs").
    void SetExportCrossesMounts(bool on) { m_exportCrossesMounts = on; }
    // Whether Export writes each regular file's extents (read as --shared reads them), so
    // that an import tells what each row holds alone, shares and frees.
    void SetExportExtents(bool on) { m_exportExtents = on; }

    // --- a scan ---
    // Makes the options from switches and the matcher from mask (an over-long mask is
    // used in its cut form), clears the tree and walks base into it. The host is told
    // of each directory and called before each entry. "Count hard links once" and
    // "Space on disk" ask the lister for each entry's metadata.
    void Scan(const std::string& base, const ScanSwitches& switches, std::string_view mask,
              ScanHost& host);
    // Walks directory dir of the tree again with the options and the matcher of the
    // scan that made it, and puts the result in its place (ResultTree::ReplaceWith);
    // an abort keeps what was walked, as a Start's does. A directory that is gone
    // becomes an unreadable row with its reason.
    void Rescan(NodeId dir, ScanHost& host);
    // Walks directory dir of the tree again into a tree of its own, into (cleared
    // first), from the source that made the row (the disk, or the dump its top-level
    // row came from) with the options, the matcher and the exclude rules of the scan
    // that made it; file rows as the host says. The tree and what its scan counted
    // stay as they were. For what a tree made without file rows cannot tell of its
    // files.
    void WalkAgain(NodeId dir, ResultTree& into, ScanHost& host);
    // Takes row id out of the tree (ResultTree::RemoveRow), after its entry went to
    // the Trash.
    void RemoveRow(NodeId id);
    // Whether the tree shows the disk (not a dump): what may be changed on it.
    [[nodiscard]] bool OnDisk() const { return !m_dump && !m_streamed; }
    // What a dump cannot give for these switches, as a note for the user ("" when it
    // gives everything they need, or when the source is the disk).
    [[nodiscard]] std::string DumpShortfall(const ScanSwitches& switches) const;
    // Scans the dump in file as Scan scans a loaded one, but as it is read, without
    // holding it (WalkDumpStream): what a dump walked so gives is what the loaded one
    // gives, without "Space on disk" (whether the dump has sizes on disk is known only
    // at its end). False, with error, when the dump could not be read to its end: the
    // tree then holds what came before, which is no scan of it.
    bool ScanDumpFile(DumpInput& input, const BaseOfRoot& baseOf, const ScanSwitches& switches,
                      std::string_view mask, ScanHost& host, std::string& error);
    // With several dumps: the directory typed, taken in each dump (a relative one from
    // each root), each into its own top-level row, the first dump's on top.
    void ScanEach(std::string_view typed, const ScanSwitches& switches, std::string_view mask,
                  ScanHost& host);
    // Writes the dump of base (on the disk) to out; see ExportDump.
    // binary: ncdu's binary dump instead of its JSON.
    ExportResult Export(const std::string& base, const std::string& out, ScanHost& host,
                        const char* version, bool keepAborted = true, bool binary = false);

    // --- comparing with an earlier scan ---
    // The next Scan compares its tree with the dump in file earlier ("-": standard
    // input), of an earlier scan of the same tree: the dump is walked first, with that
    // scan's options, into a tree of its own (from the base's directory in it when the
    // base lies below the dump's root, else from its root), as it is read, without
    // being held (whole only with "Space on disk"); then the base is walked and the
    // two compared.
    void CompareNextWith(std::string earlier);
    // The same with the dump's input opened already (read once, as it comes), or with
    // the dump loaded already (what is not a file, whose root was needed first).
    void CompareNextWith(std::shared_ptr<DumpInput> earlier);
    void CompareNextWith(std::shared_ptr<const ScanDump> earlier);
    // Compares top-level row top (TopLevel(top)) of the tree with the dump in file
    // earlier, walked the same way with the options of the scan that made the tree.
    // Returns what went wrong, or "" (an abort is no error: the tree is left as it
    // was).
    std::string CompareWith(std::string earlier, std::size_t top, ScanHost& host);
    // The changes, while comparing (Active()); kept up to date by Rescan and RemoveRow.
    [[nodiscard]] const Comparison& Changes() const { return m_changes; }
    // The saved scan's tree of the last comparison, as it was counted (empty without one).
    [[nodiscard]] const ResultTree& EarlierTree() const { return m_before; }
    // Why the last Scan could not compare ("" when it did or was not asked to).
    [[nodiscard]] const std::string& CompareError() const { return m_compareError; }

#ifndef _WIN32
    // --- copies ---
    // The copies among the files at and below sources (rows of Tree(), or of trees
    // WalkAgain made), read from the disk with the scan's threads: Running() meanwhile,
    // and stopped by an abort request as a walk is (what was found whole is kept).
    // Rows' sizes are compared first where they are the files' lengths.
    [[nodiscard]] CopiesFound FindCopies(std::span<const CopySource> sources, std::int64_t minSize,
                                         CopiesHost& host);
#endif

    void RequestAbort() {
        m_abort.store(true, std::memory_order_relaxed);
    }
    [[nodiscard]] bool AbortRequested() const {
        return m_abort.load(std::memory_order_relaxed);
    }
    [[nodiscard]] bool Running() const {
        return m_running;
    }

    [[nodiscard]] const ResultTree& Tree() const {
        return m_tree;
    }
    [[nodiscard]] const TScanOptions& Options() const {
        return m_options;
    }
    [[nodiscard]] const TWild& Wild() const {
        return m_wild;
    }

private:
    TScanOptions m_options;
    TWild m_wild;
    ResultTree m_tree;
    std::atomic<bool> m_abort{false};
    bool m_running = false;
    unsigned m_jobs;
    std::shared_ptr<const ScanDump> m_dump;
    bool m_streamed = false;  // the tree is a dump's, read as it streamed (no m_dump)
    std::unique_ptr<DumpLister> m_dumpLister;
    // Dumps beside the first, with their listers.
    std::vector<std::pair<std::shared_ptr<const ScanDump>, std::unique_ptr<DumpLister>>> m_more;
    std::vector<std::string> m_sources;  // m_dump's, then m_more's
    // Options and matcher anew, the tree cleared: the start of every scan.
    void Begin(const ScanSwitches& switches, std::string_view mask);
    // Walks base with lister (null: the source's own) into a new top-level row of the
    // tree (or of into, which then counts nothing for LeftOut and Untimed); paths are
    // excluded relative to top, the base of the scan the walk is part of.
    void WalkInto(const std::string& base, DumpLister* dumpLister, ScanHost& host,
                  const std::string& top, ResultTree* into = nullptr);
    // Walks the dump in input as it streams into tree, from baseOf(its root), with the
    // exclude rules for that base; what they left out is added to leftOut, and the files
    // without a time to untimed (when given). False, with error, when the dump could not
    // be read to its end.
    bool StreamInto(DumpInput& input, const BaseOfRoot& baseOf, ResultTree& tree, ScanHost& host,
                    std::string& error, std::uint64_t& leftOut, std::uint64_t* untimed = nullptr);
    // The exclude rules for a walk of the scan whose base is top (null: none).
    [[nodiscard]] std::shared_ptr<const ExcludeRules> RulesFor(const std::string& top) const;
    // Walks the dump m_earlier names into m_before for a tree whose base is base.
    void WalkEarlier(const std::string& base, ScanHost& host);
    // Compares the compared top-level row anew, after the tree changed.
    void CompareAgain();
    // The dump for the next walk of m_before: named, opened or loaded (none: all empty).
    struct Earlier {
        std::string file;
        std::shared_ptr<DumpInput> input;
        std::shared_ptr<const ScanDump> loaded;
        [[nodiscard]] bool Any() const { return !file.empty() || input || loaded; }
    };
    Earlier m_earlier;
    ResultTree m_before;  // the earlier scan's rows
    Comparison m_changes;
    std::size_t m_comparedTop = 0;  // position among the top-level rows
    std::string m_compareError;
    IDirLister* m_testLister = nullptr;
    ExcludeRules m_excludes;
    const ScanContext* m_counting = nullptr;  // the walk under way, for CountedSoFar
    std::uint64_t m_leftOut = 0;
    std::uint64_t m_untimed = 0;
    std::uint64_t m_mountsNotEntered = 0;
    olvo::Uncounted m_uncounted;
    std::uint64_t m_unowned = 0;
    SharedSpace m_shared;
    bool m_exportExtents = false;
    bool m_exportCrossesMounts = false;
};

}  // namespace olvo
