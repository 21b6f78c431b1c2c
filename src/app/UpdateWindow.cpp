/*
 * Builds the update dialog in code and turns the user's choice into a result. The constructor
 * stacks a heading, the release notes and a button row, then ties the two buttons to accept and
 * reject. AfficherMiseAJour runs the dialog modally and opens the web page only after an accepted
 * close.
 */
#include "app/UpdateWindow.h"

#include "platform/InstallationSettings.h"
#include "ui/ScreenFit.h"
#include "windows/FormCGVQuorvane.h"

#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace qv {

TFenetreMiseAJour::TFenetreMiseAJour(QWidget* AOwner, const std::string& AVersionActuelle,
                                     const std::string& AVersionDisponible, const std::string& ANouveautes)
    : QDialog(AOwner) {
  setWindowTitle(QStringLiteral("Mise a jour Quorvane disponible"));
  setSizeGripEnabled(true);
  setMinimumSize(620, 380);
  // Sizes the window before the centring at the end of the constructor, which works from the
  // geometry set here.
  ui::FitToScreen(*this, QSize(720, 460));
  setFont(QFont(QStringLiteral("Segoe UI"), 10));

  auto* racine = new QVBoxLayout(this);
  racine->setContentsMargins(0, 0, 0, 0);
  racine->setSpacing(0);

  FEntete = new QLabel(QString::fromStdString("  Version installee : " + AVersionActuelle +
                                              "     Nouvelle version : " + AVersionDisponible),
                       this);
  QFont gras = font();
  gras.setBold(true);
  gras.setPointSize(12);
  FEntete->setFont(gras);
  FEntete->setFixedHeight(54);
  FEntete->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  racine->addWidget(FEntete);

  FNotes = new QPlainTextEdit(this);
  FNotes->setReadOnly(true);
  FNotes->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  FNotes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QPalette fond = FNotes->palette();
  fond.setColor(QPalette::Base, fond.color(QPalette::Window)); // the notes sit in the window colour
  FNotes->setPalette(fond);
  // Set as plain text, so any markup in the notes is shown as typed and not interpreted.
  FNotes->setPlainText(QString::fromStdString("NOUVEAUTES\n\n" + ANouveautes));
  racine->addWidget(FNotes, 1);

  auto* bas = new QWidget(this);
  bas->setFixedHeight(54);
  auto* boutons = new QHBoxLayout(bas);
  boutons->setContentsMargins(0, 12, 16, 12);
  boutons->setSpacing(10);
  boutons->addStretch(1);
  FVoir = new QPushButton(QStringLiteral("Voir la mise a jour"), bas);
  FVoir->setFixedSize(160, 30);
  FVoir->setDefault(true);
  FPlusTard = new QPushButton(QStringLiteral("Plus tard"), bas);
  FPlusTard->setFixedSize(120, 30);
  boutons->addWidget(FVoir, 0, Qt::AlignTop);
  boutons->addWidget(FPlusTard, 0, Qt::AlignTop);
  racine->addWidget(bas);

  // These results are what AfficherMiseAJour tests after exec. Escape or the title bar's close
  // button also ends in a rejection, the same as "Plus tard".
  connect(FVoir, &QPushButton::clicked, this, &QDialog::accept);
  connect(FPlusTard, &QPushButton::clicked, this, &QDialog::reject);

  // Centred on the screen, not on the owner (a moved dialog keeps its place when shown).
  const QScreen* ecran = AOwner && AOwner->screen() ? AOwner->screen() : QGuiApplication::primaryScreen();
  // Without an owner, or a screen for it, the primary screen serves; with no screen at all the
  // position is left alone. A 720 by 460 dialog on an available area of 1920 by 1040 starting at
  // 0,0 has its top left corner moved to 600,290.
  if (ecran) {
    QRect zone = geometry();
    zone.moveCenter(ecran->availableGeometry().center());
    move(zone.topLeft());
  }
}

bool AfficherMiseAJour(QWidget* AOwner, const std::string& AVersionActuelle, const std::string& AVersionDisponible,
                       const std::string& ANouveautes) {
  TFenetreMiseAJour fenetre(AOwner, AVersionActuelle, AVersionDisponible, ANouveautes);
  if (fenetre.exec() != QDialog::Accepted) return false;
  OuvrirAdresseWeb(Installation().SiteWeb);
  return true;
}

} // namespace qv
