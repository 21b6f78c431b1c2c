/*
 * Lists the users in a grid above a card where one of them is created, changed or deleted. Ouvrir
 * checks the connection and the level, then calls Init before exec, because the first showEvent
 * already reads the database. FUserId ties the card to a row: ChargerFiche sets it, ViderFiche
 * returns it to 0, and saving or deleting passes it on. The rules and the SQL side sit behind
 * TGestionUtilisateursControleur; this class moves values between it and the widgets. After a
 * change the list is reloaded and the card blanked.
 */
#include "windows/GestionUtilisateurs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QWidget>

namespace qv {

void TGestionUtilisateurs::Ouvrir(SQLite::Database* AConnection, const std::string& ACurrentLogin,
                                  int ACurrentNiveau) {
  ui::Prompts& prompts = ui::CurrentPrompts();
  if (!AConnection) {
    prompts.Warning("Base SQLite non connectee.");
    return;
  }
  // Level 9 itself passes and level 8 is turned away, before a window is built.
  if (ACurrentNiveau < 9) {
    prompts.Warning("La gestion des utilisateurs est reservee au niveau 9 (administrateur).");
    return;
  }
  TGestionUtilisateurs fenetre(nullptr, prompts);
  // Has to come before exec: showing the window runs FormShow, which builds controllers on
  // FConnection.
  fenetre.Init(AConnection, ACurrentLogin);
  fenetre.exec();
}

TGestionUtilisateurs::TGestionUtilisateurs(QWidget* AOwner, ui::Prompts& APrompts)
    : QDialog(AOwner), FPrompts(APrompts) {
  setObjectName(QStringLiteral("TGestionUtilisateurs"));
  setWindowTitle(QStringLiteral("Utilisateurs Quorvane"));
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  setFixedSize(640, 486);

  auto label = [this](const char* text, int left, int top) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->move(left, top);
    return l;
  };
  auto edit = [this](const char* name, int left, int top, int width) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(left, top, width, 21);
    return e;
  };

  LabelTitre = label("Utilisateurs d'acces a Quorvane", 16, 12);
  QFont bold = LabelTitre->font();
  bold.setBold(true);
  bold.setPointSize(10);
  LabelTitre->setFont(bold);
  LabelTitre->adjustSize();

  // The widest level, "Synchronisation + Export", is read whole beside the other columns.
  ModelUsers = new ui::GridModel<TLigneUtilisateur>(this);
  using L = TLigneUtilisateur;
  ModelUsers->AddColumn("user_login", "Login", 96, [](const L& l) { return ui::Cell(l.user_login); });
  ModelUsers->AddColumn("user_nom", "Nom", 150, [](const L& l) { return ui::Cell(l.user_nom); });
  ModelUsers->AddColumn("user_fonction", "Fonction", 116, [](const L& l) { return ui::Cell(l.user_fonction); });
  // Two functions per column here: the first gives the stored number, the second the wording for
  // it.
  ModelUsers->AddColumn("niveau_acces", "Niveau", 174, [](const L& l) { return QVariant(l.niveau_acces); },
                        [](const L& l) { return TGestionUtilisateursControleur::LibelleNiveau(l.niveau_acces); });
  ModelUsers->AddColumn("user_actif", "Actif", 50, [](const L& l) { return QVariant(l.user_actif); },
                        [](const L& l) { return std::string(l.user_actif == 1 ? "Oui" : "Non"); }, true,
                        Qt::AlignCenter);
  lvUsers = new ui::DataGridView(this);
  lvUsers->setObjectName(QStringLiteral("lvUsers"));
  lvUsers->setGeometry(16, 40, 608, 200);
  lvUsers->SetFooterVisible(false);
  lvUsers->SetWidthsFitShownRows(true);
  // The window starts and restarts on a blank card, whereas a focused row would load its user
  // through lvUsersSelectItem.
  lvUsers->SetFocusFirstRowOnReload(false);
  lvUsers->SetModel(ModelUsers);
  lvUsers->Table()->setShowGrid(true);
  connect(lvUsers, &ui::DataGridView::focusedRowChanged, this, &TGestionUtilisateurs::lvUsersSelectItem);

  label("Login", 16, 256);
  EditLogin = edit("EditLogin", 16, 272, 290);
  label("Nom", 330, 256);
  EditNom = edit("EditNom", 330, 272, 294);
  label("Fonction", 16, 300);
  EditFonction = edit("EditFonction", 16, 316, 290);
  label("Email", 330, 300);
  EditEmail = edit("EditEmail", 330, 316, 294);
  label("Mot de passe", 16, 344);
  EditMotDePasse = edit("EditMotDePasse", 16, 360, 290);
  EditMotDePasse->setEchoMode(QLineEdit::Password);
  label("Niveau d'accès", 330, 344);
  ComboNiveau = new QComboBox(this);
  ComboNiveau->setObjectName(QStringLiteral("ComboNiveau"));
  ComboNiveau->setGeometry(330, 360, 294, 21);
  ComboNiveau->setEditable(false);
  LabelAidePwd = label("Email obligatoire. Mot de passe vide en modification = inchange.", 16, 388);
  LabelAidePwd->setObjectName(QStringLiteral("LabelAidePwd"));
  LabelAidePwd->setStyleSheet(QStringLiteral("color: grey;"));
  // Kept left of "Compte actif", on two lines when the font needs them.
  LabelAidePwd->setWordWrap(true);
  // With a line spacing of 13 the height is 2 * 13 + 2 = 28, so the label ends at 416, above the
  // panel at 438. Its right edge, 322, stays short of the check box at 330.
  LabelAidePwd->setGeometry(16, 388, 306, 2 * LabelAidePwd->fontMetrics().lineSpacing() + 2);
  CheckActif = new QCheckBox(QStringLiteral("Compte actif"), this);
  CheckActif->setObjectName(QStringLiteral("CheckActif"));
  CheckActif->setGeometry(330, 390, 200, 17);
  CheckActif->setChecked(true);

  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("PanelBottom"));
  // Repeats the fixed window size set above, 640 x 486; a change of one has to be made in both
  // places.
  panel->setGeometry(0, 486 - 48, 640, 48);
  auto button = [panel](const char* name, const char* text, int left, int width) {
    auto* b = new QPushButton(QString::fromUtf8(text), panel);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(left, 12, width, 25);
    // No button of this window is a default one, so Enter in a field does not save or delete.
    b->setAutoDefault(false);
    return b;
  };
  BtnNouveau = button("BtnNouveau", "Nouveau", 16, 110);
  BtnSupprimer = button("BtnSupprimer", "Supprimer", 132, 110);
  BtnEnregistrer = button("BtnEnregistrer", "Enregistrer", 402, 110);
  BtnFermer = button("BtnFermer", "Fermer", 520, 104);
  connect(BtnNouveau, &QPushButton::clicked, this, &TGestionUtilisateurs::BtnNouveauClick);
  connect(BtnSupprimer, &QPushButton::clicked, this, &TGestionUtilisateurs::BtnSupprimerClick);
  connect(BtnEnregistrer, &QPushButton::clicked, this, &TGestionUtilisateurs::BtnEnregistrerClick);
  connect(BtnFermer, &QPushButton::clicked, this, &TGestionUtilisateurs::BtnFermerClick);
}

// Stores the context and does no database work; FUserId at 0 means that no existing user is on the
// card.
void TGestionUtilisateurs::Init(SQLite::Database* AConnection, const std::string& ACurrentLogin) {
  FConnection = AConnection;
  FCurrentLogin = ACurrentLogin;
  FUserId = 0;
}

// Built afresh from the current fields at each call, so nothing is cached from before Init. When
// used as a temporary it lives until the end of the full expression, which covers callbacks run
// during Enregistrer or Supprimer.
TGestionUtilisateursControleur TGestionUtilisateurs::Controleur() const {
  return TGestionUtilisateursControleur(FConnection, FCurrentLogin, FPrompts);
}

void TGestionUtilisateurs::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  // Qt sends a show event again when a minimised window comes back; without this flag the card
  // being typed would be wiped.
  if (FMontree) return;
  FMontree = true;
  FormShow();
}

void TGestionUtilisateurs::FormShow() {
  // Filled first, since ViderFiche at the end selects level 6 in it.
  RemplirComboNiveau();
  ui::RunGuarded(FPrompts, [this] {
    // The table has to exist before the list is read.
    Controleur().EnsureTable();
    ChargerListe();
  });
  ViderFiche();
}

void TGestionUtilisateurs::RemplirComboNiveau() {
  ComboNiveau->clear();
  // The level number travels as item data, so the order and wording of the entries can change
  // without touching the code that reads or selects a level.
  for (const auto& [niveau, texte] : TGestionUtilisateursControleur::ElementsComboNiveau())
    ComboNiveau->addItem(QString::fromStdString(texte), niveau);
  ComboNiveau->setCurrentIndex(0);
}

int TGestionUtilisateurs::NiveauSelectionne() const {
  // With no entry selected the result is 6, the level ViderFiche proposes for a new user.
  if (ComboNiveau->currentIndex() < 0) return 6;
  return ComboNiveau->currentData().toInt();
}

void TGestionUtilisateurs::SelectionnerNiveau(int ANiveau) {
  const int i = ComboNiveau->findData(ANiveau);
  // findData gives -1 for a level that has no entry; the first entry is then shown.
  ComboNiveau->setCurrentIndex(i >= 0 ? i : 0);
}

void TGestionUtilisateurs::ChargerListe() { ModelUsers->SetRows(Controleur().ChargerListe()); }

void TGestionUtilisateurs::ViderFiche() {
  // From here on, saving sends UserId 0 instead of the user shown before.
  FUserId = 0;
  EditLogin->clear();
  EditNom->clear();
  EditFonction->clear();
  EditEmail->clear();
  EditMotDePasse->clear();
  SelectionnerNiveau(6);
  CheckActif->setChecked(true);
  // ChargerFiche may have locked these fields for the previous user, so they are opened again. The
  // login must be enabled before setFocus below, as a disabled widget cannot take the focus.
  EditLogin->setEnabled(true);
  ComboNiveau->setEnabled(true);
  CheckActif->setEnabled(true);
  BtnSupprimer->setEnabled(false);
  // If this signals a focus change to -1, lvUsersSelectItem ignores it and the blank card stays.
  lvUsers->SetFocusedRow(-1);
  EditLogin->setFocus();
}

void TGestionUtilisateurs::lvUsersSelectItem(int ARow) {
  if (ARow < 0 || ARow >= ModelUsers->RowCount()) return;
  // The id is copied out first, so the load does not depend on the row staying in the model.
  const std::int64_t id = ModelUsers->RowAt(ARow).user_id;
  ui::RunGuarded(FPrompts, [this, id] { ChargerFiche(id); });
}

void TGestionUtilisateurs::ChargerFiche(std::int64_t AUserId) {
  TGestionUtilisateursControleur c = Controleur();
  const auto fiche = c.ChargerFiche(AUserId);
  // When no card comes back, the fields and FUserId are left alone, so they still describe the
  // same user.
  if (!fiche) return;
  FUserId = AUserId;
  EditLogin->setText(QString::fromStdString(fiche->Login));
  EditNom->setText(QString::fromStdString(fiche->Nom));
  EditFonction->setText(QString::fromStdString(fiche->Fonction));
  EditEmail->setText(QString::fromStdString(fiche->Email));
  // The password is not brought back to the screen; left empty, it means "unchanged", as the help
  // label says.
  EditMotDePasse->clear();
  SelectionnerNiveau(fiche->Niveau);
  CheckActif->setChecked(fiche->Actif);
  // What may be edited depends on the card just loaded and on the login the controller was built
  // with, so it is worked out again for each user.
  const TEtatFiche etat = c.EtatPour(*fiche);
  EditLogin->setEnabled(etat.LoginModifiable);
  ComboNiveau->setEnabled(etat.NiveauModifiable);
  CheckActif->setEnabled(etat.ActifModifiable);
  BtnSupprimer->setEnabled(etat.SupprimerPossible);
}

void TGestionUtilisateurs::Focaliser(TChampFiche AChamp) {
  switch (AChamp) {
  case TChampFiche::Login: EditLogin->setFocus(); break;
  case TChampFiche::MotDePasse: EditMotDePasse->setFocus(); break;
  case TChampFiche::Email: EditEmail->setFocus(); break;
  case TChampFiche::Aucun: break;
  }
}

void TGestionUtilisateurs::BtnEnregistrerClick() {
  ui::RunGuarded(FPrompts, [this] {
    // The fields are copied before the controller runs, so blanking the card in the callback
    // cannot alter what is being saved.
    TSaisieUtilisateur s;
    s.UserId = FUserId;
    s.Login = EditLogin->text().toStdString();
    s.Nom = EditNom->text().toStdString();
    s.Fonction = EditFonction->text().toStdString();
    s.Email = EditEmail->text().toStdString();
    s.MotDePasse = EditMotDePasse->text().toStdString();
    s.Niveau = NiveauSelectionne();
    s.Actif = CheckActif->isChecked();
    // The controller decides when to run the callback. The reload comes first and ViderFiche
    // second, so the window ends with no focused row and the cursor in the login.
    const TIssueFiche issue = Controleur().Enregistrer(s, [this] {
      ChargerListe();
      ViderFiche();
    });
    // A refusal moves the focus to the field concerned and keeps what was typed.
    if (!issue.Ok) Focaliser(issue.Focus);
  });
}

void TGestionUtilisateurs::BtnSupprimerClick() {
  ui::RunGuarded(FPrompts, [this] {
    // ViderFiche disables this button and ChargerFiche enables it where deletion is possible, so
    // FUserId then designates a loaded user. The callback refreshes as after a save.
    Controleur().Supprimer(FUserId, EditLogin->text().toStdString(), [this] {
      ChargerListe();
      ViderFiche();
    });
  });
}

} // namespace qv
