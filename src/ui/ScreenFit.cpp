#include "ui/ScreenFit.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMargins>
#include <QMessageBox>
#include <QRect>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace qv::ui {

namespace {

// A window's frame once the window manager placed it; before, the usual title bar and borders.
QMargins Cadre(const QWidget& AWindow) {
  const QRect f = AWindow.frameGeometry(), g = AWindow.geometry();
  if (AWindow.isVisible() && f != g)
    return {g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom()};
  return {kCadreBord, kCadreTitre, kCadreBord, kCadreBord};
}

const QScreen* EcranDe(const QWidget& AWindow) {
  const QWidget* parent = AWindow.parentWidget() ? AWindow.parentWidget()->window() : nullptr;
  const QScreen* ecran = parent && parent->screen() ? parent->screen() : AWindow.screen();
  return ecran ? ecran : QGuiApplication::primaryScreen();
}

// Where a span of ALength starting at AWanted fits in [AMin, AMin + ARoom): inside when it can,
// else its start shown.
int Dedans(int AWanted, int ALength, int AMin, int ARoom) {
  return std::max(AMin, std::min(AWanted, AMin + ARoom - ALength));
}

} // namespace

void FitToScreen(QWidget& AWindow, const QSize& ADesigned) {
  const QWidget* parent = AWindow.parentWidget() ? AWindow.parentWidget()->window() : nullptr;
  const QScreen* ecran = EcranDe(AWindow);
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

void FitMessageBox(QMessageBox& ABox) {
  auto* texte = ABox.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  auto* grille = qobject_cast<QGridLayout*>(ABox.layout());
  const QScreen* ecran = EcranDe(ABox);
  if (!texte || !grille || !ecran) return;
  const QRect zone = ecran->availableGeometry();
  // The box wraps a long text at about this width (half the screen, 500 px at most).
  const int largeur = std::min(texte->sizeHint().width(), std::min(zone.width() / 2, 500));
  texte->setWordWrap(true);
  const int hauteur = texte->heightForWidth(largeur);
  // Beside its text the box holds its buttons, its margins and the frame the desktop adds.
  const QDialogButtonBox* boutons = ABox.findChild<QDialogButtonBox*>();
  const QMargins m = grille->contentsMargins();
  const int reste = kCadreTitre + kCadreBord + m.top() + m.bottom() + (boutons ? boutons->sizeHint().height() : 40) +
                    3 * std::max(grille->verticalSpacing(), 6);
  const int place = zone.height() - reste;
  if (hauteur <= place) return;
  auto* defilement = new QScrollArea(&ABox);
  defilement->setObjectName(QStringLiteral("DefilementTexte"));
  defilement->setFrameShape(QFrame::NoFrame);
  defilement->setWidgetResizable(true);
  defilement->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The layout hands back the label's item, which the caller owns.
  std::unique_ptr<QLayoutItem> ancien(grille->replaceWidget(texte, defilement));
  defilement->setWidget(texte);
  defilement->viewport()->setAutoFillBackground(false);
  texte->setAutoFillBackground(false);
  const int barre = defilement->verticalScrollBar()->sizeHint().width();
  defilement->setMinimumSize(largeur + barre + 8, std::max(place, 80));
}

} // namespace qv::ui
