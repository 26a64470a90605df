/*
 * Asks for two optional bounds on a file's age and stays open on OK while either line fails to
 * parse. OK runs accept(), which puts both lines through the static Problem(); Checked() applies
 * the same test to text that comes from outside the dialog. The accessors return trimmed text, not
 * a time, so whoever uses an age has to parse it again.
 */
#include "ui/AgeDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "engine/ages.h"

namespace olvo::ui {

AgeDialog::AgeDialog(const QString& olderThan, const QString& newerThan, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("AgeDialog"));
    setWindowTitle(tr("Age of files"));
    auto* intro = new QLabel(tr("The next scan counts only the files last modified before "
                                "or after these ages (a blank line: no bound). An age is "
                                "30d, 2w, 6m, 2y (days, weeks, months, years ago) or a date, "
                                "YYYY-MM-DD."),
                             this);
    intro->setWordWrap(true);
    m_older = new QLineEdit(olderThan, this);
    m_older->setObjectName(QStringLiteral("ageOlder"));
    m_older->setAccessibleName(tr("Older than"));
    m_newer = new QLineEdit(newerThan, this);
    m_newer->setObjectName(QStringLiteral("ageNewer"));
    m_newer->setAccessibleName(tr("Newer than"));
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("ageProblem"));
    m_problem->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* form = new QFormLayout;
    form->addRow(tr("&Older than:"), m_older);
    form->addRow(tr("&Newer than:"), m_newer);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(m_problem);
    layout->addWidget(buttons);
    resize(380, 200);
    m_older->setFocus();
    connect(buttons, &QDialogButtonBox::accepted, this, &AgeDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString AgeDialog::OlderThan() const {
    return m_older->text().trimmed();
}

QString AgeDialog::NewerThan() const {
    return m_newer->text().trimmed();
}

QString AgeDialog::Problem(const QString& age) {
    if (age.trimmed().isEmpty()) return {};
    std::string why;
    // The age is judged against the current time, and why is read only when parsing fails.
    if (ParseAgeBound(age.trimmed().toStdString(), NowSeconds(), why)) return {};
    return QString::fromStdString(why);
}

// Text that does not parse turns into no bound at all: " 30d " gives "30d", while "abc" gives "".
QString AgeDialog::Checked(const QString& age) {
    return Problem(age).isEmpty() ? age.trimmed() : QString();
}

void AgeDialog::accept() {
    for (QLineEdit* line : {m_older, m_newer}) {
        // The older line is tested first, so with two bad lines its message comes up and the newer
        // one's waits for the next OK.
        if (const QString why = Problem(line->text()); !why.isEmpty()) {
            m_problem->setText(tr("Not taken: %1.").arg(why));
            // Focus and selection let the next keystroke replace the rejected text.
            line->setFocus();
            line->selectAll();
            return;
        }
    }
    QDialog::accept();
}

}  // namespace olvo::ui
