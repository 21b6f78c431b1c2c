/*
 * Builds the owner dialog, runs it modally and hands the chosen owner back to the caller.
 * LireEdition copies the edit fields into FControleur before a save or a selection, and
 * Synchroniser copies the controller's state back into the fields and the grid. Button and
 * double-click actions run through Garder, which always synchronises afterwards, so typed text
 * that was not read first is replaced. FSynchro marks that refresh, so that grid signals do not
 * write back into the controller. SelectionnerProprietaire needs its order: Init, Demarrer, exec,
 * then FSelected.
 */
#include "windows/UBridgeProprietaires.h"

#include "ui/Controls.h"
#include "ui/ScreenFit.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qv {

using ui::Q;
using ui::S;

// APrompts is kept by reference, so it must outlive the dialog. The widgets are children of the
// dialog and Qt deletes them with it.
TFormBridgeProprietaires::TFormBridgeProprietaires(QWidget* AOwner, SQLite::Database* AConnection,
                                                   ui::Prompts& APrompts)
    : QDialog(AOwner), FPrompts(APrompts), FControleur(AConnection, APrompts) {
  setWindowTitle(QStringLiteral("Proprietaire du compte bancaire"));
  ui::FitToScreen(*this, QSize(860, 560));
  auto* root = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  EditNom = new QLineEdit(this);
  EditNom->setObjectName("EditNom");
  EditEmail = new QLineEdit(this);
  EditEmail->setObjectName("EditEmail");
  EditTelephone = new QLineEdit(this);
  EditTelephone->setObjectName("EditTelephone");
  MemoObservation = new QPlainTextEdit(this);
  MemoObservation->setObjectName("MemoObservation");
  // With the bar always shown, the wrap width stays the same when the text outgrows the fixed
  // height.
  MemoObservation->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoObservation->setFixedHeight(70);
  form->addRow(QStringLiteral("Societe / client proprietaire"), EditNom);
  form->addRow(QStringLiteral("Courriel (Email)"), EditEmail);
  form->addRow(QStringLiteral("Telephone"), EditTelephone);
  form->addRow(QStringLiteral("Observation"), MemoObservation);
  root->addLayout(form);
  auto* edition = new QHBoxLayout();
  BtnNouveau = new QPushButton(QStringLiteral("Nouveau"), this);
  BtnNouveau->setObjectName("BtnNouveau");
  BtnEnregistrer = new QPushButton(QStringLiteral("Enregistrer"), this);
  BtnEnregistrer->setObjectName("BtnEnregistrer");
  // Buttons in a QDialog are auto-default, so a focused one would take the Enter key. Turning that
  // off here leaves Enter to BtnSelectionner, the dialog's default button.
  BtnNouveau->setAutoDefault(false);
  BtnEnregistrer->setAutoDefault(false);
  edition->addStretch();
  edition->addWidget(BtnNouveau);
  edition->addWidget(BtnEnregistrer);
  root->addLayout(edition);

  DBGrid1 = new QTableWidget(this);
  DBGrid1->setObjectName("DBGrid1");
  DBGrid1->setColumnCount(5);
  DBGrid1->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("Societe / client"),
                                      QStringLiteral("Email"), QStringLiteral("Telephone"),
                                      QStringLiteral("Observation")});
  // The widths add up to 820 pixels, within the 860 requested for the window.
  const int largeurs[5] = {50, 220, 220, 110, 220};
  for (int c = 0; c < 5; ++c) DBGrid1->setColumnWidth(c, largeurs[c]);
  DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  DBGrid1->verticalHeader()->setVisible(false);
  root->addWidget(DBGrid1, 1);

  auto* bas = new QHBoxLayout();
  BtnSelectionner = new QPushButton(QStringLiteral("Selectionner"), this);
  BtnSelectionner->setObjectName("BtnSelectionner");
  BtnSelectionner->setDefault(true);
  BtnAnnuler = new QPushButton(QStringLiteral("Annuler"), this);
  BtnAnnuler->setObjectName("BtnAnnuler");
  bas->addStretch();
  bas->addWidget(BtnSelectionner);
  bas->addWidget(BtnAnnuler);
  root->addLayout(bas);

  // The controller can ask for a refresh in the middle of an action; Garder then refreshes once
  // more at its end.
  FControleur.FOnEtat = [this] { Synchroniser(); };
  connect(DBGrid1, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
    // Resizing the grid or moving its current cell in Synchroniser also raises this signal.
    // Without the test, FLigneCourante could be overwritten before Synchroniser has used it to
    // restore the row.
    if (!FSynchro) FControleur.FLigneCourante = row;
  });
  connect(DBGrid1, &QTableWidget::cellDoubleClicked, this, [this] { DBGrid1DblClick(); });
  connect(BtnNouveau, &QPushButton::clicked, this, &TFormBridgeProprietaires::BtnNouveauClick);
  connect(BtnEnregistrer, &QPushButton::clicked, this, &TFormBridgeProprietaires::BtnEnregistrerClick);
  connect(BtnSelectionner, &QPushButton::clicked, this, &TFormBridgeProprietaires::BtnSelectionnerClick);
  connect(BtnAnnuler, &QPushButton::clicked, this, &QDialog::reject);
}

// The refresh runs whatever RunGuarded returns, so the widgets show the controller's real state
// even after an action that did not complete.
bool TFormBridgeProprietaires::Garder(const std::function<void()>& AAction) {
  const bool ok = ui::RunGuarded(FPrompts, AAction);
  Synchroniser();
  return ok;
}

// Must run before Enregistrer or Selectionner: they would otherwise work on the previous values,
// and the refresh that follows would erase what the user typed.
void TFormBridgeProprietaires::LireEdition() {
  FControleur.FNom = S(EditNom->text());
  FControleur.FEmail = S(EditEmail->text());
  FControleur.FTelephone = S(EditTelephone->text());
  FControleur.FObservation = S(MemoObservation->toPlainText());
}

void TFormBridgeProprietaires::Synchroniser() {
  // A nested call, for instance through FOnEtat, stops here and leaves the work to the refresh
  // already running.
  if (FSynchro) return;
  FSynchro = true;
  const auto& c = FControleur;
  EditNom->setText(Q(c.FNom));
  EditEmail->setText(Q(c.FEmail));
  EditTelephone->setText(Q(c.FTelephone));
  // setPlainText resets the cursor and the undo history, so it is called only when the text
  // differs.
  if (S(MemoObservation->toPlainText()) != c.FObservation) MemoObservation->setPlainText(Q(c.FObservation));
  const auto& liste = c.Liste();
  DBGrid1->setRowCount(int(liste.size()));
  for (int r = 0; r < int(liste.size()); ++r) {
    const auto& l = liste[std::size_t(r)];
    const std::string cols[5] = {std::to_string(l.proprietaire_id), l.nom, l.email, l.telephone, l.observation};
    for (int k = 0; k < 5; ++k) {
      auto* it = DBGrid1->item(r, k);
      // Existing cells are reused, and the table owns the new ones. Going from 3 rows to 5 creates
      // 10 items, for rows 3 and 4.
      if (!it) DBGrid1->setItem(r, k, it = new QTableWidgetItem());
      it->setText(Q(cols[k]));
    }
  }
  // A negative row or one past the end of the list leaves the grid's current cell alone. FSynchro
  // is still set here, so this move is not reported back.
  if (c.FLigneCourante >= 0 && c.FLigneCourante < DBGrid1->rowCount())
    DBGrid1->setCurrentCell(c.FLigneCourante, 0);
  FSynchro = false;
}

bool TFormBridgeProprietaires::Demarrer() {
  // A database error here ends the window and goes on to the caller.
  const bool ouvert = FControleur.Ouvrir();
  Synchroniser();
  return ouvert;
}

// No row is passed: the mouse press has already moved the current cell, and FLigneCourante with
// it.
void TFormBridgeProprietaires::DBGrid1DblClick() { Garder([this] { FControleur.ChargerCourant(); }); }

// The fields are deliberately not read first, since the refresh in Garder replaces them with the
// emptied values.
void TFormBridgeProprietaires::BtnNouveauClick() {
  Garder([this] { FControleur.ViderEdition(); });
  EditNom->setFocus();
}

void TFormBridgeProprietaires::BtnEnregistrerClick() {
  LireEdition();
  Garder([this] { FControleur.Enregistrer(); });
}

void TFormBridgeProprietaires::BtnSelectionnerClick() {
  LireEdition();
  // Stays false if Selectionner raises before returning, so the dialog remains open for another
  // try.
  bool choisi = false;
  Garder([this, &choisi] { choisi = FControleur.Selectionner(); });
  if (choisi) accept();
}

bool TFormBridgeProprietaires::SelectionnerProprietaire(SQLite::Database* AConnection, long long& AProprietaireId,
                                                        std::string& ANom, std::string& AEmail,
                                                        const std::string& ADefaultNom,
                                                        const std::string& ADefaultEmail, ui::Prompts* APrompts) {
  // Cleared first so that each early return leaves 0 and empty strings. ADefaultNom and
  // ADefaultEmail must therefore not be the same strings as ANom and AEmail.
  AProprietaireId = 0;
  ANom.clear();
  AEmail.clear();
  TFormBridgeProprietaires f(nullptr, AConnection, APrompts ? *APrompts : ui::CurrentPrompts());
  f.Init(ADefaultNom, ADefaultEmail);
  if (!f.Demarrer()) return false;
  if (f.exec() != QDialog::Accepted) return false;
  const TBridgeProprietaireCompte& s = f.Controleur().FSelected;
  AProprietaireId = s.ProprietaireId;
  ANom = s.Nom;
  AEmail = s.Email;
  // An accepted owner without an e-mail gives false, although the id and name are filled in: id 7
  // with an empty e-mail returns false and leaves AProprietaireId at 7.
  return !AEmail.empty();
}

} // namespace qv
