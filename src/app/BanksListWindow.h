#pragma once
// The banks-list window of the main window: the information band, the grid over the main
// window's banks table and the cache reset.
#include "sync/Providers.h"
#include "ui/DataGrid.h"

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace qv {

class TFenetreListeBanques : public QDialog {
public:
  TFenetreListeBanques(QWidget* AOwner, TListeBanques& ABanques, const std::string& AInformation,
                       std::function<void()> AReinitialiserCache);
  ~TFenetreListeBanques() override;
  // After the table was refilled.
  void Recharger();

  QLabel* Information() const { return FInformation; }
  QPushButton* BoutonReinitialiser() const { return FReinitialiser; }
  QPushButton* BoutonFermer() const { return FFermer; }
  ui::GridModel<TProviderBanque>& Modele() { return *FModele; }
  ui::DataGridView* Grille() const { return FGrille; }

private:
  TListeBanques& FBanques;
  ui::GridModel<TProviderBanque>* FModele = nullptr;
  ui::DataGridView* FGrille = nullptr;
  QLabel* FInformation = nullptr;
  QPushButton* FReinitialiser = nullptr;
  QPushButton* FFermer = nullptr;
};

} // namespace qv
