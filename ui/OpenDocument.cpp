// OpenDocument: the document launcher of the about box's links.
//
// On Linux the target goes to xdg-open, started directly with the target as its one
// argument (no shell), and its exit code tells the failure: 2 a file that does not
// exist, 3 no program for the target (and the launcher itself missing), anything else
// a failure of the action. On Windows the shell opens it (ShellExecuteExW, verb "open",
// the shell's own error dialogs off) and its result code tells.
#include "ui/OpenDocument.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>  // after windows.h, which it needs
#else
#include <QProcess>
#endif

namespace olvo::ui {
namespace {

void ShowLaunchError(const QString& text) {
    QMessageBox::critical(QApplication::activeWindow(), QObject::tr("Error"), text);
}

#ifndef _WIN32
// A launcher that outlives this window of time is taken as having opened the target.
constexpr int kReportWindowMs = 10000;
#endif

}  // namespace

QString LaunchFailureText(const QString& target, LaunchFailure failure) {
    if (failure == LaunchFailure::Unexpected)
        return QStringLiteral("Error executing this Shell function.");
    QString text = QStringLiteral("Can't display the document :\n") + target;
    if (target.left(5).toUpper() == QStringLiteral("HTTP:")) {
        text += QStringLiteral(
            "\n\nYou must have an Internet Browser installed,\n"
            "such as Netscape or Internet Explorer to\n"
            "access files located on the internet.\n");
    } else if (failure == LaunchFailure::NoAssociation) {
        text += QStringLiteral("\nNo association for this file type.");
    } else if (failure == LaunchFailure::FileNotFound) {
        text += QStringLiteral("\nFile not found or no association for this file type.");
    }
    return text;
}

#ifdef _WIN32

void OpenDocument(const QString& target, int showMode) {
    try {
        const std::wstring wide = target.toStdWString();
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_FLAG_NO_UI;
        QWidget* owner = QApplication::activeWindow();
        info.hwnd = owner != nullptr ? reinterpret_cast<HWND>(owner->winId()) : nullptr;
        info.lpVerb = L"open";
        info.lpFile = wide.c_str();
        info.nShow = showMode;
        ShellExecuteExW(&info);
        // The result code of the request, not the call's own success flag.
        const auto code = reinterpret_cast<INT_PTR>(info.hInstApp);
        if (code <= 32) {
            const LaunchFailure failure = code == SE_ERR_NOASSOC ? LaunchFailure::NoAssociation
                                          : code == SE_ERR_FNF   ? LaunchFailure::FileNotFound
                                                                 : LaunchFailure::Other;
            ShowLaunchError(LaunchFailureText(target, failure));
        }
    } catch (...) {
        ShowLaunchError(LaunchFailureText(target, LaunchFailure::Unexpected));
    }
}

#else

void OpenDocument(const QString& target, int /*showMode: the desktop decides*/) {
    try {
        auto* process = new QProcess(qApp);
        process->setProgram(QStringLiteral("xdg-open"));
        process->setArguments({target});
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        auto reported = std::make_shared<bool>(false);
        QObject::connect(
            process, &QProcess::errorOccurred, process,
            [process, target, reported](QProcess::ProcessError error) {
                if (error != QProcess::FailedToStart || *reported) return;
                *reported = true;
                // No launcher at all: nothing on this desktop opens the target.
                ShowLaunchError(LaunchFailureText(target, LaunchFailure::NoAssociation));
                process->deleteLater();
            });
        QObject::connect(
            process, &QProcess::finished, process,
            [process, target, reported](int exitCode, QProcess::ExitStatus status) {
                process->deleteLater();
                if (*reported) return;
                *reported = true;
                if (status == QProcess::CrashExit) {
                    ShowLaunchError(LaunchFailureText(target, LaunchFailure::Unexpected));
                } else if (exitCode != 0) {
                    const LaunchFailure failure = exitCode == 3   ? LaunchFailure::NoAssociation
                                                  : exitCode == 2 ? LaunchFailure::FileNotFound
                                                                  : LaunchFailure::Other;
                    ShowLaunchError(LaunchFailureText(target, failure));
                }
            });
        QTimer::singleShot(kReportWindowMs, process, [reported] { *reported = true; });
        process->start();
    } catch (...) {
        ShowLaunchError(LaunchFailureText(target, LaunchFailure::Unexpected));
    }
}

#endif

}  // namespace olvo::ui
