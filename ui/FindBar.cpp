/*
 * Searches the result tree for the typed text, lists the matches and reports the chosen one by
 * signal. Enter in the line and F3 only emit requests; the owner decides when to call Find or
 * FindNext. Find keeps each match's NodeId in its list item, and Choose reads it back and emits
 * rowChosen. Those ids belong to the tree as it was searched, so Follow has to be connected to the
 * model for the list to be emptied when rows go.
 */
#include "ui/FindBar.h"

#include <QAbstractItemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/findrows.h"
#include "engine/rowtext.h"
#include "ui/PathText.h"

namespace olvo::ui {

// The tree is held by reference and must outlive the bar's searches. filesListed is asked at each
// Find, so the answer fits the latest scan.
FindBar::FindBar(const ResultTree& tree, std::function<bool()> filesListed, QWidget* parent)
    : QWidget(parent), m_tree(tree), m_filesListed(std::move(filesListed)) {
    setObjectName(QStringLiteral("findBar"));
    auto* label = new QLabel(tr("&Find:"), this);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("findEdit"));
    m_edit->setAccessibleName(tr("Find"));
    m_edit->setToolTip(
        tr("A file mask such as *.iso, or a part of a name; Enter finds, F3 "
           "goes to the next match, Esc closes"));
    label->setBuddy(m_edit);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("findCount"));
    m_results = new QTreeWidget(this);
    m_results->setObjectName(QStringLiteral("findResults"));
    m_results->setAccessibleName(tr("Matches"));
    m_results->setColumnCount(2);
    m_results->setHeaderLabels({tr("Size"), tr("Path")});
    m_results->setRootIsDecorated(false);
    m_results->setUniformRowHeights(true);
    m_results->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    // Shown only with matches to list, as high as five of them: the bar alone is one
    // line, and the tree keeps the room.
    m_results->hide();
    m_count->hide();

    auto* line = new QHBoxLayout;
    line->setContentsMargins(4, 2, 4, 2);
    line->addWidget(label);
    line->addWidget(m_edit, 1);
    // The count on a line of its own: the window is narrow, and the text can be long.
    m_count->setContentsMargins(4, 0, 4, 2);
    m_count->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(line);
    layout->addWidget(m_count);
    layout->addWidget(m_results);

    connect(m_edit, &QLineEdit::returnPressed, this, &FindBar::findRequested);
    connect(m_results, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { Choose(item); });
    // An explicit hide keeps the bar out of sight when the parent window is shown; Open brings it
    // up.
    hide();
}

void FindBar::Open() {
    show();
    m_edit->setFocus(Qt::ShortcutFocusReason);
    m_edit->selectAll();
}

void FindBar::Find() {
    m_results->clear();
    const QString text = m_edit->text();
    // An empty line also takes away the count and the list of the search before.
    if (text.isEmpty()) {
        Clear();
        return;
    }
    const std::vector<NodeId> found = FindRows(m_tree, kNoNode, RowFinder(PathBytes(text)));
    QList<QTreeWidgetItem*> items;
    // With 2500 matches, 1000 items are made, and the count below still says 2500.
    for (std::size_t i = 0; i < found.size() && i < static_cast<std::size_t>(kMaxListed); ++i) {
        auto* item =
            new QTreeWidgetItem({QString::fromStdString(m_tree.SizeWords(m_tree.Size(found[i]))),
                                 PathText(m_tree.FullPath(found[i]))});
        item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
        // Stored as quint32, the type Choose reads back.
        item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<quint32>(found[i])));
        items.append(item);
    }
    m_results->addTopLevelItems(items);
    FitResults();
    QString said = found.size() > static_cast<std::size_t>(kMaxListed)
                       ? tr("%1 found, the first %2 listed").arg(found.size()).arg(kMaxListed)
                       : tr("%n found", nullptr, static_cast<int>(found.size()));
    if (!m_filesListed()) said += tr(" (directories only: this scan did not list file names)");
    m_count->setText(said);
    m_count->show();
    // Comes last, so the list and the count are complete when rowChosen goes out.
    if (!items.isEmpty()) Choose(items.front());
}

void FindBar::FitResults() {
    const int n = m_results->topLevelItemCount();
    m_results->setVisible(n != 0);
    if (n == 0) return;
    const int rows = std::min(n, 5);
    // The row height falls back to the font's when the view gives no size hint. With a header of
    // 20, rows of 16 and a frame of 1, three matches make 20 + 48 + 2 = 70 pixels; beyond five
    // rows the list scrolls.
    const int row = m_results->sizeHintForRow(0) > 0 ? m_results->sizeHintForRow(0)
                                                     : m_results->fontMetrics().height() + 4;
    m_results->setFixedHeight(m_results->header()->sizeHint().height() + rows * row +
                              2 * m_results->frameWidth());
}

void FindBar::FindNext() {
    if (m_results->topLevelItemCount() == 0) {
        Find();
        return;
    }
    // Without a current item the index is -1, so the next is 0, the first. On the last of three,
    // (2 + 1) % 3 wraps to 0 as well.
    const int at = m_results->indexOfTopLevelItem(m_results->currentItem());
    Choose(m_results->topLevelItem((at + 1) % m_results->topLevelItemCount()));
}

// The typed text stays, so the next FindNext searches for it again.
void FindBar::Clear() {
    m_results->clear();
    m_count->clear();
    m_results->hide();
    m_count->hide();
}

void FindBar::Follow(const QAbstractItemModel* model) {
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &FindBar::Clear);
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &FindBar::Clear);
}

void FindBar::Choose(QTreeWidgetItem* item) {
    if (item == nullptr) return;
    // Makes this match the one FindNext goes on from. The signal is emitted directly, so choosing
    // the same match again still reveals its row.
    m_results->setCurrentItem(item);
    emit rowChosen(static_cast<NodeId>(item->data(0, Qt::UserRole).value<quint32>()));
}

void FindBar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // The matches are kept: F3 after Esc goes on from the last one chosen.
        hide();
        emit closed();
        return;
    }
    if (event->key() == Qt::Key_F3) {
        emit nextRequested();
        return;
    }
    // Enter has been acted on (find, or a match chosen): it is not the window's Start.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace olvo::ui
