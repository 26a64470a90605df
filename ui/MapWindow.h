#pragma once
// MapWindow: "Map of PATH", a squarified treemap of a directory as the last scan
// counted it. Each directory is a framed rectangle holding its children, each file row
// a tile and a summary row "<N files>" one tile; area is the counted size, or, after a
// scan that read extents and when asked, what deleting the row frees. Directories
// are coloured by depth, files by kind (extension families, in the legend). Tiles under
// about 2 x 2 pixels are not drawn one by one: their parent's shade stands for them.
//
// Hover shows a row's full path and number in the status line; a click asks the main
// window to select and reveal the row (rowClicked); a double-click on a directory zooms
// into it, Backspace goes up a level. The window reads the result tree it was given and
// must close before that tree changes (the main window closes it at a new Start).
#include <QLabel>
#include <QRectF>
#include <QWidget>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/resulttree.h"
#include "engine/sharedspace.h"

namespace olvo::ui {

class MapView final : public QWidget {
    Q_OBJECT
public:
    MapView(const ResultTree& tree, NodeId root, QWidget* parent = nullptr);

    [[nodiscard]] NodeId Root() const { return m_root; }
    void SetRoot(NodeId root);
    // The deepest row drawn at point p (kNoNode outside every tile).
    [[nodiscard]] NodeId RowAt(QPointF p);
    // The rectangle the row is drawn in (empty when it is not drawn).
    [[nodiscard]] QRectF RectOf(NodeId id);
    // Tiles in the current layout (for tests and benchmarks).
    [[nodiscard]] std::size_t TileCount();
    // Areas by what deleting each row frees (from shared), or by the counted size (null).
    void SetAreaByFrees(const SharedSpace* shared);
    [[nodiscard]] std::int64_t Area(NodeId id) const {
        if (m_frees == nullptr) return m_tree.Size(id);
        const std::int64_t frees = m_frees->Frees(id);
        return frees < 0 ? 0 : frees;
    }

signals:
    void rowClicked(NodeId id);
    void rowHovered(NodeId id);
    void rootChanged(NodeId root);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Tile {
        QRectF rect;
        NodeId id;
        std::uint16_t depth;
    };
    void Layout();

    const ResultTree& m_tree;
    const SharedSpace* m_frees = nullptr;
    NodeId m_root;
    std::vector<Tile> m_tiles;                                  // parents before their children
    mutable std::unordered_map<std::string, int> m_categories;  // by TypeKey
    [[nodiscard]] int CategoryOf(std::string_view name) const;
    bool m_dirty = true;
};

class MapWindow final : public QWidget {
    Q_OBJECT
public:
    // shared, when the scan read extents: a check box sizes the tiles by what deleting
    // each row frees.
    MapWindow(const ResultTree& tree, NodeId root, const SharedSpace* shared = nullptr,
              QWidget* parent = nullptr);
    [[nodiscard]] MapView* View() const { return m_view; }

signals:
    void rowClicked(NodeId id);

private:
    void ShowRow(NodeId id);
    void UpdateTitle();

    const ResultTree& m_tree;
    MapView* m_view;
    QLabel* m_status;
};

// The category of a file name (an index into kFileCategories), from the classifier
// the Statistics window uses.
[[nodiscard]] int FileCategory(std::string_view name);

}  // namespace olvo::ui
