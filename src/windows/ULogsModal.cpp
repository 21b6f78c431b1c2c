/*
 * Lays out the log window and forwards its three buttons, while FControleur holds the lines, the
 * access rule and the export. Executer checks access, builds the form, lets Demarrer load it and
 * only then shows it. Opening, refreshing and exporting each run inside RunGuarded with the form's
 * Prompts, and Synchroniser then copies the controller's total into the label. The grid reads the
 * controller's own model, which ties the two lifetimes together.
 */
#include "windows/ULogsModal.h"

#include "ui/Controls.h"
#include "ui/DossierEnregistrement.h"
#include "ui/FileDialogs.h"
#include "ui/ScreenFit.h"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

using ui::Q;
using ui::S;

TFormLogsModal::TFormLogsModal(QWidget* AOwner, TDataModule1& ADm, ui::Prompts& APrompts)
    : QDialog(AOwner), FPrompts(APrompts), FControleur(ADm, APrompts) {
  setWindowTitle(QStringLiteral("Logs BridgeIO"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  auto* haut = new QFrame(this);
  haut->setFixedHeight(44);
  auto* h = new QHBoxLayout(haut);
  BtnRafraichir = new QPushButton(QStringLiteral("Rafraîchir"), haut);
  BtnRafraichir->setObjectName("BtnRafraichir");
  BtnRafraichir->setFixedWidth(104);
  BtnExporterXLSX = new QPushButton(QStringLiteral("Exporter XLSX"), haut);
  BtnExporterXLSX->setObjectName("BtnExporterXLSX");
  BtnExporterXLSX->setFixedWidth(128);
  h->addWidget(BtnRafraichir);
  h->addWidget(BtnExporterXLSX);
  h->addStretch();
  root->addWidget(haut);
  GridLogs = new ui::DataGridView(this);
  GridLogs->setObjectName("GridLogs");
  GridLogs->SetRowsGrowWithText(true);
  // A very long message must not fill the grid: its row stops at 8 lines, the tooltip shows it all.
  GridLogs->SetMaxRowLines(8);
  FControleur.Modele().SetFullTextToolTips(true);
  GridLogs->SetFooterVisible(false);
  GridLogs->SetWidthsFitShownRows(true);
  GridLogs->SetModel(&FControleur.Modele());
  root->addWidget(GridLogs, 1);
  auto* bas = new QFrame(this);
  bas->setFixedHeight(48);
  auto* b = new QHBoxLayout(bas);
  LabelTotal = new QLabel(QStringLiteral("0 log(s)"), bas);
  LabelTotal->setObjectName("LabelTotal");
  BtnFermer = new QPushButton(QStringLiteral("Fermer"), bas);
  BtnFermer->setObjectName("BtnFermer");
  BtnFermer->setFixedWidth(96);
  b->addWidget(LabelTotal);
  b->addStretch();
  b->addWidget(BtnFermer);
  root->addWidget(bas);

  // The controller asks for a path through this callback and knows nothing of the dialog; nullopt
  // means the user cancelled or chose no file. The lambda captures this, which holds because the
  // controller is a member of the form.
  FControleur.FDemanderFichier = [this](const std::string& ATitre, const std::string& AFiltre,
                                        const std::string& ANom) -> std::optional<std::string> {
    // Overwriting is asked by the controller, so the dialog does not ask a second time.
    QFileDialog dlg(this, Q(ATitre), Q(ui::CheminEnregistrementPropose(ANom)), Q(AFiltre));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::DontConfirmOverwrite);
    ui::FitFileDialog(dlg);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    const std::string f = S(dlg.selectedFiles().front());
    // Reached only with an accepted file, so a cancelled dialog does not change the remembered
    // folder.
    ui::RetenirDossierEnregistrement(f);
    return f;
  };
  connect(BtnRafraichir, &QPushButton::clicked, this, &TFormLogsModal::BtnRafraichirClick);
  connect(BtnExporterXLSX, &QPushButton::clicked, this, &TFormLogsModal::BtnExporterXLSXClick);
  connect(BtnFermer, &QPushButton::clicked, this, &QDialog::accept);
  // Narrower on a small screen: the grid scrolls to its right columns, the buttons stay in view.
  ui::FitToScreen(*this, QSize(1120, 600));
}

// FControleur, and its model with it, is destroyed before the QDialog base deletes the child
// widgets. Without this detach the grid would outlive the model it points to.
TFormLogsModal::~TFormLogsModal() { GridLogs->SetModel(nullptr); }

void TFormLogsModal::Synchroniser() { LabelTotal->setText(Q(FControleur.Total())); }

// Two results must both be true: the guard's own, and the one Ouvrir returned. ouvert starts
// false, so an Ouvrir that does not finish counts as not opened.
bool TFormLogsModal::Demarrer() {
  bool ouvert = false;
  const bool ok = ui::RunGuarded(FPrompts, [this, &ouvert] { ouvert = FControleur.Ouvrir(); });
  Synchroniser();
  return ok && ouvert;
}

// The label is refreshed whatever the guard returned, so it follows the controller's state after a
// failure too.
void TFormLogsModal::BtnRafraichirClick() {
  ui::RunGuarded(FPrompts, [this] { FControleur.Rafraichir(); });
  Synchroniser();
}

void TFormLogsModal::BtnExporterXLSXClick() {
  ui::RunGuarded(FPrompts, [this] { FControleur.Exporter(); });
  Synchroniser();
}

void TFormLogsModal::Executer(QWidget* AOwner, TDataModule1& ADm, ui::Prompts* APrompts) {
  ui::Prompts& p = APrompts ? *APrompts : ui::CurrentPrompts();
  // Checked before the form exists, so a refusal builds no widget and loads no line.
  if (!TLogsControleur::AccesAutorise(ADm, p)) return;
  TFormLogsModal f(AOwner, ADm, p);
  if (!f.Demarrer()) return;
  f.exec();
}

} // namespace qv
