#include "session/scansession.h"

#include <algorithm>
#include <utility>

#include "dump/dumpstream.h"
#include "engine/rowtext.h"
#include "engine/scandirectory.h"
#include "platform/extents.h"
#include "platform/pathexpand.h"
#include "platform/readaheadlister.h"

namespace olvo {
namespace {

// Whether the file system of path shares extents: reading them is then the walk's work,
// given more threads.
bool SharesExtentsAt(const std::string& path) {
#ifdef _WIN32
    static_cast<void>(path);
    return false;
#else
    return PathCanShareExtents(path);
#endif
}

// Running() for as long as a scan is under way, whatever ends it.
class RunningScope {
public:
    explicit RunningScope(bool& running) : m_running(running) { m_running = true; }
    ~RunningScope() { m_running = false; }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

private:
    bool& m_running;
};

// The walk under way, for CountedSoFar, for as long as it runs.
class CountingScope {
public:
    CountingScope(const ScanContext*& counting, const ScanContext& ctx) : m_counting(counting) {
        m_counting = &ctx;
    }
    ~CountingScope() { m_counting = nullptr; }
    CountingScope(const CountingScope&) = delete;
    CountingScope& operator=(const CountingScope&) = delete;

private:
    const ScanContext*& m_counting;
};

}  // namespace

std::int64_t ScanSession::CountedSoFar() const {
    return m_counting != nullptr && m_counting->progress != nullptr
               ? m_counting->progress->CountedSoFar()
               : 0;
}

#ifndef _WIN32
CopiesFound ScanSession::FindCopies(std::span<const CopySource> sources, std::int64_t minSize,
                                    CopiesHost& host) {
    // The host's stop, or an abort request.
    class Stoppable final : public CopiesHost {
    public:
        Stoppable(CopiesHost& host, const std::atomic<bool>& abort)
            : m_host(host), m_abort(abort) {}
        void Progress(const CopiesProgress& p) override { m_host.Progress(p); }
        bool StopRequested() override {
            return m_abort.load(std::memory_order_relaxed) || m_host.StopRequested();
        }

    private:
        CopiesHost& m_host;
        const std::atomic<bool>& m_abort;
    };
    RunningScope running(m_running);
    m_abort.store(false, std::memory_order_relaxed);
    CopyOptions options;
    options.minSize = minSize;
    options.jobs = m_jobs;
    options.rowSizesExact = !m_options.clusterRounding && !m_options.diskUsage;
    options.spaceOnDisk = m_options.diskUsage;
    Stoppable stoppable(host, m_abort);
    return olvo::FindCopies(sources, options, stoppable);
}
#endif

ScanSession::ScanSession() : m_jobs(kAutoJobs) {}

ScanSession::~ScanSession() = default;

void ScanSession::UseDisk(unsigned jobs) {
    m_jobs = jobs;
    m_dump.reset();
    m_dumpLister.reset();
    m_more.clear();
}

void ScanSession::UseDump(std::shared_ptr<const ScanDump> dump, std::string source) {
    m_dump = std::move(dump);
    m_dumpLister = std::make_unique<DumpLister>(m_dump);
    m_more.clear();
    m_sources = {std::move(source)};
}

void ScanSession::AddDump(std::shared_ptr<const ScanDump> dump, std::string source) {
    if (!m_dump) return UseDump(std::move(dump), std::move(source));
    auto lister = std::make_unique<DumpLister>(dump);
    m_more.emplace_back(std::move(dump), std::move(lister));
    m_sources.push_back(std::move(source));
}

std::vector<std::string> ScanSession::AlikeSources() const {
    const std::size_t count = m_tree.TopLevelCount();
    std::vector<std::string> sources(count);
    const std::size_t dumps = DumpCount();
    if (dumps < 2 || count > dumps) return sources;
    // The dumps are walked the last first, each into a new row on top: the rows there
    // are the last ones' (an abort leaves out the first).
    std::vector<std::string> paths(count);
    for (std::size_t t = 0; t < count; ++t) paths[t] = m_tree.FullPath(m_tree.TopLevel(t));
    for (std::size_t t = 0; t < count; ++t) {
        if (std::count(paths.begin(), paths.end(), paths[t]) < 2) continue;
        const std::size_t d = dumps - count + t;
        sources[t] = d < m_sources.size() && !m_sources[d].empty()
                         ? m_sources[d]
                         : "dump " + std::to_string(d + 1);
    }
    return sources;
}

std::string ScanSession::ExpandBase(std::string_view typed) const {
    if (!m_dump) return ExpandFileName(typed);
    const std::string_view root = m_dump->Name(m_dump->Root());
    return ExpandFileName(typed, root, root);
}

void ScanSession::Begin(const ScanSwitches& switches, std::string_view mask) {
    m_abort.store(false, std::memory_order_relaxed);
    m_wild.SetMask(mask);  // the result is not acted on: a bad mask counts nothing
    m_options = MakeScanOptions(switches);
    m_tree.Clear();
    m_before.Clear();
    m_changes.Clear();
    m_compareError.clear();
    m_leftOut = 0;
    m_untimed = 0;
    m_mountsNotEntered = 0;
    m_uncounted = {};
    m_unowned = 0;
}

bool ScanSession::SetExcludes(const std::vector<std::string>& patterns, bool caches,
                              std::string& why) {
    ExcludeRules rules;
    for (const std::string& p : patterns) {
        if (!rules.Add(p, why)) {
            why = "\"" + p + "\": " + why;
            return false;
        }
    }
    rules.SetCaches(caches);
    m_excludes = std::move(rules);
    return true;
}

std::shared_ptr<const ExcludeRules> ScanSession::RulesFor(const std::string& top) const {
    if (m_excludes.Empty()) return nullptr;
    auto rules = std::make_shared<ExcludeRules>(m_excludes);
    rules->SetBase(top);
    return rules;
}

void ScanSession::WalkInto(const std::string& base, DumpLister* dumpLister, ScanHost& host,
                           const std::string& top, ResultTree* into) {
    m_options.excludes = RulesFor(top);
    // The disk's directories are listed ahead on worker threads for this walk; they
    // stop when it ends.
    std::unique_ptr<IDirLister> readAhead;
    IDirLister* lister = m_testLister != nullptr ? m_testLister : dumpLister;
    if (dumpLister != nullptr) dumpLister->SetExtended(NeedsEntryMeta(m_options));
    if (lister == nullptr) {
        readAhead =
            MakeScanLister(m_jobs, DescentTest(m_options), NeedsEntryMeta(m_options),
                           m_excludes.Caches(), m_options.crossMounts, m_options.sharedSpace,
                           m_options.sharedSpace && SharesExtentsAt(base), base);
        lister = readAhead.get();
    }
    ScanContext ctx{m_options, m_wild, *lister, into != nullptr ? *into : m_tree, host, m_abort};
    CountingScope counting(m_counting, ctx);
    // Only a walk into the session's tree keeps its files' sharing: of the disk, or of a
    // dump written with the files' extents.
    if (m_options.sharedSpace && into == nullptr &&
        (dumpLister == nullptr || dumpLister->Dump().HasExtents()))
        ctx.shared = &m_shared;
    ScanDirectory(base, kNoNode, attr::Directory, ctx);
    if (into != nullptr) return;  // what the tree counted stays as it was
    m_leftOut += ctx.leftOut;
    m_untimed += ctx.untimed;
    m_mountsNotEntered += ctx.mountsNotEntered;
    m_uncounted.Add(ctx.uncounted);
    m_unowned += ctx.unowned;
}

void ScanSession::Scan(const std::string& base, const ScanSwitches& switches, std::string_view mask,
                       ScanHost& host) {
    RunningScope running(m_running);
    Begin(switches, mask);
    m_streamed = false;
    // The earlier tree first: its dump is let go before the disk is walked.
    if (m_earlier.Any()) WalkEarlier(base, host);
    if (AbortRequested() || !m_compareError.empty()) return;
    m_shared.Clear();
    WalkInto(base, m_dumpLister.get(), host, base);
    if (m_options.sharedSpace && (m_dumpLister == nullptr || m_dumpLister->Dump().HasExtents()))
        m_shared.Finish(m_tree);
    if (m_before.TopLevelCount() != 0 && m_compareError.empty() && !AbortRequested()) {
        m_comparedTop = 0;
        CompareAgain();
    }
}

bool ScanSession::ScanDumpFile(DumpInput& input, const BaseOfRoot& baseOf,
                               const ScanSwitches& switches, std::string_view mask, ScanHost& host,
                               std::string& error) {
    RunningScope running(m_running);
    Begin(switches, mask);
    m_streamed = true;  // from the first row on: even a dump read in part is no disk
    return StreamInto(input, baseOf, m_tree, host, error, m_leftOut, &m_untimed);
}

bool ScanSession::StreamInto(DumpInput& input, const BaseOfRoot& baseOf, ResultTree& tree,
                             ScanHost& host, std::string& error, std::uint64_t& leftOut,
                             std::uint64_t* untimed) {
    // The rules' base is known with the dump's root.
    const auto rules = m_excludes.Empty() ? nullptr : std::make_shared<ExcludeRules>(m_excludes);
    m_options.excludes = rules;
    const BaseOfRoot based = [&baseOf, &rules](std::string_view root) {
        std::string base = baseOf(root);
        if (rules) rules->SetBase(base);
        return base;
    };
    DumpLister none(nullptr);  // the stream lists nothing: it tells
    ScanContext ctx{m_options, m_wild, none, tree, host, m_abort};
    CountingScope counting(m_counting, ctx);
    auto scan = MakeTreeScan(ctx, kNoNode);
    const bool read = WalkDumpStream(input, based, NeedsEntryMeta(m_options), *scan, host, m_abort,
                                     error, rules.get());
    scan.reset();  // what it tells at its end is in ctx then
    leftOut += ctx.leftOut;
    if (untimed != nullptr) {  // the tree's own scan, not an earlier one
        *untimed += ctx.untimed;
        m_mountsNotEntered += ctx.mountsNotEntered;
        m_uncounted.Add(ctx.uncounted);
        m_unowned += ctx.unowned;
    }
    return read;
}

void ScanSession::CompareNextWith(std::string earlier) {
    m_earlier = Earlier{std::move(earlier), nullptr, nullptr};
}

void ScanSession::CompareNextWith(std::shared_ptr<DumpInput> earlier) {
    m_earlier = Earlier{{}, std::move(earlier), nullptr};
}

void ScanSession::CompareNextWith(std::shared_ptr<const ScanDump> earlier) {
    m_earlier = Earlier{{}, nullptr, std::move(earlier)};
}

void ScanSession::WalkEarlier(const std::string& base, ScanHost& host) {
    Earlier taken = std::exchange(m_earlier, Earlier{});
    m_before.Clear();
    std::string error;
    // Opened once, here, unless it was already.
    if (!taken.loaded && !taken.input) {
        taken.input = DumpInput::Open(taken.file, error);
        if (!taken.input) {
            m_compareError = error;
            return;
        }
    }
    if (!taken.loaded && m_options.diskUsage) {
        // Whether the dump has sizes on disk at all is known only once it is read whole.
        auto loaded = std::make_shared<ScanDump>();
        if (!loaded->Load(*taken.input, error, [this, &host] {
                host.Waiting();
                return AbortRequested();
            })) {
            if (!AbortRequested()) m_compareError = error;
            return;
        }
        taken.loaded = std::move(loaded);
    }
    if (taken.loaded) {
        const std::shared_ptr<const ScanDump>& earlier = taken.loaded;
        // The base's own directory in the dump, when the dump reaches that far up.
        const std::string from = DumpLister::BaseIn(earlier->Name(earlier->Root()), base);
        DumpLister lister(earlier);
        lister.SetExtended(true);
        m_options.excludes = RulesFor(base);
        ScanContext ctx{m_options, m_wild, lister, m_before, host, m_abort};
        ScanDirectory(from, kNoNode, attr::Directory, ctx);
    } else {
        std::uint64_t leftOut = 0;  // the earlier scan's: not this one's to tell
        const BaseOfRoot given = [&base](std::string_view) { return base; };
        if (!StreamInto(*taken.input, given, m_before, host, error, leftOut)) {
            if (!AbortRequested()) m_compareError = error;
            m_before.Clear();
            return;
        }
    }
    const NodeId top = m_before.TopLevel(0);
    if (m_before.Flags(top) & rowflag::Unreadable) {
        const std::vector<ScanError>& errors = m_before.Errors();
        m_compareError = "the saved scan: cannot read '" + m_before.FullPath(top) + "'" +
                         (errors.empty() ? std::string() : ": " + errors.back().reason);
        m_before.Clear();
    }
}

void ScanSession::CompareAgain() {
    if (m_before.TopLevelCount() == 0 || m_comparedTop >= m_tree.TopLevelCount()) return;
    m_changes.Compare(m_tree, m_tree.TopLevel(m_comparedTop), m_before, m_before.TopLevel(0));
}

std::string ScanSession::CompareWith(std::string earlier, std::size_t top, ScanHost& host) {
    if (top >= m_tree.TopLevelCount()) return "nothing to compare";
    RunningScope running(m_running);
    m_abort.store(false, std::memory_order_relaxed);
    m_changes.Clear();
    m_compareError.clear();
    m_earlier = Earlier{std::move(earlier), nullptr, nullptr};
    WalkEarlier(m_tree.FullPath(m_tree.TopLevel(top)), host);
    if (AbortRequested()) m_before.Clear();
    if (m_before.TopLevelCount() == 0) return m_compareError;
    m_comparedTop = top;
    CompareAgain();
    return {};
}

void ScanSession::RemoveRow(NodeId id) {
    // What rows share and free changes with every row that goes: those figures go too,
    // never shown wrong (a new scan gives them again).
    m_shared.Clear();
    m_tree.RemoveRow(id);
    if (m_changes.Active()) CompareAgain();  // what went is gone now
}

void ScanSession::ScanEach(std::string_view typed, const ScanSwitches& switches,
                           std::string_view mask, ScanHost& host) {
    RunningScope running(m_running);
    Begin(switches, mask);
    m_streamed = false;
    // The last first: a new top-level row goes on top, and the first dump's belongs there.
    const auto walk = [&](const ScanDump& dump, DumpLister* lister) {
        const std::string_view root = dump.Name(dump.Root());
        const std::string base = ExpandFileName(typed, root, root);
        WalkInto(base, lister, host, base);
    };
    m_shared.Clear();
    for (auto it = m_more.rbegin(); it != m_more.rend() && !AbortRequested(); ++it)
        walk(*it->first, it->second.get());
    if (m_dump && !AbortRequested()) walk(*m_dump, m_dumpLister.get());
    // Each dump's places are in spaces of their own; those written with extents count.
    bool extents = m_dump && m_dump->HasExtents();
    for (const auto& more : m_more) extents = extents || more.first->HasExtents();
    if (m_options.sharedSpace && extents) m_shared.Finish(m_tree);
}

void ScanSession::Rescan(NodeId dir, ScanHost& host) {
    RunningScope running(m_running);
    m_abort.store(false, std::memory_order_relaxed);
    m_leftOut = 0;
    m_untimed = 0;
    m_mountsNotEntered = 0;
    m_uncounted = {};
    m_unowned = 0;
    // Paths are left out relative to the base of the scan that made the row.
    NodeId top = dir;
    while (m_tree.Parent(top) != kNoNode) top = m_tree.Parent(top);
    m_shared.Clear();  // as RemoveRow: the rows change
    WalkInto(m_tree.FullPath(dir), m_dumpLister.get(), host, m_tree.FullPath(top));
    m_tree.ReplaceWith(dir, m_tree.TopLevel(0));
    m_shared.Clear();  // what the walk told it of the fresh rows alone means nothing
    if (m_changes.Active()) CompareAgain();
}

void ScanSession::WalkAgain(NodeId dir, ResultTree& into, ScanHost& host) {
    RunningScope running(m_running);
    m_abort.store(false, std::memory_order_relaxed);
    into.Clear();
    NodeId top = dir;
    while (m_tree.Parent(top) != kNoNode) top = m_tree.Parent(top);
    // Several dumps are walked the last first, each into a new top-level row on top of
    // the rows before (ScanEach): counted from the bottom, the rows follow that order.
    DumpLister* lister = m_dumpLister.get();
    const std::size_t fromBottom = m_tree.TopLevelCount() - 1 - m_tree.RowInParent(top);
    if (fromBottom < m_more.size()) lister = m_more[m_more.size() - 1 - fromBottom].second.get();
    WalkInto(m_tree.FullPath(dir), lister, host, m_tree.FullPath(top), &into);
}

std::string ScanSession::DumpShortfall(const ScanSwitches& switches) const {
    if (!m_dump) return {};
    std::string note;
    bool sizes = m_dump->HasDiskSizes(), links = m_dump->HasLinks();
    for (const auto& [dump, lister] : m_more) {
        sizes = sizes && dump->HasDiskSizes();
        links = links && dump->HasLinks();
    }
    if (switches.diskUsage && !sizes)
        note = "a dump holds no sizes on disk (dsize): its apparent sizes are counted";
    if (switches.linksOnce && !links) {
        if (!note.empty()) note += "; ";
        note += "a dump names no hard links (no \"ino\"): each path is counted";
    }
    return note;
}

ExportResult ScanSession::Export(const std::string& base, const std::string& out, ScanHost& host,
                                 const char* version, bool keepAborted, bool binary) {
    RunningScope running(m_running);
    m_abort.store(false, std::memory_order_relaxed);
    const auto rules = RulesFor(base);
    const auto descends = [&rules](std::uint32_t a, std::string_view name, std::string_view dir) {
        return ExportDescends(a, name) && !(rules && rules->Excludes(dir, name, true));
    };
    const auto lister = MakeScanLister(m_jobs, {descends, rules && rules->ReadsPaths()}, true,
                                       m_excludes.Caches(), m_exportCrossesMounts, m_exportExtents,
                                       m_exportExtents && SharesExtentsAt(base));
    ExportResult result =
        ExportDump(base, *lister, out, host, m_abort, version, keepAborted, rules.get(), binary);
    m_leftOut = result.leftOut;
    return result;
}

}  // namespace olvo
