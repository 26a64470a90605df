#include "platform/filekinds.h"

#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

#include "platform/mimecache.h"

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

bool IsText(const QMimeType& type) {
    return type.name().startsWith(QLatin1String("text/")) ||
           type.inherits(QStringLiteral("text/plain"));
}

// Whether a is to be taken over b, two types the globs tie on.
bool Better(const QMimeType& a, const QMimeType& b) {
    if (a.inherits(b.name()) != b.inherits(a.name())) return a.inherits(b.name());
    if (IsText(a) != IsText(b)) return IsText(a);
    return a.name() < b.name();
}

}  // namespace

const std::string& KindsUnread() {
    // Checked once, before the database maps any cache.
    static const std::string damaged = DamagedMimeCache();
    return damaged;
}

FileKind KindOfName(std::string_view name) {
    if (!KindsUnread().empty()) return FileKind{"application/octet-stream", "unknown", "Unknown"};
    // One database a thread: it is cheap to hold, and not to be shared across threads.
    thread_local const QMimeDatabase db;
    const QString file = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    // The types whose globs match best (Qt keeps the highest weight and the longest
    // pattern); more than one is a tie to break, not the first to take.
    const QList<QMimeType> tied = db.mimeTypesForFileName(file);
    QMimeType type =
        tied.isEmpty() ? db.mimeTypeForFile(file, QMimeDatabase::MatchExtension) : tied.front();
    for (const QMimeType& other : tied)
        if (Better(other, type)) type = other;
    return FileKind{type.name().toStdString(), type.comment().toStdString(), Category(type)};
}

}  // namespace olvo
