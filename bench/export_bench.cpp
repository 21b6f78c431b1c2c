// Selecting and exporting 100,000 stored lines of one year to CSV and to OFX, against a
// bound measured in the same run: the same rows read by one SELECT and the same bytes
// written to one file.
#include "BenchData.h"
#include "export/CsvExport.h"
#include "export/ExportSelection.h"
#include "export/OfxExport.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLignes = 100000;
constexpr int kRepetitions = 3;

double Secondes(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void Reinitialiser(SQLite::Database& db) {
  db.exec("UPDATE T_ECRITURES SET date_export = NULL, heure_export = NULL, user_export = NULL, "
          "format_dernier_export = NULL, nb_exports = 0");
  db.exec("DELETE FROM T_EXPORTS");
}

std::string LireTout(const fs::path& dir) {
  std::string all;
  for (const auto& e : fs::directory_iterator(dir)) all += qv::test::ReadFile(e.path());
  return all;
}

// The bound: one SELECT of the same columns over the same rows, then the same bytes written
// and flushed to one file.
double Borne(SQLite::Database& db, const std::string& octets, const fs::path& fichier) {
  const auto t0 = Clock::now();
  SQLite::Statement q(db, "SELECT ecriture_id, compte_id, date_ecriture, value_date, description, amount, "
                          "provider_description, id_bridge, account_id, item_id, iban, account_type, updated_at, "
                          "date_export, heure_export, user_export FROM T_ECRITURES "
                          "ORDER BY iban, compte_id, date_ecriture, ecriture_id");
  std::size_t taille = 0;
  while (q.executeStep())
    for (int c = 0; c < 16; ++c) taille += q.getColumn(c).getString().size();
  const int fd = ::open(fichier.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    const ssize_t w = ::write(fd, octets.data(), octets.size());
    (void)w;
    ::fsync(fd);
    ::close(fd);
  }
  const auto t1 = Clock::now();
  if (taille == 0) std::puts("(aucune ligne lue)");
  return Secondes(t0, t1);
}

struct Mesure {
  double selection = 1e9, ecriture = 1e9, borne = 1e9;
  int lignes = 0;
};

} // namespace

int main() {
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
      const std::string octets = LireTout(dir);
      m.borne = std::min(m.borne, Borne(db, octets, dossier.path() / "borne.bin"));
    }
  }

  std::printf("%d lignes d'une annee, meilleur de %d passages\n", kLignes, kRepetitions);
  for (int format = 0; format < 2; ++format) {
    const Mesure& m = format == 0 ? csv : ofx;
    const double total = m.selection + m.ecriture;
    std::printf("%s : selection %.3f s + ecriture et marquage %.3f s = %.3f s, %.0f lignes/s ; "
                "borne (SELECT + ecriture des memes octets) %.3f s, %.0f lignes/s ; rapport %.1f\n",
                format == 0 ? "CSV" : "OFX", m.selection, m.ecriture, total, m.lignes / total, m.borne,
                m.lignes / m.borne, total / m.borne);
  }
  return 0;
}
