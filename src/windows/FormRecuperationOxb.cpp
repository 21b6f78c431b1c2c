/*
 * Takes the code received by email and a new password for one account. The login is fixed at
 * construction and kept in FLogin, while the masked address serves the information text alone.
 * ValiderClick passes the login and the three typed texts to
 * TConnexionControleur::ValiderRecuperation and closes on its word. TFormConnexionOxb reads the
 * dialog result to know whether the password was reset.
 */
#include "windows/FormRecuperationOxb.h"

#include "windows/ConnexionControleur.h"
#include "windows/FenetreConnexion.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace qv {

TFormRecuperationOxb::TFormRecuperationOxb(QWidget* AOwner, SQLite::Database* AConnection,
                                           const std::string& ALogin, const std::string& AEmailMasque,
                                           ui::Prompts& APrompts)
    : QDialog(AOwner), FConnection(AConnection), FLogin(ALogin), FPrompts(APrompts) {
  setObjectName(QStringLiteral("TFormRecuperationOxb"));
  PreparerFenetreConnexion(this, "Quorvane - Recuperation du mot de passe", 590, 340);

  QLabel* titre = AjouterLabel(this, "Choisissez un nouveau mot de passe", 24, 18, 540);
  QFont f = titre->font();
  f.setPointSize(15);
  f.setBold(true);
  titre->setFont(f);
  // Set again after the font change, since AjouterLabel measured the height at 10 points.
  titre->setGeometry(24, 18, 540, 28);
  // The form neither times the code nor counts the tries: the ten minutes and three tries are
  // wording here, to be kept in step with the rule itself.
  QLabel* info = AjouterLabel(this,
                              "Un code a ete envoye a " + AEmailMasque +
                                  ". Il reste valable 10 minutes et trois essais maximum.",
                              24, 55, 540);
  info->setObjectName(QStringLiteral("LabelInfo"));
  info->setWordWrap(true);
  // Room for a wrapped text, as the length of the masked address varies; it ends at 97, above the
  // first row at 107.
  info->setGeometry(24, 55, 540, 42);

  AjouterLabel(this, "Code recu", 24, 112, 150);
  EditCode = AjouterEdit(this, "EditCode", 190, 107, 350, false);
  // Pasted text is cut at six characters too, and a leading space counts as one of them.
  EditCode->setMaxLength(6);
  AjouterLabel(this, "Nouveau mot de passe", 24, 157, 160);
  EditMotDePasse = AjouterEdit(this, "EditMotDePasse", 190, 152, 350, true);
  AjouterLabel(this, "Confirmation", 24, 202, 150);
  EditConfirmation = AjouterEdit(this, "EditConfirmation", 190, 197, 350, true);
  CheckAfficher = new QCheckBox(QStringLiteral("Afficher le mot de passe"), this);
  CheckAfficher->setObjectName(QStringLiteral("CheckAfficher"));
  CheckAfficher->setGeometry(190, 232, 250, 22);
  LierAfficherMotDePasse(CheckAfficher, {EditMotDePasse, EditConfirmation});

  BtnReinitialiser = new QPushButton(QStringLiteral("Reinitialiser"), this);
  BtnReinitialiser->setObjectName(QStringLiteral("BtnReinitialiser"));
  BtnReinitialiser->setGeometry(340, 285, 120, 30);
  BtnReinitialiser->setDefault(true);
  BtnAnnuler = new QPushButton(QStringLiteral("Annuler"), this);
  BtnAnnuler->setObjectName(QStringLiteral("BtnAnnuler"));
  BtnAnnuler->setGeometry(468, 285, 96, 30);
  BtnAnnuler->setAutoDefault(false);
  connect(BtnReinitialiser, &QPushButton::clicked, this, &TFormRecuperationOxb::ValiderClick);
  connect(BtnAnnuler, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormRecuperationOxb::ValiderClick() {
  ui::RunGuarded(FPrompts, [this] {
    TConnexionControleur c(FConnection, FPrompts);
    // The login cannot be edited in this window, so the code is submitted for the account it was
    // opened with.
    const TIssueSaisie issue =
        c.ValiderRecuperation(FLogin, EditCode->text().toStdString(), EditMotDePasse->text().toStdString(),
                              EditConfirmation->text().toStdString());
    if (issue.Fermer) {
      accept();
      return;
    }
    // After a refusal the typed texts stay in place, and the focus moves for a confirmation
    // problem alone.
    if (issue.Focus == TChampSaisie::Confirmation) EditConfirmation->setFocus();
  });
}

} // namespace qv
