#include "platform/filekinds.h"

#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

namespace olvo {
namespace {

std::string Category(const QMimeType& type) {
    const QString icon = type.genericIconName();
    const QString name = type.name();
    if (icon == QLatin1String("package-x-generic")) return "Archives";
    if (icon.startsWith(QLatin1String("x-office-"))) return "Documents";
    if (icon == QLatin1String("application-x-executable")) return "Programs";
    if (icon == QLatin1String("font-x-generic") || name.startsWith(QLatin1String("font/")))
        return "Fonts";
    if (name.startsWith(QLatin1String("image/"))) return "Images";
    if (name.startsWith(QLatin1String("video/"))) return "Video";
    if (name.startsWith(QLatin1String("audio/"))) return "Audio";
    if (name == QLatin1String("application/pdf") ||
        name.startsWith(QLatin1String("application/vnd.oasis")) ||
        name.startsWith(QLatin1String("application/vnd.openxmlformats")))
        return "Documents";
    // Source code, scripts, markup and plain text: the database tells them apart only
    // by type, not by a family of its own.
    if (icon == QLatin1String("text-x-script") || name.startsWith(QLatin1String("text/")) ||
        type.inherits(QStringLiteral("text/plain")))
        return "Text and source code";
    if (type.isDefault()) return "Unknown";
    return "Other";
}

}  // namespace

FileKind KindOfName(std::string_view name) {
    // One database a thread: it is cheap to hold, and not to be shared across threads.
    thread_local const QMimeDatabase db;
    const QMimeType type =
        db.mimeTypeForFile(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                           QMimeDatabase::MatchExtension);
    return FileKind{type.name().toStdString(), type.comment().toStdString(), Category(type)};
}

}  // namespace olvo
