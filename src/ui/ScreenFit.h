#pragma once
// Windows designed for a large screen on a small one: the designed size where the screen's
// available area allows it, the window placed wholly inside that area.
#include <QSize>

class QMessageBox;
class QWidget;

namespace qv::ui {

// Room kept for a window manager's frame before the window is shown and its frame is known.
inline constexpr int kCadreTitre = 36;
inline constexpr int kCadreBord = 6;

// Sizes a top-level window to ADesigned bounded by its screen's available area less its
// frame, and places it centred over its parent (or the area), moved inside the area; a window
// already shown keeps its place as far as the area allows.
void FitToScreen(QWidget& AWindow, const QSize& ADesigned);

// A message box whose text (a long list) would make it taller than its screen's available
// area: the text scrolls inside the box, its buttons stay in view. Call before showing it.
void FitMessageBox(QMessageBox& ABox);

} // namespace qv::ui
