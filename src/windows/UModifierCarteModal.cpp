/*
 * Edits one card line in a modal dialog and gives the values back through the caller's own
 * variables. Executer runs the whole sequence: Initialiser fills the fields, exec waits for the
 * user, and Lire copies the values out after a save. The amount travels apart from its text field:
 * FMontant holds the number, and only a successful check in BtnEnregistrerClick replaces it.
 * Missing dates have two forms here, a reserved lowest date for the entry and an unticked box for
 * the value date.
 */
#include "windows/UModifierCarteModal.h"

#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/Text.h"
#include "ui/Controls.h"
#include "windows/CorrectionsCartes.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

using ui::Q;
using ui::S;

namespace {

// Stands for "no date" in DateEcriture, since a QDateEdit cannot be empty. Initialiser writes it
// for an invalid date and Lire turns it back into an invalid QDate.
const QDate kSansDate(1900, 1, 1);

// The program's main window, when one is shown.
QWidget* FenetrePrincipale() {
  // Hidden main windows are skipped. With none visible the result is null and Executer leaves the
  // dialog where Qt places it.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMainWindow*>(w) && w->isVisible()) return w;
  return nullptr;
}

} // namespace

TFormModifierCarteModal::TFormModifierCarteModal(QWidget* AOwner, ui::Prompts& APrompts)
    : QDialog(AOwner), FPrompts(APrompts) {
  setWindowTitle(QStringLiteral("Modifier une ecriture de carte"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* root = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  DateEcriture = new QDateEdit(this);
  DateEcriture->setObjectName("DateEcriture");
  DateEcriture->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  DateEcriture->setCalendarPopup(true);
  // A line stored without a date shows an empty field: the lowest date stands for none.
  DateEcriture->setMinimumDate(kSansDate);
  // Qt shows this text in place of the minimum date. It is a space because an empty string would
  // switch the feature off and show 01/01/1900.
  DateEcriture->setSpecialValueText(QStringLiteral(" "));
  DateValeur = new QDateEdit(this);
  DateValeur->setObjectName("DateValeur");
  DateValeur->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  DateValeur->setCalendarPopup(true);
  ChkDateValeur = new QCheckBox(this);
  ChkDateValeur->setObjectName("ChkDateValeur");
  auto* valeur = new QHBoxLayout();
  valeur->addWidget(ChkDateValeur);
  valeur->addWidget(DateValeur, 1);
  EditOriginal = new QLineEdit(this);
  EditOriginal->setObjectName("EditOriginal");
  EditBridgeIO = new QLineEdit(this);
  EditBridgeIO->setObjectName("EditBridgeIO");
  EditMontant = new QLineEdit(this);
  EditMontant->setObjectName("EditMontant");
  form->addRow(QStringLiteral("Date"), DateEcriture);
  form->addRow(QStringLiteral("Date valeur"), valeur);
  form->addRow(QStringLiteral("Libelle original"), EditOriginal);
  form->addRow(QStringLiteral("Libelle BridgeIO"), EditBridgeIO);
  form->addRow(QStringLiteral("Montant"), EditMontant);
  root->addLayout(form);
  auto* boutons = new QHBoxLayout();
  boutons->addStretch();
  BtnEnregistrer = new QPushButton(QStringLiteral("Enregistrer"), this);
  BtnEnregistrer->setObjectName("BtnEnregistrer");
  BtnEnregistrer->setDefault(true);
  BtnAnnuler = new QPushButton(QStringLiteral("Annuler"), this);
  BtnAnnuler->setObjectName("BtnAnnuler");
  boutons->addWidget(BtnEnregistrer);
  boutons->addWidget(BtnAnnuler);
  root->addLayout(boutons);
  resize(520, sizeHint().height());
  connect(BtnEnregistrer, &QPushButton::clicked, this, &TFormModifierCarteModal::BtnEnregistrerClick);
  connect(BtnAnnuler, &QPushButton::clicked, this, &QDialog::reject);
  // Follows later clicks on the box only: toggled is emitted on a change of state, so Initialiser
  // has to set the first state itself.
  connect(ChkDateValeur, &QCheckBox::toggled, DateValeur, &QWidget::setEnabled);
}

void TFormModifierCarteModal::Initialiser(const QDate& ADateEcriture, const std::string& ADateValeur,
                                          const std::string& ALibelleOriginal, const std::string& ALibelleBridgeIO,
                                          double AMontant) {
  DateEcriture->setDate(ADateEcriture.isValid() ? ADateEcriture : kSansDate);
  // Only a proposal, seen if the user ticks the box later: the entry date, or today when the line
  // has none.
  DateValeur->setDate(ADateEcriture.isValid() ? ADateEcriture : Today());
  ChkDateValeur->setChecked(false);
  // Needed on a new dialog: the box is already unticked, so setChecked(false) emits nothing and
  // the field would stay enabled.
  DateValeur->setEnabled(false);
  // The stored text may be in ISO or French form, such as 2026-01-31 or 31/01/2026. ISO is tried
  // first; text that neither parser accepts leaves the box unticked.
  QDate v = ParseIsoDate(Trim(ADateValeur));
  if (!v.isValid()) v = ParseFrenchDate(Trim(ADateValeur));
  if (v.isValid()) {
    DateValeur->setDate(v);
    // This change emits toggled, which enables the date field.
    ChkDateValeur->setChecked(true);
  }
  EditOriginal->setText(Q(ALibelleOriginal));
  EditBridgeIO->setText(Q(ALibelleBridgeIO));
  EditMontant->setText(Q(FormatFrench2(AMontant)));
  // Keeps the number itself next to its formatted text, as Lire returns FMontant and never parses
  // the field.
  FMontant = AMontant;
}

void TFormModifierCarteModal::BtnEnregistrerClick() {
  std::string message;
  TCorrectionsCartes::TChampSaisie champ;
  // Validation works on a copy, so a refused entry leaves FMontant unchanged.
  double montant = FMontant;
  // On refusal champ tells which field gets the focus, and the dialog stays open with what was
  // typed.
  if (!TCorrectionsCartes::ValiderSaisie(S(EditMontant->text()), S(EditBridgeIO->text()), montant, message, champ)) {
    FPrompts.Warning(message);
    (champ == TCorrectionsCartes::TChampSaisie::Montant ? EditMontant : EditBridgeIO)->setFocus();
    return;
  }
  FMontant = montant;
  accept();
}

void TFormModifierCarteModal::Lire(QDate& ADateEcriture, std::string& ADateValeur, std::string& ALibelleOriginal,
                                   std::string& ALibelleBridgeIO, double& AMontant) const {
  ADateEcriture = DateEcriture->date() == kSansDate ? QDate() : DateEcriture->date();
  // A ticked box gives ISO text whatever form came in, so 31/01/2026 returns as 2026-01-31; an
  // unticked one gives an empty string.
  ADateValeur = ChkDateValeur->isChecked() ? IsoDate(DateValeur->date()) : std::string();
  ALibelleOriginal = Trim(S(EditOriginal->text()));
  ALibelleBridgeIO = Trim(S(EditBridgeIO->text()));
  AMontant = FMontant;
}

// The references are both input and output. They are written only after a save, so cancelling
// leaves the caller's values as they were.
bool TFormModifierCarteModal::Executer(QWidget* AOwner, QDate& ADateEcriture, std::string& ADateValeur,
                                       std::string& ALibelleOriginal, std::string& ALibelleBridgeIO,
                                       double& AMontant, ui::Prompts* APrompts) {
  TFormModifierCarteModal f(AOwner, APrompts ? *APrompts : ui::CurrentPrompts());
  f.Initialiser(ADateEcriture, ADateValeur, ALibelleOriginal, ALibelleBridgeIO, AMontant);
  // Centred on the main window, not on the cards window that opens it.
  if (QWidget* principale = FenetrePrincipale())
    f.move(principale->frameGeometry().center() - QPoint(f.width() / 2, f.height() / 2));
  if (f.exec() != QDialog::Accepted) return false;
  f.Lire(ADateEcriture, ADateValeur, ALibelleOriginal, ALibelleBridgeIO, AMontant);
  return true;
}

} // namespace qv
