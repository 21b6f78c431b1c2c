/*
 * Asks for a login and password and leaves the signed-in user in FUtilisateur when the dialog is
 * accepted. Each click builds a TConnexionControleur on the form's connection, passes it the typed
 * texts and turns its answer into closing, clearing or focus moves. The forgotten-password path
 * opens TFormRecuperationOxb on top of this window and comes back here to sign in.
 */
#include "windows/FormConnexionOxb.h"

#include "windows/ConnexionControleur.h"
#include "windows/FenetreConnexion.h"
#include "windows/FormRecuperationOxb.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace qv {

TFormConnexionOxb::TFormConnexionOxb(QWidget* AOwner, SQLite::Database* AConnection, ui::Prompts& APrompts)
    : QDialog(AOwner), FConnection(AConnection), FPrompts(APrompts) {
  setObjectName(QStringLiteral("TFormConnexionOxb"));
  // Comes before the controls, so that AjouterLabel measures its heights with the window's font.
  PreparerFenetreConnexion(this, "Connexion Quorvane", 520, 300);

  QLabel* titre = AjouterLabel(this, "Acces a Quorvane", 24, 18, 470);
  QFont f = titre->font();
  f.setPointSize(16);
  f.setBold(true);
  titre->setFont(f);
  // The label was measured before the font grew to 16 points; this height makes room for the
  // larger text.
  titre->setGeometry(24, 18, 470, 28);
  QLabel* info = AjouterLabel(this, "Saisissez votre utilisateur Quorvane, pas l'utilisateur Bridge.", 24, 54, 470);
  info->setGeometry(24, 54, 470, 24);

  AjouterLabel(this, "Utilisateur", 24, 100, 120);
  EditLogin = AjouterEdit(this, "EditLogin", 160, 95, 330, false);
  AjouterLabel(this, "Mot de passe", 24, 145, 120);
  EditMotDePasse = AjouterEdit(this, "EditMotDePasse", 160, 140, 330, true);
  CheckAfficher = new QCheckBox(QStringLiteral("Afficher le mot de passe"), this);
  CheckAfficher->setObjectName(QStringLiteral("CheckAfficher"));
  CheckAfficher->setGeometry(160, 174, 230, 22);
  LierAfficherMotDePasse(CheckAfficher, {EditMotDePasse});

  BtnOublie = new QPushButton(QStringLiteral("Mot de passe oublie"), this);
  BtnOublie->setObjectName(QStringLiteral("BtnOublie"));
  BtnOublie->setGeometry(24, 225, 190, 32);
  // Keeps Enter on BtnConnexion even when the focus is on this button.
  BtnOublie->setAutoDefault(false);
  BtnConnexion = new QPushButton(QStringLiteral("Connexion"), this);
  BtnConnexion->setObjectName(QStringLiteral("BtnConnexion"));
  BtnConnexion->setGeometry(282, 225, 120, 32);
  BtnConnexion->setDefault(true);
  BtnQuitter = new QPushButton(QStringLiteral("Quitter"), this);
  BtnQuitter->setObjectName(QStringLiteral("BtnQuitter"));
  BtnQuitter->setGeometry(410, 225, 80, 32);
  BtnQuitter->setAutoDefault(false);
  connect(BtnConnexion, &QPushButton::clicked, this, &TFormConnexionOxb::ConnexionClick);
  connect(BtnOublie, &QPushButton::clicked, this, &TFormConnexionOxb::OublieClick);
  connect(BtnQuitter, &QPushButton::clicked, this, &QDialog::reject);
  EditLogin->setFocus();
}

void TFormConnexionOxb::ConnexionClick() {
  // Emptied before each attempt, so that a refused one does not leave the user of an earlier try.
  FUtilisateur = TOxbUtilisateur{};
  ui::RunGuarded(FPrompts, [this] {
    TConnexionControleur c(FConnection, FPrompts);
    const TIssueSaisie issue =
        c.Connexion(EditLogin->text().toStdString(), EditMotDePasse->text().toStdString(), FUtilisateur);
    if (issue.Fermer) {
      accept();
      return;
    }
    if (issue.ViderMotDePasse) EditMotDePasse->clear();
    // A refusal lands here whatever its cause: the login stays as typed and the password is ready
    // to be retyped, whether or not it was cleared.
    EditMotDePasse->setFocus();
  });
}

void TFormConnexionOxb::OublieClick() {
  ui::RunGuarded(FPrompts, [this] {
    TConnexionControleur c(FConnection, FPrompts);
    const TDemandeRecuperation demande = c.Oublie(EditLogin->text().toStdString());
    if (!demande.Ouvrir) {
      if (demande.Focus == TChampSaisie::Login) EditLogin->setFocus();
      return;
    }
    // Uses the login returned by the controller rather than the edit's text. The window is a local
    // whose parent is this form, and it is destroyed on leaving the block, before its parent.
    TFormRecuperationOxb recuperation(this, FConnection, demande.Login, demande.EmailMasque, FPrompts);
    // A completed reset does not sign the user in: the new password still has to be typed here.
    if (recuperation.exec() == QDialog::Accepted) EditMotDePasse->setFocus();
  });
}

} // namespace qv
