// olvo: the window. The first argument is a base directory, scanned as soon as the
// window is first activated; further arguments are ignored. The window creates its
// dialogs (the directory picker, then the about box) and owns them.
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "dump/scandump.h"
#include "ui/MainWindow.h"
#include "ui/PathText.h"
#include "ui/appstyle.h"

int main(int argc, char** argv) {
    if (argc >= 2 && (std::string_view(argv[argc - 1]) == "--import" ||
                      std::string_view(argv[argc - 1]) == "--compare")) {
        std::fprintf(stderr,
                     "olvo: %s needs a FILE\nUsage: olvo [DIR]\n       olvo --import FILE "
                     "[DIR]\n       olvo --compare FILE [DIR]\n",
                     argv[argc - 1]);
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
    std::shared_ptr<olvo::ScanDump> earlier;
    QStringList files;
    while (first + 1 < argc && (std::string_view(argv[first]) == "--import" ||
                                std::string_view(argv[first]) == "--compare")) {
        auto dump = std::make_shared<olvo::ScanDump>();
        std::string error;
        if (!dump->Load(argv[first + 1], error)) {
            QMessageBox::critical(
                nullptr, QStringLiteral("Olvo"),
                QObject::tr("The dump could not be read:\n%1").arg(olvo::ui::PathText(error)));
            return 1;
        }
        if (std::string_view(argv[first]) == "--compare") {
            earlier = std::move(dump);
        } else {
            dumps.push_back(std::move(dump));
            files << olvo::ui::PathText(argv[first + 1]);
        }
        first += 2;
    }
    QStringList arguments;
    for (int i = first; i < argc; ++i) arguments << olvo::ui::PathText(argv[i]);  // bytes kept
    // Without DIR: the dump's root; with several, each dump's (".", taken in each).
    if (dumps.size() == 1 && arguments.isEmpty())
        arguments << olvo::ui::PathText(dumps.front()->Name(dumps.front()->Root()));
    if (dumps.size() > 1 && arguments.isEmpty()) arguments << QStringLiteral(".");
    if (earlier && arguments.isEmpty())
        arguments << olvo::ui::PathText(earlier->Name(earlier->Root()));

    using namespace olvo::ui;
    MainWindow form1(arguments);
    for (std::size_t i = 0; i < dumps.size(); ++i)
        form1.AddDump(dumps[i], files[static_cast<qsizetype>(i)]);
    if (earlier) form1.CompareNextWith(std::move(earlier));
    form1.show();
    form1.activateWindow();  // without a window manager nothing else activates it
    return QApplication::exec();
}
