// Settings of the main window, loaded when it is created and saved at every Start.
// (Not stored yet: the window starts from its form defaults.)
#include "ui/Olvou1.h"

namespace olvo::ui {

void TForm1::LoadSettings() {}

void TForm1::SaveSettings() {}

}  // namespace olvo::ui
