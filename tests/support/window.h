#pragma once
// What every window test sets up, and the user's ways into the main window that many of
// them share: the program's style, settings in a folder of the test's own, a window
// shown and active, and the row menu opened with its key and driven by keys as they
// come from the system.
#include <QApplication>
#include <QKeyEvent>
#include <QSettings>
#include <QTest>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dirlister.h"
#include "tests/support/temptree.h"
#include "ui/MainWindow.h"
#include "ui/appstyle.h"

namespace olvo::testing {

// The style the program runs with; for initTestCase.
inline void UseProgramStyle() {
    QApplication::setStyle(ui::CreateAppStyle());
}

// Settings in a fresh folder of their own while this lives: each test starts from the
// window's defaults and leaves nothing behind. Made in init(), one a test.
class FreshSettings {
public:
    FreshSettings() {
        Use(m_folder.root());
#ifdef _WIN32
        // There the store is the registry, which no folder holds: emptied instead.
        Store().clear();
        Store().sync();
#endif
    }
    // Settings of this user from now on in folder.
    static void Use(const std::string& folder) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(folder));
    }
    // The store the window reads and writes, as it opens it.
    [[nodiscard]] static QSettings Store() {
        return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                         QStringLiteral("Kestrin Software"), QStringLiteral("Wendle2"));
    }
    [[nodiscard]] const TempTree& Folder() const {
        return m_folder;
    }

private:
    TempTree m_folder;
};

// Settings and a Trash of the test's own: the settings in HOME/config, the home Trash
// below HOME/data ($XDG_DATA_HOME).
inline std::unique_ptr<TempTree> ThrowAwayHome() {
    auto home = std::make_unique<TempTree>();
    home->dir("config");
    home->dir("data");
    FreshSettings::Use(home->path("config"));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(home->path("data")));
    return home;
}

// Shows window and makes it the active one, as a click on it would; false when it never
// becomes so. A menu that has just closed may hand the focus back a moment later: the
// window is asked again until it stays active.
inline bool ShowActive(QWidget& window) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return false;
    for (int tries = 0; tries < 20; ++tries) {
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) continue;
        QTest::qWait(20);
        if (QApplication::activeWindow() == &window) return true;
    }
    return false;
}

// A main window over lister (a scripted tree) with base typed in, sizes in bytes and
// "Filenames" as asked; not shown yet.
inline std::unique_ptr<ui::MainWindow> WindowOver(IDirLister& lister, const QString& base,
                                                  bool fileNames = false) {
    auto form = std::make_unique<ui::MainWindow>();
    form->SetLister(&lister);
    form->baseDirEdit->setText(base);
    form->displayKbBox->setChecked(false);
    form->fileNamesBox->setChecked(fileNames);
    return form;
}

// A scripted path ("/m/sub/f") as the window shows it once scanned: on Windows with the
// drive that made the base absolute ("Z:\\m\\sub\\f"), as the walk joins names there.
inline QString Shown(const ui::MainWindow& form, const char* path) {
    QString text = QString::fromUtf8(path);
#ifdef _WIN32
    text.replace(QLatin1Char('/'), QLatin1Char('\\'));
    text.prepend(form.baseDirEdit->text().left(2));
#else
    (void)form;
#endif
    return text;
}

// Clicks Start as a user does and waits for the scan's end; false when it never ends.
[[nodiscard]] inline bool ClickStart(ui::MainWindow& form) {
    QTest::mouseClick(form.startButton, Qt::LeftButton);
    return QTest::qWaitFor([&] { return !form.Running(); });
}

// Presses key on the focused widget, as the system delivers keys: posted, so that it
// arrives from the event loop.
inline void PostKey(QWidget* to, char key) {
    const auto code = static_cast<Qt::Key>(key >= 'a' && key <= 'z' ? Qt::Key_A + (key - 'a')
                                                                    : static_cast<int>(key));
    const QString text(QChar::fromLatin1(key));
    QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyPress, code, Qt::NoModifier, text));
    QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyRelease, code, Qt::NoModifier, text));
}

// How a key reaches a menu: at once (QTest's key click), or posted, to arrive from the
// event loop as the system's keys do (for an item that opens a window of its own).
enum class Keys { Direct, Posted };

// Opens the row menu of the tree's current row with the menu key, sent to whatever has
// the focus (the tree, after a click or Tab), and types keys into each menu as it opens:
// an item's key, a submenu's key then its item's. Each key waits for the menu it opens
// or closes. True once every menu is closed again.
[[nodiscard]] inline bool RowMenuKeys(ui::MainWindow& form, std::string_view keys,
                                      Keys delivery = Keys::Direct) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Menu);
    const auto rowMenuShown = [&] {
        return form.RowMenu() != nullptr && form.RowMenu()->isVisible();
    };
    if (!QTest::qWaitFor(rowMenuShown)) return false;
    QWidget* menu = form.RowMenu();
    for (const char key : keys) {
        // The menu that is open now: a submenu the last key opened, else the row menu
        // (a window never shown has no active popup).
        if (QWidget* active = QApplication::activePopupWidget()) menu = active;
        if (menu == nullptr || !menu->isVisible()) return false;
        QWidget* was = menu;
        if (delivery == Keys::Posted)
            PostKey(menu, key);
        else
            QTest::keyClick(menu, key);
        if (!QTest::qWaitFor([&] {
                QWidget* active = QApplication::activePopupWidget();
                return !was->isVisible() || (active != nullptr && active != was);
            }))
            return false;
    }
    return QTest::qWaitFor(
        [&] { return !rowMenuShown() && QApplication::activePopupWidget() == nullptr; });
}

}  // namespace olvo::testing
