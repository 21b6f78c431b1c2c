#include "export/ExportSelection.h"

#include "export/ExportFiles.h"
#include "export/ExportRecap.h"
#include "platform/DateForms.h"
#include "platform/Text.h"
#include "store/Schema.h"
#include "sync/Providers.h"
#include "sync/Twins.h"

#include <algorithm>
#include <optional>

namespace qv {

namespace {

// A column's text read in place (empty for NULL): the row's fields are copied once.
std::string_view Vue(const SQLite::Column& c) {
  // The text is fetched before the byte count because the fetch may convert the value, and the
  // count must describe the converted text. The view points into SQLite's own buffer, so it must
  // be copied before the statement steps or is reset.
  const char* p = c.getText();
  return std::string_view(p, std::size_t(c.getBytes()));
}

std::string SansPointVirgule(std::string_view s) {
  if (s.find(';') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != ';') out += c;
  return out;
}

// Value date as dd/mm/yyyy: a short-date text as it reads, a text starting yyyy-mm-dd
// rearranged, anything else replaced by the entry date.
std::string TexteDateValeur(const std::string& AValueDate, const std::string& ADateEcriture) {
  if (AValueDate.empty()) return ADateEcriture;
  if (AValueDate.find('/') != std::string::npos) { // the service's own form never reads as a short date
    const QDate d = ParseFrenchDate(AValueDate);
    if (d.isValid()) return FrenchDate(d);
  }
  // Character positions start at 0: "2024-03-05T10:00" gives "05" from 8, "03" from 5 and "2024"
  // from 0, hence "05/03/2024". A text with a slash that does not parse also arrives here.
  if (CharCount(AValueDate) >= 10)
    return MidChars(AValueDate, 8, 2) + "/" + MidChars(AValueDate, 5, 2) + "/" + MidChars(AValueDate, 0, 4);
  return ADateEcriture;
}

bool NonVide(const SQLite::Column& c) { return !c.isNull() && !Trim(Vue(c)).empty(); }

// The selection's sort keeps its runs in a temporary file: in memory it held every selected
// line a second time while the rows were built. The connection's setting comes back after.
class TriSurFichier {
public:
  // Value 1 is SQLite's FILE mode. FAvant keeps the mode found, and 1 also means there is nothing
  // to restore, so the destructor then does nothing.
  explicit TriSurFichier(SQLite::Database& ADb) : FDb(ADb) {
    try {
      SQLite::Statement q(FDb, "PRAGMA temp_store");
      if (q.executeStep()) FAvant = q.getColumn(0).getInt();
      if (FAvant != 1) FDb.exec("PRAGMA temp_store = FILE");
    } catch (const SQLite::Exception&) {
      FAvant = 1; // left as it is
    }
  }
  // Errors are swallowed because an exception leaving a destructor would end the program.
  ~TriSurFichier() {
    if (FAvant == 1) return;
    try {
      FDb.exec("PRAGMA temp_store = " + std::to_string(FAvant));
    } catch (const SQLite::Exception&) {
    }
  }
  TriSurFichier(const TriSurFichier&) = delete;
  TriSurFichier& operator=(const TriSurFichier&) = delete;

private:
  SQLite::Database& FDb;
  int FAvant = 1;
};

} // namespace

std::string TexteEcrituresSansDate(const TDataModule1& ADm) {
  const std::vector<TEcritureSansDate>& l = ADm.EcrituresSansDate;
  if (l.empty()) return {};
  constexpr std::size_t kNommees = 20; // a message box stays readable
  std::string t = std::to_string(l.size()) + " ecriture(s) sans date lisible non exportee(s), toujours a exporter : ";
  for (std::size_t i = 0; i < l.size() && i < kNommees; ++i) {
    if (i > 0) t += " ; ";
    t += "id=" + l[i].id_bridge + " montant " + FormatFrench2(l[i].montant) + " '" +
         ControlesEnEspaces(l[i].libelle) + "'";
  }
  if (l.size() > kNommees) t += " ; et " + std::to_string(l.size() - kNommees) + " autre(s)";
  return t;
}

// Sorts a list of positions and leaves the rows where they are. kb keeps a pointer to the vector,
// so the rows must not be added, removed or moved afterwards without rebuilding the order or
// redirecting kb.source, as ChargerExportEnMemTable does.
void TrierExportFinal(TDataModule1& ADm) {
  TExportFinal& kb = ADm.KBMemTableExportFinal;
  const std::vector<TLigneExport>& rows = ADm.FDMemTableExport.rows;
  kb.Close();
  kb.active = true;
  kb.source = &rows;
  kb.sourceSize = rows.size();
  kb.order.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) kb.order[i] = i;
  // IBAN, date and reference all run downwards: for one IBAN, 05/03 comes before 04/03. Being
  // stable, the sort leaves full ties in loading order, which is what decides within a day when an
  // OFX load has left the references empty.
  std::stable_sort(kb.order.begin(), kb.order.end(), [&rows](std::size_t a, std::size_t b) {
    const TLigneExport& x = rows[a];
    const TLigneExport& y = rows[b];
    if (x.iban != y.iban) return x.iban > y.iban;
    if (x.Date_ecriture != y.Date_ecriture) return x.Date_ecriture > y.Date_ecriture; // null lowest
    return x.reference > y.reference;
  });
}

int ChargerExportEnMemTable(TDataModule1& ADm, const std::string& AIban, const std::string& ADateMinFR,
                            const std::string& ADateMaxFR, const std::string& AUpdatedAtMin,
                            bool AInclureDejaExportees, const std::string& AFiltreType, bool ASansLignesFutures,
                            bool APourOfxSeul) {
  ADm.NbJumeauxMasques = 0;
  ADm.EcrituresSansDate.clear();
  // The display order shows the previous load until this one succeeds: it keeps the rows.
  TExportFinal& kb = ADm.KBMemTableExportFinal;
  if (kb.active && kb.source == &ADm.FDMemTableExport.rows && kb.Valid()) {
    kb.kept = std::move(ADm.FDMemTableExport.rows);
    kb.source = &kb.kept;
  }
  ADm.FDMemTableExport.Close();
  ADm.FDMemTableExport.Open();

  const bool avecIban = !Trim(AIban).empty();
  const bool avecMin = !Trim(ADateMinFR).empty();
  const bool avecMax = !Trim(ADateMaxFR).empty();
  const bool avecUpd = !Trim(AUpdatedAtMin).empty();

  QDate dMin, dMax;
  if (avecMin) {
    dMin = ParseFrenchDate(Trim(ADateMinFR));
    if (!dMin.isValid()) {
      ADm.LogOperation("INFO", "ERREUR : date min invalide [" + ADateMinFR + "]");
      return 0;
    }
  }
  if (avecMax) {
    dMax = ParseFrenchDate(Trim(ADateMaxFR));
    if (!dMax.isValid()) {
      ADm.LogOperation("INFO", "ERREUR : date max invalide [" + ADateMaxFR + "]");
      return 0;
    }
  }
  const std::string isoMin = avecMin ? IsoDate(dMin) : std::string();
  const std::string isoMax = avecMax ? IsoDate(dMax) : std::string();

  ADm.EnsureBridgeMemTablesOpen();
  ADm.FDMemTableExport.EmptyDataSet();

  // Lines the bank withdrew never come back either; lines it has not booked yet wait.
  std::string cond = "WHERE 1 = 1  AND COALESCE(supprimee, 0) = 0  AND COALESCE(deleted, 0) = 0 ";
  if (ASansLignesFutures) cond += " AND COALESCE(future, 0) = 0 ";
  const std::string filtre = UpperAscii(AFiltreType);
  if (filtre == "NOCARD")
    cond += " AND LOWER(COALESCE(account_type, '')) <> 'card'  AND UPPER(COALESCE(bank_name, '')) NOT LIKE '%/ CARTE%' ";
  else if (filtre == "CARD")
    cond += " AND (LOWER(COALESCE(account_type, '')) = 'card'    OR UPPER(COALESCE(bank_name, '')) LIKE '%/ CARTE%') ";
  // Never exported: the three marks blank, tested as one text so that its index serves.
  if (!AInclureDejaExportees) cond += std::string(" AND ") + schema::kMarquesExport + " = '' ";
  if (avecIban) cond += " AND iban = :iban ";
  if (avecMin) cond += " AND date_ecriture >= :dmin ";
  if (avecMax) cond += " AND date_ecriture <= :dmax ";
  if (avecUpd) cond += " AND updated_at >= :upd_min ";

  SQLite::Database& db = ADm.Db();
  TMasquesJumeaux masques;
  const int jumeauxPerimetre =
      CalculerJumeauxAgregation(db, avecIban ? AIban : std::string(), isoMin, isoMax, masques);

  // A period of all IBANs that holds most of the history is read by walking the table. The
  // rows get their room at once: never the moment where a grown table and its old copy coexist.
  std::int64_t auPlus = 0;
  const bool parIndex = PeriodeParIndexDate(db, isoMin, isoMax, &auPlus, !AInclureDejaExportees);
  // Most lines still to export and no period: the planner's walk in key order keeps the rows
  // out of a sorter, whose memory the process would keep.
  const bool parcoursTable = !parIndex && !avecIban && (avecMin || avecMax);
  // Without a period, few lines still to export are read through their own index, which the
  // planner would pass over for one that gives the order.
  const bool parAExporter = parIndex && !AInclureDejaExportees && !avecMin && !avecMax;
  ADm.FDMemTableExport.rows.reserve(std::size_t(std::max<std::int64_t>(auPlus, 0)));
  int count = 0;
  {
    // Only the unattended OFX export trades the sort's speed for its memory; the windows and
    // the CSV keep the sort in memory.
    std::optional<TriSurFichier> tri;
    if (APourOfxSeul) tri.emplace(db);
    SQLite::Statement q(db,
                        "SELECT ecriture_id, compte_id, date_ecriture, value_date, description, amount, "
                        "provider_description, id_bridge, account_id, item_id, iban, account_type, updated_at, "
                        "date_export, heure_export, user_export, COALESCE(future, 0) FROM T_ECRITURES " +
                            std::string(parcoursTable  ? "NOT INDEXED "
                                        : parAExporter ? "INDEXED BY idx_ecritures_a_exporter "
                                                       : "") +
                            cond +
                            "ORDER BY iban, compte_id, date_ecriture, ecriture_id");
    if (avecIban) q.bind(":iban", AIban);
    if (avecMin) q.bind(":dmin", isoMin);
    if (avecMax) q.bind(":dmax", isoMax);
    if (avecUpd) q.bind(":upd_min", AUpdatedAtMin);
    auto& rows = ADm.FDMemTableExport.rows;
    while (q.executeStep()) {
      const bool deja = NonVide(q.getColumn(13)) || NonVide(q.getColumn(14)) || NonVide(q.getColumn(15));
      if (deja && !AInclureDejaExportees) continue;
      const long long id = q.getColumn(0).getInt64();
      if (masques.count(id) != 0) {
        ++ADm.NbJumeauxMasques;
        continue;
      }
      TLigneExport r;
      if (!q.getColumn(2).isNull()) r.Date_ecriture = ParseIsoDate(q.getColumn(2).getString());
      // No file may give such a line a date of its own: it waits for the bank's.
      if (ASansLignesFutures && !r.Date_ecriture.isValid()) {
        TEcritureSansDate s;
        s.ecriture_id = id;
        s.id_bridge = q.getColumn(7).getString();
        s.montant = q.getColumn(5).getDouble();
        s.libelle = Trim(Vue(q.getColumn(4)));
        if (s.libelle.empty()) s.libelle = Trim(Vue(q.getColumn(6)));
        ADm.EcrituresSansDate.push_back(std::move(s));
        continue;
      }
      r.ecriture_id = id;
      r.compte_id = q.getColumn(1).getInt64();
      r.id_bridge = LeftChars(Vue(q.getColumn(7)), TLigneExport::kIdBridge);
      r.deja_exportee = deja ? 1 : 0;
      r.future = q.getColumn(16).getInt() != 0;
      std::string texteDate;
      if (r.Date_ecriture.isValid() && !APourOfxSeul) texteDate = FrenchDate(r.Date_ecriture);
      r.libelle_origine = LeftChars(SansPointVirgule(Vue(q.getColumn(6))), TLigneExport::kLibelleOrigine);
      // A statement names a line by the bank's label, by the service's only without one.
      if (!APourOfxSeul || Trim(r.libelle_origine).empty())
        r.description = LeftChars(SansPointVirgule(Vue(q.getColumn(4))), TLigneExport::kDescription);
      if (!APourOfxSeul) {
        r.date_valeur = LeftChars(TexteDateValeur(q.getColumn(3).getString(), texteDate), TLigneExport::kDateValeur);
        r.reference = LeftChars(Vue(q.getColumn(7)), TLigneExport::kReference);
        r.account_id = LeftChars(Vue(q.getColumn(8)), TLigneExport::kAccountId);
        r.item_id = LeftChars(Vue(q.getColumn(9)), TLigneExport::kItemId);
        r.updated_at = LeftChars(Vue(q.getColumn(12)), TLigneExport::kUpdatedAt);
      }
      r.iban = LeftChars(Vue(q.getColumn(10)), TLigneExport::kIban);
      r.type_compte = LeftChars(Vue(q.getColumn(11)), TLigneExport::kTypeCompte);
      const double amount = q.getColumn(5).getDouble(); // NULL reads 0
      if (amount < 0)
        r.debit = -amount;
      else if (amount > 0)
        r.credit = amount;
      rows.push_back(std::move(r));
      ++count;
    }
  }

  TrierExportFinal(ADm);
  ADm.DateDebutDemandee = avecMin ? dMin : QDate();
  ADm.DateFinDemandee = avecMax ? dMax : QDate();
  RemplirRecapComptesExport(ADm);

  if (ADm.NbJumeauxMasques > 0)
    ADm.LogOperation("JUMEAUX",
                     std::to_string(ADm.NbJumeauxMasques) +
                         " ecriture(s) en double d'une ancienne agregation masquee(s) dans cette selection (" +
                         std::to_string(jumeauxPerimetre) +
                         " jumeau(x) sur le perimetre). Regle : meme IBAN, date, montant et racine de libelle ; "
                         "l'agregation la plus ancienne fait foi.",
                     "INFO", "Export");

  if (!ADm.EcrituresSansDate.empty()) ADm.LogOperation("SANS_DATE", TexteEcrituresSansDate(ADm), "INFO", "Export");

  ADm.LogOperation("INFO", "--- Chargement mémoire ---");
  ADm.LogOperation("INFO", avecIban ? "IBAN : " + AIban : std::string("IBAN : (tous)"));
  ADm.LogOperation("INFO", avecMin ? "Date min : " + ADateMinFR : std::string("Date min : (aucune)"));
  ADm.LogOperation("INFO", avecMax ? "Date max : " + ADateMaxFR : std::string("Date max : (aucune)"));
  if (avecUpd) ADm.LogOperation("INFO", "updated_at min : " + AUpdatedAtMin);
  ADm.LogOperation("INFO", AInclureDejaExportees
                               ? "Mode réexport niveau 9 : les écritures déjà exportées peuvent être incluses"
                               : "Mode export normal : seules les écritures non exportées sont chargées");
  ADm.LogOperation("INFO", "Chargées : " + std::to_string(count) + " écritures");
  return count;
}

void ChargerComptesEnListe(TDataModule1& ADm, std::vector<TChoixCompte>& AListe) {
  AListe.clear();
  // The empty IBAN of this entry is what ChargerExportEnMemTable reads as no account filter.
  AListe.push_back({"-- Tous les comptes --", std::string()});
  SQLite::Statement q(ADm.Db(),
                      "SELECT iban, type_compte, nom_banque, client_raison_sociale FROM T_COMPTES "
                      "ORDER BY nom_banque, iban");
  while (q.executeStep()) {
    const std::string iban = q.getColumn(0).getString();
    // The finished text reads like "IBAN  [BANK / OWNER]  (type)", and the owner part disappears
    // with its slash when there is none.
    std::string texte = iban + "  [" + ResoudreNomBanque(q.getColumn(2).getString());
    const std::string owner = q.getColumn(3).getString();
    if (!owner.empty()) texte += " / " + owner;
    texte += "]  (" + q.getColumn(1).getString() + ")";
    AListe.push_back({std::move(texte), iban});
  }
}

} // namespace qv
