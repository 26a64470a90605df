// olvo: the window. The first argument is a base directory, scanned as soon as the
// window is first activated; further arguments are ignored. --help and --version print
// and exit; "--" first makes the argument after it a directory whatever its name. Before it:
// --import FILE and --remote [USER@]HOST:PATH (each repeatable, each its own top-level row) and
// --compare FILE. The window creates its dialogs (the directory picker, then the about
// box) and owns them.
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QProgressDialog>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "dump/remotedump.h"
#include "dump/scandump.h"
#include "ui/MainWindow.h"
#include "ui/PathText.h"
#include "ui/appstyle.h"

namespace {

// olvo --remote: the host's dump over ssh, with a progress box whose Cancel ends ssh.
// False when it failed (said in a box) or was cancelled.
bool LoadRemote(const char* spec, olvo::ScanDump& dump, std::string& scanner) {
    using olvo::ui::PathText;
#ifdef _WIN32
    (void)spec;
    (void)dump;
    (void)scanner;
    QMessageBox::critical(nullptr, QStringLiteral("Olvo"),
                          QObject::tr("--remote is not available on Windows."));
    return false;
#else
    std::string error;
    const auto source = olvo::ParseRemote(spec, error);
    if (source) {
        QProgressDialog progress(QObject::tr("Scanning %1 over ssh...").arg(PathText(spec)),
                                 QObject::tr("Abort"), 0, 0);
        progress.setWindowTitle(QStringLiteral("Olvo"));
        progress.setMinimumDuration(300);
        if (olvo::LoadRemote(*source, dump, scanner, error, [&] {
                QCoreApplication::processEvents();
                return progress.wasCanceled();
            }))
            return true;
        if (progress.wasCanceled()) return false;
    }
    QMessageBox::critical(nullptr, QStringLiteral("Olvo"),
                          QObject::tr("The remote scan failed:\n%1").arg(PathText(error)));
    return false;
#endif
}

constexpr const char* kUsage =
    "Usage: olvo [DIR]\n"
    "       olvo --import FILE [--import FILE ...] [DIR]\n"
    "       olvo --remote [USER@]HOST:PATH\n"
    "       olvo --compare FILE [DIR]\n"
    "       olvo -- DIR        (a DIR whose name starts with '-')\n"
    "\n"
    "Shows where the space under a directory goes, in a window: DIR is scanned at once.\n"
    "  --import FILE   scan a dump (ncdu's or gdu's JSON, or olvo-scan --export's)\n"
    "  --remote SPEC   scan a host over ssh and show its tree\n"
    "  --compare FILE  compare the first scan with an earlier scan's dump\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "The command line's twin is olvo-scan (olvo-scan --help).\n";

}  // namespace

int main(int argc, char** argv) {
    // Help and the version, before any window; "--" ends the options, so that a
    // directory named "--help" can be scanned.
    if (argc >= 2) {
        const std::string_view a = argv[1];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("olvo %s\n", OLVO_VERSION);
            return 0;
        }
    }
    bool dashes = false;  // "--" came: every argument after it is a directory
    if (argc >= 2 && std::string_view(argv[1]) == "--") {
        dashes = true;
        for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
        argv[--argc] = nullptr;
    }
    const auto takesValue = [dashes](std::string_view a) {
        return !dashes && (a == "--import" || a == "--compare" || a == "--remote");
    };
    if (argc >= 2 && takesValue(argv[argc - 1])) {
        std::fprintf(stderr, "olvo: %s needs a value\n%s", argv[argc - 1], kUsage);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Olvo"));
    QApplication::setStyle(olvo::ui::CreateAppStyle());
    QGuiApplication::setDesktopFileName(QStringLiteral("com.kestrinsoftware.Olvo"));
    // Every window and dialog shows the program's icon.
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/olvo-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);

    // olvo [DIR], or olvo --import FILE [--import FILE ...] [DIR]: the window scans the
    // dumps, each into its own top-level row. --compare FILE: the first scan is
    // compared with the dump of an earlier one (without DIR: its root, on the disk).
    int first = 1;
    std::vector<std::shared_ptr<olvo::ScanDump>> dumps;
    std::string earlier;  // the dump to compare the first scan with
    QStringList files;
    std::vector<std::string> sources;  // the host, else the file: rows that read alike say it
    while (first + 1 < argc && takesValue(argv[first])) {
        auto dump = std::make_shared<olvo::ScanDump>();
        std::string error;
        if (std::string_view(argv[first]) == "--remote") {
            std::string scanner;
            if (!LoadRemote(argv[first + 1], *dump, scanner)) return 1;
            dumps.push_back(std::move(dump));
            // The caption says which scanner ran on the host.
            files << QStringLiteral("%1 (%2)").arg(olvo::ui::PathText(argv[first + 1]),
                                                   QString::fromStdString(scanner));
            std::string ignored;
            const auto remote = olvo::ParseRemote(argv[first + 1], ignored);
            sources.push_back(remote ? remote->host : std::string(argv[first + 1]));
            first += 2;
            continue;
        }
        if (std::string_view(argv[first]) == "--compare") {
            // Read as the first scan starts; its root now, when no DIR follows.
            earlier = argv[first + 1];
            first += 2;
            continue;
        }
        if (!dump->Load(argv[first + 1], error)) {
            QMessageBox::critical(
                nullptr, QStringLiteral("Olvo"),
                QObject::tr("The dump could not be read:\n%1").arg(olvo::ui::PathText(error)));
            return 1;
        }
        dumps.push_back(std::move(dump));
        files << olvo::ui::PathText(argv[first + 1]);
        sources.emplace_back(argv[first + 1]);
        first += 2;
    }
    QStringList arguments;
    for (int i = first; i < argc; ++i) arguments << olvo::ui::PathText(argv[i]);  // bytes kept
    // Without DIR: the dump's root; with several, each dump's (".", taken in each).
    if (dumps.size() == 1 && arguments.isEmpty())
        arguments << olvo::ui::PathText(dumps.front()->Name(dumps.front()->Root()));
    if (dumps.size() > 1 && arguments.isEmpty()) arguments << QStringLiteral(".");
    // Without DIR, the earlier scan's root: opened once, a file's root read and the file
    // read again from its start as the scan starts; what is not a file loaded whole.
    std::shared_ptr<olvo::DumpInput> earlierInput;
    std::shared_ptr<const olvo::ScanDump> earlierLoaded;
    if (!earlier.empty() && arguments.isEmpty()) {
        std::string error;
        std::optional<std::string> root;
        earlierInput = olvo::DumpInput::Open(earlier, error);
        if (earlierInput && earlierInput->Seekable()) {
            root = olvo::ScanDump::RootName(*earlierInput, error);
        } else if (earlierInput) {
            auto loaded = std::make_shared<olvo::ScanDump>();
            if (loaded->Load(*earlierInput, error)) {
                root = std::string(loaded->Name(loaded->Root()));
                earlierLoaded = std::move(loaded);
            }
            earlierInput.reset();
        }
        if (!root) {
            QMessageBox::critical(
                nullptr, QStringLiteral("Olvo"),
                QObject::tr("The dump could not be read:\n%1").arg(olvo::ui::PathText(error)));
            return 1;
        }
        arguments << olvo::ui::PathText(*root);
    }

    using namespace olvo::ui;
    MainWindow form1(arguments);
    for (std::size_t i = 0; i < dumps.size(); ++i)
        form1.AddDump(dumps[i], files[static_cast<qsizetype>(i)], sources[i]);
    if (earlierLoaded)
        form1.CompareNextWith(earlierLoaded);
    else if (earlierInput)
        form1.CompareNextWith(earlierInput);
    else if (!earlier.empty())
        form1.CompareNextWith(earlier);
    form1.show();
    form1.activateWindow();  // without a window manager nothing else activates it
    return QApplication::exec();
}
