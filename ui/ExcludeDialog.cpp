/*
 * Edits a copy of the exclude patterns held in the list widget itself; Patterns and Caches read
 * the widgets back, so the caller's own list is untouched until it takes them. Typed text enters
 * through AddTyped, reached from the Add button and from Enter in the line, and is checked by
 * ExcludePattern::Problem first. PatternForPath stands apart from the dialog: it turns a
 * directory's relative path into a pattern that matches it literally.
 */
#include "ui/ExcludeDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/excludes.h"
#include "ui/PathText.h"

namespace olvo::ui {

ExcludeDialog::ExcludeDialog(const std::vector<std::string>& patterns, bool caches, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ExcludeDialog"));
    setWindowTitle(tr("Exclude"));
    auto* intro = new QLabel(
        tr("Every scan leaves out what these patterns name. A name (node_modules, *.iso) "
           "is left out wherever it is met; a path with \"/\" (build/cache) only below the "
           "base directory; a trailing \"/\" names directories only."),
        this);
    intro->setWordWrap(true);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("excludeList"));
    m_list->setAccessibleName(tr("Patterns left out"));
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (const std::string& p : patterns) m_list->addItem(PathText(p));
    auto* label = new QLabel(tr("&Pattern:"), this);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("excludeEdit"));
    m_edit->setAccessibleName(tr("Pattern"));
    // The buddy makes the label's Alt+P move the focus to the line.
    label->setBuddy(m_edit);
    m_add = new QPushButton(tr("&Add"), this);
    m_add->setObjectName(QStringLiteral("excludeAdd"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // this one instead of OK.
    m_add->setAutoDefault(false);
    m_remove = new QPushButton(tr("&Remove"), this);
    m_remove->setObjectName(QStringLiteral("excludeRemove"));
    m_remove->setAutoDefault(false);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("excludeProblem"));
    m_problem->setWordWrap(true);
    m_caches = new QCheckBox(tr("Leave out &cache directories (CACHEDIR.TAG)"), this);
    m_caches->setObjectName(QStringLiteral("excludeCaches"));
    m_caches->setChecked(caches);
    m_caches->setToolTip(
        tr("Directories holding a CACHEDIR.TAG file with the cache signature, as browsers "
           "and build tools mark their caches"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* line = new QHBoxLayout;
    line->addWidget(label);
    line->addWidget(m_edit, 1);
    line->addWidget(m_add);
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(m_list, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(m_remove);
    side->addStretch(1);
    listRow->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(listRow, 1);
    layout->addLayout(line);
    layout->addWidget(m_problem);
    layout->addWidget(m_caches);
    layout->addWidget(buttons);
    resize(420, 360);
    m_edit->setFocus();  // the dialog opens to take a pattern

    // Enter in the line adds the pattern: it does not close the dialog.
    connect(m_edit, &QLineEdit::returnPressed, this, [this] { AddTyped(); });
    connect(m_add, &QPushButton::clicked, this, [this] { AddTyped(); });
    connect(m_remove, &QPushButton::clicked, this, &ExcludeDialog::RemoveChosen);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void ExcludeDialog::keyPressEvent(QKeyEvent* event) {
    // Enter in the pattern's line has added it: it is not the OK button's too.
    if (m_edit->hasFocus() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // The base class would press the default button on this key, so it must not be called
        // here.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// A refusal returns before the line is cleared, so the text stays there to be corrected, with the
// reason shown below it.
bool ExcludeDialog::AddTyped() {
    const QString text = m_edit->text();
    const std::string why = ExcludePattern::Problem(PathBytes(text));
    if (!why.empty()) {
        m_problem->setText(tr("Not added: %1.").arg(QString::fromStdString(why)));
        return false;
    }
    // At 999 patterns one more is still taken; at 1000 the next is refused.
    if (m_list->count() >= kMaxPatterns) {
        m_problem->setText(tr("Not added: no more than %1 patterns.").arg(kMaxPatterns));
        return false;
    }
    // A pattern already listed is not added twice, yet the call still succeeds and clears the
    // line. The comparison heeds case: *.iso and *.ISO are two patterns.
    if (m_list->findItems(text, Qt::MatchExactly).isEmpty()) m_list->addItem(text);
    m_list->setCurrentRow(m_list->count() - 1);
    m_problem->clear();
    m_edit->clear();
    return true;
}

void ExcludeDialog::RemoveChosen() {
    // selectedItems returns a list of its own, so the loop holds while deleting an item also takes
    // it out of the widget.
    for (QListWidgetItem* item : m_list->selectedItems()) delete item;
}

std::vector<std::string> ExcludeDialog::Patterns() const {
    std::vector<std::string> out;
    // PathBytes undoes the PathText of the constructor, and the patterns come out in row order.
    for (int i = 0; i < m_list->count(); ++i) out.push_back(PathBytes(m_list->item(i)->text()));
    return out;
}

bool ExcludeDialog::Caches() const {
    return m_caches->isChecked();
}

// Works byte by byte, escaping what a pattern would read as special: outside Windows, "build/a*b"
// becomes "/build/a[*]b/". The leading slash ties it to the base directory and the trailing one
// limits it to directories.
std::string PatternForPath(std::string_view relative) {
    std::string out = "/";  // anchored at the base
    for (const char c : relative) {
#ifdef _WIN32
        // Here the backslash separates names, and the pattern wants "/" between them: build\cache
        // gives /build/cache/.
        if (c == '\\') {
            out.push_back('/');
            continue;
        }
#else
        // Here a backslash is an ordinary character of a name; it is doubled so that the pattern
        // does not take it as an escape.
        if (c == '\\') {
            out += "\\\\";
            continue;
        }
#endif
        // A set of one character matches just that character. A "]" needs no such care, since each
        // "[" before it is wrapped and opens no set of its own.
        if (c == '*' || c == '?' || c == '[') {
            out.push_back('[');
            out.push_back(c);
            out.push_back(']');
            continue;
        }
        out.push_back(c);
    }
    out.push_back('/');  // a directory
    return out;
}

}  // namespace olvo::ui
