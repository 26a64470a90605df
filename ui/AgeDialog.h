#pragma once
// AgeDialog: "Age of files..." from the row menu. Which files the next Start counts by
// their last modification: older than an age, newer than one, or both (a blank line: no
// bound). An age is typed as olvo-scan takes it: 30d, 2w, 6m, 2y, or a date
// (YYYY-MM-DD). One that is none keeps the dialog open and says why.
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

namespace olvo::ui {

class AgeDialog final : public QDialog {
    Q_OBJECT
public:
    AgeDialog(const QString& olderThan, const QString& newerThan, QWidget* parent);

    [[nodiscard]] QString OlderThan() const;
    [[nodiscard]] QString NewerThan() const;
    [[nodiscard]] QLineEdit* OlderEdit() const { return m_older; }
    [[nodiscard]] QLabel* Problem() const { return m_problem; }

    // What is wrong with an age as typed; "" when it is one, or blank.
    [[nodiscard]] static QString Problem(const QString& age);
    // The age as kept: trimmed, or blank when it is none (settings are read as hostile).
    [[nodiscard]] static QString Checked(const QString& age);

public slots:
    void accept() override;

private:
    QLineEdit* m_older;
    QLineEdit* m_newer;
    QLabel* m_problem;
};

}  // namespace olvo::ui
