/*
 * Builds the main window and turns its Qt events into calls on the controller, which acts on the
 * screen through the view methods defined here. A click runs inside Garde, goes to FControleur,
 * and comes back as calls such as RafraichirFenetreComptes or AfficherStatutSync that redraw the
 * grids. FEtat is the state shared with the synchronisation, the command mode and the start-up,
 * and both grids show rows that the controller holds. The constructor builds the page, FormCreate
 * then decides whether the start goes on, and the first show event triggers FormShow. Other
 * windows are reached through the functions handed over in FFenetres, where an unset one means the
 * action is not available.
 */
#include "app/MainWindow.h"

#include "app/BanksListWindow.h"
#include "app/OwnerBalanceDialog.h"
#include "app/SyncProgressWindow.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "store/DataModule.h"
#include "store/IdentificationSociete.h"
#include "store/QuorvaneCGV.h"
#include "sync/Providers.h"
#include "ui/Controls.h"
#include "ui/Prompts.h"
#include "store/TexteErreur.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace qv {

namespace {

constexpr const char* kHintCGV =
    "Conditions generales de vente et d'utilisation de Quorvane et du service d'agregation Bridge";

// Bold and flat, the look of the two main buttons of the second row; the bold font is a copy of
// the button's own, so family and size follow the application's look.
QPushButton* BoutonGras(const QString& ATexte, QWidget* AParent) {
  auto* b = new QPushButton(ATexte, AParent);
  QFont f = b->font();
  f.setBold(true);
  b->setFont(f);
  b->setFlat(true);
  return b;
}

// The designed width, or the caption's when the font makes it wider: a caption is never cut.
int LargeurAuMoins(QWidget* ABouton, int ALargeur) { return std::max(ALargeur, ABouton->sizeHint().width()); }

} // namespace

// The helpers get references to the shared state and to this window while it is still being
// constructed. The controller is made in the body because it also needs the prompts and the
// idle-close object.
TForm2::TForm2(TDataModule1& ADm, ui::Prompts& APrompts, TFenetresAnnexes AFenetres, QWidget* AParent)
    : QMainWindow(AParent),
      FDm(ADm),
      FPrompts(APrompts),
      FFenetres(std::move(AFenetres)),
      FSync(ADm, FEtat, *this),
      FMode(ADm, FEtat, FSync),
      FStartup(ADm, FEtat, *this, FMode, FSync) {
  setObjectName(QStringLiteral("Form2"));
  setMinimumSize(700, 500);
  // Must come before ConstruirePage: both grid models borrow their rows from the controller, and
  // the initial widgets are built around them.
  FControleur = std::make_unique<TControleurPrincipal>(FDm, FEtat, FSync, *this, FPrompts, FInactivite);
  // Ends the loop once it runs; dropped with the window when the loop never started.
  FEtat.OnTerminer = [this] {
    hide();
    // Queued because quit() called before exec() has no effect: the call waits in the event queue
    // until the loop runs it. With this window as the context, its destruction removes the pending
    // call.
    QMetaObject::invokeMethod(this, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  };
  // Publishes this window's bank table as the shared list; the destructor withdraws it.
  AttacherListeBanques(&FEtat.FDMemTable1);
  // The data module outlives the window in the interactive run, so this callback, which captures
  // the window, has to be cleared in the destructor.
  FDm.FOnSyncProgress = [this](const std::string& AEtape) { FSync.SyncProgressHandler(AEtape); };
  ConstruirePage();
}

// Undoes what reaches beyond the window: the override cursors, the shared bank list and the
// progress callback. Without this, code running after the window has gone could still call into
// it.
TForm2::~TForm2() {
  FermerFenetreSync();
  // Qt stacks override cursors for the whole application, so each one set needs its own restore:
  // with FCurseurs at 2, two restores are made.
  while (FCurseurs > 0) {
    QApplication::restoreOverrideCursor();
    --FCurseurs;
  }
  // Withdrawn only when the shared list is still this window's table; a list attached since by
  // other code stays in place.
  if (ListeBanques() == &FEtat.FDMemTable1) AttacherListeBanques(nullptr);
  FDm.FOnSyncProgress = nullptr;
  // The models are child objects, deleted by the base class destructor after this class's members,
  // the controller included, have gone. They must let go of the borrowed rows while these still
  // exist.
  if (FModeleComptes) FModeleComptes->Detach();
  if (FModeleDerniereSync) FModeleDerniereSync->Detach();
}

// ---------------------------------------------------------------- building

void TForm2::ConstruirePage() {
  // The order matters: the three Initialiser methods create the buttons, panels and grids that are
  // placed in the layouts or connected further down, so a connection moved above them would use a
  // widget not yet made.
  FPages = new QStackedWidget(this);
  setCentralWidget(FPages);
  FPageTraitement = new QWidget(FPages);
  FPageTraitement->setObjectName(QStringLiteral("cxTabSheet2"));
  FPages->addWidget(FPageTraitement);
  FPages->setCurrentWidget(FPageTraitement);

  auto* page = new QVBoxLayout(FPageTraitement);
  page->setContentsMargins(4, 4, 4, 4);
  page->setSpacing(4);

  // Hidden pane that keeps the answers of the service actions.
  FMemo2 = new QPlainTextEdit(this);
  FMemo2->setReadOnly(true);
  FMemo2->hide();

  // Toolbar row.
  auto* barre = new QWidget(FPageTraitement);
  barre->setFixedHeight(28);
  InitialiserBoutonsModaux(barre);
  page->addWidget(barre);

  // Second row: the service user and the synchronisation buttons.
  auto* ligne = new QWidget(FPageTraitement);
  ligne->setFixedHeight(50);
  auto* l2 = new QHBoxLayout(ligne);
  l2->setContentsMargins(0, 0, 0, 0);
  l2->addWidget(new QLabel(QStringLiteral("Utilisateur"), ligne));
  FEdit1 = new QLineEdit(ligne);
  FEdit1->setObjectName(QStringLiteral("Edit1"));
  FEdit1->setMinimumWidth(260);
  l2->addWidget(FEdit1);
  FButton9 = BoutonGras(QStringLiteral("Vos cptes bq"), ligne);
  FButton4 = BoutonGras(QStringLiteral("Synchonisaton bancaire"), ligne);
  FButton3 = new QPushButton(QStringLiteral("Ajouter cpte bancaire"), ligne);
  l2->addWidget(FButton9);
  l2->addWidget(FButton4);
  l2->addWidget(FButton3);
  l2->addStretch(1);
  page->addWidget(ligne);
  // textEdited is emitted for typing only, not for setText, so MiroirEdits can write the field
  // without the change coming back into FEtat.
  connect(FEdit1, &QLineEdit::textEdited, this, [this](const QString& t) { FEtat.Edit1 = t.toStdString(); });

  // The step panel, built and never shown.
  InitialiserUIQuorvane03(FPageTraitement);

  // Work area: the text pane and the accounts.
  auto* zone = new QWidget(FPageTraitement);
  auto* lz = new QHBoxLayout(zone);
  lz->setContentsMargins(0, 0, 0, 0);
  FMemo1 = new QPlainTextEdit(zone);
  FMemo1->setObjectName(QStringLiteral("Memo1"));
  FMemo1->setReadOnly(true);
  FMemo1->setFixedWidth(380);
  FMemo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  FMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FMemo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  lz->addWidget(FMemo1);
  InitialiserGrilleComptes(zone);
  // The panel was created by InitialiserGrilleComptes just above. It takes the stretch, so the
  // accounts get the width left beside the fixed 380 pixels of the text pane.
  lz->addWidget(FPanelpourvoircomptes, 1);
  page->addWidget(zone, 1);

  // Built earlier along with the step panel but added to the layout here, which places it under
  // the work area.
  page->addWidget(FPnlDerniereSync);

  // Status bar with its three panels.
  auto* barreEtat = new QWidget(this);
  auto* ls = new QHBoxLayout(barreEtat);
  ls->setContentsMargins(0, 0, 0, 0);
  ls->setSpacing(0);
  // The labels get no width here: AjusterStatusBarPrincipal fixes all three together, from the
  // bar's width and the user text.
  for (std::size_t i = 0; i < 3; ++i) {
    FPanneaux[i] = new QLabel(barreEtat);
    ls->addWidget(FPanneaux[i]);
  }
  FPanneaux[0]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  FPanneaux[1]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FPanneaux[2]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  FPanneaux[0]->setText(QStringLiteral("Programme : ") + QCoreApplication::applicationFilePath());
  ls->addStretch(1);
  statusBar()->addWidget(barreEtat, 1);
  MettreAJourStatutUtilisateur(TexteStatutUtilisateur(&FDm));

  // Clicks go through Garde because an exception must not leave a slot and enter Qt's event loop.
  // The name passed is the source written in the log line if the action fails.
  connect(FButton1, &QPushButton::clicked, this, [this] { Garde("Form2.Button1Click", [this] { FControleur->Button1Click(); }); });
  connect(FBtnResetCacheBanques, &QPushButton::clicked, this, [this] {
    Garde("Form2.BtnResetCacheBanquesClick", [this] { FControleur->BtnResetCacheBanquesClick(); });
  });
  connect(FButton2, &QPushButton::clicked, this, [this] { Garde("Form2.Button2Click", [this] { FControleur->Button2Click(); }); });
  // The row is read at the time of the click and is -1 when no account row has the focus.
  connect(FButton3, &QPushButton::clicked, this,
          [this] { Garde("Form2.Button3Click", [this] { FControleur->Button3Click(LigneCompteCourante()); }); });
  connect(FButton9, &QPushButton::clicked, this, [this] { Garde("Form2.Button9Click", [this] { FControleur->Button9Click(); }); });
  connect(FButton4, &QPushButton::clicked, this, [this] {
    // Its first step, the accounts list, is part of the run: the window stays open till the end.
    const bool avant = std::exchange(FClicSynchro, true);
    Garde("Form2.Button4Click", [this] { FControleur->Button4Click(); });
    // Put back to the value found rather than to false: events are processed during a run, and a
    // nested click must not clear the mark of the outer one, which closeEvent relies on. Garde
    // catches what the action throws, so a failed run gets here too.
    FClicSynchro = avant;
  });
  connect(FBtnRenseignerSociete, &QToolButton::clicked, this, [this] {
    Garde("Form2.BtnRenseignerSocieteClick",
          [this] { FControleur->BtnRenseignerSocieteClick(LigneCompteCourante()); });
  });
}

// Two groups share this row: plain buttons on the left, then the tool buttons created by the local
// function. Which of them the user sees or can press is settled later by AppliquerDroits.
void TForm2::InitialiserBoutonsModaux(QWidget* ABarre) {
  auto* l = new QHBoxLayout(ABarre);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(4);
  FButton1 = new QPushButton(QStringLiteral("Liste des banques"), ABarre);
  // With a caption needing 100 pixels the button is 109 wide; with one needing 140 it is 140.
  FButton1->setFixedSize(LargeurAuMoins(FButton1, 109), 28);
  FButton1->setToolTip(QStringLiteral("Afficher et actualiser la liste des banques Bridge"));
  FBtnResetCacheBanques = new QPushButton(QStringLiteral("Reinit. cache banques"), ABarre);
  FBtnResetCacheBanques->setFixedSize(LargeurAuMoins(FBtnResetCacheBanques, 130), 28);
  FButton2 = new QPushButton(QStringLiteral("Token utilisateur"), ABarre);
  FButton2->setFixedHeight(28);
  l->addWidget(FButton1);
  l->addSpacing(4);
  l->addWidget(FBtnResetCacheBanques);
  l->addWidget(FButton2);
  // No stretch factor: the room left is shared with the buttons below until they reach their width.
  l->addStretch();

  auto bouton = [&](const char* ATexte, int ALargeur, const char* AHint) {
    QToolButton* b = ui::FlatToolButton(QString::fromUtf8(ATexte), ABarre, AHint ? QString::fromUtf8(AHint) : QString());
    b->setAutoRaise(false); // bordered: only the two bold buttons of the second row are flat
    // Its designed width where the row has room; on a small screen down to its caption's.
    b->setMinimumWidth(b->sizeHint().width());
    // LargeurAuMoins keeps the maximum from falling below the minimum just set. For a designed 72,
    // a caption needing 50 lets the button vary from 50 to 72, while one needing 90 holds it at
    // 90.
    b->setMaximumWidth(LargeurAuMoins(b, ALargeur));
    b->setFixedHeight(28);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return b;
  };
  // Created in this order; the first one stands rightmost.
  FBtnLogsModal = bouton("Logs", 72, nullptr);
  FBtnUtilisateursQuorvane = bouton("Utilisateurs Quorvane", 125, "Comptes autorises a entrer dans Quorvane");
  FBtnCartes = bouton("Cartes", 88, nullptr);
  FBtnReleves = bouton("Releves bancaires", 118, nullptr);
  FBtnSociete = bouton("Identification societe", 130,
                       "Coordonnees de la societe emettrice, repertoire et format d'export par defaut");
  FBtnCGV = bouton("CGV", 72, kHintCGV);
  for (QToolButton* b : {FBtnCGV, FBtnSociete, FBtnReleves, FBtnCartes, FBtnUtilisateursQuorvane, FBtnLogsModal})
    l->addWidget(b);

  connect(FBtnReleves, &QToolButton::clicked, this,
          [this] { Garde("Form2.BtnRelevesClick", [this] { FControleur->BtnRelevesClick(); }); });
  connect(FBtnCartes, &QToolButton::clicked, this,
          [this] { Garde("Form2.BtnCartesClick", [this] { FControleur->BtnCartesClick(); }); });
  connect(FBtnLogsModal, &QToolButton::clicked, this,
          [this] { Garde("Form2.BtnLogsModalClick", [this] { FControleur->BtnLogsModalClick(); }); });
  connect(FBtnUtilisateursQuorvane, &QToolButton::clicked, this, [this] {
    Garde("Form2.BtnUtilisateursQuorvaneClick", [this] { FControleur->BtnUtilisateursQuorvaneClick(); });
  });
  connect(FBtnCGV, &QToolButton::clicked, this,
          [this] { Garde("Form2.BtnCGVClick", [this] { FControleur->BtnCGVClick(); }); });
  connect(FBtnSociete, &QToolButton::clicked, this,
          [this] { Garde("Form2.BtnSocieteClick", [this] { FControleur->BtnSocieteClick(); }); });
}

// Builds the step panel and the panel of the last synchronisation. The grid model serves as the
// mark that both exist, so a second call changes nothing.
void TForm2::InitialiserUIQuorvane03(QWidget* APage) {
  if (FModeleDerniereSync) return;

  FPnlSync = new QWidget(APage);
  FPnlSync->setFixedHeight(34);
  auto* ls = new QHBoxLayout(FPnlSync);
  ls->setContentsMargins(0, 0, 0, 0);
  FLblEtapeSync = new QLabel(QStringLiteral("Initialisation..."), FPnlSync);
  FLblEtapeSync->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  FProgressSync = new QProgressBar(FPnlSync);
  // An empty range turns the bar into a busy indicator, which moves without showing a percentage.
  FProgressSync->setRange(0, 0);
  FProgressSync->setFixedWidth(190);
  ls->addWidget(FLblEtapeSync, 1);
  ls->addWidget(FProgressSync);
  FPnlSync->hide();

  auto* cadre = new QFrame(APage);
  cadre->setFrameShape(QFrame::StyledPanel);
  cadre->setFrameShadow(QFrame::Sunken);
  cadre->setFixedHeight(175);
  FPnlDerniereSync = cadre;
  auto* ld = new QVBoxLayout(cadre);
  ld->setContentsMargins(2, 2, 2, 2);
  FLblStatutSync = new QLabel(QStringLiteral("Aucune synchronisation effectuee"), cadre);
  FLblStatutSync->setFixedHeight(26);
  FLblStatutSync->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  ld->addWidget(FLblStatutSync);

  FModeleDerniereSync = new ui::GridModel<TDerniereSyncCompte>(this);
  auto& m = *FModeleDerniereSync;
  using R = TDerniereSyncCompte;
  m.AddColumn("import_id", "ID", 50, [](const R& r) { return QVariant(qlonglong(r.import_id)); }, {}, false);
  m.AddColumn("nom_banque", "Banque", 130, [](const R& r) { return ui::Cell(r.nom_banque); });
  m.AddColumn("client_raison", "Societe", 150, [](const R& r) { return ui::Cell(r.client_raison); });
  m.AddColumn("iban", "IBAN", 180, [](const R& r) { return ui::Cell(r.iban); });
  // An invalid date gives an empty value, so the cell stays blank.
  m.AddColumn("date_import", "Date", 80,
              [](const R& r) { return r.date_import.isValid() ? QVariant(r.date_import) : QVariant(); });
  m.AddColumn("heure_import", "Heure", 70, [](const R& r) { return ui::Cell(r.heure_import); });
  m.AddColumn("nb_ecritures", "Ecritures", 80, [](const R& r) { return QVariant(r.nb_ecritures); });
  // The model reads the controller's own rows, so whoever changes them must call Reload
  // afterwards, as AfficherStatutSync does.
  m.BorrowRows(FControleur->DerniereSync().rows);
  FGrilleDerniereSync = new ui::DataGridView(cadre);
  FGrilleDerniereSync->SetWidthsFollowFont(true);
  FGrilleDerniereSync->SetWidthsFitShownRows(true);
  FGrilleDerniereSync->SetModel(FModeleDerniereSync);
  FGrilleDerniereSync->SetFooterVisible(false);
  ld->addWidget(FGrilleDerniereSync, 1);
  connect(FGrilleDerniereSync, &ui::DataGridView::rowDoubleClicked, this, [this](int ARow, int) {
    // The grid reports the row as shown, while the controller expects an index into its own rows;
    // SourceIndex converts between them. A row outside the model is ignored before that
    // conversion.
    Garde("Form2.cxGridDerniereSyncViewDblClick", [this, ARow] {
      if (ARow < 0 || ARow >= FModeleDerniereSync->RowCount()) return;
      FControleur->DoubleClicDerniereSync(int(FModeleDerniereSync->SourceIndex(ARow)));
    });
  });
}

// Builds the accounts panel once, with its action button and its grid. The grid has no columns
// yet: ConfigurerColonnesComptes adds them once the fields of the loaded table are known.
void TForm2::InitialiserGrilleComptes(QWidget* AZone) {
  if (FGrilleComptes) return;
  FPanelpourvoircomptes = new QWidget(AZone);
  FPanelpourvoircomptes->setObjectName(QStringLiteral("Panelpourvoircomptes"));
  auto* l = new QVBoxLayout(FPanelpourvoircomptes);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);

  FPanelComptesActions = new QWidget(FPanelpourvoircomptes);
  FPanelComptesActions->setFixedHeight(24);
  auto* la = new QHBoxLayout(FPanelComptesActions);
  la->setContentsMargins(0, 0, 0, 0);
  FBtnRenseignerSociete = ui::FlatToolButton(
      QString::fromUtf8("Renseigner société et solde initial"), FPanelComptesActions,
      QString::fromUtf8("Renseigner le nom de la société ou du client propriétaire du compte bancaire sélectionné, "
                        "et son solde initial (relevé papier)"));
  FBtnRenseignerSociete->setAutoRaise(false); // a bordered button, not a label
  FBtnRenseignerSociete->setFixedSize(LargeurAuMoins(FBtnRenseignerSociete, 168), 24);
  la->addWidget(FBtnRenseignerSociete);
  la->addStretch(1);
  l->addWidget(FPanelComptesActions);

  FModeleComptes = new ui::GridModel<TRowCompte>(this);
  // Borrowed like the rows of the last synchronisation: RafraichirFenetreComptes reloads the model
  // after the controller has refilled the table.
  FModeleComptes->BorrowRows(FControleur->Comptes().Lignes);
  FGrilleComptes = new ui::DataGridView(FPanelpourvoircomptes);
  FGrilleComptes->setObjectName(QStringLiteral("cxGridComptes"));
  FGrilleComptes->SetWidthsFollowFont(true);
  FGrilleComptes->SetWidthsFitShownRows(true);
  FGrilleComptes->SetModel(FModeleComptes);
  FGrilleComptes->SetFooterVisible(true);
  FGrilleComptes->Table()->setShowGrid(true);
  // A table view receives its mouse events on its viewport, not on itself, so the filter has to be
  // installed there for eventFilter to see the double clicks.
  FGrilleComptes->Table()->viewport()->installEventFilter(this);
  l->addWidget(FGrilleComptes, 1);
}

// Works in two parts. The columns are rebuilt only when the list of fields has changed, which
// leaves them alone on an ordinary refresh; visibility and the caption are applied on each call,
// because they depend on the current user's level.
void TForm2::ConfigurerColonnesComptes() {
  const TTableComptes& t = FControleur->Comptes();
  if (t.Champs != FChampsColonnes) {
    FModeleComptes->ClearColumns();
    FModeleComptes->ClearFooter();
    // Marks the fields that already have a column. With fields iban and xyz, of which only iban
    // has a designed column, the first loop marks iban and the second one generates a column for
    // xyz, so no field is shown twice or left out.
    std::vector<bool> pris(t.Champs.size(), false);
    auto ajouter = [&](int AIndex, const std::string& ATitre, int ALargeur) {
      const std::string champ = t.Champs[std::size_t(AIndex)];
      pris[std::size_t(AIndex)] = true;
      // The two functions live on in the model after this method returns, so they capture the
      // index and the field name by value. A row shorter than the field list gives an empty cell
      // instead of a read past its end.
      FModeleComptes->AddColumn(
          champ, ATitre, ALargeur,
          [AIndex](const TRowCompte& r) { return std::size_t(AIndex) < r.size() ? r[std::size_t(AIndex)] : QVariant(); },
          [AIndex, champ](const TRowCompte& r) {
            return std::size_t(AIndex) < r.size() ? TexteCelluleCompte(champ, r[std::size_t(AIndex)]) : std::string();
          });
    };
    // Designed columns come first, in their designed order rather than that of the loaded fields.
    // One whose field was not loaded gives -1 and is skipped.
    for (const TColonneConcue& c : ColonnesComptesConcues()) {
      const int i = t.Colonne(c.Champ);
      if (i >= 0) ajouter(i, c.Titre, c.Largeur);
    }
    for (std::size_t i = 0; i < t.Champs.size(); ++i)
      if (!pris[i]) ajouter(int(i), TitreColonneGeneree(t.Champs[i]), LargeurColonneGeneree(t.Champs[i]));
    // The position is captured by the style function and stays right because it is found again at
    // each rebuild. When the field is absent it is -1 and no row is coloured.
    const int fin = t.Colonne("date_fin_consentement");
    FModeleComptes->SetRowStyle([fin](const TRowCompte& r) -> std::optional<ui::GridStyle> {
      if (fin < 0 || std::size_t(fin) >= r.size()) return std::nullopt;
      // Today() is read each time a row is styled, so the colours follow the date in a window left
      // open past midnight.
      switch (StyleConsentement(r[std::size_t(fin)], Today())) {
      case TStyleConsentement::Orange:
        return ui::GridStyle{QColor(255, 192, 0), QColor(0, 0, 0), false};
      case TStyleConsentement::Rouge:
        return ui::GridStyle{QColor(220, 53, 69), QColor(255, 255, 255), false};
      default:
        return std::nullopt;
      }
    });
    if (t.Colonne("iban") >= 0) FModeleComptes->AddFooterCount("iban");
    // Remembered last: if building the columns throws, the lists still differ and the next refresh
    // builds them again.
    FChampsColonnes = t.Champs;
  }
  for (int c = 0; c < FModeleComptes->ColumnCount(); ++c) {
    const std::string& champ = FModeleComptes->Column(c).field;
    FModeleComptes->SetColumnVisible(c, ChampCompteVisiblePourNiveau(champ, FDm.user_courant_niveau));
    if (SameTextAscii(champ, "client_raison_sociale")) FModeleComptes->SetColumnCaption(c, "Société / client");
  }
}

// ---------------------------------------------------------------- creation and first show

bool TForm2::FormCreate() {
  // A false result ends the start: the caller then neither shows the window nor runs the event
  // loop, so the idle close is not set up. The edit field is brought up to date in both cases.
  const bool suite = FStartup.FormCreate();
  MiroirEdits();
  if (!suite) return false;
  InitialiserInactivite();
  return true;
}

// Can be called again safely for its objects: the filter and the timer are created once, while the
// minutes, the idle time and the timer's running state are set anew.
void TForm2::InitialiserInactivite() {
  FInactivite.Configurer(FStartup.InactiviteMinutes());
  FInactivite.ReinitialiserInactivite();
  if (!FFiltreActivite) {
    FFiltreActivite = std::make_unique<TFiltreActivite>(FInactivite);
    // Installed on the application object so that input to its other windows and dialogs counts as
    // activity too, not just input to this one.
    qApp->installEventFilter(FFiltreActivite.get());
  }
  if (!FTimerInactivite) {
    FTimerInactivite = new QTimer(this);
    FTimerInactivite->setInterval(kIntervalleInactiviteMs);
    connect(FTimerInactivite, &QTimer::timeout, this, [this] { TimerInactiviteTick(); });
  }
  // The timer runs only for an interactive window with a limit of at least one minute. As the
  // check comes every 30 seconds, a limit of 30 minutes may be noticed up to about 30 seconds
  // late.
  if (!FEtat.ModeCommande() && FInactivite.Minutes() >= 1)
    FTimerInactivite->start();
  else
    FTimerInactivite->stop();
}

void TForm2::FormShow() {
  Garde("Form2.FormShow", [this] { FControleur->FormShow(); });
  MiroirEdits();
}

void TForm2::showEvent(QShowEvent* AEvent) {
  QMainWindow::showEvent(AEvent);
  if (!FPremierAffichage) return;
  // Cleared before the delayed call is scheduled, so a second show event arriving in between
  // cannot start FormShow twice.
  FPremierAffichage = false;
  // After the window has painted once.
  QTimer::singleShot(0, this, [this] { FormShow(); });
}

void TForm2::resizeEvent(QResizeEvent* AEvent) {
  QMainWindow::resizeEvent(AEvent);
  AjusterStatusBarPrincipal();
}

bool TForm2::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (FGrilleComptes && AWatched == FGrilleComptes->Table()->viewport() &&
      AEvent->type() == QEvent::MouseButtonDblClick) {
    auto* souris = static_cast<QMouseEvent*>(AEvent);
    // The event comes from the viewport, so its position is already in the coordinates that
    // indexAt expects.
    const QModelIndex index = FGrilleComptes->Table()->indexAt(souris->position().toPoint());
    // A double click below the last row hits no cell and is left to the table.
    if (!index.isValid()) return false;
    const int ligne = int(FModeleComptes->SourceIndex(index.row()));
    // Returned as the filter's answer: true keeps the event from the table, false lets the table
    // handle it. It stays false when the action throws, since Garde catches the exception.
    bool traite = false;
    Garde("Form2.cxGridComptesDBTableView1CellDblClick",
          [&] { traite = FControleur->DoubleClicCompte(ligne, souris->button() == Qt::LeftButton); });
    return traite;
  }
  return QMainWindow::eventFilter(AWatched, AEvent);
}

// ---------------------------------------------------------------- idle close

TEtatRepos TForm2::EtatRepos() const {
  // A fresh picture of the window for one tick; nothing is kept between ticks. The pointer tests
  // make a page or grid that does not exist count as not shown.
  TEtatRepos e;
  e.ModeCommande = FEtat.ModeCommande();
  e.SyncEnCours = FSync.SyncEnCours();
  e.FenetreModale = QApplication::activeModalWidget() != nullptr;
  e.PageTraitement = FPages && FPages->currentWidget() == FPageTraitement;
  // isVisible() is also false when a parent is hidden, so this asks whether the accounts are
  // really part of a shown window, not just whether the grid itself was hidden.
  e.GrilleComptesVisible =
      FGrilleComptes && FPanelpourvoircomptes && FGrilleComptes->isVisible() && FPanelpourvoircomptes->isVisible();
  return e;
}

// The state is gathered inside the guard, so a failure there is logged and shown like one in the
// controller.
void TForm2::TimerInactiviteTick() {
  Garde("Form2.TimerInactiviteTick", [this] { FControleur->TimerInactiviteTick(EtatRepos()); });
}

void TForm2::closeEvent(QCloseEvent* AEvent) {
  // Both tests are needed: FClicSynchro covers the whole click, including the steps before the run
  // reports itself as under way, and SyncEnCours covers a run started by another route.
  if (!FClicSynchro && !FSync.SyncEnCours()) {
    QMainWindow::closeEvent(AEvent);
    return;
  }
  // The run goes on to its report and the lock's release; nothing is left without a window.
  AEvent->ignore();
  RefuserFermeture();
}

void TForm2::RefuserFermeture() {
  FDm.LogOperation("PROGRAMME", "Fermeture refusee : synchronisation en cours", "INFO", "Form2.FormClose");
  // One box at a time: while it is up, further attempts to close only add their log line.
  if (FRefusFermeture) return;
  // Shown without its own loop: a wait under way still ends on time.
  auto* boite = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorvane"),
                                QStringLiteral("Attendez la fin de la synchronisation."), QMessageBox::Ok, this);
  boite->setAttribute(Qt::WA_DeleteOnClose);
  // Set before show(), since a change of modality has no effect on a window already visible. It
  // blocks the application's other windows although show() returns at once.
  boite->setWindowModality(Qt::ApplicationModal);
  FRefusFermeture = boite;
  boite->show();
  boite->raise();
  boite->activateWindow();
}

// The timer stops first so that no further tick comes while the window closes. close() still
// passes through closeEvent, so a synchronisation under way refuses this close as well.
void TForm2::FermerFenetrePrincipale() {
  if (FTimerInactivite) FTimerInactivite->stop();
  close();
}

// ---------------------------------------------------------------- view

void TForm2::Garde(const char* ASource, const std::function<void()>& AAction) {
  // Runs one action and turns whatever it throws into a log line and an error box, so the event
  // loop goes on. Nothing is passed on to the caller: one that needs the outcome must have the
  // action store it, as eventFilter does.
  try {
    AAction();
  } catch (const std::exception& e) {
    // The hourglass goes before the box opens: an action that threw has not reached its own
    // CurseurNormal, and the user would have to answer under a wait cursor.
    CurseurNormal();
    FDm.LogOperation("PROGRAMME", std::string("Erreur : ") + TexteErreur(e), "ECHEC", ASource);
    FPrompts.Error(TexteErreur(e));
  } catch (...) {
    CurseurNormal();
    FDm.LogOperation("PROGRAMME", "Erreur inconnue", "ECHEC", ASource);
    FPrompts.Error("Erreur inconnue");
  }
  // Runs after success and failure alike, as the action may have changed FEtat.Edit1 before it
  // stopped.
  MiroirEdits();
}

// Copies the shared state to the field, the opposite way from the textEdited connection. The
// comparison avoids a needless setText, which would move the cursor to the end and drop the
// selection.
void TForm2::MiroirEdits() {
  const QString t = QString::fromStdString(FEtat.Edit1);
  if (FEdit1 && FEdit1->text() != t) FEdit1->setText(t);
}

void TForm2::AfficherMessage(const std::string& AMessage) { FPrompts.Information(AMessage); }
void TForm2::AfficherAvertissement(const std::string& AMessage) { FPrompts.Warning(AMessage); }

void TForm2::AfficherFenetreSync() {
  // A window already up is kept, so repeated calls do not stack several of them.
  if (FFenSync) return;
  FFenSync = std::make_unique<TFenetreSync>(this);
  FFenSync->show();
  // Clicks made since the synchronise click reach the windows now, which the modal window drops.
  QCoreApplication::processEvents();
}

// The step goes to the progress window when it is up, otherwise to the label of the step panel.
// Pending events are then processed, so timers and other slots can run before this returns, and
// the caller must be in a state that bears it.
void TForm2::MajFenetreSync(const std::string& AEtape) {
  if (FFenSync)
    FFenSync->Etape(AEtape);
  else if (FLblEtapeSync)
    FLblEtapeSync->setText(QString::fromStdString(AEtape));
  // Painted; without the modal window up, a click made meanwhile is not acted on mid-step.
  QCoreApplication::processEvents(FFenSync ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
}

// Called by the destructor too, so it accepts that no window is open.
void TForm2::FermerFenetreSync() {
  if (!FFenSync) return;
  FFenSync->close();
  FFenSync.reset();
}

// The order is fixed: the controller loads the table, the columns are matched to the fields just
// loaded, and only then does the model read the rows again. Without a connection the grid keeps
// what it shows.
void TForm2::RafraichirFenetreComptes() {
  if (!FDm.Connected()) return;
  FControleur->RafraichirFenetreComptes();
  ConfigurerColonnesComptes();
  FModeleComptes->Reload();
}

// Refreshes the status line and the grid of the last synchronisation together, green or grey as
// the controller says. The rows are loaded before Reload because the model shows the controller's
// own.
void TForm2::AfficherStatutSync() {
  const TControleurPrincipal::TStatutSync s = FControleur->StatutSync();
  FLblStatutSync->setText(QString::fromStdString(s.Texte));
  QPalette p = FLblStatutSync->palette();
  p.setColor(QPalette::WindowText, s.Vert ? QColor(0, 128, 0) : QColor(128, 128, 128));
  FLblStatutSync->setPalette(p);
  FControleur->ChargerDerniereSync();
  FModeleDerniereSync->Reload();
}

// Counts each override cursor it adds, so that CurseurNormal and the destructor can remove exactly
// that number.
void TForm2::CurseurSablier() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ++FCurseurs;
}

// Removes all the counted hourglasses, not just the last: after three calls to CurseurSablier, one
// call here brings the count from 3 to 0. An inner step that calls it therefore ends the outer
// wait cursor too. At 0 it does nothing.
void TForm2::CurseurNormal() {
  while (FCurseurs > 0) {
    QApplication::restoreOverrideCursor();
    --FCurseurs;
  }
}

void TForm2::DefinirTitre(const std::string& ATitre) {
  setWindowTitle(QString::fromStdString(ATitre));
  MettreAJourStatutUtilisateur(TexteStatutUtilisateur(&FDm));
}

bool TForm2::Connexion(TOxbUtilisateur& AUtilisateur) {
  // Emptied before the login so that nothing of an earlier user is left in it. With no login
  // function set, the answer is a refusal.
  AUtilisateur = {};
  return FFenetres.Connexion ? FFenetres.Connexion(nullptr, AUtilisateur) : false;
}

void TForm2::ViderMemo1() { FMemo1->clear(); }
void TForm2::EcrireMemo1(const std::string& ALigne) { FMemo1->appendPlainText(QString::fromStdString(ALigne)); }
void TForm2::ViderMemo2() { FMemo2->clear(); }
void TForm2::DefinirMemo2(const std::string& ATexte) { FMemo2->setPlainText(QString::fromStdString(ATexte)); }

// Rights are applied in two ways: some buttons stay visible but greyed, others are hidden. Values
// are set in both directions, so a later call with wider rights undoes an earlier restriction.
void TForm2::AppliquerDroits(const TDroitsFenetre& ADroits) {
  // These stay available whatever the rights say.
  for (QWidget* w : std::initializer_list<QWidget*>{FButton1, FButton2, FButton9, FBtnRenseignerSociete, FBtnCGV, FEdit1}) {
    w->setVisible(true);
    w->setEnabled(true);
  }
  FBtnReleves->setVisible(true);
  FBtnReleves->setEnabled(ADroits.RelevesActif);
  FBtnCartes->setVisible(true);
  FBtnCartes->setEnabled(ADroits.CartesActif);
  FButton4->setEnabled(ADroits.SynchroActif);
  FButton4->setToolTip(QString::fromUtf8(kHintSynchro));
  // Hidden and disabled together, unlike the synchronisation button above, which is only greyed.
  FButton3->setVisible(ADroits.AjouterCompteVisible);
  FButton3->setEnabled(ADroits.AjouterCompteVisible);
  FBtnSociete->setVisible(ADroits.SocieteVisible);
  FBtnUtilisateursQuorvane->setVisible(ADroits.UtilisateursVisible);
  FBtnLogsModal->setVisible(ADroits.LogsVisible);
}

void TForm2::MettreAJourStatutUtilisateur(const std::string& ATexte) {
  // Ignored until ConstruirePage has made the panels. The widths are computed again after the text
  // changes, because they depend on its length.
  if (!FPanneaux[1]) return;
  FPanneaux[1]->setText(QString::fromStdString(ATexte));
  AjusterStatusBarPrincipal();
}

void TForm2::AjusterStatusBarPrincipal() {
  if (!FPanneaux[1]) return;
  QStatusBar* barre = statusBar();
  // The text is measured only once the status bar has its native window; until then -1 is passed
  // in place of a width. Later resize events run this again with a real measure.
  const int texte = barre->testAttribute(Qt::WA_WState_Created)
                        ? barre->fontMetrics().horizontalAdvance(FPanneaux[1]->text())
                        : -1;
  const std::array<int, 3> l = LargeursStatusBar(barre->contentsRect().width(), texte);
  // Fixed widths keep the layout from sharing out the room in its own way; the stretch after the
  // labels takes what is left.
  for (std::size_t i = 0; i < 3; ++i) FPanneaux[i]->setFixedWidth(l[i]);
}

void TForm2::AfficherListeBanques(const std::string& AInformation) {
  TFenetreListeBanques fenetre(this, FEtat.FDMemTable1, AInformation, [this] {
    Garde("Form2.BtnResetCacheBanquesClick", [this] { FControleur->BtnResetCacheBanquesClick(); });
  });
  // Set only while the dialog is open, so that BanquesRechargees can refresh the list after a
  // reset started from the dialog's own button, which runs inside exec().
  FFenetreBanques = &fenetre;
  fenetre.exec();
  // The dialog is a local object: the pointer must be cleared before it goes, or the next
  // BanquesRechargees would reach a destroyed window.
  FFenetreBanques = nullptr;
}

void TForm2::BanquesRechargees() {
  if (FFenetreBanques) FFenetreBanques->Recharger();
}

// Lets painting and timers through during long work. Clicks and keys are held back rather than
// lost, and are delivered once events are processed without this restriction.
void TForm2::TraiterMessages() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

bool TForm2::SaisirSocieteEtSolde(TSaisieSociete& ASaisie,
                                  const std::function<std::string(const TSaisieSociete&)>& AValider) {
  TDialogueSocieteSolde dialogue(this, ASaisie, AValider, FPrompts);
  if (dialogue.exec() != QDialog::Accepted) return false;
  // The caller's data changes only on acceptance; a cancelled dialogue leaves it as it was.
  ASaisie = dialogue.Saisie();
  return true;
}

bool TForm2::SelectionnerProprietaire(long long& AProprietaireId, std::string& ANom, std::string& AEmail,
                                      const std::string& ADefaultNom, const std::string& ADefaultEmail) {
  // When no function is set the answer is false and the three output values are left untouched.
  return FFenetres.Proprietaire && FFenetres.Proprietaire(this, AProprietaireId, ANom, AEmail, ADefaultNom, ADefaultEmail);
}

void TForm2::OuvrirReleves(const std::string& AIban, bool AHistoriqueComplet) {
  // Tested first, as calling an empty std::function throws std::bad_function_call. The three
  // methods that follow do the same.
  if (FFenetres.Releves) FFenetres.Releves(this, AIban, AHistoriqueComplet);
}

void TForm2::OuvrirCartes(const std::string& AIban) {
  if (FFenetres.Cartes) FFenetres.Cartes(this, AIban);
}

void TForm2::OuvrirLogs() {
  if (FFenetres.Logs) FFenetres.Logs(this);
}

void TForm2::OuvrirUtilisateurs() {
  if (FFenetres.Utilisateurs) FFenetres.Utilisateurs(this);
}

// Opened directly on the database connection, without going through FFenetres.
void TForm2::OuvrirCGV() { TQuorvaneCGV::Afficher(ConnectionOf(FDm)); }

bool TForm2::AfficherMiseAJour(const std::string& AVersionActuelle, const std::string& AVersionDisponible,
                               const std::string& ANouveautes) {
  return FFenetres.MiseAJour && FFenetres.MiseAJour(this, AVersionActuelle, AVersionDisponible, ANouveautes);
}

// Gives an index into the controller's rows, not the position on screen: when the first shown row
// is the fifth one loaded, the result is 4. It is -1 when there is no grid or no valid focused
// row, and callers must allow for that.
int TForm2::LigneCompteCourante() const {
  if (!FGrilleComptes) return -1;
  const int row = FGrilleComptes->FocusedRow();
  if (row < 0 || row >= FModeleComptes->RowCount()) return -1;
  return int(FModeleComptes->SourceIndex(row));
}

} // namespace qv
