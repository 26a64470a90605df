#pragma once
// OpenDocument: hands a document or an address to the desktop, for the about box's
// links. A failure is explained in an error box whose text LaunchFailureText makes.
#include <QString>

namespace olvo::ui {

// Hands target (a document, a mailto: or http:// address) to the desktop, without a
// shell command line and without waiting for the program that opens it. A failure is
// explained in an error box. showMode is the window show mode (1: normal).
void OpenDocument(const QString& target, int showMode);

// The explanation of a failed OpenDocument, as shown in its error box.
enum class LaunchFailure { NoAssociation, FileNotFound, Other, Unexpected };
[[nodiscard]] QString LaunchFailureText(const QString& target, LaunchFailure failure);

}  // namespace olvo::ui
