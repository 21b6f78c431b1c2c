/*
 * Shows the terms text in a resizable dialog and tells the caller whether it closed as accepted.
 * The constructor creates the widgets and calls Disposer, which places them by hand and runs again
 * at each resize. The link buttons go through OuvrirLien, which warns about a blank address, and
 * then OuvrirAdresseWeb, which filters the address before handing it to the browser. The
 * acceptance flag changes the information line, the label of the main button and the presence of a
 * refuse button.
 */
#include "windows/FormCGVQuorvane.h"

#include "platform/InstallationSettings.h"
#include "platform/Text.h"
#include "store/QuorvaneCGV.h"
#include "ui/ScreenFit.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

namespace qv {

namespace {
constexpr int kPanneauHauteur = 58;
}

bool OuvrirAdresseWeb(const std::string& AUrl) {
  // An address typed without its scheme parses as a path with an empty host and is turned down.
  // QUrl lower-cases the scheme, so "HTTPS" passes the comparison below.
  const QUrl url(QString::fromStdString(Trim(AUrl)), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) return false;
  return QDesktopServices::openUrl(url);
}

TFormCGVQuorvane::TFormCGVQuorvane(QWidget* AOwner, bool AExigerAcceptation, ui::Prompts& APrompts)
    : QDialog(AOwner), FExigerAcceptation(AExigerAcceptation), FPrompts(APrompts) {
  setObjectName(QStringLiteral("TFormCGVQuorvane"));
  setWindowTitle(QStringLiteral("Conditions generales Quorvane"));
  setFont(QFont(QStringLiteral("Segoe UI"), 10));
  setSizeGripEnabled(true);
  setMinimumSize(720, 520);
  ui::FitToScreen(*this, QSize(900, 690));

  LabelTitre = new QLabel(QStringLiteral("Conditions generales de vente et d'utilisation Quorvane"), this);
  LabelTitre->setObjectName(QStringLiteral("LabelTitre"));
  QFont f = LabelTitre->font();
  f.setPointSize(15);
  f.setBold(true);
  LabelTitre->setFont(f);
  LabelTitre->move(18, 14);
  LabelTitre->adjustSize();

  const std::string info =
      AExigerAcceptation
          ? "Premiere utilisation : lisez ces conditions avant de continuer. Le bouton d'acceptation enregistre la "
            "version lue dans les logs."
          : std::string("Version ") + kVersionCGV +
                ". Les textes en ligne restent accessibles avec les boutons ci-dessous.";
  LabelInfo = new QLabel(QString::fromStdString(info), this);
  LabelInfo->setObjectName(QStringLiteral("LabelInfo"));
  LabelInfo->setWordWrap(true);
  LabelInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  MemoCGV = new QPlainTextEdit(this);
  MemoCGV->setObjectName(QStringLiteral("MemoCGV"));
  MemoCGV->setReadOnly(true);
  MemoCGV->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  MemoCGV->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoCGV->setPlainText(QString::fromStdString(ReplaceAll(TQuorvaneCGV::Texte(), "\r\n", "\n")));

  PanelBoutons = new QWidget(this);
  PanelBoutons->setObjectName(QStringLiteral("PanelBoutons"));
  BtnOxbrel = new QPushButton(QStringLiteral("CGV Oxbrel en ligne"), PanelBoutons);
  BtnOxbrel->setObjectName(QStringLiteral("BtnOxbrel"));
  // Push buttons in a QDialog are auto-default: without this, the button holding the focus would
  // take Enter away from BtnAction.
  BtnOxbrel->setAutoDefault(false);
  BtnBridge = new QPushButton(QStringLiteral("Conditions Bridge"), PanelBoutons);
  BtnBridge->setObjectName(QStringLiteral("BtnBridge"));
  BtnBridge->setAutoDefault(false);
  BtnAction = new QPushButton(AExigerAcceptation ? QStringLiteral("J'ai lu et j'accepte") : QStringLiteral("Fermer"),
                              PanelBoutons);
  BtnAction->setObjectName(QStringLiteral("BtnAction"));
  BtnAction->setDefault(true);
  connect(BtnOxbrel, &QPushButton::clicked, this, &TFormCGVQuorvane::OuvrirOxbrel);
  connect(BtnBridge, &QPushButton::clicked, this, &TFormCGVQuorvane::OuvrirBridge);
  // Both modes end in accept(), so "Fermer" also gives the Accepted result; Escape or the title
  // bar's close button gives Rejected.
  connect(BtnAction, &QPushButton::clicked, this, &QDialog::accept);
  if (AExigerAcceptation) {
    BtnRefuser = new QPushButton(QStringLiteral("Refuser"), PanelBoutons);
    BtnRefuser->setObjectName(QStringLiteral("BtnRefuser"));
    BtnRefuser->setAutoDefault(false);
    connect(BtnRefuser, &QPushButton::clicked, this, &QDialog::reject);
  }
  Disposer();
}

void TFormCGVQuorvane::resizeEvent(QResizeEvent* AEvent) {
  QDialog::resizeEvent(AEvent);
  Disposer();
}

// Every widget used here must exist already, except BtnRefuser. Qt holds back the resize events of
// a hidden window until it is shown, so the constructor makes the first call itself.
void TFormCGVQuorvane::Disposer() {
  // The memo follows all four sides; the action buttons stay on the right.
  const int w = width();
  const int h = height();
  LabelInfo->setGeometry(18, 48, w - 50, 36);
  // At 900 x 690 the memo is 864 wide and 690 - 88 - 58 - 12 = 532 high; it ends at 620, 12 above
  // the panel, which starts at 632.
  MemoCGV->setGeometry(18, 88, w - 36, h - 88 - kPanneauHauteur - 12);
  PanelBoutons->setGeometry(0, h - kPanneauHauteur, w, kPanneauHauteur);
  BtnOxbrel->setGeometry(18, 14, 155, 30);
  BtnBridge->setGeometry(181, 14, 175, 30);
  BtnAction->setGeometry(w - 198, 14, 180, 30);
  // At width 900 BtnAction starts at 702 and this button at 599, ending at 694, 8 before it. At
  // the minimum width of 720 it starts at 419, still clear of BtnBridge, which ends at 356.
  if (BtnRefuser) BtnRefuser->setGeometry(BtnAction->x() - 103, 14, 95, 30);
}

// AQuoi completes the warning's sentence, so it carries its own article, as in "des conditions
// Bridge". An address made of blanks counts as not set.
void TFormCGVQuorvane::OuvrirLien(const std::string& AUrl, const char* AQuoi) {
  if (Trim(AUrl).empty()) {
    FPrompts.Warning(std::string("L'adresse ") + AQuoi + " n'est pas renseignee dans les parametres de l'installation.");
    return;
  }
  OuvrirAdresseWeb(AUrl);
}

void TFormCGVQuorvane::OuvrirOxbrel() { OuvrirLien(Installation().CgvUrl, "des CGV Oxbrel en ligne"); }

void TFormCGVQuorvane::OuvrirBridge() { OuvrirLien(Installation().CgvPdfUrl, "des conditions Bridge"); }

bool AfficherFenetreCGVQuorvane(QWidget* AOwner, bool AExigerAcceptation, ui::Prompts& APrompts) {
  bool accepte = false;
  ui::RunGuarded(APrompts, [&] {
    TFormCGVQuorvane fenetre(AOwner, AExigerAcceptation, APrompts);
    // Assigned once exec has returned, so a run cut short by an exception cannot count as an
    // acceptance.
    accepte = fenetre.exec() == QDialog::Accepted;
  });
  return accepte;
}

} // namespace qv
