#include "session/scansession.h"

#include "engine/scandirectory.h"
#include "platform/pathexpand.h"
#include "platform/readaheadlister.h"

namespace olvo {
namespace {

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

}  // namespace

ScanSession::ScanSession() : m_jobs(kAutoJobs) {}

ScanSession::~ScanSession() = default;

void ScanSession::UseDisk(unsigned jobs) {
    m_jobs = jobs;
    m_dump.reset();
    m_dumpLister.reset();
}

void ScanSession::UseDump(std::shared_ptr<const ScanDump> dump) {
    m_dump = std::move(dump);
    m_dumpLister = std::make_unique<DumpLister>(m_dump);
}

std::string ScanSession::ExpandBase(std::string_view typed) const {
    if (!m_dump) return ExpandFileName(typed);
    const std::string_view root = m_dump->Name(m_dump->Root());
    return ExpandFileName(typed, root, root);
}

void ScanSession::Scan(const std::string& base, const ScanSwitches& switches, std::string_view mask,
                       ScanHost& host) {
    RunningScope running(m_running);
    m_abort.store(false, std::memory_order_relaxed);
    m_wild.SetMask(mask);  // the result is not acted on: a bad mask counts nothing
    m_options = MakeScanOptions(switches);
    m_tree.Clear();
    // The disk's directories are listed ahead on worker threads for this scan; they
    // stop when it ends.
    std::unique_ptr<IDirLister> readAhead;
    IDirLister* lister = m_testLister != nullptr ? m_testLister : m_dumpLister.get();
    if (m_dumpLister) m_dumpLister->SetExtended(NeedsEntryMeta(m_options));
    if (lister == nullptr) {
        readAhead = MakeScanLister(m_jobs, DescentTest(m_options), NeedsEntryMeta(m_options));
        lister = readAhead.get();
    }
    ScanContext ctx{m_options, m_wild, *lister, m_tree, host, m_abort};
    ScanDirectory(base, kNoNode, attr::Directory, ctx);
}

void ScanSession::Rescan(NodeId dir, ScanHost& host) {
    RunningScope running(m_running);
    m_abort.store(false, std::memory_order_relaxed);
    const std::string path = m_tree.FullPath(dir);
    std::unique_ptr<IDirLister> readAhead;
    IDirLister* lister = m_testLister != nullptr ? m_testLister : m_dumpLister.get();
    if (lister == nullptr) {
        readAhead = MakeScanLister(m_jobs, DescentTest(m_options), NeedsEntryMeta(m_options));
        lister = readAhead.get();
    }
    ScanContext ctx{m_options, m_wild, *lister, m_tree, host, m_abort};
    ScanDirectory(path, kNoNode, m_tree.Attr(dir), ctx);
    m_tree.ReplaceWith(dir, m_tree.TopLevel(0));
}

std::string ScanSession::DumpShortfall(const ScanSwitches& switches) const {
    if (!m_dump) return {};
    std::string note;
    if (switches.diskUsage && !m_dump->HasDiskSizes())
        note = "the dump holds no sizes on disk (dsize): its apparent sizes are counted";
    if (switches.linksOnce && !m_dump->HasLinks()) {
        if (!note.empty()) note += "; ";
        note += "the dump names no hard links (no \"ino\"): each path is counted";
    }
    return note;
}

ExportResult ScanSession::Export(const std::string& base, const std::string& out, ScanHost& host,
                                 const char* version, bool keepAborted) {
    RunningScope running(m_running);
    m_abort.store(false, std::memory_order_relaxed);
    const auto lister = MakeScanLister(m_jobs, &ExportDescends, true);
    return ExportDump(base, *lister, out, host, m_abort, version, keepAborted);
}

}  // namespace olvo
