#pragma once
// The fonts of the windows. The forms were laid out for an 8-point proportional
// sans serif (11 pixels) and a 9-point fixed-pitch font (12 pixels) for the tree;
// Liberation Sans and Liberation Mono have the metrics of Arial and Courier New,
// which keeps every caption inside its control.
#include <QFont>

namespace olvo::ui {

inline QFont FormFont(int pixelSize = 11) {
    QFont f(QStringLiteral("Liberation Sans"));
    f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                   QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")});
    f.setPixelSize(pixelSize);
    return f;
}

inline QFont TreeFont() {
    QFont f(QStringLiteral("Liberation Mono"));
    f.setFamilies({QStringLiteral("Liberation Mono"), QStringLiteral("Courier New"),
                   QStringLiteral("DejaVu Sans Mono")});
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    f.setPixelSize(12);
    return f;
}

}  // namespace olvo::ui
