/*
 * Runs a review window over bank entries without touching widgets: it lists accounts, loads a
 * selection into the tables of the shared data module, shows it in a detail grid and a per-account
 * recap, filters it and exports it. The same class serves statements and cards, and Cartes()
 * decides columns, SQL, log words and what history mode means. Ouvrir has to run before Charger,
 * because it lends the shared tables to the two grid models, which keep no copy. Each export
 * command reloads those tables before its final confirmation, and Charger then restores the normal
 * view. The window is reached only through callbacks, which may be unset.
 */
#include "windows/RevueControleur.h"

#include "export/CardJournal.h"
#include "export/CsvExport.h"
#include "export/ExportFiles.h"
#include "export/ExportSelection.h"
#include "export/OfxExport.h"
#include "platform/DateForms.h"
#include "platform/Text.h"
#include "store/IdentificationSociete.h"
#include "ui/WaitCursor.h"
#include "windows/CorrectionsCartes.h"
#include "store/TexteErreur.h"

#include <QString>
#include <sqlite3.h>
#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cmath>
#include <cstdio>

namespace qv {

namespace {

const char* const kCRLF = "\r\n";
const char* const kMessageBaseOccupee =
    "La base de donnees est occupee par un autre programme : chargement abandonne. Reessayez dans un instant.";

std::string Num(long long n) { return std::to_string(n); }

// A missing amount becomes an invalid QVariant, so it stays distinct from a real 0.
QVariant Reel(const std::optional<double>& v) { return v ? QVariant(*v) : QVariant(); }

// What the reload for an export left out for want of a date, after an export's message.
std::string NoteSansDate(const TDataModule1& ADm) {
  const std::string t = TexteEcrituresSansDate(ADm);
  // Empty in gives empty out, so callers append the result without testing it; otherwise a blank
  // line separates it from the message before.
  return t.empty() ? t : std::string(kCRLF) + kCRLF + t;
}

} // namespace

// Tells whether a criterion bears on some column other than AColonneMaitre, compared by name
// without ASCII case. With master "iban", a list holding only "iban" gives false, while "iban"
// plus "debit" gives true. An empty master makes any criterion count.
bool CritereUtilisateurDansListe(const std::vector<ui::GridCriterion>& AListe, const std::string& AColonneMaitre) {
  for (const auto& c : AListe)
    if (AColonneMaitre.empty() || !SameTextAscii(c.field, AColonneMaitre)) return true;
  return false;
}

// A null view or an inactive filter counts as no filter, so callers need no test of their own.
bool FiltreColonneUtilisateur(const ui::DataGridModel* AView, const std::string& AColonneMaitre) {
  return AView && AView->FilterActive() && CritereUtilisateurDansListe(AView->Criteria(), AColonneMaitre);
}

// AJournal and ACompte receive the normalised texts even on refusal: " ve1 " comes back as "VE1".
// AChamp tells which field to correct, 0 for none, 1 for the journal, 2 for the account; the
// journal is checked first, so when both are wrong only 1 is reported.
bool ValiderOptionsComptables(const std::string& AJournalSaisi, const std::string& ACompteSaisi,
                              std::string& AJournal, std::string& ACompte, std::string& AMessage, int& AChamp) {
  AJournal = UpperAscii(Trim(AJournalSaisi));
  ACompte = Trim(ACompteSaisi);
  AMessage.clear();
  AChamp = 0;
  if (!CodeJournalValide(AJournal)) {
    AMessage = "Le code journal est obligatoire (1 a 10 lettres, chiffres, - ou _).";
    AChamp = 1;
    return false;
  }
  if (!Compte511Valide(ACompte)) {
    AMessage = "Le compte carte / caisse est obligatoire, numerique et doit commencer par 511 ou 58.";
    AChamp = 2;
    return false;
  }
  return true;
}

TRevueControleur::TRevueControleur(TDataModule1& ADm, ui::Prompts& APrompts, TTypeRevue AType)
    : FDm(ADm), FPrompts(APrompts), FType(AType) {
  // The set of columns depends on FType, which the initialiser list has already set here.
  ConstruireColonnes();
}

TRevueControleur::~TRevueControleur() {
  // The next window must find the shared tables clean; detached first, nothing reads them.
  FDetail.Detach();
  FRecap.Detach();
  // The record filter is a lambda that captures this, so it is switched off and then replaced by
  // an empty one before the controller goes away.
  FDetail.SetRecordFilterEnabled(false);
  FDetail.SetRecordFilter({});
}

// The words that differ between the two kinds of window: the filter given to the load, the
// operation and source written to the log, and the noun used in log texts. They are function
// statics, so the returned reference stays valid.
const TRevueControleur::TMots& TRevueControleur::Mots() const {
  static const TMots releves{"NOCARD", "EXPORT_RELEVES", "Releves", "releves"};
  static const TMots cartes{"CARD", "EXPORT_CARTES", "Cartes", "cartes"};
  return Cartes() ? cartes : releves;
}

void TRevueControleur::Notifier() {
  if (FOnEtat) FOnEtat();
}

// Called once, from the constructor. The column indexes kept in the FCol members are what later
// searches, visibility changes and filters use; the code that reads them tests for a negative
// index, since some columns exist for one kind of window only.
void TRevueControleur::ConstruireColonnes() {
  using L = TLigneExport;
  const Qt::Alignment droite = Qt::AlignRight | Qt::AlignVCenter;
  auto& d = FDetail;
  // A pending line is shown but no export writes it: its status says so, and filters apart.
  d.AddColumn("deja_exportee", "Statut", 90, [](const L& r) { return QVariant(r.future ? 2 : r.deja_exportee); },
              [](const L& r) {
                return std::string(r.future ? "A venir" : r.deja_exportee == 0 ? "A exporter" : "Deja exportee");
              });
  FColIban = d.AddStringColumn("iban", "", 200, &L::iban);
  d.AddStringColumn("type_compte", "Type", 56, &L::type_compte);
  d.AddColumn("Date_ecriture", "Date ecriture", 80,
              [](const L& r) { return r.Date_ecriture.isValid() ? QVariant(r.Date_ecriture) : QVariant(); });
  d.AddStringColumn("date_valeur", "Date valeur", 70, &L::date_valeur);
  d.AddStringColumn("libelle_origine", "Libelle d'origine", 200, &L::libelle_origine);
  d.AddStringColumn("description", "Libelle Bridge", 200, &L::description);
  d.AddColumn("debit", "Debit", 80, [](const L& r) { return Reel(r.debit); }, {}, true, droite);
  d.AddColumn("credit", "Credit", 80, [](const L& r) { return Reel(r.credit); }, {}, true, droite);
  d.AddStringColumn("updated_at", "", 120, &L::updated_at);
  d.AddStringColumn("reference", "Reference", 100, &L::reference);
  d.AddStringColumn("item_id", "Agregation", 72, &L::item_id);
  d.AddStringColumn("account_id", "Account ID", 76, &L::account_id);
  // EcritureIdLigne reads the entry id back from this untitled, zero-width column to know which
  // card line to correct. Statements have no such column.
  if (Cartes())
    FColEcritureId = d.AddColumn("ecriture_id", "", 0,
                                 [](const L& r) { return QVariant(static_cast<qlonglong>(r.ecriture_id)); }, {}, false);
  d.ClearFooter();
  d.AddFooterSum("debit", [](double v) { return FormatFrench2(v); });
  d.AddFooterSum("credit", [](double v) { return FormatFrench2(v); });
  d.AddFooterCount("iban");
  // The lambda reads the search texts at the moment of filtering, so changing a text has no effect
  // on the grid until AppliquerFiltresSaisie runs the filter again.
  d.SetRecordFilter([this](const L& r) { return LigneAcceptee(r); });

  using R = TRecapCompteExport;
  auto date = [](const QDate& v) { return v.isValid() ? QVariant(v) : QVariant(); };
  auto& c = FRecap;
  FColRecapIban = c.AddStringColumn("iban", "", 200, &R::iban);
  c.AddStringColumn("type_compte", "Type", 74, &R::type_compte);
  c.AddStringColumn("nom_banque", "Banque", 107, &R::nom_banque);
  c.AddStringColumn("client_raison_sociale", "Client", 136, &R::client_raison_sociale);
  c.AddColumn("Date_mini", "Date mini", 80, [date](const R& r) { return date(r.Date_mini); });
  c.AddColumn("Date_maxi", "Date maxi", 80, [date](const R& r) { return date(r.Date_maxi); });
  // Opening and final balances exist for statements only. Their indexes are kept because Charger
  // hides both columns when the load reports no account with an opening balance.
  if (!Cartes())
    FColRecapReport = c.AddColumn("Report", "Report", 95, [](const R& r) { return Reel(r.Report); }, {}, false, droite);
  c.AddColumn("TotalDebit", "Total debit", 90, [](const R& r) { return QVariant(r.TotalDebit); }, {}, true, droite);
  c.AddColumn("TotalCredit", "Total credit", 90, [](const R& r) { return QVariant(r.TotalCredit); }, {}, true, droite);
  if (!Cartes())
    FColRecapSoldeFinal =
        c.AddColumn("Solde_final", "Solde final", 95, [](const R& r) { return Reel(r.Solde_final); }, {}, false, droite);
  c.AddColumn("Solde_reconstitue_a_date_maxi", "Solde", 90,
              [](const R& r) { return QVariant(r.Solde_reconstitue_a_date_maxi); }, {}, false, droite);
  c.AddColumn("Nbre_ecritures", "Nb ecritures", 80, [](const R& r) { return QVariant(r.Nbre_ecritures); }, {}, true,
              droite);
  // Pending lines' total, beside the figures of the files and never inside them.
  c.AddColumn("Total_a_venir", "A venir", 90,
              [](const R& r) { return r.Nbre_a_venir > 0 ? QVariant(r.Total_a_venir) : QVariant(); }, {}, false, droite);
  c.AddStringColumn("updated_at", "", 120, &R::updated_at);
}

// Resets the whole state of the window, then loads at once only in history mode; otherwise the
// user first picks a selection. Without a connection it warns and returns false before the grids
// borrow anything.
bool TRevueControleur::Ouvrir(const std::string& AInitialIban, bool AHistoriqueComplet) {
  FInitialIban = AInitialIban;
  // The full-history flag is ignored for cards, whose history mode comes from a non-empty
  // AInitialIban instead.
  FHistoriqueComplet = !Cartes() && AHistoriqueComplet;
  if (!FDm.Connected()) {
    FPrompts.Warning("Base SQLite non connectee.");
    return false;
  }
  TExportFinal& vue = FDm.KBMemTableExportFinal;
  // The detail reads the shared table through these two functions rather than through a copy, so
  // each reload of that table must be followed by FDetail.Reload(), which RelireGrilles does.
  FDetail.BorrowView([&vue] { return vue.RecordCount(); },
                     [&vue](std::size_t i) -> const TLigneExport& { return vue.Row(i); });
  FDetail.SetRecordFilterEnabled(false);
  FRecap.BorrowRows(FDm.kMemetablerecapcomptesexport.rows);
  FFiltreLibelle.clear();
  FFiltreMini.clear();
  FFiltreMaxi.clear();
  FRepertoire = RepertoireExportSociete(ConnectionOf(FDm));
  // Re-export is offered from level 9 and exports from level 7. These flags are fixed at opening;
  // the commands check the level again through NiveauUtilisateurActuel() when they run.
  FReexportVisible = FDm.user_courant_niveau > 8;
  FReexportCoche = false;
  FExportsActifs = FDm.user_courant_niveau > 6;
  FCorrectionsActives = Cartes() && FDm.user_courant_niveau > 8;
  ChargerComptes();
  // An IBAN that is not in the list leaves index 0 selected, the entry for all accounts.
  if (!FInitialIban.empty()) {
    for (std::size_t i = 0; i < FComptes.size(); ++i)
      if (!FComptes[i].iban.empty() && SameTextAscii(FComptes[i].iban, FInitialIban)) {
        FIndexCompte = int(i);
        break;
      }
  }
  FDateMin.clear();
  FDateMax.clear();
  FPageResultat = false;
  Notifier();
  if (ModeHistorique()) Charger();
  return true;
}

// History mode makes Charger include the entries already exported, whatever the re-export box
// says. NouvelleSelection ends it.
bool TRevueControleur::ModeHistorique() const { return Cartes() ? !FInitialIban.empty() : FHistoriqueComplet; }

// An empty result means no single account: either the index is out of range or it is on the first
// entry, whose IBAN is empty.
std::string TRevueControleur::IbanSelectionne() const {
  if (FIndexCompte < 0 || FIndexCompte >= int(FComptes.size())) return {};
  return FComptes[std::size_t(FIndexCompte)].iban;
}

// Index 0 is the "all" entry, so real accounts start at 1. The index stays at -1 until the query
// has been read to its end, and IbanSelectionne answers empty meanwhile if an exception cuts it
// short.
void TRevueControleur::ChargerComptes() {
  FComptes.clear();
  FIndexCompte = -1;
  FComptes.push_back({Cartes() ? "-- Toutes les cartes --" : "-- Tous les comptes (hors cartes) --", {}});
  // The two conditions are exact opposites, so an account appears in one kind of window and not in
  // both. COALESCE matters here: an account whose type and bank are both NULL compares as '' and
  // lands among the statements, whereas a bare NULL comparison would drop it from both lists.
  const char* sql =
      Cartes() ? "SELECT iban, type_compte, nom_banque, client_raison_sociale FROM T_COMPTES WHERE "
                 "LOWER(COALESCE(type_compte, '')) = 'card'    OR UPPER(COALESCE(nom_banque, '')) LIKE '%/ CARTE%' "
                 "ORDER BY nom_banque, iban"
               : "SELECT iban, type_compte, nom_banque, client_raison_sociale FROM T_COMPTES WHERE "
                 "LOWER(COALESCE(type_compte, '')) <> 'card'   AND UPPER(COALESCE(nom_banque, '')) NOT LIKE "
                 "'%/ CARTE%' ORDER BY nom_banque, iban";
  SQLite::Statement q(FDm.Db(), sql);
  auto texte = [&q](int i) { return q.getColumn(i).isNull() ? std::string() : q.getColumn(i).getString(); };
  while (q.executeStep()) {
    const std::string iban = texte(0), type = texte(1), banque = texte(2), client = texte(3);
    // A statement account reads like "IBAN  [BANQUE / CLIENT]  (type)"; the client part goes when
    // empty, and the type is left out for cards.
    std::string t = iban + "  [" + banque;
    if (!client.empty()) t += " / " + client;
    t += Cartes() ? "]" : "]  (" + type + ")";
    FComptes.push_back({t, iban});
  }
  FIndexCompte = 0;
}

// Keeps the user's place for the length of an export command, which reloads the tables twice.
// Recharger rebuilds the grids and drops the narrowing to one account, so a place read after it
// would be wrong; Charger therefore prefers the FPlace noted here. Only the guard that found
// FPlace empty sets and clears it, so a nested guard changes nothing.
class TRevueControleur::TGardePlace {
public:
  explicit TGardePlace(TRevueControleur& AControleur) : FControleur(AControleur), FProprietaire(!AControleur.FPlace) {
    if (FProprietaire) FControleur.FPlace = FControleur.NoterPlace();
  }
  ~TGardePlace() {
    if (FProprietaire) FControleur.FPlace.reset();
  }
  TGardePlace(const TGardePlace&) = delete;
  TGardePlace& operator=(const TGardePlace&) = delete;

private:
  TRevueControleur& FControleur;
  bool FProprietaire;
};

// Nothing is noted unless the result page is showing and the window can tell its current row. The
// place holds the account the recap narrowed the detail to, the current row number, its entry id
// and the id of the row below, which gives RetrouverPlace fallbacks when the entry is gone.
std::optional<TRevueControleur::TPlace> TRevueControleur::NoterPlace() const {
  if (!FPageResultat || !FLigneDetail) return std::nullopt;
  TPlace p;
  // Only a criterion not set by the user counts here: it is the one AppliquerFiltreDetail puts in
  // place.
  for (const auto& c : FDetail.Criteria())
    if (!c.user && SameTextAscii(c.field, "iban")) p.iban = c.value.toString().toStdString();
  const int r = FLigneDetail();
  if (r >= 0 && r < FDetail.RowCount()) {
    p.ligne = r;
    p.ecriture = FDetail.RowAt(r).ecriture_id;
    if (r + 1 < FDetail.RowCount()) p.suivante = FDetail.RowAt(r + 1).ecriture_id;
  }
  return p;
}

// The account is narrowed first, because row numbers are counted among the rows shown. The line
// sought is then the same entry, else the one that followed it, else the same row number held
// inside the list: row 4 of a list now 4 rows long becomes min(4, 3) = 3. An empty list gives -1
// and nothing is shown.
void TRevueControleur::RetrouverPlace(const TPlace& APlace) {
  if (!APlace.iban.empty() && FColRecapIban >= 0) {
    const int r = FRecap.FindRow(FColRecapIban, ui::Cell(APlace.iban));
    if (r >= 0) {
      // Filtering comes before the recap row is shown: if that move calls RecapFocusChange, it
      // finds the detail already narrowed to this account and leaves it alone.
      AppliquerFiltreDetail(APlace.iban);
      if (FMontrerRecap) FMontrerRecap(r);
    }
  }
  int r = LigneEcriture(APlace.ecriture);
  if (r < 0) r = LigneEcriture(APlace.suivante);
  if (r < 0 && APlace.ligne >= 0) r = std::min(APlace.ligne, FDetail.RowCount() - 1);
  if (r >= 0 && FMontrerDetail) FMontrerDetail(r);
}

// Loads the selection and returns the number of entries. It returns 0 when a date is refused, when
// the database is busy or when nothing is found, each time after a message; other errors are
// rethrown once the grids have been read again.
int TRevueControleur::Charger() {
  if (!DatesValides()) return 0;
  const bool inclure = ModeHistorique() || (FReexportVisible && FReexportCoche);
  // A reload of the selection on screen keeps the user's place; a new selection starts at the top.
  const std::string selection = IbanSelectionne() + '\n' + FDateMin + '\n' + FDateMax + '\n' + (inclure ? "1" : "0");
  // This must be read before the load replaces the rows. FPlace, when set, was noted by an export
  // command before its own reload and is the better answer.
  std::optional<TPlace> place = FPlace ? FPlace : NoterPlace();
  if (selection != FSelectionChargee) place.reset();
  // Cleared before the load and set again only when entries came back, so a failed or empty load
  // is never taken for the selection on screen.
  FSelectionChargee.clear();
  int n = 0;
  {
    ui::WaitCursor attente;
    try {
      n = ChargerExportEnMemTable(FDm, IbanSelectionne(), FDateMin, FDateMax, "", inclure, Mots().filtre);
    } catch (const SQLite::Exception& e) {
      // The tables the grids showed may be gone: they must not be read again as they were.
      RelireGrilles();
      // SQLite puts the primary code in the low byte of an extended code: 261,
      // SQLITE_BUSY_RECOVERY, masked with 0xFF gives 5, SQLITE_BUSY. Without the mask, such
      // variants would be rethrown instead of giving the warning.
      const int code = e.getErrorCode() & 0xFF;
      if (code != SQLITE_BUSY && code != SQLITE_LOCKED) throw;
      FPrompts.Warning(kMessageBaseOccupee);
      FPageResultat = false;
      Notifier();
      return 0;
    } catch (...) {
      // The grids are read again for any other failure too, since the load may have emptied or
      // partly filled the tables they borrow.
      RelireGrilles();
      throw;
    }
    if (!Cartes()) {
      const bool report = FDm.NbComptesSoldeInitial > 0;
      FRecap.SetColumnVisible(FColRecapReport, report);
      FRecap.SetColumnVisible(FColRecapSoldeFinal, report);
    }
    // The pending column takes room only when at least one account of this load has a pending
    // entry.
    const auto& recap = FDm.kMemetablerecapcomptesexport.rows;
    FRecap.SetColumnVisible(FRecap.ColumnIndex("Total_a_venir"),
                            std::any_of(recap.begin(), recap.end(), [](const auto& r) { return r.Nbre_a_venir > 0; }));
    RelireGrilles();
    MettreAJourAvertissement();
  }
#ifdef __GLIBC__
  // The previous selection's rows were just freed: give their pages back rather than keep
  // the peak of two selections for the life of the window.
  malloc_trim(0);
#endif
  // The window is told twice: here so that it shows the new tables while the message below is
  // open, and again once FPageResultat has its final value.
  Notifier();
  if (n <= 0) {
    FPrompts.Information("Aucune ecriture trouvee pour cette selection.");
    FPageResultat = false;
  } else {
    FPageResultat = true;
    FSelectionChargee = selection;
  }
  Notifier();
  // Last, once the window has been told of the result page, because it moves the focus in grids
  // that must already show the new rows.
  if (n > 0 && place) RetrouverPlace(*place);
  return n;
}

// Makes both models read the borrowed tables again, drops the narrowing to one account and applies
// the typed searches to the new rows. It follows each load, failed ones included. The reloads come
// first, so that the filters run over the new rows.
void TRevueControleur::RelireGrilles() {
  // One filtering of the detail for the reload, the recap's refocus and both filters.
  ui::DataGridModel::Update une(FDetail);
  FDetail.Reload();
  FRecap.Reload();
  AppliquerFiltreDetail("");
  AppliquerFiltresSaisie();
}

// A blank date is accepted and leaves that end of the period open. Checking stops at the first bad
// date, so the user gets one message at a time.
bool TRevueControleur::DatesValides() {
  for (const auto& [texte, champ] : {std::pair{&FDateMin, "Date début"}, std::pair{&FDateMax, "Date fin"}}) {
    const std::string t = Trim(*texte);
    if (t.empty() || ParseFrenchDate(t).isValid()) continue;
    FPrompts.Warning(std::string(champ) + " : la date saisie \"" + t +
                         "\" n'est pas une date valide (jj/mm/aaaa). Corrigez-la ou videz le champ.");
    return false;
  }
  return true;
}

// Leaves history mode and the result page but keeps the loaded tables. As FPageResultat is false,
// the next Charger finds no place to note and starts at the top.
void TRevueControleur::NouvelleSelection() {
  if (Cartes())
    FInitialIban.clear();
  else
    FHistoriqueComplet = false;
  FPageResultat = false;
  Notifier();
}

// Texts made of blanks only do not count as a search.
bool TRevueControleur::RechercheActive() const {
  return !Trim(FFiltreLibelle).empty() || !Trim(FFiltreMini).empty() || !Trim(FFiltreMaxi).empty();
}

// Returns 0 when no row is current or the window gave no callback; LigneEcriture treats 0 as no
// entry.
long long TRevueControleur::EcritureCourante() const {
  const int r = FLigneDetail ? FLigneDetail() : -1;
  return r >= 0 && r < FDetail.RowCount() ? FDetail.RowAt(r).ecriture_id : 0;
}

// Searches only the rows now shown, in their displayed order, so an entry hidden by a filter gives
// -1.
int TRevueControleur::LigneEcriture(long long AEcritureId) const {
  if (AEcritureId == 0) return -1;
  for (int r = 0; r < FDetail.RowCount(); ++r)
    if (FDetail.RowAt(r).ecriture_id == AEcritureId) return r;
  return -1;
}

void TRevueControleur::MontrerEcriture(long long AEcritureId) {
  if (!FMontrerDetail) return;
  const int r = LigneEcriture(AEcritureId);
  // A line the filter hides gives way to the first line shown.
  FMontrerDetail(r >= 0 ? r : (FDetail.RowCount() > 0 ? 0 : -1));
}

void TRevueControleur::FiltreChange() {
  // The entry id is noted before filtering, because row numbers change with the filter while the
  // id does not.
  const long long courante = EcritureCourante();
  AppliquerFiltresSaisie();
  MontrerEcriture(courante);
}

void TRevueControleur::AppliquerFiltresSaisie() {
  // Every line passes the record filter again with the new texts, in one pass.
  ui::DataGridModel::Update une(FDetail);
  // With the filter already on, enabling it again would not be a change, so new texts need an
  // explicit Refilter. In the other cases the switch itself does the work: on when a search
  // appears, off when the last text is cleared.
  if (FDetail.RecordFilterEnabled() && RechercheActive())
    FDetail.Refilter();
  else
    FDetail.SetRecordFilterEnabled(RechercheActive());
}

// Replaces all criteria of the detail, the user's column filters included, by one on the account;
// a blank IBAN removes them all. The criterion is marked as not set by the user, which is how
// NoterPlace recognises it.
void TRevueControleur::AppliquerFiltreDetail(const std::string& AIban) {
  if (FColIban < 0) return;
  // Already narrowed to that account alone: filtering again would only lose the focused line.
  const auto& en = FDetail.Criteria();
  if (!Trim(AIban).empty() && en.size() == 1 && !en[0].user && SameTextAscii(en[0].field, "iban") &&
      en[0].value == ui::Cell(AIban))
    return;
  std::vector<ui::GridCriterion> c;
  if (!Trim(AIban).empty()) c.push_back({"iban", ui::Cell(AIban), AIban, false});
  FDetail.SetCriteria(std::move(c));
}

// A row outside the recap leaves the detail as it is. A row with a blank IBAN shows the lines of
// all accounts.
void TRevueControleur::RecapFocusChange(int ARow) {
  if (ARow < 0 || ARow >= FRecap.RowCount() || FColRecapIban < 0) return;
  AppliquerFiltreDetail(FRecap.Text(ARow, FColRecapIban));
}

void TRevueControleur::EffacerFiltres(const std::string& AIbanRecapFocus) {
  const long long courante = EcritureCourante();
  FFiltreLibelle.clear();
  FFiltreMini.clear();
  FFiltreMaxi.clear();
  {
    // The recap's reset and refocus, the funnels and the searches make one filtering of the detail.
    ui::DataGridModel::Update une(FDetail);
    FRecap.ClearCriteria();
    // The recap grid refocuses its first row when its filter goes: the focused account stays focused.
    const int focus = FColRecapIban >= 0 && !Trim(AIbanRecapFocus).empty()
                          ? FRecap.FindRow(FColRecapIban, ui::Cell(AIbanRecapFocus))
                          : -1;
    // Focusing the recap row may narrow the detail again through RecapFocusChange, so the criteria
    // of the detail are cleared after this step, not before.
    if (focus >= 0 && FMontrerRecap) FMontrerRecap(focus);
    // Every line of the last load again, as it was shown right after it.
    FDetail.SetCriteria({});
    AppliquerFiltresSaisie();
  }
  // The Update has gone out of scope by now, so the grouped filtering is over and the row of the
  // entry can be looked up.
  Notifier();
  MontrerEcriture(courante);
}

// False means the text is not an amount. Blank text is valid and gives 0, and the sign is dropped:
// a text read as -12.5 gives 12.5, in line with LigneAcceptee, which compares absolute amounts.
bool TRevueControleur::LireMontantFiltre(const std::string& ATexte, double& AValeur) {
  AValeur = 0;
  const std::string s = Trim(ATexte);
  if (s.empty()) return true;
  double v = 0;
  if (!TCorrectionsCartes::LireMontantSaisi(s, v)) return false;
  AValeur = std::fabs(v);
  return true;
}

// The record filter asks for this on each line, so the parsed search is kept and rebuilt only when
// one of the three typed texts differs from those it was made from. The reference returned is to
// that kept copy, so a later call may change what it holds.
const TRevueControleur::TRecherche& TRevueControleur::Recherche() const {
  TRecherche& f = FRecherche;
  if (FRechercheLue && f.libelleSaisi == FFiltreLibelle && f.miniSaisi == FFiltreMini && f.maxiSaisi == FFiltreMaxi)
    return f;
  f = TRecherche{};
  f.libelleSaisi = FFiltreLibelle;
  f.miniSaisi = FFiltreMini;
  f.maxiSaisi = FFiltreMaxi;
  const std::string libelle = Trim(FFiltreLibelle);
  f.libelle = QString::fromStdString(libelle);
  // A label of plain ASCII lets Contient skip the QString conversion. The lower-case copy is
  // filled in that case only.
  f.ascii = std::all_of(libelle.begin(), libelle.end(), [](unsigned char c) { return c < 0x80; });
  if (f.ascii) f.libelleBas = LowerAscii(libelle);
  const std::string mini = Trim(FFiltreMini), maxi = Trim(FFiltreMaxi);
  f.avecMini = !mini.empty();
  f.avecMaxi = !maxi.empty();
  f.montants = f.avecMini || f.avecMaxi;
  // Once the minimum proves unreadable the maximum is not even parsed, which does no harm because
  // LigneAcceptee then refuses every line.
  f.illisible = (f.avecMini && !LireMontantFiltre(mini, f.mini)) || (f.avecMaxi && !LireMontantFiltre(maxi, f.maxi));
  FRechercheLue = true;
  return f;
}

namespace {

// ASCII texts compared without regard to ASCII case, without a copy.
bool ContientAscii(const std::string& ATexte, const std::string& ABas) {
  // Only the searched text is folded here, so ABas must already be in lower case: "sepa" is found
  // in "Virement SEPA", but "SEPA" would not be.
  const auto it = std::search(ATexte.begin(), ATexte.end(), ABas.begin(), ABas.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
  });
  return it != ATexte.end();
}

// ABas is used only when AAscii is true. Anything with accents goes through QString, where "É"
// matches "é"; a comparison byte by byte would miss it.
bool Contient(const std::string& ATexte, const QString& ALibelle, bool AAscii, const std::string& ABas) {
  // Locale-aware folding gives the same answer as ASCII folding when both texts are ASCII.
  if (AAscii && std::all_of(ATexte.begin(), ATexte.end(), [](unsigned char c) { return c < 0x80; }))
    return ContientAscii(ATexte, ABas);
  return QString::fromStdString(ATexte).contains(ALibelle, Qt::CaseInsensitive);
}

} // namespace

// The label may match either the original or the Bridge text. The amount is the larger of debit
// and credit in absolute value, a missing one counting as 0, and both bounds are inclusive: with
// 10 and 50 typed, a debit of 50.00 passes and one of 50.01 does not.
bool TRevueControleur::LigneAcceptee(const TLigneExport& r) const {
  const TRecherche& f = Recherche();
  if (!f.libelle.isEmpty() && !Contient(r.libelle_origine, f.libelle, f.ascii, f.libelleBas) &&
      !Contient(r.description, f.libelle, f.ascii, f.libelleBas))
    return false;
  if (!f.montants) return true;
  // An unreadable bound hides every line instead of being ignored, so the grid never looks as
  // though the bound had been applied.
  if (f.illisible) return false;
  const double montant = std::max(std::fabs(r.debit.value_or(0.0)), std::fabs(r.credit.value_or(0.0)));
  if (f.avecMini && f.mini > montant) return false;
  if (f.avecMaxi && f.maxi < montant) return false;
  return true;
}

// Counts over the whole shared table rather than the grid, so narrowing to one account or
// filtering a column does not alter the figures; the typed searches do.
void TRevueControleur::MettreAJourAvertissement() {
  long long t = 0, n = 0, aVenir = 0;
  std::int64_t totalAVenir = 0;
  const TExportFinal& vue = FDm.KBMemTableExportFinal;
  const bool recherche = RechercheActive();
  for (std::size_t i = 0; i < vue.RecordCount(); ++i) {
    const TLigneExport& r = vue.Row(i);
    if (recherche && !LigneAcceptee(r)) continue;
    if (r.future) { // waits for the bank: neither to export nor exported
      ++aVenir;
      // Summed in whole cents so that rounding errors do not build up: a credit of 10.10 and a
      // debit of 3.05 give 1010 - 305 = 705, shown as 7.05.
      totalAVenir += ToCents(r.credit.value_or(0.0)) - ToCents(r.debit.value_or(0.0));
      continue;
    }
    // Pending lines never get here, so t is the number of booked entries, n those still to export,
    // and t - n those already exported.
    ++t;
    if (r.deja_exportee == 0) ++n;
  }
  std::string s;
  if (ModeHistorique())
    s = "Historique complet : " + Num(n) + " a exporter, " + Num(t - n) + " deja exportee(s).";
  else if (FReexportVisible && FReexportCoche)
    s = "Reexport : " + Num(n) + " a exporter, " + Num(t - n) + " deja exportee(s).";
  else
    s = Num(n) + " ecriture(s) a exporter. Les ecritures deja exportees sont masquees.";
  if (aVenir > 0)
    s += " " + Num(aVenir) + " ecriture(s) a venir (total " + FormatFrench2(double(totalAVenir) / 100.0) +
         ") : non exportee(s) tant que la banque ne les a pas comptabilisee(s), hors soldes.";
  if (FDm.NbJumeauxMasques > 0)
    s += " " + Num(FDm.NbJumeauxMasques) + " doublon(s) d'une ancienne agregation masque(s).";
  if (!Cartes() && FDm.NbComptesSoldeIncomplet > 0)
    s += " " + Num(FDm.NbComptesSoldeIncomplet) +
         " compte(s) : des ecritures deja exportees de la periode ne sont pas affichees ; Report et Solde final "
         "restent les soldes reels.";
  FAvertissement = s;
}

// Fills ADetail with one line per active filter and returns whether there is any;
// ExportRefuseFiltreActif puts that text in its message.
bool TRevueControleur::FiltreRechercheActif(std::string& ADetail) const {
  ADetail.clear();
  const std::string l = Trim(FFiltreLibelle), mi = Trim(FFiltreMini), ma = Trim(FFiltreMaxi);
  if (!l.empty()) ADetail += std::string(kCRLF) + "- Libelle : " + l;
  if (!mi.empty()) ADetail += std::string(kCRLF) + "- Montant >= : " + mi;
  if (!ma.empty()) ADetail += std::string(kCRLF) + "- Montant <= : " + ma;
  // The IBAN column of the detail is excluded because focusing a recap row filters on it without
  // the user asking. In the recap no column is excluded, so any criterion there counts.
  if (FiltreColonneUtilisateur(&FDetail, FColIban >= 0 ? FDetail.Column(FColIban).field : std::string()) ||
      FiltreColonneUtilisateur(&FRecap, {}))
    ADetail += std::string(kCRLF) + "- filtre sur une colonne de la grille (entonnoir dans l'en-tete)";
  return !ADetail.empty();
}

// Returns true when the export must stop. Exports reload the full selection, so a grid showing
// part of it would not match what gets written.
bool TRevueControleur::ExportRefuseFiltreActif(const std::string& AFormat) {
  std::string detail;
  if (!FiltreRechercheActif(detail)) return false;
  FDm.LogOperation(Mots().operation,
                   "Export " + AFormat + " refuse : filtre de recherche actif. Utilisateur=" + FDm.user_courant_login,
                   "REFUSE", Mots().source);
  FPrompts.Warning("EXPORT IMPOSSIBLE : UN FILTRE EST ACTIF\r\n\r\nLa grille n'affiche qu'une partie des ecritures :" +
                   detail + "\r\n\r\nCliquez sur \"Effacer filtres\" puis relancez l'export.");
  return true;
}

// ARepertoire is trimmed and, once not empty, given its closing delimiter, since the exports use
// it in that form. CreerDossier has to succeed before any export goes on.
bool TRevueControleur::VerifierRepertoire(std::string& ARepertoire) {
  ARepertoire = Trim(FRepertoire);
  if (ARepertoire.empty()) {
    FPrompts.Warning("Indiquez un repertoire de destination.");
    return false;
  }
  ARepertoire = AvecDelimiteur(ARepertoire);
  if (CreerDossier(ARepertoire)) return true;
  FPrompts.Warning("Repertoire inaccessible en ecriture :\r\n" + ARepertoire);
  return false;
}

// Returns true at once when re-export is not in play. Otherwise "no" is the default answer, and
// both answers are logged with the user, the format and the account.
bool TRevueControleur::ConfirmerReexport(const std::string& AFormat) {
  if (!FReexportVisible || !FReexportCoche) return true;
  const std::string iban = IbanSelectionne();
  const bool oui = FPrompts.Confirm(
      ui::PromptKind::Warning,
      "ATTENTION - REEXPORTATION\r\n\r\nLes ecritures deja exportees vont etre exportees une nouvelle fois.\r\n"
      "Si le fichier precedent a deja ete integre en comptabilite, cela peut y creer des doublons.\r\n\r\nFormat : " +
          AFormat + "\r\nCompte : " + iban + "\r\n\r\nConfirmer la reexportation ?",
      /*ADefaultYes*/ false);
  if (oui) {
    FDm.LogOperation("REEXPORT",
                     "REEXPORTATION confirmee par " + FDm.user_courant_login + ". Format=" + AFormat + " Compte=" +
                         iban + " : des ecritures deja exportees vont etre reexportees.",
                     "ALERTE", Mots().source);
    return true;
  }
  FDm.LogOperation("REEXPORT",
                   "Reexportation abandonnee par " + FDm.user_courant_login + ". Format=" + AFormat + " Compte=" + iban,
                   "ANNULE", Mots().source);
  return false;
}

// AComplement is placed directly before the folder line, so it must be empty or end with a line
// break. Only a refusal is logged here.
bool TRevueControleur::ConfirmerExport(const std::string& AFormat, const std::string& ATypeExport,
                                       const std::string& ARepertoire, int ANbEcritures,
                                       const std::string& AComplement) {
  const std::string compte = FIndexCompte >= 0 && FIndexCompte < int(FComptes.size())
                                 ? FComptes[std::size_t(FIndexCompte)].texte
                                 : std::string("tous les comptes");
  const std::string dmin = Trim(FDateMin), dmax = Trim(FDateMax);
  // With no date the period is the whole history; with just one, the open end is put into words,
  // for example "du debut au" followed by the end date.
  const std::string periode = dmin.empty() && dmax.empty()
                                  ? std::string("tout l'historique")
                                  : "du " + (dmin.empty() ? std::string("debut") : dmin) + " au " +
                                        (dmax.empty() ? std::string("derniere ecriture") : dmax);
  const std::string mode = ATypeExport == "REEXPORT" ? "REEXPORTATION (ecritures deja exportees incluses)"
                                                     : "ecritures non encore exportees";
  const std::string texte = "CONFIRMER L'EXPORT\r\n\r\nFormat : " + AFormat + "\r\nMode : " + mode +
                            "\r\nCompte : " + compte + "\r\nPeriode : " + periode +
                            "\r\nEcritures : " + std::to_string(ANbEcritures) + "\r\n" + AComplement +
                            "Repertoire : " + ARepertoire +
                            "\r\n\r\nLes ecritures exportees seront marquees comme exportees.\r\n\r\nLancer l'export ?";
  if (FPrompts.Confirm(ui::PromptKind::Question, texte, /*ADefaultYes*/ false)) return true;
  FDm.LogOperation(Mots().operation,
                   "Export " + AFormat + " abandonne a la confirmation par " + FDm.user_courant_login +
                       ". Compte=" + IbanSelectionne() + " Mode=" + ATypeExport,
                   "ANNULE", Mots().source);
  return false;
}

// --- export commands ---

void TRevueControleur::RefusDroits(const std::string& AMessage) {
  FDm.LogOperation("DROITS", AMessage, "REFUSE", Mots().source);
  FPrompts.Warning("Export reserve aux niveaux 7, 8 et 9.");
}

// The level is asked for again here, because FReexportVisible dates from the opening of the
// window. AMode also decides in Recharger whether entries already exported are loaded.
bool TRevueControleur::ModeExport(std::string& AMode) {
  AMode = "EXPORT";
  if (FReexportVisible && FReexportCoche) {
    if (FDm.NiveauUtilisateurActuel() < 9) {
      FPrompts.Warning("Reexportation reservee au niveau 9");
      return false;
    }
    AMode = "REEXPORT";
  }
  return true;
}

// Reloads the tables for writing. Entries already exported are included by AMode alone: a plain
// export from history mode leaves out those the view was showing, and the Charger that follows
// brings them back. FSelectionChargee is untouched, so that Charger still recognises the selection
// and restores the place.
int TRevueControleur::Recharger(const std::string& AMode) {
  ui::WaitCursor attente;
  int n = 0;
  try {
    n = ChargerExportEnMemTable(FDm, IbanSelectionne(), FDateMin, FDateMax, "", AMode == "REEXPORT", Mots().filtre,
                                true);
  } catch (...) {
    RelireGrilles();
    throw;
  }
  // The grids read the reloaded tables from now on, every account's lines behind the
  // confirmation that counts them all.
  RelireGrilles();
  return n;
}

// The checks that can stop the export come before anything is reloaded: level, active filter,
// empty table, folder, mode, re-export warning. The final confirmation comes after the reload
// because it quotes the number of entries just loaded.
void TRevueControleur::ExporterCSV() {
  TGardePlace place(*this);
  const std::string& login = FDm.user_courant_login;
  if (FDm.NiveauUtilisateurActuel() < 7) {
    RefusDroits(std::string("Tentative export CSV ") + Mots().genre + " refusee pour " + login);
    return;
  }
  if (ExportRefuseFiltreActif("CSV")) return;
  if (FDm.KBMemTableExportFinal.IsEmpty()) {
    FPrompts.Information("Aucune ecriture a exporter.");
    return;
  }
  std::string dossier, mode;
  if (!VerifierRepertoire(dossier)) return;
  if (!ModeExport(mode)) return;
  if (!ConfirmerReexport("CSV")) return;
  // From here the grids show the set to be exported, so each return below first calls Charger to
  // restore the normal view.
  const int n = Recharger(mode);
  if (n <= 0) {
    FPrompts.Information("Aucune ecriture a exporter avec cette option." + NoteSansDate(FDm));
    Charger();
    return;
  }
  if (!ConfirmerExport("CSV", mode, dossier, n, "")) {
    Charger();
    return;
  }
  int c = 0;
  {
    // The block ends the wait cursor before the closing message is shown.
    ui::WaitCursor attente;
    FDm.LogOperation(Mots().operation,
                     std::string("Debut export CSV ") + Mots().genre + ". Compte=" + IbanSelectionne() +
                         " Mode=" + mode + " Repertoire=" + dossier + " Utilisateur=" + login,
                     "DEBUT", Mots().source);
    c = ExporterCSVCompte(FDm, "", dossier, "", "", mode, false);
    FDm.LogOperation(Mots().operation,
                     std::string("Export CSV ") + Mots().genre + " termine : " + std::to_string(c) + " ecriture(s)",
                     "OK", Mots().source);
  }
  FPrompts.Information(std::to_string(c) + " ecriture(s) exportee(s) en CSV." + kCRLF + dossier + NoteSansDate(FDm));
  Charger();
}

void TRevueControleur::ExporterOFX() {
  TGardePlace place(*this);
  const std::string& login = FDm.user_courant_login;
  if (FDm.NiveauUtilisateurActuel() < 7) {
    RefusDroits("Tentative export OFX releves refusee pour " + login);
    return;
  }
  if (ExportRefuseFiltreActif("OFX")) return;
  std::string dossier, mode;
  if (!VerifierRepertoire(dossier)) return;
  if (!ModeExport(mode)) return;
  if (!ConfirmerReexport("OFX")) return;
  const int n = Recharger(mode);
  // The files are written from FDMemTableExport, so that table is checked as well as the count.
  if (n <= 0 || !FDm.FDMemTableExport.active || FDm.FDMemTableExport.IsEmpty()) {
    FPrompts.Information("Aucune ecriture a exporter avec cette option." + NoteSansDate(FDm));
    Charger();
    return;
  }
  if (!ConfirmerExport("OFX", mode, dossier, n, "")) {
    Charger();
    return;
  }
  int fichiers = 0, lignes = 0;
  {
    ui::WaitCursor attente;
    // fichiers is filled by the call; it can differ from the number of entries and is reported
    // beside it.
    lignes = EcrireRelevesOFX(FDm.Db(), FDm.FDMemTableExport.rows, dossier, mode, login, fichiers,
                              {FDm.DateDebutDemandee, FDm.DateFinDemandee});
    if (lignes > 0)
      FDm.LogOperation("EXPORT_RELEVES",
                       "Export OFX termine : " + std::to_string(lignes) + " ecriture(s), " +
                           std::to_string(fichiers) + " fichier(s), mode " + mode + ", repertoire " + dossier,
                       "OK", "Releves");
  }
  if (lignes == 0) {
    FPrompts.Information("Aucune ecriture a exporter." + NoteSansDate(FDm));
    return;
  }
  FPrompts.Information(std::to_string(lignes) + " ecriture(s) exportee(s) dans " + std::to_string(fichiers) +
                       " fichier(s) OFX." + kCRLF + dossier + NoteSansDate(FDm));
  Charger();
}

void TRevueControleur::ExporterComptable() {
  TGardePlace place(*this);
  const std::string& login = FDm.user_courant_login;
  const char* op = "EXPORT_CARTES_COMPTABLE";
  const std::string format = "CSV COMPTABLE CARTES";
  if (FDm.NiveauUtilisateurActuel() < 7) {
    RefusDroits("Tentative export comptable cartes refusee pour " + login);
    return;
  }
  if (ExportRefuseFiltreActif(format)) return;
  if (FDm.KBMemTableExportFinal.IsEmpty()) {
    FPrompts.Information("Aucune ecriture a exporter.");
    return;
  }
  std::string mode;
  if (!ModeExport(mode)) return;
  if (!ConfirmerReexport(format)) return;
  std::string journal, compte;
  // Without a dialog callback the export counts as cancelled. This is asked before the reload, so
  // giving up here leaves the grids as they were.
  if (!FDemandes.OptionsComptables || !FDemandes.OptionsComptables(journal, compte)) {
    FDm.LogOperation(op, "Export comptable annule dans la boite d'options", "ANNULE", "Cartes");
    return;
  }
  std::string dossier;
  if (!VerifierRepertoire(dossier)) return;
  const int n = Recharger(mode);
  if (n <= 0) {
    FPrompts.Information("Aucune ecriture a exporter avec cette option." + NoteSansDate(FDm));
    Charger();
    return;
  }
  // Each entry makes two accounting lines, so 3 entries are announced as 6. The text ends with a
  // line break, as ConfirmerExport needs.
  const std::string complement = "Journal : " + journal + kCRLF + "Compte 511/58 : " + compte + kCRLF +
                                 "Lignes comptables : " + std::to_string(2 * n) + kCRLF;
  if (!ConfirmerExport(format, mode, dossier, n, complement)) {
    Charger();
    return;
  }
  FDm.LogOperation(op,
                   "Debut export comptable cartes. Journal=" + journal + " Compte=" + compte + " Contrepartie=" +
                       kCompteContrepartieCartes + " Mode=" + mode + " Repertoire=" + dossier +
                       " Utilisateur=" + login,
                   "DEBUT", "Cartes");
  // A failure while writing is logged and shown instead of leaving the method, so the Charger at
  // the end still restores the view.
  try {
    int fichiers = 0, r = 0;
    {
      ui::WaitCursor attente;
      r = ExporterComptableCartes(FDm, journal, compte, dossier, mode, fichiers);
      FDm.LogOperation(op,
                       "Export comptable termine : " + std::to_string(r) + " ecriture(s), " + std::to_string(2 * r) +
                           " ligne(s) comptable(s), " + std::to_string(fichiers) + " fichier(s)",
                       "OK", "Cartes");
    }
    FPrompts.Information(std::to_string(r) + " ecriture(s) exportee(s) en " + std::to_string(2 * r) +
                         " lignes comptables." + kCRLF + std::to_string(fichiers) + " fichier(s) cree(s) dans :" +
                         kCRLF + dossier + NoteSansDate(FDm));
  } catch (const std::exception& e) {
    FDm.LogOperation(op, std::string("Erreur export comptable : ") + TexteErreur(e), "ECHEC", "Cartes");
    FPrompts.Error(std::string("Echec de l'export comptable :") + kCRLF + TexteErreur(e));
  }
  Charger();
}

// --- card corrections ---

long long TRevueControleur::EcritureIdLigne(int ARow) const {
  // Gives 0 in a statements window, which has no id column, and for a row outside the grid;
  // LigneCarteCorrigeable answers 0 with a request to select a line.
  if (FColEcritureId < 0 || ARow < 0 || ARow >= FDetail.RowCount()) return 0;
  bool ok = false;
  const long long id = FDetail.Value(ARow, FColEcritureId).toLongLong(&ok);
  return ok ? id : 0;
}

// Shared entry check for the two correction commands. The level is read at the time of the call,
// and ALigne is filled from the database rather than the grid, so the user edits the stored
// values.
bool TRevueControleur::LigneCarteCorrigeable(long long AEcritureId, const std::string& ARefusNiveau,
                                             TLigneCarte& ALigne) {
  if (FDm.NiveauUtilisateurActuel() < 9) {
    FPrompts.Warning(ARefusNiveau);
    return false;
  }
  if (AEcritureId == 0) {
    FPrompts.Warning("Selectionnez d'abord une ligne dans la grille.");
    return false;
  }
  if (!TCorrectionsCartes::LireEcriture(FDm.Db(), AEcritureId, ALigne)) {
    FPrompts.Warning("Ecriture introuvable en base.");
    return false;
  }
  return true;
}

void TRevueControleur::ModifierSelection(long long AEcritureId) {
  TLigneCarte l;
  if (!LigneCarteCorrigeable(AEcritureId, "La correction des cartes est reservee au niveau 9.", l)) return;
  // The values before the change are copied first, because the dialog edits the separate variables
  // below and both sets are handed on and logged.
  TValeursCarte avant{IsoDate(l.date_ecriture), l.value_date, l.libelle_original, l.libelle_bridge, l.montant};
  QDate date = l.date_ecriture;
  std::string valeur = l.value_date, original = l.libelle_original, bridge = l.libelle_bridge;
  double montant = l.montant;
  // A missing callback or a cancelled dialog leaves without writing or logging anything.
  if (!FDemandes.ModifierCarte || !FDemandes.ModifierCarte(date, valeur, original, bridge, montant)) return;
  const TValeursCarte apres{IsoDate(date), valeur, original, bridge, montant};
  // The write comes before the log entry, so an exception here leaves no "OK" line in the log.
  TCorrectionsCartes::ModifierLigne(FDm.Db(), FDm.user_courant_login, AEcritureId, l.id_bridge, avant, apres);
  FDm.LogOperation("CARTE_MODIFICATION",
                   "Ligne carte modifiee : ecriture_id=" + Num(AEcritureId) + " ref=" + l.id_bridge +
                       " | avant : " + avant.date_ecriture + " " + avant.libelle_bridge + " " +
                       FormatFrench2(avant.montant) + " | apres : " + apres.date_ecriture + " " +
                       apres.libelle_bridge + " " + FormatFrench2(apres.montant),
                   "OK", "Cartes");
  Charger();
}

// The entry's values go to SupprimerLigne along with its id. As the selection is unchanged, the
// final Charger keeps the place: the deleted line is no longer found, and the focus moves to the
// one that followed it.
void TRevueControleur::SupprimerSelection(long long AEcritureId) {
  TLigneCarte l;
  if (!LigneCarteCorrigeable(AEcritureId, "La suppression des lignes de carte est reservee au niveau 9.", l)) return;
  if (!FPrompts.Question("Supprimer definitivement cette ligne de carte ?\r\n" + FrenchDate(l.date_ecriture) + " - " +
                         l.libelle_bridge + "\r\n" + FormatFrench2(l.montant) +
                         "\r\n\r\nElle disparaitra des grilles et des exports.\r\n"
                         "La suppression est annulable a tout moment depuis le bouton Corrections.",
                         /*ADefaultYes*/ false))
    return;
  const TValeursCarte v{IsoDate(l.date_ecriture), l.value_date, l.libelle_original, l.libelle_bridge, l.montant};
  TCorrectionsCartes::SupprimerLigne(FDm.Db(), FDm.user_courant_login, AEcritureId, l.id_bridge, v);
  FDm.LogOperation("CARTE_SUPPRESSION",
                   "Ligne carte supprimee (logique) : ecriture_id=" + Num(AEcritureId) + " ref=" + l.id_bridge +
                       " du " + v.date_ecriture + " " + l.libelle_bridge + " montant " + FormatFrench2(l.montant),
                   "OK", "Cartes");
  Charger();
}

void TRevueControleur::ApresCorrections() {
  // With no result page there is nothing to refresh; the next Charger reads the corrected data
  // anyway.
  if (FPageResultat) Charger();
}

} // namespace qv
