/*
 * Shows start-up progress in a frameless white window laid out with fixed coordinates. The
 * constructor builds the labels and the bar once, and Etat then updates them as the caller moves
 * from step to step.
 */
#include "app/SplashQuorvane.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>

namespace qv {

TSplashQuorvane::TSplashQuorvane(QWidget* AParent)
    : QWidget(AParent, Qt::Window | Qt::FramelessWindowHint) {
  setFixedSize(520, 280);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);

  auto* titre = new QLabel(QStringLiteral("Quorvane"), this);
  QFont f(QStringLiteral("Segoe UI Semibold"));
  f.setPixelSize(32);
  titre->setFont(f);
  titre->setAlignment(Qt::AlignCenter);
  titre->setGeometry(40, 60, 440, 50);

  auto* sousTitre = new QLabel(QStringLiteral("Connexion bancaire securisee et synchronisation"), this);
  sousTitre->setAlignment(Qt::AlignCenter);
  sousTitre->setGeometry(40, 115, 440, 24);

  FEtape = new QLabel(QStringLiteral("Chargement en cours..."), this);
  FEtape->setAlignment(Qt::AlignCenter);
  FEtape->setGeometry(40, 190, 440, 22);

  FBarre = new QProgressBar(this);
  FBarre->setRange(0, 100);
  FBarre->setValue(0);
  FBarre->setTextVisible(false);
  FBarre->setGeometry(40, 220, 440, 12);

  if (const QScreen* ecran = QGuiApplication::primaryScreen()) {
    const QRect zone = ecran->availableGeometry();
    // Aligns the two centres: in a free area of 1920 by 1040 at the origin, (959, 519) minus (259,
    // 139) puts the top left corner at (700, 380).
    move(zone.center() - rect().center());
  }
}

void TSplashQuorvane::Etat(const std::string& AMessage, int APourcentage) {
  FEtape->setText(QString::fromStdString(AMessage));
  FBarre->setValue(std::clamp(APourcentage, 0, 100));
  // Draws at once, since a busy start-up may not return to the event loop for a while. The
  // processEvents call can run other handlers before Etat returns.
  repaint();
  QCoreApplication::processEvents();
}

} // namespace qv
