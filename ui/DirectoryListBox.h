#pragma once
// DirectoryListBox: the directory list of the picker. It shows the levels of its
// current directory from the root down, indented, then that directory's
// subdirectories sorted by name; a double-click moves to the entry. Its current
// directory is the process's current directory: every move changes both.
//
// A directory that cannot be entered leaves the list where it was (the caller gets
// the reason); one that can be entered but not read shows no subdirectories.
#include <QListWidget>
#include <QString>

namespace olvo::ui {

class DirectoryListBox final : public QListWidget {
    Q_OBJECT
public:
    explicit DirectoryListBox(QWidget* parent = nullptr);

    [[nodiscard]] const QString& directory() const { return m_directory; }
    // Moves to path (relative paths start at the current directory). Returns "" when
    // the list is there, or the reason it could not move. An empty path, or the
    // directory the list is in, changes nothing.
    QString setDirectory(const QString& path);
    // Reads the current directory's subdirectories again.
    void refresh();

signals:
    void directoryChanged(const QString& directory);
    // A double-click on an entry that cannot be entered.
    void moveFailed(const QString& path, const QString& reason);

private:
    QString m_directory;
};

}  // namespace olvo::ui
