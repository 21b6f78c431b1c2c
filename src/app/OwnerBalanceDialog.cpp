/*
 * Lays out three text fields above OK and Cancel, and lets a caller-supplied check decide whether
 * OK may close the dialog. Pressing OK reaches accept, which hands a snapshot from Saisie to the
 * validator; a non-empty answer is shown as a warning and the typed text stays in place. Cancel
 * goes straight to reject, so nothing is validated.
 */
#include "app/OwnerBalanceDialog.h"

#include "ui/Prompts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

TDialogueSocieteSolde::TDialogueSocieteSolde(QWidget* AOwner, const TSaisieSociete& ASaisie, TValidateur AValider,
                                             ui::Prompts& APrompts)
    : QDialog(AOwner), FValider(std::move(AValider)), FPrompts(APrompts) {
  setWindowTitle(QString::fromUtf8("Société et solde initial"));
  auto* l = new QVBoxLayout(this);
  auto champ = [&](const char* ALibelle, const std::string& AValeur) {
    l->addWidget(new QLabel(QString::fromUtf8(ALibelle), this));
    auto* e = new QLineEdit(QString::fromStdString(AValeur), this);
    e->setMinimumWidth(420);
    l->addWidget(e);
    return e;
  };
  FNom = champ("Nom de la société ou du client propriétaire du compte bancaire :", ASaisie.Nom);
  FSolde = champ("Solde initial (vide = aucun ; nouveau compte = 0) :", ASaisie.Solde);
  FDate = champ("Solde au début du (jj/mm/aaaa ; nouveau compte = date d'ouverture) :", ASaisie.DateSolde);
  auto* boutons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  boutons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annuler"));
  l->addWidget(boutons);
  connect(boutons, &QDialogButtonBox::accepted, this, &TDialogueSocieteSolde::accept);
  connect(boutons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

TSaisieSociete TDialogueSocieteSolde::Saisie() const {
  // The braces fill TSaisieSociete by position, so this order must follow its declaration; the
  // text is passed on untrimmed.
  return {FNom->text().toStdString(), FSolde->text().toStdString(), FDate->text().toStdString()};
}

void TDialogueSocieteSolde::accept() {
  // Calling an empty std::function throws, so without a validator OK accepts at once.
  if (FValider) {
    const std::string refus = FValider(Saisie());
    if (!refus.empty()) {
      FPrompts.Warning(refus);
      return;
    }
  }
  QDialog::accept();
}

} // namespace qv
