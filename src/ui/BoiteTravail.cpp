/*
 * Lays out the box of a text over a moving bar and marks it as work under way, so that
 * TravailEnCours can find it while it shows.
 */
#include "ui/BoiteTravail.h"

#include "ui/AttenteSansBlocage.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace qv::ui {

BoiteTravail::BoiteTravail(QWidget* AParent, const char* ANom, const char* ANomTexte, const QString& ATexte,
                           int ALargeurMin)
    : QDialog(AParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QString::fromLatin1(ANom));
  setProperty(kProprieteTravail, true);
  setWindowTitle(QStringLiteral("Quorvane"));
  setWindowModality(Qt::ApplicationModal);
  auto* disposition = new QVBoxLayout(this);
  // A child of the box, so FTexte stays valid for the box's life and Texte() can be used to change
  // the words.
  FTexte = new QLabel(ATexte, this);
  FTexte->setObjectName(QString::fromLatin1(ANomTexte));
  disposition->addWidget(FTexte);
  auto* barre = new QProgressBar(this);
  barre->setRange(0, 0); // under way, length unknown
  barre->setTextVisible(false);
  disposition->addWidget(barre);
  setMinimumWidth(ALargeurMin);
}

} // namespace qv::ui
