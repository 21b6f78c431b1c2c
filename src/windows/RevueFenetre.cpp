/*
 * Builds the statements or cards review dialog and ties its widgets to a controller that holds the
 * state and does the work. User input is copied into the controller's fields or sent to it as a
 * command, mostly through Garder, which shows errors and then calls Synchroniser. Synchroniser
 * carries the state back the other way, from the controller's fields to the widgets, and the
 * controller can also ask for it through FOnEtat. FSynchro is raised during that copy so that
 * widget signals it sets off are not taken for user input. Both grids display models owned by the
 * controller, so they must be detached before it is destroyed.
 */
#include "windows/RevueFenetre.h"

#include "platform/DateForms.h"
#include "platform/Text.h"
#include "ui/Controls.h"
#include "ui/ScreenFit.h"
#include "windows/UCorrectionsCartesModal.h"
#include "windows/UExportComptableCartesOptions.h"
#include "windows/UModifierCarteModal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace qv {

using ui::Q;
using ui::S;

// The account type given here goes to the controller, and Construire asks the controller for it,
// so the layout and the commands follow the same choice.
TFormRevueBase::TFormRevueBase(QWidget* AOwner, TDataModule1& ADm, ui::Prompts& APrompts, TTypeRevue AType)
    : QDialog(AOwner), FDm(ADm), FPrompts(APrompts), FControleur(ADm, APrompts, AType) {
  // The widgets must exist before the hooks are set, because the hooks dereference viewDetail,
  // viewRecap and the fields that Synchroniser writes.
  Construire();
  FControleur.FOnEtat = [this] { Synchroniser(); };
  FControleur.FLigneDetail = [this] { return viewDetail->FocusedRow(); };
  FControleur.FMontrerRecap = [this](int ARow) { viewRecap->SetFocusedRow(ARow); };
  FControleur.FMontrerDetail = [this](int ARow) { viewDetail->FocusRowInView(ARow); };
  // Both dialogs take this window as parent and fill the controller's variables by reference; the
  // result goes straight back to the command that asked.
  FControleur.FDemandes.OptionsComptables = [this](std::string& AJournal, std::string& ACompte) {
    return TFormExportComptableCartesOptions::Executer(this, AJournal, ACompte, &FPrompts);
  };
  FControleur.FDemandes.ModifierCarte = [this](QDate& ADate, std::string& AValeur, std::string& AOriginal,
                                               std::string& ABridge, double& AMontant) {
    return TFormModifierCarteModal::Executer(this, ADate, AValeur, AOriginal, ABridge, AMontant, &FPrompts);
  };
}

// The controller is a member, destroyed right after this body, while the grids are child widgets
// that Qt deletes later, in the base class destructor. Without the detachment they would still
// point at destroyed models.
TFormRevueBase::~TFormRevueBase() {
  // The grids let go of the models before the controller detaches them from the shared tables.
  viewDetail->SetModel(nullptr);
  viewRecap->SetModel(nullptr);
  // The hooks capture this window, so they are emptied before the controller's own destructor
  // runs; nothing it does there can then call back into a window being torn down.
  FControleur.FOnEtat = nullptr;
  FControleur.FLigneDetail = nullptr;
  FControleur.FMontrerRecap = nullptr;
  FControleur.FMontrerDetail = nullptr;
}

// Creates both pages in one pass for either type. The cards window gets three extra buttons;
// BtnExport2 is shared, with its caption, object name and later its command depending on the type.
void TFormRevueBase::Construire() {
  const bool cartes = FControleur.Cartes();
  setWindowTitle(cartes ? QStringLiteral("Cartes bancaires") : QStringLiteral("Relevés bancaires"));
  auto* root = new QVBoxLayout(this);
  pcPages = new QStackedWidget(this);
  pcPages->setObjectName(cartes ? "pcCartes" : "pcReleves");
  root->addWidget(pcPages);

  // --- selection page ---
  tsSelection = new QWidget(pcPages);
  tsSelection->setObjectName("tsSelection");
  auto* g = new QGridLayout(tsSelection);
  LabelCompte = new QLabel(cartes ? QStringLiteral("Selection carte :") : QStringLiteral("Selection  IBAN :"),
                           tsSelection);
  LabelCompte->setObjectName(cartes ? "LabelCarte" : "LabelIban");
  cbCompte = new QComboBox(tsSelection);
  cbCompte->setObjectName(cartes ? "cbCarte" : "cbCompte");
  cbCompte->setEditable(false);
  cbCompte->setMinimumWidth(520);
  edDateMin = new ui::OptionalDateEdit(tsSelection);
  edDateMin->setObjectName("edDateMin");
  edDateMax = new ui::OptionalDateEdit(tsSelection);
  edDateMax->setObjectName("edDateMax");
  chkReexport = new QCheckBox(QStringLiteral("Réexporter les écritures déjà exportées (niveau 9)"), tsSelection);
  chkReexport->setObjectName("chkReexport");
  // Stays hidden until Synchroniser finds FReexportVisible set.
  chkReexport->setVisible(false);
  BtnGo = new QPushButton(QStringLiteral("GO"), tsSelection);
  BtnGo->setObjectName("BtnGo");
  BtnGo->setDefault(true);
  BtnFermerSelection = new QPushButton(QStringLiteral("Fermer"), tsSelection);
  BtnFermerSelection->setObjectName("BtnFermerSelection");
  g->addWidget(LabelCompte, 0, 0);
  g->addWidget(cbCompte, 0, 1, 1, 3);
  g->addWidget(new QLabel(QStringLiteral("Date début :"), tsSelection), 1, 0);
  g->addWidget(edDateMin, 1, 1);
  g->addWidget(new QLabel(QStringLiteral("Date fin :"), tsSelection), 2, 0);
  g->addWidget(edDateMax, 2, 1);
  g->addWidget(chkReexport, 3, 1, 1, 3);
  auto* boutons = new QHBoxLayout();
  boutons->addWidget(BtnGo);
  boutons->addWidget(BtnFermerSelection);
  boutons->addStretch();
  g->addLayout(boutons, 4, 1, 1, 3);
  g->setRowStretch(5, 1);
  g->setColumnStretch(4, 1);
  pcPages->addWidget(tsSelection);

  // --- result page ---
  tsResultat = new QWidget(pcPages);
  tsResultat->setObjectName("tsResultat");
  auto* r = new QVBoxLayout(tsResultat);
  auto* actions = new QFrame(tsResultat);
  // The fixed height follows the number of rows inside: three in the cards window (buttons,
  // search, export) and two in the statements window, where the search shares the first row. A row
  // added here needs a larger height.
  actions->setFixedHeight(cartes ? 108 : 76);
  auto* a = new QVBoxLayout(actions);
  a->setContentsMargins(4, 4, 4, 4);
  auto* ligne1 = new QHBoxLayout();
  BtnNouvelleSelection = new QPushButton(QStringLiteral("Nouvelle sélection"), actions);
  BtnNouvelleSelection->setObjectName("BtnNouvelleSelection");
  ligne1->addWidget(BtnNouvelleSelection);
  // Built without a parent, this layout is attached once, to the first row for statements or as a
  // row of its own for cards, because a Qt layout can have only one parent.
  auto* recherche = new QHBoxLayout();
  EditFiltreLibelle = new QLineEdit(actions);
  EditFiltreLibelle->setObjectName("EditFiltreLibelle");
  EditFiltreMontantMini = new QLineEdit(actions);
  EditFiltreMontantMini->setObjectName("EditFiltreMontantMini");
  EditFiltreMontantMaxi = new QLineEdit(actions);
  EditFiltreMontantMaxi->setObjectName("EditFiltreMontantMaxi");
  BtnEffacerFiltres = new QPushButton(QStringLiteral("Effacer filtres"), actions);
  BtnEffacerFiltres->setObjectName("BtnEffacerFiltres");
  recherche->addWidget(new QLabel(QStringLiteral("Libelle :"), actions));
  recherche->addWidget(EditFiltreLibelle, 2);
  recherche->addWidget(new QLabel(QStringLiteral("Montant >= :"), actions));
  recherche->addWidget(EditFiltreMontantMini, 1);
  recherche->addWidget(new QLabel(QStringLiteral("Montant <= :"), actions));
  recherche->addWidget(EditFiltreMontantMaxi, 1);
  recherche->addWidget(BtnEffacerFiltres);
  if (cartes) {
    BtnModifier = new QPushButton(QStringLiteral("Modifier"), actions);
    BtnModifier->setObjectName("BtnModifier");
    BtnSupprimer = new QPushButton(QStringLiteral("Supprimer"), actions);
    BtnSupprimer->setObjectName("BtnSupprimer");
    BtnCorrections = new QPushButton(QStringLiteral("Corrections..."), actions);
    BtnCorrections->setObjectName("BtnCorrections");
    ligne1->addWidget(BtnModifier);
    ligne1->addWidget(BtnSupprimer);
    ligne1->addWidget(BtnCorrections);
    ligne1->addStretch();
  } else {
    ligne1->addLayout(recherche, 1);
  }
  auto* ligneExport = new QHBoxLayout();
  EditRepertoire = new QLineEdit(actions);
  EditRepertoire->setObjectName("EditRepertoire");
  BtnParcourir = new QPushButton(QStringLiteral("Parcourir..."), actions);
  BtnParcourir->setObjectName("BtnParcourir");
  BtnExportCSV = new QPushButton(QStringLiteral("Export CSV"), actions);
  BtnExportCSV->setObjectName("BtnExportCSV");
  BtnExport2 = new QPushButton(cartes ? QStringLiteral("Export compta") : QStringLiteral("Export OFX"), actions);
  BtnExport2->setObjectName(cartes ? "BtnExportComptable" : "BtnExportOFX");
  BtnFermerResultat = new QPushButton(QStringLiteral("Fermer"), actions);
  BtnFermerResultat->setObjectName("BtnFermerResultat");
  ligneExport->addWidget(new QLabel(QStringLiteral("Répertoire de destination"), actions));
  ligneExport->addWidget(EditRepertoire, 1);
  ligneExport->addWidget(BtnParcourir);
  ligneExport->addWidget(BtnExportCSV);
  ligneExport->addWidget(BtnExport2);
  ligneExport->addWidget(BtnFermerResultat);
  a->addLayout(ligne1);
  if (cartes) a->addLayout(recherche);
  a->addLayout(ligneExport);
  r->addWidget(actions);

  auto* panneau = new QFrame(tsResultat);
  panneau->setFrameShape(QFrame::Panel);
  panneau->setFrameShadow(QFrame::Sunken);
  // A plain frame does not paint its background by default; this makes the tooltip colour set in
  // the palette below visible.
  panneau->setAutoFillBackground(true);
  QPalette pal = panneau->palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::ToolTipBase));
  panneau->setPalette(pal);
  auto* pl = new QVBoxLayout(panneau);
  LabelAvertissement = new QLabel(Q(FControleur.FAvertissement), panneau);
  LabelAvertissement->setObjectName("LabelAvertissement");
  LabelAvertissement->setAlignment(Qt::AlignCenter);
  LabelAvertissement->setWordWrap(true);
  LabelAvertissement->setStyleSheet(QStringLiteral("font-weight: bold; color: maroon;"));
  pl->addWidget(LabelAvertissement);
  r->addWidget(panneau);

  viewRecap = new ui::DataGridView(tsResultat);
  viewRecap->setObjectName("viewRecap");
  viewRecap->setFixedHeight(185);
  viewRecap->SetUserColumnFilters(true);
  viewRecap->SetWidthsFollowFont(true);
  viewRecap->SetWidthsFitShownRows(true);
  viewRecap->SetModel(&FControleur.Recap());
  r->addWidget(viewRecap);
  viewDetail = new ui::DataGridView(tsResultat);
  viewDetail->setObjectName("viewDetail");
  viewDetail->SetUserColumnFilters(true);
  viewDetail->SetRowsGrowWithText(true);
  // Modifier and Supprimer act on the focused line as a whole, so the cards window selects entire
  // rows.
  viewDetail->SetWholeRowSelection(cartes);
  viewDetail->SetWidthsFollowFont(true);
  viewDetail->SetModel(&FControleur.Detail());
  viewDetail->Table()->setShowGrid(true);
  // Mouse events of a Qt item view arrive at its viewport, not at the view itself, so eventFilter
  // has to be installed there to see the double-click.
  viewDetail->Table()->viewport()->installEventFilter(this);
  r->addWidget(viewDetail, 1);
  pcPages->addWidget(tsResultat);

  // --- wiring: widgets -> controller ---
  connect(cbCompte, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
    // Clearing and refilling the list in Synchroniser also changes the current index. Without the
    // test, those passing values would overwrite FIndexCompte before Synchroniser reads it to
    // restore the selection.
    if (!FSynchro) FControleur.FIndexCompte = i;
  });
  connect(edDateMin, &ui::OptionalDateEdit::dateChanged, this, [this] { FControleur.FDateMin = edDateMin->Text(); });
  connect(edDateMax, &ui::OptionalDateEdit::dateChanged, this, [this] { FControleur.FDateMax = edDateMax->Text(); });
  connect(chkReexport, &QCheckBox::toggled, this, [this](bool c) {
    if (!FSynchro) FControleur.FReexportCoche = c;
  });
  connect(EditRepertoire, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (!FSynchro) FControleur.FRepertoire = S(t);
  });
  // Links one search field to one controller string, given as a pointer to member. The inner
  // lambda copies that pointer, so the connection outlives this local helper. The filter runs at
  // each change: typing "abc" applies "a", then "ab", then "abc".
  auto recherchant = [this](QLineEdit* e, std::string TRevueControleur::*champ) {
    connect(e, &QLineEdit::textChanged, this, [this, champ](const QString& t) {
      // Synchroniser may rewrite the field, for instance when the filters are cleared; textChanged
      // fires then too and must not start another filtering.
      if (FSynchro) return;
      FControleur.*champ = S(t);
      Garder([this] { FControleur.FiltreChange(); });
    });
  };
  recherchant(EditFiltreLibelle, &TRevueControleur::FFiltreLibelle);
  recherchant(EditFiltreMontantMini, &TRevueControleur::FFiltreMini);
  recherchant(EditFiltreMontantMaxi, &TRevueControleur::FFiltreMaxi);
  connect(viewRecap, &ui::DataGridView::focusedRowChanged, this, [this](int row) {
    Garder([this, row] { FControleur.RecapFocusChange(row); });
  });
  connect(BtnGo, &QPushButton::clicked, this, &TFormRevueBase::BtnGoClick);
  connect(BtnFermerSelection, &QPushButton::clicked, this, &QDialog::accept);
  connect(BtnFermerResultat, &QPushButton::clicked, this, &QDialog::accept);
  connect(BtnNouvelleSelection, &QPushButton::clicked, this, &TFormRevueBase::BtnNouvelleSelectionClick);
  connect(BtnEffacerFiltres, &QPushButton::clicked, this, &TFormRevueBase::BtnEffacerFiltresClick);
  connect(BtnParcourir, &QPushButton::clicked, this, &TFormRevueBase::BtnParcourirClick);
  connect(BtnExportCSV, &QPushButton::clicked, this, &TFormRevueBase::BtnExportCSVClick);
  connect(BtnExport2, &QPushButton::clicked, this, &TFormRevueBase::BtnExport2Click);
  if (cartes) {
    connect(BtnModifier, &QPushButton::clicked, this, &TFormRevueBase::BtnModifierClick);
    connect(BtnSupprimer, &QPushButton::clicked, this, &TFormRevueBase::BtnSupprimerClick);
    connect(BtnCorrections, &QPushButton::clicked, this, &TFormRevueBase::BtnCorrectionsClick);
  }
  // Matches the controller's initial FPageResultat, which is false.
  pcPages->setCurrentWidget(tsSelection);
  // Wide enough for the detail grid's amounts and their totals, within the screen.
  ui::FitToScreen(*this, QSize(1480, 860));
}

// Common path of the commands: runs the action with errors caught and shown, then refreshes the
// widgets even when it failed, since it may have changed part of the state first.
void TFormRevueBase::Garder(const std::function<void()>& AAction) {
  // Nothing crosses the event loop; the error is shown as the framework's error box would.
  ui::RunGuarded(FPrompts, AAction);
  Synchroniser();
}

// Can run several times for one command, through FOnEtat and again at the end of Garder. That is
// harmless because it only copies the current state, and a call made while one is under way
// returns at once.
void TFormRevueBase::Synchroniser() {
  if (FSynchro) return;
  FSynchro = true;
  const TRevueControleur& c = FControleur;
  if (cbCompte->count() != int(c.FComptes.size())) {
    cbCompte->clear();
    for (const auto& e : c.FComptes) cbCompte->addItem(Q(e.texte), Q(e.iban));
  }
  // Set after the list is filled, because adding items to an empty combo box selects the first
  // one. An index of -1 leaves nothing selected.
  cbCompte->setCurrentIndex(c.FIndexCompte);
  if (edDateMin->Text() != c.FDateMin) edDateMin->SetDate(ParseFrenchDate(c.FDateMin));
  if (edDateMax->Text() != c.FDateMax) edDateMax->SetDate(ParseFrenchDate(c.FDateMax));
  chkReexport->setVisible(c.FReexportVisible);
  chkReexport->setEnabled(c.FReexportVisible);
  chkReexport->setChecked(c.FReexportCoche);
  // The casts give the braced list a single element type, without which it would not compile for
  // this mix of buttons and a line edit.
  for (QWidget* w : {static_cast<QWidget*>(BtnExportCSV), static_cast<QWidget*>(BtnExport2),
                     static_cast<QWidget*>(EditRepertoire), static_cast<QWidget*>(BtnParcourir)})
    w->setEnabled(c.FExportsActifs);
  // Only the cards window creates these two buttons, hence the pointer tests.
  if (BtnModifier) BtnModifier->setEnabled(c.FCorrectionsActives);
  if (BtnSupprimer) BtnSupprimer->setEnabled(c.FCorrectionsActives);
  // Written only when different: setText moves the cursor to the end and clears the undo history,
  // which would disturb someone typing in the middle of the text.
  if (S(EditRepertoire->text()) != c.FRepertoire) EditRepertoire->setText(Q(c.FRepertoire));
  if (S(EditFiltreLibelle->text()) != c.FFiltreLibelle) EditFiltreLibelle->setText(Q(c.FFiltreLibelle));
  if (S(EditFiltreMontantMini->text()) != c.FFiltreMini) EditFiltreMontantMini->setText(Q(c.FFiltreMini));
  if (S(EditFiltreMontantMaxi->text()) != c.FFiltreMaxi) EditFiltreMontantMaxi->setText(Q(c.FFiltreMaxi));
  LabelAvertissement->setText(Q(c.FAvertissement));
  pcPages->setCurrentWidget(c.FPageResultat ? tsResultat : tsSelection);
  FSynchro = false;
}

// Returns true only if the controller opened and no error was caught. It does not use Garder
// because it needs that outcome; ouvert stays false if Ouvrir throws before returning.
bool TFormRevueBase::Demarrer(const std::string& AInitialIban, bool AHistoriqueComplet) {
  bool ouvert = false;
  const bool ok = ui::RunGuarded(FPrompts, [&] { ouvert = FControleur.Ouvrir(AInitialIban, AHistoriqueComplet); });
  Synchroniser();
  return ok && ouvert;
}

void TFormRevueBase::Charger() {
  Garder([this] { FControleur.Charger(); });
}

// After the load attempt, focus goes to the first date field that is invalid. If both are, the
// start date wins because of the break; if neither is, the focus is left alone.
void TFormRevueBase::BtnGoClick() {
  Charger();
  for (ui::OptionalDateEdit* e : {edDateMin, edDateMax})
    if (e->Invalid()) {
      e->setFocus();
      break;
    }
}

void TFormRevueBase::BtnNouvelleSelectionClick() { Garder([this] { FControleur.NouvelleSelection(); }); }

void TFormRevueBase::BtnEffacerFiltresClick() {
  Garder([this] {
    // The account is read before the filters go, while the focused row still designates it. With
    // no focused row (-1) or no "iban" column, an empty string is passed instead.
    const int row = viewRecap->FocusedRow();
    const int col = FControleur.Recap().ColumnIndex("iban");
    FControleur.EffacerFiltres(row >= 0 && col >= 0 ? FControleur.Recap().Text(row, col) : std::string());
  });
  EditFiltreLibelle->setFocus();
}

void TFormRevueBase::BtnExportCSVClick() { Garder([this] { FControleur.ExporterCSV(); }); }

// The second export button serves both windows, so the command is chosen here at click time.
void TFormRevueBase::BtnExport2Click() {
  Garder([this] {
    if (FControleur.Cartes())
      FControleur.ExporterComptable();
    else
      FControleur.ExporterOFX();
  });
}

void TFormRevueBase::BtnModifierClick() {
  // The row is turned into an ecriture_id at once, since sorting, filtering or a reload can move
  // rows. With no focused line the id is 0, and the controller tells the user why nothing is
  // changed.
  Garder([this] { FControleur.ModifierSelection(FControleur.EcritureIdLigne(viewDetail->FocusedRow())); });
}

void TFormRevueBase::BtnSupprimerClick() {
  Garder([this] { FControleur.SupprimerSelection(FControleur.EcritureIdLigne(viewDetail->FocusedRow())); });
}

void TFormRevueBase::BtnCorrectionsClick() {
  Garder([this] {
    // The result of the corrections window is not consulted: ApresCorrections runs however it was
    // closed, but not if an error interrupts it.
    TFormCorrectionsCartesModal::Executer(this, FDm, &FPrompts);
    FControleur.ApresCorrections();
  });
}

void TFormRevueBase::BtnParcourirClick() {
  const QString d = QFileDialog::getExistingDirectory(this, QStringLiteral("Repertoire de destination"),
                                                      Q(Trim(S(EditRepertoire->text()))));
  // A cancelled picker returns an empty string and keeps the current folder. Otherwise setText
  // fires textChanged, whose handler stores the new path in FRepertoire.
  if (!d.isEmpty()) EditRepertoire->setText(d);
}

bool TFormRevueBase::eventFilter(QObject* AObject, QEvent* AEvent) {
  // Cards window: a left double-click on a line opens its edit, at level 9 only.
  if (FControleur.Cartes() && AObject == viewDetail->Table()->viewport() &&
      AEvent->type() == QEvent::MouseButtonDblClick) {
    auto* me = static_cast<QMouseEvent*>(AEvent);
    if (me->button() == Qt::LeftButton && FDm.user_courant_niveau >= 9) {
      // The event position is relative to the viewport, as indexAt expects. A double-click below
      // the last line gives an invalid index and falls through to the default handling.
      const QModelIndex idx = viewDetail->Table()->indexAt(me->position().toPoint());
      if (idx.isValid()) {
        viewDetail->SetFocusedRow(idx.row());
        // A plain row number is kept for the action rather than the model index, which a reload
        // during the edit could invalidate.
        const int row = idx.row();
        Garder([this, row] { FControleur.ModifierSelection(FControleur.EcritureIdLigne(row)); });
        // Consumes the double-click so that the table does not handle it as well.
        return true;
      }
    }
  }
  return QDialog::eventFilter(AObject, AEvent);
}

} // namespace qv
