/*
 * Shows a path and its subdirectories as one flat list: each item carries its level and full path
 * in data roles, and the delegate turns the level into an indent. A double-click hands the item's
 * path to setDirectory, which changes the process's directory first and only on success stores the
 * new path, rebuilds the items and emits directoryChanged. The constructor takes the same route
 * with the process's current directory.
 */
#include "ui/DirectoryListBox.h"

#include <algorithm>

#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>

#include "platform/dirnames.h"
#include "platform/pathexpand.h"
#include "ui/PathText.h"

namespace olvo::ui {
namespace {

constexpr int kLevelRole = Qt::UserRole;
constexpr int kPathRole = Qt::UserRole + 1;
constexpr int kIndentPerLevel = 8;

// Indents each entry by its level.
class LevelDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem indented(option);
        // Only the left edge moves, so a deeper entry has less room for its text: level 3 starts
        // 24 pixels in.
        indented.rect.adjust(index.data(kLevelRole).toInt() * kIndentPerLevel, 0, 0, 0);
        QStyledItemDelegate::paint(painter, indented, index);
    }
};

std::string Bytes(const QString& s) {
    return PathBytes(s);
}
QString Text(const std::string& s) {
    return PathText(s);
}

}  // namespace

DirectoryListBox::DirectoryListBox(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new LevelDelegate(this));
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // Copied out before the move: a successful setDirectory clears the list, which deletes
        // item.
        const QString target = item->data(kPathRole).toString();
        const QString reason = setDirectory(target);
        if (!reason.isEmpty()) emit moveFailed(target, reason);
    });
    setDirectory(Text(CurrentDirectory()));
}

QString DirectoryListBox::setDirectory(const QString& path) {
    if (path.isEmpty()) return {};
    std::string target = ExpandFileName(Bytes(path));
#ifdef _WIN32
    // "C:\" keeps its separator; "C:\dir\" does not.
    if (target.size() > 3 && (target.back() == '\\' || target.back() == '/')) target.pop_back();
#else
    // "/usr/" becomes "/usr", while "/" has size 1 and stays as it is.
    if (target.size() > 1 && target.back() == '/') target.pop_back();
#endif
    // Compared after expanding and trimming, so "/usr/" while in "/usr" neither reads the disk
    // again nor emits.
    if (Text(target) == m_directory) return {};
    const std::string reason = ChangeDirectory(target);
    if (!reason.empty()) return Text(reason);
    m_directory = Text(target);
    refresh();
    emit directoryChanged(m_directory);
    return {};
}

void DirectoryListBox::refresh() {
    clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    const auto add = [this](const QIcon& icon, const QString& text, const QString& path,
                            int level) {
        auto* item = new QListWidgetItem(icon, text, this);
        item->setData(kLevelRole, level);
        item->setData(kPathRole, path);
        item->setSizeHint(QSize(0, 16));
        return item;
    };
    // The levels of the current path, from the root down.
#ifdef _WIN32
    // From the drive's root ("C:\"), parted by backslashes.
    const QChar sep = QLatin1Char('\\');
    QStringList parts = m_directory.split(sep, Qt::SkipEmptyParts);
    // "C:\Users\me" gives the root "C:\" and leaves "Users" and "me" as levels 1 and 2.
    const QString root = parts.isEmpty() ? m_directory : parts.takeFirst() + sep;
#else
    const QChar sep = QLatin1Char('/');
    const QStringList parts = m_directory.split(sep, Qt::SkipEmptyParts);
    const QString root = QStringLiteral("/");
#endif
    QListWidgetItem* current = add(open, root, root, 0);
    QString path = root;
    for (int i = 0; i < parts.size(); ++i) {
        // The root already ends in a separator: "/" grows to "/usr" without a second one, then to
        // "/usr/lib".
        if (!path.endsWith(sep)) path += sep;
        path += parts[i];
        current = add(open, parts[i], path, i + 1);
    }
    // At the root "/" the base is empty, so the child "usr" gets the path "/usr" and not "//usr".
    const QString base = m_directory.endsWith(sep) ? m_directory.chopped(1) : m_directory;
    // Names as their bytes: a directory whose name is not UTF-8 can be entered too.
    QStringList subdirs;
    for (const std::string& name : ReadDirNames(Bytes(m_directory)).dirs) subdirs << Text(name);
    std::sort(subdirs.begin(), subdirs.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    for (const QString& name : subdirs)
        add(closed, name, base + sep + name, static_cast<int>(parts.size()) + 1);
    // The deepest open level, or the root itself when the path has no parts.
    setCurrentItem(current);
}

}  // namespace olvo::ui
