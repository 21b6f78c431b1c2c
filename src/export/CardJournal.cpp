/*
 * Writes the card entries of the export table as double-entry CSV journals, one file per run of
 * rows with the same account. ExporterComptableCartes walks the rows once and fills a TGroupe; a
 * change of account, and the end of the walk, close the group by writing its file. Marking the
 * entries and adding the history record happen while that file is being registered, so the file
 * and its traces succeed or fail together. Amounts are summed in whole cents and divided by 100
 * only for output.
 */
#include "export/CardJournal.h"

#include "export/ExportFiles.h"
#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/Text.h"

#include <cstdint>
#include <exception>

namespace qv {

// Accepts 1 to 10 characters and does not convert case: "CB-01" passes, "cb" is refused.
bool CodeJournalValide(const std::string& AValue) {
  if (AValue.empty() || AValue.size() > 10) return false;
  for (const char c : AValue) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Digits only, 2 to 20 of them, starting with 511 or 58: "58" and "5110" pass, "51" and "512" do
// not.
bool Compte511Valide(const std::string& AValue) {
  if (AValue.size() < 2 || AValue.size() > 20) return false;
  for (const char c : AValue)
    if (c < '0' || c > '9') return false;
  return AValue.rfind("511", 0) == 0 || AValue.rfind("58", 0) == 0;
}

namespace {

// One card account's file while the walk fills it.
struct TGroupe {
  // Zero means that no account is open yet, which is how the first call to fermer knows it has
  // nothing to write.
  long long compte_id = 0;
  std::string iban, account_id;
  std::vector<std::string> lignes{kEnteteJournalCartes};
  std::vector<std::string> ids;
  int nb = 0;
  QDate premier, dernier;
  std::int64_t debit = 0, credit = 0; // cents
};

// A zero amount becomes an empty cell, so each accounting line shows a figure on one side only.
std::string Montant(std::int64_t ACentimes) {
  return ACentimes > 0 ? FormatFrench2(double(ACentimes) / 100.0) : std::string();
}

// The account number at the end keeps two accounts with the same IBAN apart. Account 7 with
// neither IBAN nor account id gives "CARTE_C7".
std::string LibelleCompteFichier(const TGroupe& g) {
  std::string l = g.iban;
  if (l.empty()) l = g.account_id;
  if (l.empty()) l = "CARTE";
  return l + "_C" + std::to_string(g.compte_id);
}

} // namespace

int ExporterComptableCartes(TDataModule1& ADm, const std::string& ACodeJournal, const std::string& ACompte511,
                            const std::string& ARepertoire, const std::string& ATypeExport, int& ANbFichiers) {
  int result = 0;
  ANbFichiers = 0;
  const auto& table = ADm.FDMemTableExport;
  if (!table.active || table.IsEmpty()) return 0;

  SQLite::Database& db = ADm.Db();
  const std::string dossier = AvecDelimiteur(ARepertoire);
  SQLite::Statement devise(db, "SELECT currency_code FROM T_ECRITURES WHERE ecriture_id=:id LIMIT 1");

  TGroupe g;
  // Called at each change of account and once after the loop. A group in which no entry was kept
  // leaves no file.
  auto fermer = [&] {
    if (g.compte_id <= 0 || g.nb < 1) return;
    const std::string base = "cartes_comptables_" + SafeFilePart(LibelleCompteFichier(g)) + "_" +
                             Now().toString(QStringLiteral("yyyyMMdd_HHmmss")).toStdString();
    std::string fichier = dossier + base + ".csv";
    bool enregistrement = false; // the file is written; its recording has started
    try {
      // The callback gets the name under which the file was really written, and the history and
      // log use that one. Marks and history share one timestamp.
      fichier = EnregistrerFichierExport(db, g.lignes, dossier, base, ".csv", [&](const std::string& AFichier) {
        enregistrement = true;
        fichier = AFichier;
        THistoriqueExport h;
        h.stamp = Now();
        h.nb_ecritures_exportees = MarquerLignes(db, g.ids, h.stamp, ADm.user_courant_login, "CSV-COMPTA-CB",
                                                  EstModeExportSeul(ATypeExport));
        h.compte_id = g.compte_id;
        h.user_export = ADm.user_courant_login;
        h.format_export = "CSV-COMPTA-CB";
        h.iban = g.iban;
        h.date_debut_export = IsoDate(g.premier);
        h.date_fin_export = IsoDate(g.dernier);
        h.total_debit_exporte = double(g.debit) / 100.0;
        h.total_credit_exporte = double(g.credit) / 100.0;
        h.fichier_genere = AFichier;
        h.type_export = ATypeExport;
        InsererHistoriqueExport(db, h);
      });
    } catch (const std::exception& e) {
      // The file went with the rolled-back recording: no line is marked without its file.
      if (enregistrement)
        ADm.LogOperation("EXPORT_CARTES_COMPTABLE",
                       "Fichier cree mais marquage SQLite en echec : " + fichier + " - " + e.what() +
                           " (fichier supprime)",
                       "ECHEC", "Cartes");
      // Ends the whole export. Accounts closed earlier keep their files and marks, and ANbFichiers
      // still tells how many there were.
      throw;
    }
    ++ANbFichiers;
    result += g.nb;
    ADm.LogOperation("EXPORT_CARTES_COMPTABLE",
                     "Fichier=" + fichier + " Carte_id=" + std::to_string(g.compte_id) + " IBAN=" + g.iban +
                         " Account_id=" + g.account_id + " Ecritures=" + std::to_string(g.nb) +
                         " Lignes_comptables=" + std::to_string(2 * g.nb),
                     "OK", "Cartes");
  };

  // Eleven columns, with the fourth, ninth and tenth left empty. The order has to stay in step
  // with the heading line that each group starts with.
  auto ajouter = [&](const std::string& date, const std::string& compte, const std::string& piece,
                     const std::string& libelle, std::int64_t debit, std::int64_t credit, const std::string& dev) {
    // Quoting keeps the ";" of a text, but a spreadsheet still runs a quoted formula.
    g.lignes.push_back(CsvCell(date) + ";" + CsvCell(CelluleTexte(ACodeJournal)) + ";" + CsvCell(CelluleTexte(compte)) +
                       ";;" + CsvCell(CelluleTexte(piece)) + ";" + CsvCell(CelluleTexte(libelle)) + ";" +
                       CsvCell(Montant(debit)) + ";" + CsvCell(Montant(credit)) + ";;;" + CsvCell(CelluleTexte(dev)));
  };

  for (const TLigneExport& r : table.rows) {
    // Rows of one account have to follow one another: an account that came back later in the table
    // would start a second file.
    if (r.compte_id != g.compte_id) {
      fermer();
      g = TGroupe{};
      g.compte_id = r.compte_id;
      g.iban = Trim(r.iban);
      g.account_id = Trim(r.account_id);
    }
    const QDate jour = r.Date_ecriture.isValid() ? r.Date_ecriture : Today();
    if (!g.premier.isValid() || jour < g.premier) g.premier = jour;
    if (!g.dernier.isValid() || jour > g.dernier) g.dernier = jour;

    const std::string piece = "CB-" + std::to_string(r.ecriture_id);
    std::string dev;
    devise.reset();
    devise.bind(":id", static_cast<int64_t>(r.ecriture_id));
    // An entry not found, or one with a null currency, leaves the currency cell empty.
    if (devise.executeStep() && !devise.getColumn(0).isNull()) dev = Trim(devise.getColumn(0).getString());
    std::string libelle = Trim(r.description);
    if (libelle.empty()) libelle = Trim(r.libelle_origine);
    const std::string date = FrenchDate(jour);

    const std::int64_t achat = r.debit ? ToCents(*r.debit) : 0;
    const std::int64_t rembourse = r.credit ? ToCents(*r.credit) : 0;
    // A purchase of 25.50 is 2550 cents: debited to kCompteContrepartieCartes and credited to
    // ACompte511. A refund swaps the two accounts. Both lines carry the same piece number and
    // amount, so each pair balances, and the group's total counts the amount once.
    if (achat > 0) {
      ajouter(date, kCompteContrepartieCartes, piece, libelle, achat, 0, dev);
      ajouter(date, ACompte511, piece, libelle, 0, achat, dev);
      g.debit += achat;
    } else if (rembourse > 0) {
      ajouter(date, ACompte511, piece, libelle, rembourse, 0, dev);
      ajouter(date, kCompteContrepartieCartes, piece, libelle, 0, rembourse, dev);
      g.credit += rembourse;
    } else {
      // With no positive amount the entry gets no lines and stays out of ids, so it is neither
      // marked as exported nor counted.
      continue;
    }
    g.ids.push_back(std::to_string(r.ecriture_id));
    ++g.nb;
  }
  // The last account has no following row to close it.
  fermer();
  return result;
}

} // namespace qv
