/*
 * Shows the Bridge users in a modal window, with a field to create one and a button to reload the
 * list. Each request goes to FControleur inside RunGuarded under a wait cursor, then LabelInfo is
 * reloaded from FInfo whether or not the request succeeded. The grid reads the controller's own
 * model directly, which is why the destructor has to detach it. Executer calls Demarrer before
 * exec, so the first load happens before the modal loop starts.
 */
#include "windows/UBridgeUsersModal.h"

#include "ui/Controls.h"
#include "ui/ScreenFit.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

using ui::Q;
using ui::S;

namespace {
// The hourglass while the service answers, restored on every path out.
struct TCurseurAttente {
  TCurseurAttente() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TCurseurAttente() { QApplication::restoreOverrideCursor(); }
  // Qt stacks override cursors, and a copy would restore one more than was set.
  TCurseurAttente(const TCurseurAttente&) = delete;
  TCurseurAttente& operator=(const TCurseurAttente&) = delete;
};
} // namespace

TFormBridgeUsersModal::TFormBridgeUsersModal(QWidget* AOwner, TDataModule1& ADm, ui::Prompts& APrompts)
    : QDialog(AOwner), FPrompts(APrompts), FControleur(ADm, APrompts) {
  setWindowTitle(QStringLiteral("Utilisateurs Bridge"));
  ui::FitToScreen(*this, QSize(720, 430));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  auto* haut = new QFrame(this);
  haut->setFixedHeight(64);
  auto* h = new QHBoxLayout(haut);
  h->addWidget(new QLabel(QStringLiteral("Identifiant utilisateur Bridge"), haut));
  EditUtilisateur = new QLineEdit(haut);
  EditUtilisateur->setObjectName("EditUtilisateur");
  EditUtilisateur->setFixedWidth(240);
  // textEdited reports typing only, so the setText below does not call this again. Text set by
  // Demarrer does not pass here either, hence its call to Normaliser.
  connect(EditUtilisateur, &QLineEdit::textEdited, this, [this](const QString& t) {
    const QString u = t.toUpper();
    if (u != t) {
      // setText sends the cursor to the end. Typing b inside AC gives AbC with the cursor at 2;
      // the text becomes ABC and the cursor returns to 2 instead of 3.
      const int pos = EditUtilisateur->cursorPosition();
      EditUtilisateur->setText(u);
      EditUtilisateur->setCursorPosition(pos);
    }
  });
  BtnCreer = new QPushButton(QStringLiteral("Créer utilisateur"), haut);
  BtnCreer->setObjectName("BtnCreer");
  BtnCreer->setFixedWidth(128);
  BtnRafraichir = new QPushButton(QStringLiteral("Rafraîchir"), haut);
  BtnRafraichir->setObjectName("BtnRafraichir");
  BtnRafraichir->setFixedWidth(104);
  h->addWidget(EditUtilisateur);
  h->addWidget(BtnCreer);
  h->addWidget(BtnRafraichir);
  h->addStretch();
  root->addWidget(haut);
  GridUsers = new ui::DataGridView(this);
  GridUsers->setObjectName("GridUsers");
  GridUsers->SetFooterVisible(false);
  GridUsers->SetWidthsFitShownRows(true);
  GridUsers->SetModel(&FControleur.Modele());
  root->addWidget(GridUsers, 1);
  auto* bas = new QFrame(this);
  bas->setFixedHeight(48);
  auto* b = new QHBoxLayout(bas);
  LabelInfo = new QLabel(QStringLiteral("0 utilisateur Bridge"), bas);
  LabelInfo->setObjectName("LabelInfo");
  BtnFermer = new QPushButton(QStringLiteral("Fermer"), bas);
  BtnFermer->setObjectName("BtnFermer");
  BtnFermer->setFixedWidth(88);
  b->addWidget(LabelInfo);
  b->addStretch();
  b->addWidget(BtnFermer);
  root->addWidget(bas);
  connect(BtnCreer, &QPushButton::clicked, this, &TFormBridgeUsersModal::BtnCreerClick);
  connect(BtnRafraichir, &QPushButton::clicked, this, &TFormBridgeUsersModal::BtnRafraichirClick);
  connect(BtnFermer, &QPushButton::clicked, this, &QDialog::accept);
}

// FControleur, a member, is destroyed before the QDialog base deletes its child widgets. Without
// this call the grid would outlive the model it points to.
TFormBridgeUsersModal::~TFormBridgeUsersModal() { GridUsers->SetModel(nullptr); }

void TFormBridgeUsersModal::Rafraichir() {
  {
    // The inner block restores the normal cursor before the label is updated.
    TCurseurAttente attente;
    ui::RunGuarded(FPrompts, [this] { FControleur.Rafraichir(); });
  }
  LabelInfo->setText(Q(FControleur.FInfo));
}

// Nothing is returned: the window opens even when Ouvrir fails, and the user can retry with
// BtnRafraichir.
void TFormBridgeUsersModal::Demarrer(const std::string& AUtilisateurInitial) {
  EditUtilisateur->setText(Q(TBridgeUsersControleur::Normaliser(AUtilisateurInitial)));
  {
    TCurseurAttente attente;
    ui::RunGuarded(FPrompts, [this] { FControleur.Ouvrir(); });
  }
  LabelInfo->setText(Q(FControleur.FInfo));
}

void TFormBridgeUsersModal::BtnRafraichirClick() { Rafraichir(); }

void TFormBridgeUsersModal::BtnCreerClick() {
  // Remains false when Creer refuses or raises, and the focus then goes back to the identifier to
  // be corrected.
  bool cree = false;
  {
    TCurseurAttente attente;
    ui::RunGuarded(FPrompts, [this, &cree] { cree = FControleur.Creer(S(EditUtilisateur->text())); });
  }
  LabelInfo->setText(Q(FControleur.FInfo));
  if (!cree) EditUtilisateur->setFocus();
}

void TFormBridgeUsersModal::Executer(QWidget* AOwner, TDataModule1& ADm, const std::string& AUtilisateurInitial,
                                     ui::Prompts* APrompts) {
  // Without APrompts the current prompts are used; they are held by reference while the window
  // lives.
  TFormBridgeUsersModal f(AOwner, ADm, APrompts ? *APrompts : ui::CurrentPrompts());
  f.Demarrer(AUtilisateurInitial);
  f.exec();
}

} // namespace qv
