/*
 * Cuts the loaded selection into runs of consecutive rows with the same IBAN and saves each run as
 * a CSV file together with its marks and history row. ExporterCSVCompte walks the rows, sums a
 * TGroupe and hands it to SaveCSVFichiers, which names the file and calls back into
 * ValiderExportIBAN while the recording transaction is open. Rows of an IBAN must therefore be
 * adjacent to share a file. Amounts are added in whole cents, and one stamp serves the marks and
 * history rows of the run.
 */
#include "export/CsvExport.h"

#include "export/ExportFiles.h"
#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/Text.h"

#include <stdexcept>

namespace qv {

namespace {

const char* const kRefusReexport = "Réexportation réservée au niveau 9";

// Comma form for the log lines; the amount cells of the file call FormatFixed2Cents directly and
// keep its point.
std::string FrancaisCentimes(std::int64_t c) {
  std::string s = FormatFixed2Cents(c);
  for (char& ch : s)
    if (ch == '.') ch = ',';
  return s;
}

// A text that does not parse gives an empty string instead of an error, so the history row can
// still be written.
std::string IsoDepuisFrancais(const std::string& AFr) {
  const QDate d = ParseFrenchDate(AFr);
  return d.isValid() ? IsoDate(d) : std::string();
}

// Level 9 passes on its own; a lower level passes only with the flag, so level 8 with AAutoriser
// true is not refused.
bool ReexportInterdit(const TDataModule1& ADm, bool AAutoriser) {
  return ADm.user_courant_niveau < 9 && !AAutoriser;
}

// One IBAN's file while the selection is walked.
struct TGroupe {
  std::string iban;
  // The first non-zero compte_id among the group's rows; 0 when none has one.
  long long compte_id = 0;
  // Counts rows with or without an ecriture_id, so it can exceed ids.size().
  int nb = 0;
  int premier = 0, dernier = 0; // day numbers, 0: not yet set
  std::int64_t debit = 0, credit = 0;
  // One exported row is enough to turn the whole file into a REEXPORT.
  bool deja = false;
  std::vector<std::string> ids;
  std::size_t debutRows = 0, finRows = 0; // its rows in the selection (lines without IBAN skipped)
};

// Ten columns, in the order in which ligneCsv appends its cells; change both together.
const char* const kEntete = "date;date_valeur;description;debit;credit;reference;account_id;iban;type_compte;updated_at";

} // namespace

int ValiderExportIBAN(TDataModule1& ADm, const TRunExportCSV& ARun, long long ACompteId, const std::string& AIban,
                      const std::string& AFichierGenere, const std::string& ADateDebutFR,
                      const std::string& ADateFinFR, int ANbLignes, double ATotalDebit, double ATotalCredit,
                      const std::vector<std::string>& AIDs, bool AContientDejaExportees, std::string* ATypeMot) {
  // The type comes from the rows, not from the requested mode: a run in REEXPORT mode still
  // records EXPORT for an IBAN without exported rows.
  const std::string type = AContientDejaExportees ? "REEXPORT" : "EXPORT";
  if (ATypeMot) *ATypeMot = type;
  // Without ids there is nothing to mark and no history row; the type word is already handed over
  // at this point.
  if (AIDs.empty()) return 0;
  if (type == "REEXPORT" && ReexportInterdit(ADm, ARun.AAutoriserReexportCommande))
    throw std::runtime_error(kRefusReexport);
  SQLite::Database& db = ADm.Db();
  // The strict check is dropped when the file knowingly holds exported rows, since these would
  // make MarquerLignes refuse it.
  const int marked = MarquerLignes(db, AIDs, ARun.stamp, ADm.user_courant_login, "CSV",
                                   ARun.AExportSeul && !AContientDejaExportees);
  THistoriqueExport h;
  h.compte_id = ACompteId;
  h.stamp = ARun.stamp;
  h.user_export = ADm.user_courant_login;
  h.format_export = "CSV";
  h.iban = AIban;
  h.date_debut_export = IsoDepuisFrancais(ADateDebutFR);
  h.date_fin_export = IsoDepuisFrancais(ADateFinFR);
  h.nb_ecritures_exportees = marked; // rows actually marked (ANbLignes when the selection is current)
  h.total_debit_exporte = ATotalDebit;
  h.total_credit_exporte = ATotalCredit;
  h.fichier_genere = AFichierGenere;
  h.type_export = type;
  InsererHistoriqueExport(db, h);
  return marked;
}

std::string SaveCSVFichiers(TDataModule1& ADm, const TProductionLignes& ALignes, const std::string& APrefixe,
                            const std::string& ADossier, const std::string& AIban, const std::string& ADateDebutFR,
                            const std::string& ADateFinFR, int ANbLignes, std::int64_t ADebitCentimes,
                            std::int64_t ACreditCentimes, const std::function<void(const std::string&)>& ARecord) {
  const std::string stamp = Now().toString(QStringLiteral("dd-MM-yyyy_HHmmss")).toStdString();
  // Prefix "ABC", IBAN "FR76" and February 2024 give "ABC_export_FR76_01-02-2024_29-02-2024_du_"
  // plus the stamp. Slashes in the dates would be read as folders.
  const std::string base = (APrefixe.empty() ? std::string("export_") : SafeFilePart(APrefixe) + "_export_") +
                           SafeFilePart(AIban) + "_" + ReplaceAll(ADateDebutFR, "/", "-") + "_" +
                           ReplaceAll(ADateFinFR, "/", "-") + "_du_" + stamp;
  const std::string path = EnregistrerFichierExport(ADm.Db(), ALignes, ADossier, base, ".csv", ARecord);
  // Reached only after the file is saved and recorded; an error above skips both log lines.
  ADm.LogOperation("INFO", "  " + AIban + " : " + std::to_string(ANbLignes) + " écritures (Débit " +
                               FrancaisCentimes(ADebitCentimes) + " / Crédit " + FrancaisCentimes(ACreditCentimes) +
                               ")");
  ADm.LogOperation("INFO", "    Fichier : " + path);
  return path;
}

int ExporterCSVCompte(TDataModule1& ADm, const std::string& APrefixe, const std::string& ACheminDestination,
                      const std::string& ADateMinFR, const std::string& ADateMaxFR,
                      const std::string& ATypeExport, bool AAutoriserReexportCommande) {
  std::string mode = UpperAscii(Trim(ATypeExport));
  if (mode.empty()) mode = "EXPORT";
  if (mode == "REEXPORT" && ReexportInterdit(ADm, AAutoriserReexportCommande)) throw std::runtime_error(kRefusReexport);
  // Comes after the refusal test, so an unknown word is treated as EXPORT and not refused here.
  if (mode != "EXPORT" && mode != "REEXPORT") mode = "EXPORT";

  TRunExportCSV run;
  run.stamp = Now();
  run.AAutoriserReexportCommande = AAutoriserReexportCommande;
  run.AExportSeul = mode == "EXPORT";

  const std::vector<TLigneExport>& rows = ADm.FDMemTableExport.rows;
  if (rows.empty()) {
    ADm.LogOperation("INFO", "Aucune donnée à exporter (chargez d'abord)");
    return 0;
  }

  // The refusal comes before any file: a run never stops half-way on it.
  if (ReexportInterdit(ADm, AAutoriserReexportCommande))
    for (const auto& r : rows)
      if (!r.iban.empty() && r.deja_exportee == 1) throw std::runtime_error(kRefusReexport);

  const std::string prefixe = Trim(APrefixe);
  std::string dossier = Trim(ACheminDestination);
  if (!dossier.empty()) {
    dossier = AvecDelimiteur(dossier);
    CreerDossier(dossier);
  } else {
    dossier = AvecDelimiteur(ADm.chemin_releve.string());
  }

  int nbFichiers = 0, nbLignes = 0, sansIban = 0;
  std::int64_t debitRun = 0, creditRun = 0;

  // Text cells, appended in place; the dates and amounts the writer formats need nothing.
  auto cellule = [](std::string& l, const std::string& v) { AjouterCsvPlainCell(l, v); };
  // One line of the file, written while the file is saved: the file is never held whole.
  auto ligneCsv = [&cellule](const TLigneExport& r) {
    std::string celluleDebit, celluleCredit;
    // Null, zero and negative amounts leave the cell empty; 12.5 goes through 1250 cents and comes
    // out as 12.50.
    if (r.debit && *r.debit > 0) celluleDebit = FormatFixed2Cents(ToCents(*r.debit));
    if (r.credit && *r.credit > 0) celluleCredit = FormatFixed2Cents(ToCents(*r.credit));
    std::string l;
    l.reserve(160);
    l += FrenchDate(r.Date_ecriture);
    l += ';';
    cellule(l, r.date_valeur);
    l += ';';
    cellule(l, r.description);
    l += ';';
    l += celluleDebit;
    l += ';';
    l += celluleCredit;
    l += ';';
    cellule(l, r.reference);
    l += ';';
    cellule(l, r.account_id);
    l += ';';
    cellule(l, r.iban);
    l += ';';
    cellule(l, r.type_compte);
    l += ';';
    cellule(l, r.updated_at);
    return l;
  };

  auto fermer = [&](const TGroupe& g) {
    const std::string debutFR = FrenchDate(DateFromDayNumber(g.premier));
    const std::string finFR = FrenchDate(DateFromDayNumber(g.dernier));
    std::string type;
    // type and marked are filled by the recording callback inside SaveCSVFichiers and read once it
    // has returned.
    int marked = 0;
    SaveCSVFichiers(
        ADm,
        [&](TLignesAnsi& ALignes) {
          ALignes.Ajouter(kEntete);
          for (std::size_t k = g.debutRows; k < g.finRows; ++k)
            if (!rows[k].iban.empty()) ALignes.Ajouter(ligneCsv(rows[k]));
        },
        prefixe, dossier, g.iban, debutFR, finFR, g.nb, g.debit, g.credit, [&](const std::string& AFichier) {
          // The cents become units only here: 123456 is recorded as 1234.56, free of the drift
          // that adding doubles would bring.
          marked = ValiderExportIBAN(ADm, run, g.compte_id, g.iban, AFichier, debutFR, finFR, g.nb,
                                     double(g.debit) / 100.0, double(g.credit) / 100.0, g.ids, g.deja, &type);
        });
    // ValiderExportIBAN writes no history row without ids, so the log must not announce one.
    if (!g.ids.empty())
      ADm.LogOperation("INFO", "Historique export : " + g.iban + " / " + type + " / " + std::to_string(marked) +
                                   " ligne(s) flaguée(s)");
    ++nbFichiers;
  };

  std::size_t i = 0;
  while (i < rows.size()) {
    // Lines without IBAN belong to no statement.
    if (rows[i].iban.empty()) {
      ++sansIban;
      ++i;
      continue;
    }
    TGroupe g;
    g.iban = rows[i].iban;
    g.debutRows = i;
    for (; i < rows.size(); ++i) {
      const TLigneExport& r = rows[i];
      // A row without IBAN is counted and passed over but does not end the group: rows A, empty,
      // A, B give A two lines in one file.
      if (r.iban.empty()) {
        ++sansIban;
        continue;
      }
      // i stays on the first row of the next IBAN, which the outer loop then takes as the start of
      // its group.
      if (r.iban != g.iban) break;
      if (g.compte_id == 0) g.compte_id = r.compte_id;
      if (r.ecriture_id != 0) g.ids.push_back(std::to_string(r.ecriture_id));
      if (r.deja_exportee == 1) g.deja = true;
      if (r.Date_ecriture.isValid()) {
        const int d = DayNumber(r.Date_ecriture);
        // 0 stands for "not set", so the first valid date always becomes the lower bound; rows
        // with an invalid date do not move the bounds.
        if (g.premier == 0 || g.premier > d) g.premier = d;
        if (d > g.dernier) g.dernier = d;
      }
      if (r.debit && *r.debit > 0) {
        const std::int64_t c = ToCents(*r.debit);
        g.debit += c;
        debitRun += c;
      }
      if (r.credit && *r.credit > 0) {
        const std::int64_t c = ToCents(*r.credit);
        g.credit += c;
        creditRun += c;
      }
      ++g.nb;
      ++nbLignes;
    }
    // Exclusive end. The range may hold rows without IBAN, which the producer in fermer filters
    // out again.
    g.finRows = i;
    // An error raised here ends the run; the groups closed earlier are already committed.
    fermer(g);
  }

  ADm.LogOperation("INFO", "--- Export CSV terminé ---");
  ADm.LogOperation("INFO", "Mode demandé : " + mode);
  ADm.LogOperation("INFO", "Type réel dans T_EXPORTS : EXPORT ou REEXPORT selon présence de lignes déjà exportées par IBAN");
  ADm.LogOperation("INFO", prefixe.empty() ? std::string("Préfixe : (aucun)") : "Préfixe : " + prefixe);
  ADm.LogOperation("INFO", "Chemin : " + dossier);
  ADm.LogOperation("INFO", "Nombre de fichiers : " + std::to_string(nbFichiers));
  ADm.LogOperation("INFO", "Total écritures : " + std::to_string(nbLignes));
  ADm.LogOperation("INFO", "Total débit global  : " + FrancaisCentimes(debitRun) + " €");
  ADm.LogOperation("INFO", "Total crédit global : " + FrancaisCentimes(creditRun) + " €");
  if (sansIban > 0)
    ADm.LogOperation("INFO", "Ecritures sans IBAN non exportées : " + std::to_string(sansIban));
  return nbLignes;
}

} // namespace qv
