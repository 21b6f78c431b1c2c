// Selecting and exporting 100,000 stored lines of one year to CSV and to OFX, against a
// bound measured in the same run: the same rows read by one SELECT, the same bytes formatted
// by the bound itself from the columns read (checked equal to the program's files), written
// and fsynced file by file, the same rows marked by one UPDATE per file and the same history
// rows, each file recorded in one transaction with its marks, as the program records it. The
// former bound, which wrote the bytes the program had formatted, is printed beside it.
// Then one month's export of all IBANs with 10,080 and with 300,160 lines stored (the same
// month, the same lines) against the bound of that month; the export of the 300 lines not yet
// exported with 30,000 and with 300,000 stored, by a whole "quorvane export CODE TOUS - - CSV
// DIR NON" process and by the review windows' loads of the lines to export; and the peak
// memory of a whole "quorvane export" process writing one OFX file of 100,000 lines.
#include "BenchData.h"
#include "BorneExport.h"
#include "export/CsvExport.h"
#include "export/ExportSelection.h"
#include "export/OfxExport.h"
#include "platform/DateForms.h"
#include "support/AppTestData.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLignes = 100000;
constexpr int kRepetitions = 5;
using bench::kIbans;

double Secondes(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void Reinitialiser(SQLite::Database& db) {
  db.exec("UPDATE T_ECRITURES SET date_export = NULL, heure_export = NULL, user_export = NULL, "
          "format_dernier_export = NULL, nb_exports = 0");
  db.exec("DELETE FROM T_EXPORTS");
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)"); // each pass starts from the same log
}

// The files of a run, by IBAN: the file names carry the IBAN.
std::map<std::string, std::string> LireFichiers(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string nom = e.path().filename().string();
    for (const char* iban : kIbans)
      if (nom.find(iban) != std::string::npos) out[iban] = qv::test::ReadFile(e.path());
  }
  return out;
}

// The bound: one SELECT of the same columns under the same condition, then per IBAN, in one
// transaction, the same bytes written and fsynced to one file, its lines marked by one UPDATE
// and its history row.
double Borne(SQLite::Database& db, const std::map<std::string, std::string>& fichiers, const fs::path& dossier,
             const std::string& dmin, const std::string& dmax) {
  const auto t0 = Clock::now();
  SQLite::Statement q(db, "SELECT ecriture_id, compte_id, date_ecriture, value_date, description, amount, "
                          "provider_description, id_bridge, account_id, item_id, iban, account_type, updated_at, "
                          "date_export, heure_export, user_export FROM T_ECRITURES WHERE date_ecriture >= :dmin "
                          "AND date_ecriture <= :dmax AND date_export IS NULL ORDER BY iban, compte_id, "
                          "date_ecriture, ecriture_id");
  q.bind(":dmin", dmin);
  q.bind(":dmax", dmax);
  std::map<std::string, std::string> ids; // IBAN -> JSON array of its line ids
  std::size_t taille = 0;
  while (q.executeStep()) {
    // Each column read in its own type, texts in place.
    for (int c = 1; c < 16; ++c) {
      const SQLite::Column col = q.getColumn(c);
      if (col.isInteger())
        taille += std::size_t(col.getInt64() & 1);
      else if (col.isFloat())
        taille += col.getDouble() < 0;
      else
        taille += std::size_t(col.getBytes());
    }
    std::string& l = ids[q.getColumn(10).getString()];
    l += l.empty() ? "[" : ",";
    l += std::to_string(q.getColumn(0).getInt64());
  }
  bench::EnregistrementBorne enregistrement(db);
  // Each file is recorded as one unit with its marks and history row.
  for (const auto& [iban, octets] : fichiers)
    enregistrement.Enregistrer(dossier / ("borne_" + iban), octets, ids[iban] + "]", iban, dmin, dmax);
  const auto t1 = Clock::now();
  if (taille == 0) std::puts("(aucune ligne lue)");
  return Secondes(t0, t1);
}

struct Mesure {
  double selection = 1e9, ecriture = 1e9, borne = 1e9, ancienne = 1e9;
  int lignes = 0;
  bool memesOctets = true;
};

double BorneHonnete(SQLite::Database& db, const std::string& ACondition, const std::string& dmin,
                    const std::string& dmax, bool AOfx, const fs::path& dossier,
                    std::map<std::string, std::string>* AOctets = nullptr) {
  const auto t0 = Clock::now();
  bench::ExporterBorne(db, ACondition, dmin, dmax, AOfx, dossier, AOctets);
  return Secondes(t0, Clock::now());
}

// Every file of the program has the bound's bytes (the OFX server stamp aside).
bool Comparer(const std::map<std::string, std::string>& AProgramme, const std::map<std::string, std::string>& ABorne) {
  if (AProgramme.size() != ABorne.size()) return false;
  for (const auto& [iban, octets] : AProgramme) {
    const auto b = ABorne.find(iban);
    if (b == ABorne.end() || !bench::MemesOctets(b->second, octets)) return false;
  }
  return true;
}

double ExportMois(qv::TDataModule1& dm, const fs::path& dir, const std::string& debutFR, const std::string& finFR,
                  int& lignes) {
  const auto t0 = Clock::now();
  const int n = qv::ChargerExportEnMemTable(dm, "", debutFR, finFR, "", false, "NOCARD");
  lignes = qv::ExporterCSVCompte(dm, "", dir.string(), "", "", "EXPORT", false);
  if (n != lignes) std::printf("selection %d, ecrites %d\n", n, lignes);
  return Secondes(t0, Clock::now());
}

struct Mois {
  double programme = 1e9, borne = 1e9;
  int lignes = 0;
};

// One month (the same 30 days) of all IBANs with AStockees lines stored at 280 lines a day:
// the same month's lines whatever the history before it; against the bound of that month.
Mois MoisAvecHistorique(int AStockees) {
  qv::test::TempProgramFolder dossier;
  auto dm = qv::test::OpenStore(dossier);
  dm->user_courant_login = "bench";
  dm->user_courant_niveau = 9;
  constexpr int kParJour = 280;
  bench::RemplirEcritures(dm->Db(), AStockees, 0, false, 4, kParJour);
  const QDate dernier = QDate(2023, 1, 1).addDays(AStockees / kParJour - 1);
  const std::string debutFR = qv::FrenchDate(dernier.addDays(-29)), finFR = qv::FrenchDate(dernier);
  auto effacer = [&] {
    dm->Db().exec("UPDATE T_ECRITURES SET date_export = NULL, heure_export = NULL, user_export = NULL, "
                  "format_dernier_export = NULL, nb_exports = 0 WHERE date_export IS NOT NULL");
    dm->Db().exec("DELETE FROM T_EXPORTS");
    dm->Db().exec("PRAGMA wal_checkpoint(TRUNCATE)"); // no earlier pass's pages left to copy back
  };
  Mois m;
  for (int rep = 0; rep < 3 * kRepetitions; ++rep) {
    effacer();
    m.programme = std::min(m.programme, ExportMois(*dm, dossier.path() / ("mois_" + std::to_string(rep)), debutFR,
                                                   finFR, m.lignes));
    effacer();
    m.borne = std::min(m.borne, BorneHonnete(dm->Db(), "INDEXED BY idx_ecritures_date WHERE date_ecriture >= :dmin "
                                                       "AND date_ecriture <= :dmax AND date_export IS NULL",
                                             qv::IsoDate(dernier.addDays(-29)), qv::IsoDate(dernier), false,
                                             dossier.path()));
  }
  return m;
}

struct Nouvelles {
  double commande = 1e9, chargement = 1e9, rechargement = 1e9, borne = 1e9;
  int lignes = 0;
};

// The 300 lines not yet exported among AStockees: a whole "quorvane export CODE TOUS - - CSV
// DIR NON" process, the statements window's load (GO) and its reload before an export, and
// the bound of the same file, each the best of a few passes.
Nouvelles NouvellesLignes(int AStockees) {
  constexpr int kNouvelles = 300;
  qv::test::AppInstallation inst;
  inst.Seed();
  Nouvelles n;
  {
    auto dm = qv::test::OpenStore(inst.folder);
    bench::RemplirEcritures(dm->Db(), AStockees);
    dm->Db().exec("UPDATE T_ECRITURES SET date_export = '2023-12-31', heure_export = '10:00:00', user_export = "
                  "'bench', format_dernier_export = 'CSV', nb_exports = 1 WHERE ecriture_id <= " +
                  std::to_string(AStockees - kNouvelles));
  }
  const std::string remettre = "UPDATE T_ECRITURES SET date_export = NULL, heure_export = NULL, user_export = NULL, "
                               "format_dernier_export = NULL, nb_exports = 0 WHERE ecriture_id > " +
                               std::to_string(AStockees - kNouvelles);
  for (int rep = 0; rep < kRepetitions; ++rep) {
    const fs::path sortie = inst.folder.path() / ("nouvelles_" + std::to_string(rep));
    {
      auto dm = qv::test::OpenStore(inst.folder);
      dm->Db().exec(remettre);
      dm->Db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const auto t0 = Clock::now();
    const qv::test::ChildResult r = qv::test::RunChild(
        QUORVANE_BINARY, {"export", qv::test::kAppCode, "TOUS", "-", "-", "CSV", sortie.string(), "NON"}, 600000);
    n.commande = std::min(n.commande, Secondes(t0, Clock::now()));
    if (!r.exited || r.exitStatus == 255) std::printf("    export en echec : %s\n", r.err.c_str());
    auto dm = qv::test::OpenStore(inst.folder);
    dm->user_courant_login = "bench";
    dm->user_courant_niveau = 9;
    n.lignes = int(dm->Db().execAndGet("SELECT COUNT(*) FROM T_ECRITURES WHERE ecriture_id > " +
                                       std::to_string(AStockees - kNouvelles) + " AND nb_exports = 1").getInt());
    dm->Db().exec(remettre);
    auto t1 = Clock::now();
    const int charges = qv::ChargerExportEnMemTable(*dm, "", "", "", "", false, "NOCARD");
    n.chargement = std::min(n.chargement, Secondes(t1, Clock::now()));
    t1 = Clock::now();
    qv::ChargerExportEnMemTable(*dm, "", "", "", "", false, "NOCARD", true);
    n.rechargement = std::min(n.rechargement, Secondes(t1, Clock::now()));
    if (charges != kNouvelles) std::printf("    %d lignes chargees, %d attendues\n", charges, kNouvelles);
    n.borne = std::min(n.borne, BorneHonnete(dm->Db(), "WHERE date_export IS NULL", "", "", false,
                                             inst.folder.path()));
  }
  return n;
}

// Peak memory (KB) of a whole "quorvane export" process of one IBAN's lines between two days.
long PicExportOfx(qv::test::AppInstallation& inst, const std::string& debut, const std::string& fin,
                  const fs::path& sortie, double& secondes) {
  const fs::path mesure = inst.folder.path() / "time.txt";
  const auto t0 = Clock::now();
  const qv::test::ChildResult r =
      qv::test::RunChild("/usr/bin/time", {"-f", "%M", "-o", mesure.string(), QUORVANE_BINARY, "export",
                                           qv::test::kAppCode, kIbans[0], debut, fin, "OFX", sortie.string(), "NON"},
                         600000);
  secondes = Secondes(t0, Clock::now());
  // The exit status carries the number of lines written (254 at most); 255 is a failure.
  if (!r.exited || r.exitStatus == 255) std::printf("    export en echec : %s\n", r.err.c_str());
  std::ifstream in(mesure);
  long kb = -1;
  std::string mot;
  while (in >> mot) // "Command exited with non-zero status N" may come first
    if (!mot.empty() && mot.find_first_not_of("0123456789") == std::string::npos) kb = std::stol(mot);
  return kb;
}

} // namespace

int main() {
  {
  qv::test::TempProgramFolder dossier;
  auto dm = qv::test::OpenStore(dossier);
  dm->user_courant_login = "bench";
  dm->user_courant_niveau = 9;
  SQLite::Database& db = dm->Db();
  bench::RemplirEcritures(db, kLignes);

  Mesure csv, ofx;
  for (int rep = 0; rep < kRepetitions; ++rep) {
    for (int format = 0; format < 2; ++format) {
      Mesure& m = format == 0 ? csv : ofx;
      Reinitialiser(db);
      const fs::path dir = dossier.path() / ("sortie_" + std::to_string(rep) + "_" + std::to_string(format));
      const auto t0 = Clock::now();
      const int n = qv::ChargerExportEnMemTable(*dm, "", "01/01/2023", "31/12/2023", "", false, "NOCARD");
      const auto t1 = Clock::now();
      int lignes = 0;
      if (format == 0) {
        lignes = qv::ExporterCSVCompte(*dm, "", dir.string(), "", "", "EXPORT", false);
      } else {
        int fichiers = 0;
        std::string erreur;
        lignes = qv::ExporterRelevesOFXSilencieux(&db, &dm->FDMemTableExport, dir.string(), "EXPORT", "bench",
                                                  fichiers, erreur);
        if (lignes < 0) std::printf("erreur OFX : %s\n", erreur.c_str());
      }
      const auto t2 = Clock::now();
      if (n != kLignes || lignes != kLignes) std::printf("attendu %d lignes : selection %d, ecrites %d\n", kLignes, n, lignes);
      m.lignes = lignes;
      m.selection = std::min(m.selection, Secondes(t0, t1));
      m.ecriture = std::min(m.ecriture, Secondes(t1, t2));
      const auto fichiers = LireFichiers(dir);
      Reinitialiser(db);
      m.ancienne = std::min(m.ancienne, Borne(db, fichiers, dossier.path(), "2023-01-01", "2023-12-31"));
      Reinitialiser(db);
      std::map<std::string, std::string> octets;
      m.borne = std::min(m.borne, BorneHonnete(db, "WHERE date_ecriture >= :dmin AND date_ecriture <= :dmax AND "
                                                   "date_export IS NULL",
                                               "2023-01-01", "2023-12-31", format == 1, dossier.path(), &octets));
      m.memesOctets = m.memesOctets && Comparer(fichiers, octets);
    }
  }

  std::printf("%d lignes d'une annee, meilleur de %d passages\n", kLignes, kRepetitions);
  for (int format = 0; format < 2; ++format) {
    const Mesure& m = format == 0 ? csv : ofx;
    const double total = m.selection + m.ecriture;
    std::printf("%s : selection %.3f s + ecriture et marquage %.3f s = %.3f s, %.0f lignes/s ; "
                "borne (SELECT, memes octets formates par la borne%s, ecrits et fsync, memes marques par un UPDATE "
                "et memes lignes d'historique par fichier) %.3f s, %.0f lignes/s ; rapport %.2f ; ancienne borne "
                "(octets formates par le programme) %.3f s ; rapport %.2f\n",
                format == 0 ? "CSV" : "OFX", m.selection, m.ecriture, total, m.lignes / total,
                m.memesOctets ? "" : " (DIFFERENTS DES FICHIERS DU PROGRAMME)", m.borne, m.lignes / m.borne,
                total / m.borne, m.ancienne, total / m.ancienne);
  }
  }

  const Mois m10 = MoisAvecHistorique(10080), m300 = MoisAvecHistorique(300160);
  std::printf("Export d'un mois, tous IBAN : %d lignes en %.3f s avec 10 080 lignes en base (borne %.3f s, rapport "
              "%.2f) ; %d lignes en %.3f s avec 300 160 lignes en base (borne %.3f s, rapport %.2f) ; 300 160 / "
              "10 080 : rapport %.2f\n",
              m10.lignes, m10.programme, m10.borne, m10.programme / m10.borne, m300.lignes, m300.programme,
              m300.borne, m300.programme / m300.borne, m300.programme / m10.programme);

  const Nouvelles n30 = NouvellesLignes(30000), n300 = NouvellesLignes(300000);
  for (const auto& [titre, a, b] : {std::tuple{"processus \"export CODE TOUS - - CSV DIR NON\"", n30.commande,
                                               n300.commande},
                                    std::tuple{"chargement des lignes a exporter (GO des fenetres)", n30.chargement,
                                               n300.chargement},
                                    std::tuple{"rechargement avant export des fenetres", n30.rechargement,
                                               n300.rechargement},
                                    std::tuple{"borne (SELECT, octets formates, fsync, marques, historique)",
                                               n30.borne, n300.borne}})
    std::printf("Export des 300 lignes nouvelles, %s : %.3f s avec 30 000 en base, %.3f s avec 300 000 ; rapport "
                "%.2f\n",
                titre, a, b, b / a);
  if (n30.lignes != 300 || n300.lignes != 300)
    std::printf("    lignes exportees par le processus : %d et %d (300 attendues)\n", n30.lignes, n300.lignes);

  {
    qv::test::AppInstallation inst;
    inst.Seed();
    {
      auto dm = qv::test::OpenStore(inst.folder);
      bench::RemplirEcritures(dm->Db(), kLignes, 0, false, 1);
    }
    double sBase = 0, sPlein = 0;
    const long base = PicExportOfx(inst, "2030-01-01", "2030-01-31", inst.folder.path() / "ofx_vide", sBase);
    const long plein = PicExportOfx(inst, "2023-01-01", "2023-12-31", inst.folder.path() / "ofx_plein", sPlein);
    std::printf("Export OFX d'un IBAN, processus entier : %d lignes en un fichier, pic %.1f Mo en %.3f s ; "
                "sans ligne (base du processus) pic %.1f Mo en %.3f s\n",
                kLignes, plein / 1024.0, sPlein, base / 1024.0, sBase);
  }
  return 0;
}
