/*
 * Shows a scanned tree in the terminal with ncurses and lets the user walk, search, mark, rescan
 * and trash its rows. RunBrowseMode checks for a terminal, sets the keys for the scan and has
 * ScanAndPrint hand the finished tree to BrowseTree, whose Browser draws, waits for a key and acts
 * until a key or a signal ends it. The view holds position, order and marks, while the session
 * changes the tree, so row ids must be checked or fetched again after a move or a rescan. Signal
 * handlers and loops share a few globals: a quit signal inside curses only sets a flag, which the
 * key loops look at between waits of at most 250 ms.
 */
#include "cli/browser.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/config.h"
#include "cli/terminaltext.h"
#include "engine/ages.h"
#include "engine/browseview.h"
#include "engine/rowtext.h"
#include "platform/trash.h"
#include "platform/utf8.h"

#define NCURSES_NOMACROS
// Both defines must stand before the include. This one makes curses declare the wide-character
// calls such as get_wch; the one above keeps its calls real functions instead of macros that could
// catch member names like erase.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace olvo {
namespace {

// The terminal as it was before the browser touched it, for the signal handlers.
struct termios g_saved;
// Set only once g_saved is filled, so that a handler does not put back modes that were not read.
volatile std::sig_atomic_t g_haveSaved = 0;
// 1 from initscr to endwin. It decides whether a quit signal is left to the key loop or ends the
// process at once.
volatile std::sig_atomic_t g_inCurses = 0;
// Set by OnQuitSignal and not cleared again, so nested loops (a box, a prompt, a search, then Run)
// each see it and end in turn.
volatile std::sig_atomic_t g_quit = 0;

// Gives the terminal back at once (async-signal-safe): its modes, the main screen, the
// cursor.
void RestoreTerminalNow() {
    // Only tcsetattr and write are used here, as a handler may interrupt code that holds a lock in
    // stdio or malloc.
    if (g_haveSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    // In order: attributes off, cursor shown, alternate screen left, and back to the first column.
    static const char kReset[] = "\033[0m\033[?25h\033[?1049l\r";
    // The length leaves out the string's closing NUL. The result is taken only to be dropped: a
    // handler could do nothing about a failed write.
    const ssize_t ignored = ::write(STDOUT_FILENO, kReset, sizeof kReset - 1);
    (void)ignored;
}

// Inside curses the handler must not touch the screen, since it may have interrupted curses
// halfway through an update. Outside it nobody polls g_quit at once, so the handler restores the
// terminal itself.
extern "C" void OnQuitSignal(int sig) {
    if (g_inCurses) {
        g_quit = 1;  // the loop ends and gives the terminal back
        return;
    }
    RestoreTerminalNow();
    // With the default action back, raising the signal again ends the process by that signal, so
    // the parent sees the true cause. The signal is blocked while its handler runs, so it strikes
    // on return.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Restores the terminal even inside curses, unlike OnQuitSignal: after a crash the loop cannot be
// relied on to end and do it.
extern "C" void OnCrash(int sig) {
    RestoreTerminalNow();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

constexpr int kMinColumns = 40;
constexpr int kBarWidth = 10;
// Colour pairs start at 1, because curses keeps pair 0 for the terminal's own colours.
constexpr short kBarColour = 1;
constexpr short kMarkColour = 2;

// The ncurses session: made on construction, ended (the terminal as it was) on
// destruction.
class Screen {
public:
    Screen() {
        // Must come before initscr: curses takes the character encoding from the locale, and
        // without it UTF-8 names would be drawn byte by byte.
        std::setlocale(LC_CTYPE, "");
        struct sigaction quit {};
        quit.sa_handler = OnQuitSignal;
        sigemptyset(&quit.sa_mask);
        // Installed before initscr, because ncurses puts in its own handlers for SIGINT and
        // SIGTERM where the default action is still set. The old actions are kept for the
        // destructor.
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &quit, &m_old[Slot(sig)]);
        ::initscr();
        // From here a quit signal only sets g_quit. One that came earlier ended the process
        // through RestoreTerminalNow.
        g_inCurses = 1;
        ::cbreak();
        ::noecho();
        ::nonl();
        ::keypad(stdscr, TRUE);
        ::curs_set(0);
        ::timeout(250);  // signals are looked at between keys
        // NO_COLOR counts as soon as it is set, even to an empty value. Without colours the bar is
        // still drawn, with its # signs.
        colours = ::has_colors() && std::getenv("NO_COLOR") == nullptr;
        // use_default_colors is what allows -1 as a background, so the bar sits on the terminal's
        // own background.
        if (colours) {
            ::start_color();
            ::use_default_colors();
            ::init_pair(kBarColour, COLOR_CYAN, -1);
            ::init_pair(kMarkColour, COLOR_YELLOW, -1);
        }
    }
    ~Screen() {
        ::endwin();
        // Cleared after endwin, so that a signal during the clean-up is only noted and does not
        // write its own reset into the middle of it. The earlier handlers return last.
        g_inCurses = 0;
        for (const int sig : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(sig, &m_old[Slot(sig)], nullptr);
    }
    // A copy would call endwin and put the handlers back a second time.
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    bool colours = false;

private:
    // The place of a signal's old action in m_old; the last place stands for SIGHUP, the only
    // other signal passed in.
    static int Slot(int sig) { return sig == SIGINT ? 0 : sig == SIGTERM ? 1 : 2; }
    struct sigaction m_old[3]{};
};

// Text that came from the disk or the keyboard goes through here before it is drawn, so that its
// bytes are not handed to the terminal raw.
std::string Safe(std::string_view text) {
    std::string s;
    AppendTerminalSafe(s, text);
    return s;
}

// Counts screen columns, not bytes, so names and numbers with multibyte characters line up. Text
// already wider than width comes back whole and pushes what follows to the right.
std::string PadLeft(const std::string& text, std::size_t width) {
    const std::size_t cols = TerminalColumns(text);
    return cols >= width ? text : std::string(width - cols, ' ') + text;
}

// text cut or padded to exactly width columns.
std::string Fit(const std::string& text, std::size_t width) {
    std::string s = HeadColumns(text, width);
    // The cut text is measured again, so a cut that comes out short of width is padded as well and
    // leaves nothing of the older line on the screen.
    const std::size_t cols = TerminalColumns(s);
    if (cols < width) s.append(width - cols, ' ');
    return s;
}

void Put(int y, int x, const std::string& text) {
    ::mvaddstr(y, x, text.c_str());
}

// A rescan's side of the walk: the footer says where it is; q or Ctrl-C stops it.
class RescanHost final : public ScanHost {
public:
    explicit RescanHost(ScanSession& session) : m_session(session) {}
    // Draws at most once every 100 ms, since a walk can enter directories far faster than a
    // terminal can show them.
    void DirectoryEntered(std::string_view path) override {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_last < std::chrono::milliseconds(100)) return;
        m_last = now;
        const int w = COLS;
        ::attron(A_REVERSE);
        // The path gives way to the words around it: on 80 columns it gets its last 50, and on a
        // narrow terminal still 10. Fit then cuts the whole line to the width.
        Put(LINES - 1, 0,
            Fit(" Rescanning " +
                    TailColumns(Safe(path), static_cast<std::size_t>(std::max(w - 30, 10))) +
                    "  (q stops)",
                static_cast<std::size_t>(w)));
        ::attroff(A_REVERSE);
        ::refresh();
    }
    void BeforeEntry() override { BeforeEntries(1); }
    // The keys are read once every 1024 entries.
    void BeforeEntries(std::size_t n) override {
        const std::uint64_t before = m_entries;
        m_entries += n;
        // The shift by 10 gives the block of 1024 the count is in, and the keys are read when it
        // changes. From 1000, a batch of 100 leads to 1100 and block 0 becomes 1; the next 100
        // stay in block 1 and read nothing.
        if ((before >> 10) == (m_entries >> 10)) return;
        ::nodelay(stdscr, TRUE);
        // Takes every waiting key, not just the first, so that keys struck during the rescan do
        // not act on the browser afterwards. The 250 ms wait is then set again for the loops that
        // rely on it.
        for (int c; (c = ::getch()) != ERR;)
            if (c == 'q' || c == 'Q') m_session.RequestAbort();
        ::timeout(250);
        // A signal stops the walk like q does, but g_quit stays set, so Run leaves as well once
        // the rescan has returned.
        if (g_quit) m_session.RequestAbort();
    }
    bool FileNamesOn() override { return true; }
    bool FileNamesFixed() const override { return true; }

private:
    ScanSession& m_session;
    std::uint64_t m_entries = 0;
    std::chrono::steady_clock::time_point m_last{};
};

// Keeps the shown columns, the footer message and the last pattern; cursor, order, units and marks
// belong to m_view. It holds references only, so the ScannedTree must outlive it.
class Browser {
public:
    explicit Browser(const ScannedTree& s) : m_s(s), m_tree(s.tree), m_view(s.tree) {
        const CliOptions& o = s.options;
        // The browser's own saved choices first; else what the rows were asked for.
        if (!o.browseUnits.empty())
            m_view.SetUnits(o.browseUnits == "bytes" ? BrowseUnits::Bytes
                            : o.browseUnits == "kb"  ? BrowseUnits::Kilobytes
                                                     : BrowseUnits::Human);
        else if (!o.humanUnits && !o.switches.displayKb)
            m_view.SetUnits(BrowseUnits::Bytes);  // -b
        if (!o.browseColumns.empty()) {
            const auto has = [&](const char* c) {
                // Commas are put round both the list and the name, so only a whole item matches:
                // "files,change" becomes ",files,change," and holds ",change,". The "none" that
                // Save writes matches no column, so all are off.
                return ("," + o.browseColumns + ",").find(std::string(",") + c + ",") !=
                       std::string::npos;
            };
            m_files = has("files");
            m_newest = has("newest");
            // A saved choice is dropped when this scan has nothing to fill the column with; the
            // same goes for the shared column below.
            m_change = has("change") && s.session.Changes().Active();
            m_sharing = has("shared") && s.session.Shared().Active();
        } else {
            for (const RowColumn c : o.columns) {
                // Or-ed, because several asked columns can lead to one here: exclusive, shared and
                // frees all turn on the sharing column.
                m_files |= c == RowColumn::Files;
                m_newest |= c == RowColumn::Newest;
                m_sharing |=
                    c == RowColumn::Exclusive || c == RowColumn::Shared || c == RowColumn::Frees;
            }
            // With no saved columns, the change column shows by itself whenever there is an
            // earlier scan to compare with.
            m_change = s.session.Changes().Active();
        }
        if (!o.browseOrder.empty()) {
            // A leading "-" means reversed: "-name" gives the key name and reversed true. A key
            // not known here falls back to size.
            const bool reversed = o.browseOrder.front() == '-';
            const std::string key = reversed ? o.browseOrder.substr(1) : o.browseOrder;
            m_view.SetOrder(key == "name"     ? BrowseKey::Name
                            : key == "files"  ? BrowseKey::Files
                            : key == "newest" ? BrowseKey::Newest
                                              : BrowseKey::Size,
                            reversed);
        } else if (o.sort) {
            // The browser orders by four keys only; a row order by anything else starts as size,
            // with its direction kept.
            const RowKey k = o.sort->first;
            m_view.SetOrder(k == RowKey::Name     ? BrowseKey::Name
                            : k == RowKey::Files  ? BrowseKey::Files
                            : k == RowKey::Newest ? BrowseKey::Newest
                                                  : BrowseKey::Size,
                            o.sort->second);
        }
    }

    void Run() {
        // Made here and not in the constructor, so that each return from Run ends the curses
        // session through its destructor.
        Screen screen;
        m_colours = screen.colours;
        for (;;) {
            Draw();
            wint_t key = 0;
            // Gives ERR after 250 ms without a key. The loop then draws again, so a signal or a
            // new window size is noticed without a key press.
            const int got = ::get_wch(&key);
            if (g_quit) return;
            if (got == ERR) continue;
            // Cleared only when a key came, not on a timeout, so a message stays until the next
            // key.
            m_message.clear();
            // The two kinds of key must be told apart, since their numbers overlap: KEY_DOWN is
            // 258, which is also the code of the letter Ă.
            if (got == KEY_CODE_YES ? !OnKey(static_cast<int>(key), true)
                                    : !OnKey(static_cast<int>(key), false))
                return;
        }
    }

private:
    // False when the key quits.
    bool OnKey(int key, bool code) {
        // Function keys come here and none of them quits.
        if (code) {
            switch (key) {
                case KEY_UP:
                    m_view.Move(-1);
                    break;
                case KEY_DOWN:
                    m_view.Move(1);
                    break;
                case KEY_PPAGE:
                    m_view.PageUp();
                    break;
                case KEY_NPAGE:
                    m_view.PageDown();
                    break;
                case KEY_HOME:
                    m_view.Home();
                    break;
                case KEY_END:
                    m_view.End();
                    break;
                case KEY_ENTER:
                case KEY_RIGHT:
                    Open();
                    break;
                case KEY_LEFT:
                case KEY_BACKSPACE:
                    m_view.Leave();
                    break;
                default:
                    break;  // KEY_RESIZE among them: drawn anew
            }
            return true;
        }
        switch (key) {
            case 'q':
            case 'Q':
                return false;
            case 'k':
                m_view.Move(-1);
                break;
            case 'j':
                m_view.Move(1);
                break;
            // Enter arrives as a carriage return, because nonl turned off its translation to a
            // newline; both are taken.
            case '\r':
            case '\n':
            case 'l':
                Open();
                break;
            case 'h':
            // Terminals send either 127 or 8 for Backspace when curses does not make it
            // KEY_BACKSPACE.
            case 127:
            case 8:
                m_view.Leave();
                break;
            case ' ':
                m_view.ToggleMark();
                break;
            case 's':
                m_view.SortBy(BrowseKey::Size);
                break;
            case 'a':
                m_view.SortBy(BrowseKey::Name);
                break;
            case 'c':
                m_view.SortBy(BrowseKey::Files);
                break;
            case 'm':
                m_view.SortBy(BrowseKey::Newest);
                break;
            case 'C':
                m_files = !m_files;
                break;
            case 'M':
                m_newest = !m_newest;
                break;
            case 'G':
                Toggle(m_change, m_s.session.Changes().Active(), "no earlier scan: --compare FILE");
                break;
            case 'X':
                Toggle(m_sharing, m_s.session.Shared().Active(), "no extents were read: --shared");
                break;
            case 'u':
                m_view.NextUnits();
                break;
            case '/':
                Find();
                break;
            case 'n':
                if (!m_view.HasPattern()) {
                    m_message = "Nothing to find next: / finds.";
                    break;
                }
                // Search only goes on with the find that is set up, so the view must be told to
                // continue before it is called.
                m_view.ContinueFind();
                Search();
                break;
            case 'd':
                Trash();
                break;
            case 'r':
                Rescan();
                break;
            case 'i':
                Info();
                break;
            case 'e':
                Excludes();
                break;
            case 'S':
                Save();
                break;
            case '?':
                Help();
                break;
            default:
                break;
        }
        return true;
    }

    // When the session has no data for the column, the flag is left alone and the footer says
    // which option would have brought it.
    void Toggle(bool& column, bool possible, const char* why) {
        if (possible)
            column = !column;
        else
            m_message = std::string("That column is blank here: ") + why + ".";
    }

    void Open() {
        // Enter also fails when there is no current row, as in an empty directory; then nothing is
        // said.
        if (!m_view.Enter() && m_view.Current() != kNoNode)
            m_message = "Not a directory: i tells of it.";
    }

    // --- drawing ---
    void Draw() {
        ::erase();
        // Read anew on each draw, as curses changes both when the window is resized.
        const int w = COLS, h = LINES;
        if (w < kMinColumns || h < 6) {
            Put(0, 0,
                HeadColumns("The terminal is " + std::to_string(w) + " columns wide:",
                            static_cast<std::size_t>(w)));
            Put(1, 0,
                HeadColumns("the browser needs " + std::to_string(kMinColumns) + ".",
                            static_cast<std::size_t>(w)));
            Put(2, 0, HeadColumns("Widen it, or press q.", static_cast<std::size_t>(w)));
            ::refresh();
            // The view keeps its last height while the terminal is too small; the keys still work,
            // q among them.
            return;
        }
        const auto width = static_cast<std::size_t>(w);
        // Two header lines and the footer are taken off: 24 lines leave 21 rows. It must be set
        // before First is asked for, because what is in view depends on it.
        m_view.SetHeight(static_cast<std::size_t>(h - 3));
        // The header: where, and how much.
        const std::string where =
            m_view.Dir() == kNoNode ? std::string("(every tree)") : Safe(m_view.DirPath());
        ::attron(A_REVERSE);
        // The title takes 12 of the 14 columns kept free. A long path loses its beginning, so the
        // directory's own name stays readable.
        Put(0, 0, Fit(" olvo-scan  " + TailColumns(where, width > 14 ? width - 14 : 1), width));
        ::attroff(A_REVERSE);
        std::string totals = " " + m_view.SizeText(m_view.DirTotal()) + " in " +
                             GroupedNumber(static_cast<std::int64_t>(DirFiles())) +
                             (DirFiles() == 1 ? " file, " : " files, ") +
                             GroupedNumber(static_cast<std::int64_t>(m_view.Rows().size())) +
                             (m_view.Rows().size() == 1 ? " entry" : " entries");
        if (!m_view.Marks().empty())
            totals += ", " + std::to_string(m_view.Marks().size()) + " marked";
        totals += "  by " + KeyName();
        if (m_s.aborted) totals += "  (partial: the scan was stopped)";
        ::attron(A_BOLD);
        Put(1, 0, Fit(totals, width));
        ::attroff(A_BOLD);
        const std::vector<NodeId>& rows = m_view.Rows();
        if (rows.empty()) Put(2, 2, "(empty)");
        for (std::size_t i = m_view.First();
             i < rows.size() && i < m_view.First() + m_view.Height(); ++i)
            DrawRow(2 + static_cast<int>(i - m_view.First()), rows[i], i == m_view.Cursor(), width);
        // The footer: the keys, or what the last one did.
        ::attron(A_REVERSE);
        Put(h - 1, 0,
            Fit(m_message.empty() ? std::string(" ?:keys q:quit Enter:open Left:up /:find n:next "
                                                "Space:mark d:trash i:info")
                                  : " " + m_message,
                width));
        ::attroff(A_REVERSE);
        ::refresh();
    }

    // A size right-aligned in 10 columns, its unit in three ("930 B  ", "1.2 KiB").
    std::string SizeField(std::int64_t bytes) const {
        std::string text = m_view.SizeText(bytes);
        if (m_view.Units() == BrowseUnits::Human && text.ends_with(" B")) text += "  ";
        return PadLeft(text, 10);
    }

    std::uint64_t DirFiles() const {
        if (m_view.Dir() != kNoNode) return m_tree.FileCount(m_view.Dir());
        // Above the trees there is no row to ask, so the top-level rows are added up.
        std::uint64_t n = 0;
        for (const NodeId r : m_view.Rows()) n += m_tree.FileCount(r);
        return n;
    }

    std::string KeyName() const {
        // Indexed by the key's number, so the names must stand in the order of BrowseKey's values;
        // the list in Save depends on the same order.
        const char* names[] = {"size", "name", "files", "newest"};
        return std::string(names[static_cast<int>(m_view.Key())]) +
               (m_view.Reversed() ? ", reversed" : "");
    }

    void DrawRow(int y, NodeId id, bool cursor, std::size_t width) {
        const bool marked = m_view.Marks().count(id) != 0;
        std::string line = marked ? "*" : " ";
        line += SizeField(m_tree.Size(id)) + " [";
        // Rounds to the nearest tenth: a share of 0.37 gives 3.7 + 0.5, so 4 signs, and 0.04 gives
        // none. It relies on Share staying within 0 and 1, as a larger value would make the
        // padding below negative.
        const int filled = static_cast<int>(m_view.Share(id) * kBarWidth + 0.5);
        // Switched on before the first of the three pieces and off after the last, so the cursor
        // bar spans the whole line while the colour covers only the middle piece.
        if (cursor) ::attron(A_REVERSE);
        Put(y, 0, line);
        if (m_colours) ::attron(COLOR_PAIR(kBarColour));
        // Starts where the first piece really ended. That is normally column 13 (mark, ten of
        // size, space and bracket), but a wider size moves it.
        Put(y, static_cast<int>(TerminalColumns(line)),
            std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(kBarWidth - filled), ' '));
        if (m_colours) ::attroff(COLOR_PAIR(kBarColour));
        std::string rest = "] ";
        if (m_files)
            rest +=
                PadLeft(GroupedNumber(static_cast<std::int64_t>(m_tree.FileCount(id))), 9) + " ";
        if (m_newest) {
            const std::int64_t t = m_tree.Time(id);
            // Ten blanks stand in for a missing date, the width of one like 2024-01-31, so the
            // names stay in line.
            rest += (t == kNoTime ? std::string(10, ' ') : IsoDate(t)) + " ";
        }
        if (m_change) {
            std::string change = m_s.session.Changes().ChangeText(m_tree, id);
            rest += PadLeft(change, 12) + " ";
        }
        if (m_sharing) {
            const SharedSpace& sh = m_s.session.Shared();
            rest += "excl " + PadLeft(m_view.SizeText(sh.Exclusive(id)), 10) + " frees " +
                    (sh.Bounded(id) ? "<=" : "") +
                    PadLeft(m_view.SizeText(sh.Frees(id)), sh.Bounded(id) ? 8 : 10) + " ";
        }
        rest += Label(id);
        const std::size_t used = TerminalColumns(line) + kBarWidth;
        // The rest gets what is left of the line: on 80 columns, with 23 used, 57. The padding
        // carries the reversed cursor bar to the right edge.
        Put(y, static_cast<int>(used), Fit(rest, width > used ? width - used : 0));
        if (cursor) ::attroff(A_REVERSE);
    }

    // A row's name as the view shows it: the full name, "/" after a directory.
    std::string Label(NodeId id) const {
        switch (m_tree.Kind(id)) {
            case RowKind::Summary:
                return m_tree.Label(id);
            case RowKind::Directory: {
                std::string s = Safe(m_tree.Name(id));
                // No second slash is added to a name that already ends in one, such as the root
                // "/".
                if (s.empty() || s.back() != '/') s += '/';
                if (m_tree.IsOtherFileSystem(id)) s += "  (another file system: not entered)";
                if (m_tree.Flags(id) & rowflag::Gone) s += "  (gone)";
                return s;
            }
            case RowKind::File: {
                std::string s = Safe(m_tree.Name(id));
                if (m_tree.Flags(id) & rowflag::Gone) s += "  (gone)";
                return s;
            }
        }
        return {};
    }

    // --- the line at the bottom, and boxes ---
    // What is typed after prompt on the footer; nullopt when Escape cancels.
    std::optional<std::string> Prompt(const std::string& prompt) {
        std::string typed;
        ::curs_set(1);
        for (;;) {
            ::attron(A_REVERSE);
            Put(LINES - 1, 0, Fit(prompt + Safe(typed), static_cast<std::size_t>(COLS)));
            ::attroff(A_REVERSE);
            ::move(LINES - 1,
                   static_cast<int>(std::min<std::size_t>(TerminalColumns(prompt + Safe(typed)),
                                                          static_cast<std::size_t>(COLS - 1))));
            ::refresh();
            wint_t key = 0;
            const int got = ::get_wch(&key);
            // A quit signal returns what was typed so far, not nullopt. Find may then start, but
            // Search gives up after at most one step and Run leaves.
            if (g_quit) break;
            if (got == ERR) continue;
            // Other function keys are ignored; their numbers must not reach the test below, which
            // would add them to the text as letters.
            if (got == KEY_CODE_YES) {
                if (key == KEY_BACKSPACE && !typed.empty()) PopCharacter(typed);
                if (key == KEY_ENTER) break;
                continue;
            }
            if (key == 27) {
                ::curs_set(0);
                return std::nullopt;
            }
            if (key == '\r' || key == '\n') break;
            if (key == 127 || key == 8) {
                if (!typed.empty()) PopCharacter(typed);
                continue;
            }
            // Control characters are dropped. The rest is stored as UTF-8, so one key can add
            // several bytes, which PopCharacter takes away together.
            if (key >= 32) utf8::AppendUtf8(typed, static_cast<std::uint32_t>(key));
        }
        ::curs_set(0);
        return typed;
    }

    // Takes the last character typed away, all its bytes.
    static void PopCharacter(std::string& s) { s.erase(utf8::BoundaryAtOrBefore(s, s.size() - 1)); }

    // A box of lines in the middle, until a key; the key.
    int Box(const std::string& title, const std::vector<std::string>& lines,
            const std::string& footer = "Any key closes this.") {
        // Draws the rows first, so the box does not lie over an earlier box or footer. As this
        // also refreshes stdscr, the getch below has nothing left to paint over the box.
        Draw();
        const int w = std::min(COLS - 2, 76),
                  h = std::min(LINES - 2, static_cast<int>(lines.size()) + 4);
        WINDOW* box = ::newwin(h, w, (LINES - h) / 2, (COLS - w) / 2);
        ::werase(box);
        ::box(box, 0, 0);
        ::wattron(box, A_BOLD);
        ::mvwaddstr(box, 0, 2,
                    HeadColumns(" " + title + " ", static_cast<std::size_t>(w - 4)).c_str());
        ::wattroff(box, A_BOLD);
        // A border and a blank column on each side are taken off.
        const auto inner = static_cast<std::size_t>(w - 4);
        for (int i = 0; i < h - 4 && i < static_cast<int>(lines.size()); ++i)
            ::mvwaddstr(box, 1 + i, 2,
                        HeadColumns(lines[static_cast<std::size_t>(i)], inner).c_str());
        if (static_cast<int>(lines.size()) > h - 4)
            ::mvwaddstr(
                box, h - 3, 2,
                HeadColumns("... and " +
                                std::to_string(lines.size() - static_cast<std::size_t>(h - 4)) +
                                " more",
                            inner)
                    .c_str());
        ::mvwaddstr(box, h - 2, 2, HeadColumns(footer, inner).c_str());
        ::wrefresh(box);
        // Stays ERR when a signal ends the wait, so a question asked in a box counts as not
        // answered with y.
        int key = ERR;
        while (key == ERR && !g_quit) key = ::getch();
        ::delwin(box);
        return key;
    }

    // --- acting ---
    void Find() {
        const std::optional<std::string> pattern = Prompt(" Find: ");
        // Escape or an empty line keeps the earlier pattern, which n can still go on with.
        if (!pattern || pattern->empty()) return;
        m_pattern = *pattern;
        m_view.StartFind(*pattern);
        Search();
    }

    // The search, a step at a time, the keys read between steps: any key stops it.
    void Search() {
        constexpr std::size_t kStep = 100000;  // rows: a few milliseconds
        BrowseView::FindState state;
        while ((state = m_view.FindStep(kStep)) == BrowseView::FindState::Searching) {
            ::attron(A_REVERSE);
            Put(LINES - 1, 0,
                Fit(" Finding " + Safe(m_pattern) + "...  (any key stops)",
                    static_cast<std::size_t>(COLS)));
            ::attroff(A_REVERSE);
            ::refresh();
            ::nodelay(stdscr, TRUE);
            // Does not wait, so the search loses no time to it. The key that stops the search is
            // used up and does nothing else.
            const int key = ::getch();
            ::timeout(250);
            if (key != ERR || g_quit) {
                m_message = "Find stopped (n goes on).";
                return;
            }
        }
        if (state == BrowseView::FindState::Found)
            m_message = "Match " + std::to_string(m_view.MatchAt()) + " (n: the next).";
        else if (m_view.MatchAt() == 0)
            m_message = "Nothing is named like " + Safe(m_pattern) + ".";
        else
            m_message = "No more matches (n: from the top).";
    }

    bool CanTrash(NodeId id) const {
        // The id is tested for being a row still in the tree before anything else is read from it.
        // A row without a parent is a scanned top, which stays.
        return id != kNoNode && m_tree.InTree(id) && m_tree.Parent(id) != kNoNode &&
               m_tree.Kind(id) != RowKind::Summary && !(m_tree.Flags(id) & rowflag::Gone) &&
               !m_tree.IsOtherFileSystem(id);
    }

    void Trash() {
        if (!m_s.session.OnDisk()) {
            m_message = "A saved scan: nothing in it is on this disk to move.";
            return;
        }
        std::vector<NodeId> chosen = m_view.Chosen();
        // Rows that may not be moved are dropped before the question, so the box lists just what
        // will be tried.
        std::erase_if(chosen, [&](NodeId id) { return !CanTrash(id); });
        if (chosen.empty()) {
            m_message = "Nothing to move: a top-level row, a summary or a mount point stays.";
            return;
        }
        std::vector<std::string> lines;
        std::int64_t total = 0;
        for (const NodeId id : chosen) {
            lines.push_back(Safe(m_tree.FullPath(id)));
            // Saturating, so very large sizes stop at the limit instead of overflowing.
            total = SaturatingAdd(total, m_tree.Size(id));
        }
        lines.push_back("");
        lines.push_back("This scan counted " + m_view.SizeText(total) + " there.");
        const int key = Box("Move " + std::to_string(chosen.size()) +
                                (chosen.size() == 1 ? " entry" : " entries") + " to the Trash?",
                            lines, "y: move them  any other key: keep them");
        // Anything but y keeps the files, also the ERR that a quit signal leaves behind.
        if (key != 'y' && key != 'Y') {
            m_message = "Nothing was moved.";
            return;
        }
        std::vector<std::string> refused;
        std::size_t moved = 0;
        const TrashPlaces places = TrashPlaces::FromEnvironment();
        for (const NodeId id : chosen) {
            if (!m_tree.InTree(id)) continue;  // inside one moved before
            const std::string path = m_tree.FullPath(id);
            // It must still be what the scan met: the same kind, inode and time.
            const auto sameEntry = [&](const struct stat& st) -> std::string {
                // Guards against a path that now names something else. A non-empty answer is the
                // reason for refusing; the inode can be compared because RunBrowseMode had the
                // entry ids kept.
                if (!m_tree.StillTheEntry(id, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode),
                                          static_cast<std::uint64_t>(st.st_ino), st.st_mtime))
                    return "it has changed since the scan";
                return {};
            };
            const TrashOutcome outcome = MoveToTrash(path, places, sameEntry);
            if (outcome.moved) {
                // The row goes only after its entry was moved, so a refused one stays in the tree.
                // The path was taken before, while the row was still there.
                m_s.session.RemoveRow(id);
                ++moved;
            } else {
                refused.push_back(Safe(path) + ": " + outcome.error);
            }
        }
        // Marks and the view's row list may still hold ids just removed, so both are renewed
        // before anything is drawn, the box of refusals included.
        m_view.ClearMarks();
        m_view.Refresh();
        m_message = "Moved to the Trash: " + std::to_string(moved) + " of " +
                    std::to_string(chosen.size()) + ".";
        if (!refused.empty()) Box("These stay where they are", refused);
    }

    void Rescan() {
        const NodeId dir = m_view.Dir();
        if (dir == kNoNode || !m_s.session.OnDisk()) {
            m_message = dir == kNoNode ? "Open a tree first: r rescans the directory shown."
                                       : "A saved scan: there is no disk to scan again.";
            return;
        }
        // The place is noted before the rescan, because the directory may come back as a new row
        // with another id; only parent and position find it again.
        const NodeId parent = m_tree.Parent(dir);
        const std::size_t at = m_tree.RowInParent(dir);
        RescanHost host(m_s.session);
        m_s.session.Rescan(dir, host);
        const NodeId fresh = parent == kNoNode ? m_tree.TopLevel(at) : m_tree.Child(parent, at);
        // The view still stands on the old id and must be moved to the new one before the next
        // draw.
        m_view.Replace(fresh);
        m_message = m_s.session.AbortRequested()
                        ? "Rescan stopped: the directory holds what was counted."
                        : "Rescanned.";
    }

    void Info() {
        const NodeId id = m_view.Current();
        if (id == kNoNode) return;
        std::vector<std::string> lines;
        lines.push_back("Path:    " + Safe(m_tree.FullPath(id)));
        lines.push_back("Size:    " + HumanSize(m_tree.Size(id)) + " (" +
                        GroupedNumber(m_tree.Size(id)) + " bytes)");
        lines.push_back("Files:   " +
                        GroupedNumber(static_cast<std::int64_t>(m_tree.FileCount(id))));
        const std::int64_t t = m_tree.Time(id);
        lines.push_back("Newest:  " + (t == kNoTime ? std::string("not known") : IsoDate(t)));
        const char* kind = m_tree.Kind(id) == RowKind::Summary
                               ? "the files of a directory, together"
                           : m_tree.IsOtherFileSystem(id)          ? "a mount point, not entered"
                           : m_tree.Kind(id) == RowKind::Directory ? "directory"
                                                                   : "file";
        lines.push_back(std::string("Type:    ") + kind);
        if (const SharedSpace& sh = m_s.session.Shared(); sh.Active())
            lines.push_back("Alone:   " + HumanSize(sh.Exclusive(id)) + ", shared " +
                            (sh.Bounded(id) ? "at most " : "") + HumanSize(sh.Shared(id)) +
                            ", deleting it frees " + (sh.Bounded(id) ? "at most " : "") +
                            HumanSize(sh.Frees(id)));
        // The link count is asked of the disk now, not taken from the scan. A saved scan has no
        // disk to ask, and a summary stands for several files.
        if (m_s.session.OnDisk() && m_tree.Kind(id) != RowKind::Summary) {
            struct stat st {};
            // lstat tells of a symbolic link itself, not of its target.
            if (::lstat(m_tree.FullPath(id).c_str(), &st) == 0)
                lines.push_back("Links:   " + std::to_string(st.st_nlink) + " (inode " +
                                std::to_string(st.st_ino) + ")");
            else
                lines.push_back("Links:   not known now: it is gone or cannot be read");
        }
        Box("About this entry", lines);
    }

    void Excludes() {
        std::vector<std::string> lines;
        for (const std::string& p : m_s.options.excludes) lines.push_back("--exclude " + Safe(p));
        if (m_s.options.excludeCaches)
            lines.push_back("--exclude-caches: directories tagged CACHEDIR.TAG");
        // Asked before the counts are added below, while an empty list still means no exclude
        // option was given.
        if (lines.empty()) lines.push_back("Nothing is excluded.");
        lines.push_back("");
        lines.push_back(GroupedNumber(static_cast<std::int64_t>(m_s.session.LeftOut())) +
                        " entries were left out.");
        if (const std::uint64_t mounts = m_s.session.MountsNotEntered(); mounts != 0)
            lines.push_back(GroupedNumber(static_cast<std::int64_t>(mounts)) +
                            " mount points were not entered (--cross-mounts enters them).");
        Box("What the scan leaves out", lines);
    }

    // The order, the columns and the units, kept in the configuration file for the
    // next time (and only there: the rows' options stay as they are).
    void Save() {
        if (m_s.options.noConfig) {
            m_message = "Not saved: --no-config leaves the configuration file alone.";
            return;
        }
        const std::string path = ConfigPath();
        // An empty path means there is nowhere to write, so nothing is tried.
        if (path.empty()) {
            m_message = "Not saved: neither XDG_CONFIG_HOME nor HOME says where.";
            return;
        }
        const char* keys[] = {"size", "name", "files", "newest"};
        std::string order = keys[static_cast<int>(m_view.Key())];
        if (m_view.Reversed()) order = "-" + order;
        std::string columns;
        // Builds the list the constructor reads back: files and change on gives "files,change".
        for (const auto& [on, name] :
             {std::pair{m_files, "files"}, std::pair{m_newest, "newest"},
              std::pair{m_change, "change"}, std::pair{m_sharing, "shared"}})
            if (on) columns += std::string(columns.empty() ? "" : ",") + name;
        const BrowseUnits u = m_view.Units();
        const std::string units = u == BrowseUnits::Bytes       ? "bytes"
                                  : u == BrowseUnits::Kilobytes ? "kb"
                                                                : "human";
        std::string error;
        if (SetConfigValues(path,
                            {{"browse-order", order},
                             {"browse-columns", columns.empty() ? "none" : columns},
                             {"browse-units", units}},
                            error))
            m_message = "Saved in " + Safe(path) + ".";
        else
            m_message = "Not saved: " + Safe(error);
    }

    void Help() {
        // Written by hand beside OnKey: a key added or changed there must be changed here too.
        Box("Keys", {"Up/Down, k/j      move         PageUp/PageDown, Home/End",
                     "Enter, Right, l   open the directory", "Left, Backspace   up a directory",
                     "/                 find by name (* and ? as a mask)   n  the next",
                     "Space             mark, or unmark              d  move to the Trash",
                     "s a c m           order by size, name, files, newest (again: reverse)",
                     "C M G X           columns: files, newest, change, exclusive and frees",
                     "u                 units: KiB/MiB, bytes, KB    S  save order, columns, units",
                     "i                 about the entry              e  what is left out",
                     "r                 rescan the directory shown", "q                 quit"});
    }

    // The const does not freeze the rows: the session's RemoveRow and Rescan change the tree that
    // m_tree refers to.
    const ScannedTree& m_s;
    const ResultTree& m_tree;
    BrowseView m_view;
    // Shown in the footer in place of the key hints while it is not empty.
    std::string m_message;
    std::string m_pattern;  // the last one found
    bool m_colours = false;
    bool m_files = false, m_newest = false, m_change = false, m_sharing = false;
};

}  // namespace

bool CanBrowse() {
    // Both are needed, as keys are read from input 0 and the screen is drawn on output 1. The
    // complaint goes to standard error, which still shows when the output is redirected.
    if (IsTerminal(0) && IsTerminal(1)) return true;
    std::fputs("olvo-scan: --browse needs a terminal: standard input and output are not one\n",
               stderr);
    return false;
}

// The terminal during the scan: keys without Enter and without echo, so that q stops
// it; given back as it was on every way out.
class ScanKeys {
public:
    ScanKeys() {
        // On failure nothing is changed: no handler is installed, and the destructor finds
        // g_haveSaved at 0 and leaves the terminal alone.
        if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
        // Set before the handlers go in, so that the first signal already finds modes to restore.
        g_haveSaved = 1;
        struct sigaction quit {};
        quit.sa_handler = OnQuitSignal;
        sigemptyset(&quit.sa_mask);
        // SIGINT is left as it is here; Screen takes it for the time of the browser and gives it
        // back.
        for (const int sig : {SIGTERM, SIGHUP}) ::sigaction(sig, &quit, nullptr);
        struct sigaction crash {};
        crash.sa_handler = OnCrash;
        sigemptyset(&crash.sa_mask);
        // These stay in force inside the browser too, since Screen replaces only the three quit
        // signals.
        for (const int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
            ::sigaction(sig, &crash, nullptr);
        struct termios keys = g_saved;
        // ISIG stays on, so Ctrl-C still raises a signal instead of arriving as a key.
        keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        // With 1 and 0 a read waits for one byte and returns at once with it, without a timer.
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &keys);
    }
    ~ScanKeys() {
        // Curses goes back only to the modes it found, which are the ones set above; this brings
        // back those from before the scan.
        if (g_haveSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    }
    // There is one g_saved, so one object must own the restoring.
    ScanKeys(const ScanKeys&) = delete;
    ScanKeys& operator=(const ScanKeys&) = delete;
};

WriteResult BrowseTree(const ScannedTree& s) {
    // Text still in stdio's buffer must be out before curses takes over the screen, or it would
    // land in the middle of the display.
    std::fflush(stdout);
    Browser browser(s);
    browser.Run();
    return WriteResult::Written;
}

int RunBrowseMode(const CliOptions& o, ScanSession& session) {
    // Asked before the scan, so that a long walk is not made for a browser that cannot open.
    if (!CanBrowse()) return kExitUsage;
    session.KeepEntryIds(true);  // Move to Trash moves only the entry the scan met
    // Lives through both the scan and the browser, so the terminal is given back after curses has
    // ended.
    ScanKeys keys;
    return ScanAndPrint(o, session, [](const ScannedTree& s) { return BrowseTree(s); });
}

}  // namespace olvo
