#pragma once
// The rows of the main window's tree as a user reads them, for the window tests.
#include <QStringList>

#include "ui/MainWindow.h"
#include "ui/ResultModel.h"

namespace olvo::testing {

// The texts of the rows under parent (spaces simplified); with below, every row under
// them too, each right after its parent.
inline QStringList Rows(const ui::MainWindow& form, const QModelIndex& parent = {},
                        bool below = false) {
    QStringList rows;
    for (int i = 0; i < form.Model()->rowCount(parent); ++i) {
        const QModelIndex index = form.Model()->index(i, 0, parent);
        rows << index.data().toString().simplified();
        if (below) rows << Rows(form, index, true);
    }
    return rows;
}

}  // namespace olvo::testing
