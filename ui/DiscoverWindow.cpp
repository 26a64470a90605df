/*
 * Builds its whole content once, in the constructor: the text lines that are not empty, then a
 * file list that takes the remaining height. Activating an item only emits its path through
 * pathChosen; the window itself selects nothing elsewhere.
 */
#include "ui/DiscoverWindow.h"

#include <QShortcut>
#include <QVBoxLayout>

namespace olvo::ui {

DiscoverWindow::DiscoverWindow(const QString& title, const QString& heading, const QString& note,
                               const std::vector<ListedFile>& files, const DisplayUnits& units,
                               QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("DiscoverWindow"));
    // Closing deletes the window, so it must be created with new, and a pointer to it is dead
    // after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    resize(720, 520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    for (const QString& text : {heading, note}) {
        if (text.isEmpty()) continue;
        auto* label = new QLabel(text, this);
        // A "<b>" in a heading is shown as typed instead of being read as markup.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    list = MakeFileList(this, QStringLiteral("DiscoverList"), title, units);
    FillFileList(list, files, units);
    layout->addWidget(list, 1);
    connect(list, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { emit pathChosen(PathOfItem(item)); });
    // Escape or the desktop's close key closes it, as a dialog closes.
    for (const QKeySequence& key :
         {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, &QWidget::close);
    list->setFocus();
    // With a current item from the start, Enter works at once; an empty list has none to set.
    if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));
}

}  // namespace olvo::ui
