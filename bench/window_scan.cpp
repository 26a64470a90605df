// Times the window's scan: Start to "Done." on DIR, and the window's resident memory
// afterwards. Runs the real MainWindow (use QT_QPA_PLATFORM=offscreen, or a display).
//   window_scan DIR [--files] [--import DUMP]   (with a dump, DIR is a directory of it)
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "ui/MainWindow.h"
#include "ui/appstyle.h"

namespace {

std::string StatusLine(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return line;
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(olvo::ui::CreateAppStyle());
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_scan DIR [--files] [--import DUMP]\n");
        return 2;
    }
    // Start saves the inputs: keep the user's own settings out of it.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    olvo::ui::MainWindow form;
    form.SetShowWarning(false);  // no close notice when the benchmark quits
    form.baseDirEdit->setText(QString::fromLocal8Bit(argv[1]));
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--files") form.fileNamesBox->setChecked(true);
        if (arg == "--import" && i + 1 < argc) {
            auto dump = std::make_shared<olvo::ScanDump>();
            std::string error;
            if (!dump->Load(argv[++i], error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            form.SetDump(dump, QString::fromLocal8Bit(argv[i]));
        }
    }
    form.show();
    QTimer::singleShot(0, [&] {
        const auto start = std::chrono::steady_clock::now();
        form.StartOrAbort();
        QApplication::processEvents();  // the tree draws its first rows
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf(
            "start-to-done %.3f s, %zu rows, status \"%s\"\n%s\n%s\ntree-bytes %zu\nid-bytes %zu\n",
            secs, form.Tree().RowCount(), form.statusText->text().toUtf8().constData(),
            StatusLine("VmRSS").c_str(), StatusLine("VmHWM").c_str(), form.Tree().MemoryBytes(),
            form.Tree().EntryIdBytes());
        QApplication::quit();
    });
    return QApplication::exec();
}
