/*
 * Lists the corrections made to card entries, compares the selected one before and after, and
 * restores it on request. A tree item's position is its index in FControleur.Liste(), so the
 * selection handler passes that index to Selectionner and AfficherSelection then shows Detail().
 * RemplirListe rebuilds the items with signals blocked, fits the columns and refreshes the detail
 * itself. BtnRestaurerClick rebuilds only when the controller's Generation has changed, then
 * selects a neighbouring item.
 */
#include "windows/UCorrectionsCartesModal.h"

#include "ui/Controls.h"
#include "ui/ScreenFit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

using ui::Q;

TFormCorrectionsCartesModal::TFormCorrectionsCartesModal(QWidget* AOwner, TDataModule1& ADm, ui::Prompts& APrompts)
    : QDialog(AOwner), FPrompts(APrompts), FControleur(ADm, APrompts) {
  setWindowTitle(QStringLiteral("Corrections des écritures de cartes"));
  resize(1000, 600);
  auto* root = new QVBoxLayout(this);
  LabelAide = new QLabel(QStringLiteral("Restaurer = revenir aux valeurs bancaires d'origine. Une suppression annulée "
                                        "sera réimportée à la prochaine synchronisation."),
                         this);
  LabelAide->setWordWrap(true);
  root->addWidget(LabelAide);
  lvCorrections = new QTreeWidget(this);
  lvCorrections->setObjectName("lvCorrections");
  lvCorrections->setRootIsDecorated(false);
  lvCorrections->setSelectionMode(QAbstractItemView::SingleSelection);
  lvCorrections->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvCorrections->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A report list with grid lines: every cell is framed.
  lvCorrections->setStyleSheet(
      QStringLiteral("QTreeView::item { border-right: 1px solid palette(mid); border-bottom: 1px solid palette(mid); }"));
  lvCorrections->setHeaderLabels({QStringLiteral("Référence Bridge"), QStringLiteral("Action"),
                                  QStringLiteral("Date écriture"), QStringLiteral("Libellé d'origine"),
                                  QStringLiteral("Libellé corrigé"), QStringLiteral("Montant origine"),
                                  QStringLiteral("Montant corrigé"), QStringLiteral("Corrigé le"),
                                  QStringLiteral("Par")});
  root->addWidget(lvCorrections, 1);

  auto* detail = new QGridLayout();
  detail->addWidget(new QLabel(QStringLiteral("AVANT (valeur bancaire)"), this), 0, 1);
  detail->addWidget(new QLabel(QStringLiteral("APRÈS (corrigé)"), this), 0, 2);
  const char* titres[5] = {"Date écriture", "Date valeur", "Libellé bancaire brut", "Libellé Bridge", "Montant"};
  const char* noms[5] = {"Date", "Valeur", "Original", "Bridge", "Montant"};
  // Row 0 holds the two headings, hence i + 1. The order of both arrays must match the one in
  // AfficherSelection: i = 2 is the raw bank label, in grid row 3, with LabelAvantOriginal and
  // LabelApresOriginal fed from d.original.
  for (int i = 0; i < 5; ++i) {
    detail->addWidget(new QLabel(QString::fromUtf8(titres[i]), this), i + 1, 0);
    LabelAvant[i] = new QLabel(this);
    LabelAvant[i]->setObjectName(QStringLiteral("LabelAvant") + QString::fromLatin1(noms[i]));
    LabelApres[i] = new QLabel(this);
    LabelApres[i]->setObjectName(QStringLiteral("LabelApres") + QString::fromLatin1(noms[i]));
    detail->addWidget(LabelAvant[i], i + 1, 1);
    detail->addWidget(LabelApres[i], i + 1, 2);
  }
  detail->setColumnStretch(1, 1);
  detail->setColumnStretch(2, 1);
  root->addLayout(detail);

  auto* bas = new QHBoxLayout();
  LabelTotal = new QLabel(QStringLiteral("0 correction(s)"), this);
  LabelTotal->setObjectName("LabelTotal");
  BtnRestaurer = new QPushButton(QStringLiteral("Restaurer"), this);
  BtnRestaurer->setObjectName("BtnRestaurer");
  BtnFermer = new QPushButton(QStringLiteral("Fermer"), this);
  BtnFermer->setObjectName("BtnFermer");
  bas->addWidget(LabelTotal);
  bas->addStretch();
  bas->addWidget(BtnRestaurer);
  bas->addWidget(BtnFermer);
  root->addLayout(bas);

  connect(lvCorrections, &QTreeWidget::itemSelectionChanged, this, [this] {
    const auto sel = lvCorrections->selectedItems();
    // The items are all top level, in list order, so this is the index in Liste(); -1 tells the
    // controller that nothing is selected.
    const int i = sel.isEmpty() ? -1 : lvCorrections->indexOfTopLevelItem(sel.first());
    ui::RunGuarded(FPrompts, [this, i] { FControleur.Selectionner(i); });
    AfficherSelection();
  });
  connect(BtnRestaurer, &QPushButton::clicked, this, &TFormCorrectionsCartesModal::BtnRestaurerClick);
  connect(BtnFermer, &QPushButton::clicked, this, &QDialog::accept);
}

// The list is filled even after a failure, but the result is true only if Ouvrir both completed
// and returned true. Executer shows the window only in that case.
bool TFormCorrectionsCartesModal::Demarrer() {
  bool ouvert = false;
  const bool ok = ui::RunGuarded(FPrompts, [this, &ouvert] { ouvert = FControleur.Ouvrir(); });
  RemplirListe();
  return ok && ouvert;
}

void TFormCorrectionsCartesModal::RemplirListe() {
  // Held to the end of the method: clearing a list with a selection would otherwise run the
  // handler and change the controller's selection during the rebuild. That is why
  // AfficherSelection is called explicitly below.
  const QSignalBlocker bloque(lvCorrections);
  lvCorrections->clear();
  for (const TCorrectionListe& l : FControleur.Liste()) {
    auto* it = new QTreeWidgetItem(lvCorrections);
    // Same order as the header labels set in the constructor; the two must change together.
    const std::string cols[9] = {l.cle,          l.action,        l.date,  l.libelle_avant, l.libelle_apres,
                                 l.montant_avant, l.montant_apres, l.quand, l.qui};
    for (int c = 0; c < 9; ++c) it->setText(c, Q(cols[c]));
    // The controller's column constants do not count column 0, the reference, so 1 is added.
    it->setTextAlignment(1 + TCorrectionsControleur::IDX_MTAV, Qt::AlignRight | Qt::AlignVCenter);
    it->setTextAlignment(1 + TCorrectionsControleur::IDX_MTAP, Qt::AlignRight | Qt::AlignVCenter);
  }
  AjusterColonnes();
  LabelTotal->setText(Q(FControleur.Total()));
  AfficherSelection();
}

void TFormCorrectionsCartesModal::AjusterColonnes() {
  // Every column as wide as its caption and its values, a long label up to a cap (its
  // tooltip shows it whole), so that every column fits in the window.
  QHeaderView* entete = lvCorrections->header();
  const QFontMetrics fm = lvCorrections->fontMetrics();
  const int plafond = fm.averageCharWidth() * kCaracteresParColonne;
  int total = 0;
  for (int c = 0; c < lvCorrections->columnCount(); ++c) {
    lvCorrections->resizeColumnToContents(c);
    // The cap applies to the values, never to the caption. With a cap of 280, a column needing 400
    // for its labels gets 280, while one whose caption needs 300 keeps 300.
    const int largeur = std::max(entete->sectionSizeHint(c), std::min(lvCorrections->columnWidth(c), plafond));
    lvCorrections->setColumnWidth(c, largeur);
    total += largeur;
  }
  // Item views leave this margin on both sides of the text, so it counts in deciding whether a
  // text is cut. With a focus margin of 2 it is 6: a 276 pixel text in a 280 pixel column needs
  // 282 and gets a tooltip. Texts that fit have theirs emptied.
  const int marge = 2 * (lvCorrections->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lvCorrections) + 1);
  for (int i = 0; i < lvCorrections->topLevelItemCount(); ++i) {
    QTreeWidgetItem* it = lvCorrections->topLevelItem(i);
    for (int c = 0; c < lvCorrections->columnCount(); ++c)
      it->setToolTip(c, fm.horizontalAdvance(it->text(c)) + marge > lvCorrections->columnWidth(c) ? it->text(c)
                                                                                                 : QString());
  }
  // The window grows (within the screen) to show them all.
  const QMargins m = layout()->contentsMargins();
  const int cadre = m.left() + m.right() + 2 * lvCorrections->frameWidth();
  // Room for the vertical scroll bar is counted even when it is hidden, so its appearance does not
  // cover the last column.
  int voulu = total + cadre + lvCorrections->verticalScrollBar()->sizeHint().width();
  // The requested width never goes below the current one: in a window 1000 wide, a need of 1180
  // asks for 1180 and a need of 900 keeps 1000.
  ui::FitToScreen(*this, QSize(std::max(voulu, width()), height()));
}

// Takes no index and shows the controller's current detail, so Selectionner must have run first
// when the selection changes.
void TFormCorrectionsCartesModal::AfficherSelection() {
  const TDetailCorrection& d = FControleur.Detail();
  const TDetailCorrection::TLigne* lignes[5] = {&d.date, &d.valeur, &d.original, &d.bridge, &d.montant};
  for (int i = 0; i < 5; ++i) {
    LabelAvant[i]->setText(Q(lignes[i]->avant));
    LabelApres[i]->setText(Q(lignes[i]->apres));
    // The empty style sheet matters: it removes the red left by the previously selected
    // correction.
    LabelApres[i]->setStyleSheet(lignes[i]->differe ? QStringLiteral("color: red;") : QString());
  }
  BtnRestaurer->setEnabled(FControleur.RestaurerActif());
}

void TFormCorrectionsCartesModal::BtnRestaurerClick() {
  // Generation and position are both read before Restaurer, which can change them.
  const int avant = FControleur.Generation();
  const int place = FControleur.Selection();
  ui::RunGuarded(FPrompts, [this] { FControleur.Restaurer(); });
  // An unchanged generation means that there is nothing to reload, so the list, its selection and
  // its scroll position are left alone.
  if (FControleur.Generation() == avant) return;
  RemplirListe();
  // The user keeps their place: the restored item went, the one after it takes its place.
  const int n = lvCorrections->topLevelItemCount();
  if (place >= 0 && n > 0) {
    // Restoring item 2 of 5 leaves 4 items and selects the new item 2, formerly item 3. Restoring
    // the last, item 4, gives min(4, 3) = 3, the new last one.
    QTreeWidgetItem* it = lvCorrections->topLevelItem(std::min(place, n - 1));
    // The signal blocker ended with RemplirListe, so this raises the selection signal, which
    // updates the controller and the detail. An emptied list skips this and keeps what
    // RemplirListe displayed.
    lvCorrections->setCurrentItem(it);
    lvCorrections->scrollToItem(it);
  }
}

void TFormCorrectionsCartesModal::Executer(QWidget* AOwner, TDataModule1& ADm, ui::Prompts* APrompts) {
  TFormCorrectionsCartesModal f(AOwner, ADm, APrompts ? *APrompts : ui::CurrentPrompts());
  if (!f.Demarrer()) return;
  f.exec();
}

} // namespace qv
