/*
 * Shows the caller's bank list in a dialog made of an information band, a sorted grid and a row of
 * buttons. The rows stay in the caller's table, so that table must outlive the window, and a
 * refill must be followed by Recharger. The cache reset itself is left to a callback supplied by
 * the caller.
 */
#include "app/BanksListWindow.h"

#include "ui/ScreenFit.h"

#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace qv {

TFenetreListeBanques::TFenetreListeBanques(QWidget* AOwner, TListeBanques& ABanques, const std::string& AInformation,
                                           std::function<void()> AReinitialiserCache)
    : QDialog(AOwner), FBanques(ABanques) {
  setWindowTitle(QStringLiteral("Liste des banques disponibles dans Bridge"));
  setSizeGripEnabled(true);
  setMinimumSize(680, 420);
  ui::FitToScreen(*this, QSize(900, 600));
  setFont(QFont(QStringLiteral("Segoe UI"), 10));

  auto* racine = new QVBoxLayout(this);
  racine->setContentsMargins(0, 0, 0, 0);
  racine->setSpacing(0);

  auto* haut = new QWidget(this);
  haut->setFixedHeight(48);
  // A child widget paints its palette's Window colour only with auto-fill on; without it the band
  // colour set below would not show.
  haut->setAutoFillBackground(true);
  QPalette p = haut->palette();
  p.setColor(QPalette::Window, QColor(0xD8, 0xE6, 0xF2));
  haut->setPalette(p);
  auto* hautLayout = new QHBoxLayout(haut);
  hautLayout->setContentsMargins(0, 0, 0, 0);
  FInformation = new QLabel(QString::fromStdString("  " + AInformation), haut);
  QFont gras = font();
  gras.setBold(true);
  FInformation->setFont(gras);
  FInformation->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  hautLayout->addWidget(FInformation);
  racine->addWidget(haut);

  FModele = new ui::GridModel<TProviderBanque>(this);
  FModele->AddColumn("ID", "ID", 80, [](const TProviderBanque& b) { return QVariant(qlonglong(b.ID)); });
  FModele->AddColumn("name", "name", 420, [](const TProviderBanque& b) { return ui::Cell(b.name); });
  FModele->AddColumn("country_code", "country_code", 120,
                     [](const TProviderBanque& b) { return ui::Cell(b.country_code); });
  // Rows are ordered by ascending ID, whatever their order in the caller's table.
  FModele->SetSort([](const TProviderBanque& a, const TProviderBanque& b) { return a.ID < b.ID; });
  FModele->BorrowRows(FBanques.rows);
  FGrille = new ui::DataGridView(this);
  FGrille->SetWidthsFitShownRows(true);
  FGrille->SetModel(FModele);
  FGrille->SetFooterVisible(false);
  FGrille->SetWholeRowSelection(true);
  QFont titres = FGrille->Table()->horizontalHeader()->font();
  titres.setBold(true);
  FGrille->Table()->horizontalHeader()->setFont(titres);
  racine->addWidget(FGrille, 1);

  auto* bas = new QWidget(this);
  bas->setFixedHeight(52);
  auto* basLayout = new QHBoxLayout(bas);
  basLayout->setContentsMargins(12, 10, 14, 10);
  FReinitialiser = new QPushButton(QStringLiteral("Reinitialiser le cache"), bas);
  FReinitialiser->setFixedSize(180, 32);
  FReinitialiser->setToolTip(QStringLiteral("Vider puis recharger completement le cache des banques"));
  // With auto-default left on, this button would take over the Enter key once focused; Enter must
  // stay with Fermer, the default button.
  FReinitialiser->setAutoDefault(false);
  FFermer = new QPushButton(QStringLiteral("Fermer"), bas);
  FFermer->setFixedSize(110, 32);
  FFermer->setDefault(true);
  basLayout->addWidget(FReinitialiser, 0, Qt::AlignTop);
  basLayout->addStretch(1);
  basLayout->addWidget(FFermer, 0, Qt::AlignTop);
  racine->addWidget(bas);

  connect(FFermer, &QPushButton::clicked, this, &QDialog::reject);
  // The lambda keeps its own copy of the callback, so it remains callable after the constructor
  // returns. An empty callback makes the click do nothing, where calling it would throw.
  connect(FReinitialiser, &QPushButton::clicked, this, [AReinitialiserCache] {
    if (AReinitialiserCache) AReinitialiserCache();
  });
  if (FModele->RowCount() > 0) FGrille->SetFocusedRow(0);
}

// The model is a child object, which Qt deletes only after this body has run, so it is detached
// from the caller's rows first.
TFenetreListeBanques::~TFenetreListeBanques() { FModele->Detach(); }

// Focus goes back to the first row, since the row focused earlier may no longer exist; an empty
// table gets no focused row.
void TFenetreListeBanques::Recharger() {
  FModele->Reload();
  if (FModele->RowCount() > 0) FGrille->SetFocusedRow(0);
}

} // namespace qv
