#pragma once
// The application's style: Fusion everywhere, with the check-box label spacing of the
// classic desktop (4 pixels), which the form's check-box widths were made for.
#include <QStyle>

namespace olvo::ui {

// A new style object; QApplication::setStyle takes ownership.
[[nodiscard]] QStyle* CreateAppStyle();

}  // namespace olvo::ui
