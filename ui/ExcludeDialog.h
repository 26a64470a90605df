#pragma once
// ExcludeDialog: "Exclude..." from the row menu. The patterns every scan leaves out (a
// name such as node_modules or *.iso wherever it is met; a path with "/" below the
// base directory; a trailing "/" for directories only), with Add and Remove, and
// whether directories tagged as caches (CACHEDIR.TAG) are left out. A pattern that is
// none is not added: the dialog says why. OK keeps the list; Cancel keeps the old one.
//
// Patterns are bytes; the dialog shows and takes them as the base directory field does
// (PathText), so a pattern made from a name that is not UTF-8 survives the round trip.
#include <QDialog>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace olvo::ui {

class ExcludeDialog final : public QDialog {
    Q_OBJECT
public:
    ExcludeDialog(const std::vector<std::string>& patterns, bool caches, QWidget* parent);

    [[nodiscard]] std::vector<std::string> Patterns() const;
    [[nodiscard]] bool Caches() const;

    // Adds the line's pattern (or says why not); the line empties when it was added.
    bool AddTyped();
    void RemoveChosen();

    [[nodiscard]] QLineEdit* Edit() const { return m_edit; }
    [[nodiscard]] QListWidget* List() const { return m_list; }
    [[nodiscard]] QLabel* Problem() const { return m_problem; }

    // The most patterns kept; more are refused with a reason.
    static constexpr int kMaxPatterns = 1000;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QListWidget* m_list;
    QLineEdit* m_edit;
    QPushButton* m_add;
    QPushButton* m_remove;
    QLabel* m_problem;
    QCheckBox* m_caches;
};

// A pattern that names exactly the directory at path relative (its names joined by
// the separator, below a base directory): each character a pattern reads as special
// is made plain.
[[nodiscard]] std::string PatternForPath(std::string_view relative);

}  // namespace olvo::ui
