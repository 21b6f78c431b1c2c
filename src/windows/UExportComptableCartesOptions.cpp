/*
 * Asks for the journal code and the card or cash account needed by the accounting export. The
 * confirm button sends both texts to ValiderOptionsComptables; an error keeps the dialog open on
 * the field at fault, and success stores the validated values and accepts. Executer then copies
 * them to the caller. Each call builds a new dialog, so both fields start empty.
 */
#include "windows/UExportComptableCartesOptions.h"

#include "export/CardJournal.h"
#include "ui/Controls.h"
#include "windows/RevueControleur.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace qv {

using ui::Q;
using ui::S;

TFormExportComptableCartesOptions::TFormExportComptableCartesOptions(QWidget* AOwner, ui::Prompts& APrompts)
    : QDialog(AOwner), FPrompts(APrompts) {
  setWindowTitle(QStringLiteral("Options de l'export comptable des cartes"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // The children are placed at fixed coordinates without a layout, so the window must not be
  // resized.
  setFixedSize(620, 260);
  setFont(QFont(QStringLiteral("Tahoma"), 9));
  // Each label has the dialog as parent, which deletes it; callers may ignore the returned
  // pointer.
  auto label = [this](const QString& t, int x, int y, int w, int h, bool gras, bool wrap) {
    auto* l = new QLabel(t, this);
    l->setGeometry(x, y, w, h);
    l->setWordWrap(wrap);
    if (gras) {
      QFont f = l->font();
      f.setBold(true);
      l->setFont(f);
    }
    return l;
  };
  label(QStringLiteral("Ces renseignements sont obligatoires et doivent etre saisis a chaque export."), 20, 18, 580,
        34, true, true);
  label(QStringLiteral("Code journal :"), 20, 66, 270, 20, false, false);
  EditJournal = new QLineEdit(this);
  EditJournal->setObjectName("EditJournal");
  EditJournal->setGeometry(300, 62, 200, 24);
  EditJournal->setMaxLength(10);
  // Typed in upper case, as the journal codes of the books are.
  connect(EditJournal, &QLineEdit::textEdited, this, [this](const QString& t) {
    const QString u = t.toUpper();
    if (u != t) {
      // setText sends the cursor to the end, so the position is saved and put back to allow typing
      // in the middle. It does not emit textEdited, so there is no recursion.
      const int pos = EditJournal->cursorPosition();
      EditJournal->setText(u);
      EditJournal->setCursorPosition(pos);
    }
  });
  label(QStringLiteral("Compte carte / caisse (511... ou 58...) :"), 20, 103, 270, 20, false, false);
  EditCompte = new QLineEdit(this);
  EditCompte->setObjectName("EditCompte");
  EditCompte->setGeometry(300, 99, 200, 24);
  EditCompte->setMaxLength(20);
  label(QStringLiteral("Compte de contrepartie fixe :"), 20, 140, 270, 20, false, false);
  label(QString::fromLatin1(kCompteContrepartieCartes), 300, 140, 200, 20, true, false);
  label(QStringLiteral("Achat : debit 4711100 / credit 511/58. Remboursement : ecriture inverse."), 20, 169, 580, 30,
        false, true);
  auto* bas = new QFrame(this);
  // The bar fills the bottom 48 pixels, from y = 212 to 260. Its buttons are placed relative to
  // it: y = 11 here is 223 in the dialog.
  bas->setGeometry(0, 260 - 48, 620, 48);
  BoutonExporter = new QPushButton(QStringLiteral("Exporter"), bas);
  BoutonExporter->setObjectName("BoutonExporter");
  BoutonExporter->setGeometry(420, 11, 88, 26);
  BoutonExporter->setDefault(true);
  BoutonAnnuler = new QPushButton(QStringLiteral("Annuler"), bas);
  BoutonAnnuler->setObjectName("BoutonAnnuler");
  BoutonAnnuler->setGeometry(518, 11, 88, 26);
  connect(BoutonExporter, &QPushButton::clicked, this, &TFormExportComptableCartesOptions::BoutonExporterClick);
  connect(BoutonAnnuler, &QPushButton::clicked, this, &QDialog::reject);
  EditJournal->setFocus();
}

// champ names the field to correct: 1 is the journal, any other value the account. Selecting the
// whole text lets the next keystroke replace it.
void TFormExportComptableCartesOptions::BoutonExporterClick() {
  std::string journal, compte, message;
  int champ = 0;
  if (!ValiderOptionsComptables(S(EditJournal->text()), S(EditCompte->text()), journal, compte, message, champ)) {
    FPrompts.Warning(message);
    QLineEdit* e = champ == 1 ? EditJournal : EditCompte;
    e->setFocus();
    e->selectAll();
    return;
  }
  // Keeps the validator's output, not the raw field text, and does so before accept, because
  // Executer reads these members once exec returns.
  CodeJournal = journal;
  Compte511 = compte;
  accept();
}

bool TFormExportComptableCartesOptions::Executer(QWidget* AOwner, std::string& ACodeJournal,
                                                 std::string& ACompte511, ui::Prompts* APrompts) {
  // Cleared before the dialog opens, so cancelling cannot leave values from an earlier export.
  ACodeJournal.clear();
  ACompte511.clear();
  TFormExportComptableCartesOptions f(AOwner, APrompts ? *APrompts : ui::CurrentPrompts());
  if (f.exec() != QDialog::Accepted) return false;
  ACodeJournal = f.CodeJournal;
  ACompte511 = f.Compte511;
  return true;
}

} // namespace qv
