#pragma once
// The application's style: Fusion everywhere, with the check-box label spacing of the
// classic desktop (4 pixels), which the form's check-box widths were made for, and the
// hint timing of the windows.
#include <QStyle>

namespace olvo::ui {

// Hints appear after kHintPauseMs and stay up for kHintShowMs, application-wide.
inline constexpr int kHintPauseMs = 200;
inline constexpr int kHintShowMs = 10000;

// A new style object; QApplication::setStyle takes ownership. Its tooltip wake-up delay
// is kHintPauseMs.
[[nodiscard]] QStyle* CreateAppStyle();

// Makes every hint of the application stay up for kHintShowMs (once per application).
void SetHintTiming();

}  // namespace olvo::ui
