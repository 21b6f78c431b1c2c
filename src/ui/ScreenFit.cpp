#include "ui/ScreenFit.h"

#include <QGuiApplication>
#include <QLayout>
#include <QMargins>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace qv::ui {

namespace {

// A window's frame once the window manager placed it; before, the usual title bar and borders.
QMargins Cadre(const QWidget& AWindow) {
  const QRect f = AWindow.frameGeometry(), g = AWindow.geometry();
  if (AWindow.isVisible() && f != g)
    return {g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom()};
  return {kCadreBord, kCadreTitre, kCadreBord, kCadreBord};
}

// Where a span of ALength starting at AWanted fits in [AMin, AMin + ARoom): inside when it can,
// else its start shown.
int Dedans(int AWanted, int ALength, int AMin, int ARoom) {
  return std::max(AMin, std::min(AWanted, AMin + ARoom - ALength));
}

} // namespace

void FitToScreen(QWidget& AWindow, const QSize& ADesigned) {
  const QWidget* parent = AWindow.parentWidget() ? AWindow.parentWidget()->window() : nullptr;
  const QScreen* ecran = parent && parent->screen() ? parent->screen() : AWindow.screen();
  if (!ecran) ecran = QGuiApplication::primaryScreen();
  if (!ecran) {
    AWindow.resize(ADesigned);
    return;
  }
  const QRect zone = ecran->availableGeometry();
  const QMargins cadre = Cadre(AWindow);
  // The layout's minimum is what the window can shrink to; what does not fit is reached by scrolling.
  if (AWindow.layout()) AWindow.layout()->activate();
  const QSize place = zone.size().shrunkBy(cadre);
  const QSize taille = ADesigned.boundedTo(place).expandedTo(AWindow.minimumSizeHint()).expandedTo(
      AWindow.minimumSize());
  AWindow.resize(taille);
  const QSize dehors = taille.grownBy(cadre);
  // A window on screen stays where it is, moved only as far as it must to fit.
  const QRect autour = parent && parent->isVisible() ? parent->frameGeometry() : zone;
  const QPoint voulu = AWindow.isVisible() ? AWindow.frameGeometry().topLeft()
                                           : autour.center() - QPoint(dehors.width() / 2, dehors.height() / 2);
  AWindow.move(Dedans(voulu.x(), dehors.width(), zone.left(), zone.width()),
               Dedans(voulu.y(), dehors.height(), zone.top(), zone.height()));
}

} // namespace qv::ui
