// The additions to the result tree: a context menu on every row (Open, Copy path, Show
// map, Largest first) and the map window. The rows, their order and text stay as the
// walk made them unless "Largest first" is chosen, which only the view applies.
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QShortcut>

#include "ui/MapWindow.h"
#include "ui/Olvou1.h"
#include "ui/OpenDocument.h"
#include "ui/PathText.h"
#include "ui/ResultModel.h"

namespace olvo::ui {
namespace {

constexpr int kShowNormal = 1;

// A path as a file: URL, its bytes percent-encoded, so that any name survives.
QByteArray FileUrl(const std::string& path) {
    return "file://" + QByteArray::fromStdString(path).toPercentEncoding("/");
}

}  // namespace

NodeId TForm1::CurrentRow() const {
    if (m_tree.RowCount() == 0 || m_running) return kNoNode;
    const QModelIndex current = TV1->currentIndex();
    return current.isValid() ? m_model->Node(current) : m_tree.TopLevel(0);
}

void TForm1::ShowRowMenu(const QPoint& pos) {
    if (m_running || m_tree.RowCount() == 0) return;
    QModelIndex index = TV1->indexAt(pos);
    QPoint at = pos;
    if (!index.isValid()) {  // the keyboard's menu: the row under the cursor
        index = TV1->currentIndex();
        if (index.isValid()) at = TV1->visualRect(index).bottomLeft();
    }
    const NodeId id = index.isValid() ? m_model->Node(index) : m_tree.TopLevel(0);
    if (index.isValid()) TV1->setCurrentIndex(index);
    if (m_rowMenu) m_rowMenu->deleteLater();
    m_rowMenu = new QMenu(this);
    m_rowMenu->setObjectName(QStringLiteral("RowMenu"));
    m_rowMenu->setAttribute(Qt::WA_DeleteOnClose);
    m_rowMenu->addAction(tr("&Open"), this, [this, id] { OpenRow(id); });
    m_rowMenu->addAction(tr("&Copy path"), this, [this, id] { CopyRowPath(id); });
    QAction* map = m_rowMenu->addAction(tr("Show &map"), this, [this, id] { ShowMap(id); });
    map->setShortcut(QKeySequence(QStringLiteral("Ctrl+M")));
    m_rowMenu->addSeparator();
    QAction* largest = m_rowMenu->addAction(tr("&Largest first"));
    largest->setCheckable(true);
    largest->setChecked(m_model->LargestFirst());
    connect(largest, &QAction::toggled, this, &TForm1::SetLargestFirst);
    m_rowMenu->popup(TV1->viewport()->mapToGlobal(at));
}

void TForm1::OpenRow(NodeId id) {
    if (id == kNoNode || m_running) return;
    // A directory opens in the file manager; a file row or a summary opens its folder.
    const NodeId dir = m_tree.Kind(id) == RowKind::Directory ? id : m_tree.Parent(id);
    OpenDocument(QString::fromLatin1(FileUrl(m_tree.FullPath(dir))), kShowNormal);
}

void TForm1::CopyRowPath(NodeId id) {
    if (id == kNoNode || m_running) return;
    const std::string path = m_tree.FullPath(id);
    auto* data = new QMimeData;
    // As text: the path as the base directory field shows it (bytes that are not UTF-8
    // as \xHH, so it pastes back to the same directory); as a URL: the exact bytes.
    data->setText(PathText(path));
    data->setData(QStringLiteral("text/uri-list"), FileUrl(path) + "\r\n");
    QGuiApplication::clipboard()->setMimeData(data);
}

MapWindow* TForm1::ShowMap(NodeId id) {
    if (id == kNoNode || m_running) return nullptr;
    const NodeId dir = m_tree.Kind(id) == RowKind::Directory ? id : m_tree.Parent(id);
    if (m_map) m_map->close();
    m_map = new MapWindow(m_tree, dir, this);
    connect(m_map, &MapWindow::rowClicked, this, &TForm1::RevealRow);
    m_map->show();
    return m_map;
}

void TForm1::RevealRow(NodeId id) {
    if (id == kNoNode || m_running || id >= m_tree.RowCount()) return;
    for (NodeId p = m_tree.Parent(id); p != kNoNode; p = m_tree.Parent(p))
        TV1->expand(m_model->IndexOf(p));
    const QModelIndex index = m_model->IndexOf(id);
    TV1->setCurrentIndex(index);
    TV1->scrollTo(index);
}

void TForm1::SetLargestFirst(bool on) {
    m_model->SetLargestFirst(on);
    SaveViewSettings();
}

}  // namespace olvo::ui
