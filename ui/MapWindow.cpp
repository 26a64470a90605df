/*
 * Draws a directory tree as nested rectangles and wraps the drawing in a window with a legend, a
 * status line and an optional switch of what the areas mean. The view keeps a flat list of tiles,
 * parents ahead of their children. A new root, size or area measure just marks that list stale,
 * and the next paint or lookup rebuilds it. Painting runs forward through the list, so children
 * cover their parents; finding the tile under the mouse runs backward, so the deepest one wins.
 * Hovers, clicks and zooms leave the view as signals, which the window turns into status text, its
 * title or a signal of its own.
 */
#include "ui/MapWindow.h"

#include <QCheckBox>

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>
#include <array>
#include <unordered_set>

#include "engine/filestats.h"
#include "engine/rowtext.h"
#include "platform/filekinds.h"
#include "ui/PathText.h"
#include "ui/TreemapLayout.h"

namespace olvo::ui {
namespace {

constexpr double kMinTile = 2.0;  // smaller tiles show as their parent's shade
constexpr double kPad = 2.0;      // a directory's frame around its children

// A colour for each category of the file classifier, in its order.
const std::array<QColor, kFileCategories.size()> kCategoryColors = {
    QColor(0x4c, 0xaf, 0x50),  // images
    QColor(0xab, 0x47, 0xbc),  // video
    QColor(0xec, 0x40, 0x7a),  // audio
    QColor(0xef, 0x6c, 0x00),  // archives
    QColor(0xfd, 0xd8, 0x35),  // documents
    QColor(0x26, 0xa6, 0x9a),  // fonts
    QColor(0xe5, 0x39, 0x35),  // programs
    QColor(0x1e, 0x88, 0xe5),  // text and source code
    QColor(0x90, 0xa4, 0xae),  // other
    QColor(0x60, 0x7d, 0x8b),  // unknown
};

// Each level is 14 darker, down to a floor of 150 that is reached at depth 7. Depth 2 gives 207,
// 207, 219, the blue being 12 higher.
QColor DirColor(int depth) {
    const int shade = std::max(150, 235 - 14 * depth);
    return QColor(shade, shade, std::min(255, shade + 12));
}

}  // namespace

// The result is an index into kCategoryColors, so a category missing from the table still gets a
// valid slot, the last but one.
int FileCategory(std::string_view name) {
    const std::string category = KindOfName(name).category;
    for (std::size_t i = 0; i < kFileCategories.size(); ++i)
        if (kFileCategories[i] == category) return static_cast<int>(i);
    return static_cast<int>(kFileCategories.size() - 2);  // other
}

int MapView::CategoryOf(std::string_view name) const {
    // The classifier is asked once a key, as the Statistics window asks it.
    const auto [it, fresh] = m_categories.try_emplace(TypeKey(name), 0);
    // The 0 stored above is a placeholder until this line. Later names with the same key get the
    // category of the first one asked.
    if (fresh) it->second = FileCategory(name);
    return it->second;
}

MapView::MapView(const ResultTree& tree, NodeId root, QWidget* parent)
    : QWidget(parent), m_tree(tree), m_root(root) {
    // Without tracking, Qt reports moves only while a button is held, and hovering would show
    // nothing.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(200, 150);
    // Qt no longer clears the background, so paintEvent has to fill the whole area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The new root is stored and the layout marked stale before the signal goes out, so a receiver
// that asks for the root or a tile gets the new state.
void MapView::SetRoot(NodeId root) {
    if (root == m_root || root == kNoNode) return;
    m_root = root;
    m_dirty = true;
    update();
    emit rootChanged(root);
}

// Walks the tree with a stack of its own instead of recursion, so deep directories cost no call
// depth.
void MapView::Layout() {
    m_tiles.clear();
    m_dirty = false;
    if (m_root == kNoNode || m_root >= m_tree.RowCount()) return;
    struct Pending {
        NodeId id;
        QRectF rect;
        std::uint16_t depth;
    };
    std::vector<Pending> stack{{m_root, QRectF(rect()), 0}};
    std::vector<double> sizes;
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        // Added before its children are looked at: a directory too small to hold any still shows
        // as a plain tile.
        m_tiles.push_back({p.rect, p.id, p.depth});
        const std::size_t n = m_tree.ChildCount(p.id);
        if (n == 0 || m_tree.Kind(p.id) != RowKind::Directory) continue;
        // A tile of 100 by 50 leaves 96 by 46 for the children.
        const QRectF inner = p.rect.adjusted(kPad, kPad, -kPad, -kPad);
        if (inner.width() < kMinTile || inner.height() < kMinTile) continue;
        sizes.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i)
            sizes[i] = static_cast<double>(Area(m_tree.Child(p.id, i)));
        // The rectangles match the sizes by index, so rects[i] belongs to child i.
        const auto rects = Squarify(sizes, {inner.x(), inner.y(), inner.width(), inner.height()});
        for (std::size_t i = n; i-- > 0;) {  // pushed last first: laid out in order
            const TreemapRect& r = rects[i];
            // Skipping a child skips everything below it as well.
            if (r.w < kMinTile || r.h < kMinTile) continue;
            stack.push_back({m_tree.Child(p.id, i), QRectF(r.x, r.y, r.w, r.h),
                             static_cast<std::uint16_t>(p.depth + 1)});
        }
    }
}

// The pointer is kept, not owned: what it points to must outlive its use here. Null ends the
// measuring by freed space.
void MapView::SetAreaByFrees(const SharedSpace* shared) {
    m_frees = shared;
    m_dirty = true;
    update();
}

std::size_t MapView::TileCount() {
    if (m_dirty) Layout();
    return m_tiles.size();
}

NodeId MapView::RowAt(QPointF p) {
    if (m_dirty) Layout();
    // Children come after their parents: the last tile that holds p is the deepest.
    for (auto it = m_tiles.rbegin(); it != m_tiles.rend(); ++it)
        if (it->rect.contains(p)) return it->id;
    return kNoNode;
}

// A row without a tile, outside the root or too small to be drawn, gives an empty rectangle.
QRectF MapView::RectOf(NodeId id) {
    if (m_dirty) Layout();
    for (const Tile& t : m_tiles)
        if (t.id == id) return t.rect;
    return {};
}

// Names need a second pass: a parent's tile comes before its children's, so while it is being
// filled it is not yet known whether any child is drawn.
void MapView::paintEvent(QPaintEvent*) {
    if (m_dirty) Layout();
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    for (const Tile& t : m_tiles) {
        const RowKind kind = m_tree.Kind(t.id);
        QColor fill;
        if (kind == RowKind::Directory)
            fill = DirColor(t.depth);
        else if (kind == RowKind::Summary)
            fill = QColor(0xb0, 0xbe, 0xc5);
        else
            fill = kCategoryColors[static_cast<std::size_t>(CategoryOf(m_tree.Name(t.id)))];
        p.fillRect(t.rect, fill);
        if (t.rect.width() >= 4 && t.rect.height() >= 4) {
            p.setPen(kind == RowKind::Directory ? fill.darker(150) : fill.darker(130));
            // A one-pixel pen draws its right and bottom edges just past the rectangle, so it is
            // shrunk by one to stay inside the tile.
            p.drawRect(t.rect.adjusted(0, 0, -1, -1));
        }
    }
    // A name on each tile large enough to hold it whole: a file's, a summary's, and a
    // directory's whose children are not drawn inside it (they would cover it).
    std::unordered_set<NodeId> parents;
    // Holds the directories with at least one child drawn. The root's own parent lies outside the
    // map and is left out.
    for (const Tile& t : m_tiles)
        if (t.id != m_root) parents.insert(m_tree.Parent(t.id));
    const QFontMetrics metrics = p.fontMetrics();
    for (const Tile& t : m_tiles) {
        if (parents.count(t.id) != 0 || t.rect.height() < metrics.height() + 4) continue;
        const QString name = m_tree.Kind(t.id) == RowKind::Summary
                                 ? QString::fromStdString(m_tree.Label(t.id))
                                 : PathText(m_tree.Name(t.id));
        // The 6 is the inset of 3 on either side used below: a name 50 wide needs a tile of 56. A
        // longer one is left out, not cut short.
        if (metrics.horizontalAdvance(name) + 6 > t.rect.width()) continue;
        p.setPen(Qt::black);
        p.drawText(t.rect.adjusted(3, 2, -3, -2), Qt::AlignLeft | Qt::AlignTop, name);
    }
}

void MapView::resizeEvent(QResizeEvent* event) {
    m_dirty = true;
    QWidget::resizeEvent(event);
}

void MapView::mouseMoveEvent(QMouseEvent* event) {
    // Sent for no row too, which is how the window learns to clear its status line.
    emit rowHovered(RowAt(event->position()));
}

void MapView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const NodeId id = RowAt(event->position());
    if (id != kNoNode) emit rowClicked(id);
}

void MapView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt delivers a press first, so rowClicked has already gone out for this row. A double-click
    // on the root's own tile changes nothing, as SetRoot ignores the same root.
    NodeId id = RowAt(event->position());
    // A file or summary tile zooms into its directory.
    if (id != kNoNode && m_tree.Kind(id) != RowKind::Directory) id = m_tree.Parent(id);
    if (id != kNoNode) SetRoot(id);
}

void MapView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Backspace) {
        // At the top there is no parent, and the key is swallowed without effect.
        const NodeId up = m_tree.Parent(m_root);
        if (up != kNoNode) SetRoot(up);
        return;
    }
    QWidget::keyPressEvent(event);
}

MapWindow::MapWindow(const ResultTree& tree, NodeId root, const SharedSpace* shared,
                     QWidget* parent)
    : QWidget(parent, Qt::Window), m_tree(tree) {
    setObjectName(QStringLiteral("MapWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(720, 520);
    m_view = new MapView(tree, root, this);
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    // A long path would otherwise set the label's least width and keep the window from being made
    // narrower.
    m_status->setMinimumWidth(1);
    // The legend in two lines, so that it never widens the window.
    auto* legend = new QGridLayout;
    legend->setHorizontalSpacing(6);
    legend->setVerticalSpacing(2);
    int slot = 0;
    const auto swatch = [this, legend, &slot](const QColor& color, const QString& text) {
        auto* box = new QLabel(this);
        box->setFixedSize(12, 12);
        box->setStyleSheet(
            QStringLiteral("background:%1;border:1px solid #555;").arg(color.name()));
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        legend->addWidget(box, slot / 5, 2 * (slot % 5));
        legend->addWidget(label, slot / 5, 2 * (slot % 5) + 1);
        ++slot;
    };
    // Files are coloured by their kind only where the scan made rows of them: telling
    // each file's kind as the walk goes would make every scan several times slower.
    bool fileRows = false;
    // Stops at the first file row; a scan without any is walked to its end.
    for (NodeId id = 0; id < tree.RowCount() && !fileRows; ++id)
        fileRows = tree.Kind(id) == RowKind::File;
    swatch(DirColor(1), tr("directories (darker: deeper)"));
    if (fileRows)
        for (std::size_t i = 0; i < kFileCategories.size(); ++i)
            swatch(kCategoryColors[i],
                   QString::fromUtf8(kFileCategories[i].data(),
                                     static_cast<qsizetype>(kFileCategories[i].size())));
    // The same colour paintEvent gives summary tiles; change both together.
    swatch(QColor(0xb0, 0xbe, 0xc5), tr("<N files>"));
    // Column 10 is the first past the five pairs and takes the spare width, keeping the entries
    // packed to the left.
    legend->setColumnStretch(10, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_view, 1);
    layout->addLayout(legend);
    if (!fileRows) {
        auto* why = new QLabel(
            tr("No colours by kind: this scan made no rows of files. Tick \"Filenames\" and "
               "press \"Start !\" to colour each file by what it is."),
            this);
        why->setObjectName(QStringLiteral("noKindsNote"));
        why->setWordWrap(true);
        layout->addWidget(why);
    }
    if (shared != nullptr && shared->Active()) {
        auto* byFrees = new QCheckBox(tr("Tiles by what deleting &frees"), this);
        byFrees->setObjectName(QStringLiteral("byFreesBox"));
        byFrees->setToolTip(
            tr("Each tile as large as what deleting its row frees, instead "
               "of the space its files count"));
        // The handler keeps the bare pointer, so the sharing data must stay alive as long as this
        // window.
        connect(byFrees, &QCheckBox::toggled, this,
                [this, shared](bool on) { m_view->SetAreaByFrees(on ? shared : nullptr); });
        layout->addWidget(byFrees);
    }
    layout->addWidget(m_status);
    connect(m_view, &MapView::rowHovered, this, &MapWindow::ShowRow);
    connect(m_view, &MapView::rowClicked, this, &MapWindow::rowClicked);
    connect(m_view, &MapView::rootChanged, this, &MapWindow::UpdateTitle);
    // The view signals only later changes of root, so the first title is set by hand, once both
    // the view and the status label exist.
    UpdateTitle();
    // Escape or the desktop's close key closes it, as the report windows close.
    for (const QKeySequence& key :
         {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, &QWidget::close);
    // Backspace then works without a click into the map first.
    m_view->setFocus();
}

void MapWindow::UpdateTitle() {
    setWindowTitle(tr("Map of %1").arg(PathText(m_tree.FullPath(m_view->Root()))));
    m_status->setText(tr("Double-click a directory to zoom in, Backspace to go up."));
}

// A summary row reads as its label, "in" and its path; other rows show the path alone, each
// followed by the size.
void MapWindow::ShowRow(NodeId id) {
    if (id == kNoNode) {
        m_status->clear();
        return;
    }
    const std::string number = m_tree.SizeWords(m_tree.Size(id));
    const QString what = m_tree.Kind(id) == RowKind::Summary
                             ? QString::fromStdString(m_tree.Label(id)) + QStringLiteral(" in ")
                             : QString();
    m_status->setText(what + PathText(m_tree.FullPath(id)) + QStringLiteral("   ") +
                      QString::fromStdString(number));
}

}  // namespace olvo::ui
