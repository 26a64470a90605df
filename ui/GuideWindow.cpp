/*
 * Loads the guide from the program's resources into a text browser that fills the window, or shows
 * a plain message when the resource cannot be opened.
 */
#include "ui/GuideWindow.h"

#include <QFile>
#include <QKeySequence>
#include <QShortcut>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace olvo::ui {

// Qt::Window makes it a window of its own although it has a parent, which still owns it.
GuideWindow::GuideWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("GuideWindow"));
    setWindowTitle(tr("Olvo: the user's guide"));
    // Closing deletes the object, so a plain pointer to it dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    m_text = new QTextBrowser(this);
    m_text->setObjectName(QStringLiteral("guideText"));
    m_text->setAccessibleName(tr("The user's guide"));
    m_text->setOpenExternalLinks(true);
    QFile guide(QStringLiteral(":/guide.md"));
    if (guide.open(QIODevice::ReadOnly))
        m_text->setMarkdown(QString::fromUtf8(guide.readAll()));
    else
        m_text->setPlainText(tr("The guide is missing from this build of Olvo."));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);
    for (const QKeySequence& key :
         {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, &QWidget::close);
    resize(720, 640);
}

}  // namespace olvo::ui
