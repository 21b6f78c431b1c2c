/*
 * Collects the login, name, recovery email and twice-typed password of the first administrator.
 * The constructor prefills the first three fields, the email from its caller, and masks both
 * passwords. ValiderClick hands the five texts to TConnexionControleur::ValiderCreation, which
 * decides whether the dialog closes; the form itself checks nothing. Quitting rejects the dialog,
 * so the caller can tell the two endings apart by its result.
 */
#include "windows/FormCreationAdminOxb.h"

#include "windows/ConnexionControleur.h"
#include "windows/FenetreConnexion.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace qv {

TFormCreationAdminOxb::TFormCreationAdminOxb(QWidget* AOwner, SQLite::Database* AConnection,
                                             const std::string& AEmailDefaut, ui::Prompts& APrompts)
    : QDialog(AOwner), FConnection(AConnection), FPrompts(APrompts) {
  setObjectName(QStringLiteral("TFormCreationAdminOxb"));
  PreparerFenetreConnexion(this, "Quorvane - Creation de l'administrateur", 610, 410);

  QLabel* titre = AjouterLabel(this, "Premier acces a Quorvane", 24, 18, 560);
  QFont f = titre->font();
  f.setPointSize(15);
  f.setBold(true);
  titre->setFont(f);
  // Replaces the 560-wide, one-line box with the size of the 15-point text; it has to follow
  // setFont.
  titre->adjustSize();
  QLabel* info = AjouterLabel(this,
                              "Creez l'administrateur de Quorvane. Conservez son email : il servira a recuperer le "
                              "mot de passe.",
                              24, 52, 560);
  info->setWordWrap(true);
  // AjouterLabel gave one line of height; this sentence may wrap, so it gets 44 pixels and ends at
  // 96, above the first row at 103.
  info->setGeometry(24, 52, 560, 44);

  // The rows are 40 pixels apart, with edits at 103, 143, 183, 223 and 263. Each label sits 5
  // lower than its edit, so that its text lines up with the 25-pixel field.
  AjouterLabel(this, "Identifiant *", 24, 108, 140);
  EditLogin = AjouterEdit(this, "EditLogin", 190, 103, 370, false);
  EditLogin->setText(QStringLiteral("ADMIN"));
  AjouterLabel(this, "Nom *", 24, 148, 140);
  EditNom = AjouterEdit(this, "EditNom", 190, 143, 370, false);
  EditNom->setText(QStringLiteral("Administrateur"));
  AjouterLabel(this, "Email de recuperation *", 24, 188, 160);
  EditEmail = AjouterEdit(this, "EditEmail", 190, 183, 370, false);
  EditEmail->setText(QString::fromStdString(AEmailDefaut));
  AjouterLabel(this, "Mot de passe *", 24, 228, 140);
  EditMotDePasse = AjouterEdit(this, "EditMotDePasse", 190, 223, 370, true);
  AjouterLabel(this, "Confirmation *", 24, 268, 140);
  EditConfirmation = AjouterEdit(this, "EditConfirmation", 190, 263, 370, true);

  CheckAfficher = new QCheckBox(QStringLiteral("Afficher le mot de passe"), this);
  CheckAfficher->setObjectName(QStringLiteral("CheckAfficher"));
  CheckAfficher->setGeometry(190, 298, 260, 22);
  // One box drives both edits, so the password and its confirmation are masked or readable
  // together.
  LierAfficherMotDePasse(CheckAfficher, {EditMotDePasse, EditConfirmation});

  // This text only informs; when the password rule changes, it has to be changed with it.
  QLabel* aide = AjouterLabel(this, "Minimum : 8 caracteres, avec au moins une lettre et un chiffre.", 24, 327, 560);
  aide->setWordWrap(true);
  aide->setGeometry(24, 327, 560, 34);
  aide->setStyleSheet(QStringLiteral("color: grey;"));

  BtnCreer = new QPushButton(QStringLiteral("Creer"), this);
  BtnCreer->setObjectName(QStringLiteral("BtnCreer"));
  BtnCreer->setGeometry(370, 365, 120, 30);
  // Enter in a field triggers the creation, as BtnQuitter gives up auto-default below.
  BtnCreer->setDefault(true);
  BtnQuitter = new QPushButton(QStringLiteral("Quitter"), this);
  BtnQuitter->setObjectName(QStringLiteral("BtnQuitter"));
  BtnQuitter->setGeometry(498, 365, 88, 30);
  BtnQuitter->setAutoDefault(false);
  connect(BtnCreer, &QPushButton::clicked, this, &TFormCreationAdminOxb::ValiderClick);
  connect(BtnQuitter, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormCreationAdminOxb::ValiderClick() {
  ui::RunGuarded(FPrompts, [this] {
    TConnexionControleur c(FConnection, FPrompts);
    // The texts go over as typed, without trimming or comparing the two passwords here.
    const TIssueSaisie issue =
        c.ValiderCreation(EditLogin->text().toStdString(), EditNom->text().toStdString(),
                          EditEmail->text().toStdString(), EditMotDePasse->text().toStdString(),
                          EditConfirmation->text().toStdString());
    // The one path to accept(): an exception or a refusal before it leaves the dialog open with
    // its fields as typed.
    if (issue.Fermer) {
      accept();
      return;
    }
    // Two refusals move the focus; for another value of Focus it stays where it was.
    if (issue.Focus == TChampSaisie::Email) EditEmail->setFocus();
    if (issue.Focus == TChampSaisie::Confirmation) EditConfirmation->setFocus();
  });
}

} // namespace qv
