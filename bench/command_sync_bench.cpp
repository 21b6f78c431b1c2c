// Whole "quorvane synchro" processes, timed from start to exit, from the fake service on
// loopback into an empty program folder (console-code check, terms, banks, token, fetch,
// storage, report mail over the loopback SMTP server, lock), then an incremental run that
// brings 1,000 new lines (100 on each of the 10 accounts). Three histories: 10,000, 100,000
// and 300,000 lines. The 100,000-line runs are set against a bound run as a whole process
// too (this program started again with "borne"): the same pages fetched with libcurl and
// parsed with the JSON library, the same rows in T_ECRITURES, T_AUDIT_ECRITURES and
// T_HISTORIQUE_IMPORTS, the same schema and triggers, the best settings, and into an empty
// lines table the rows loaded first and its secondary indexes built after, in the same
// transaction, then the report mail sent with libcurl to the same SMTP server; the better of
// two paired runs. Its ratio is printed with the mail and without it (the bound's own time of
// the mail taken off). The former bound (the program's own HTTP client
// and JSON wrapper, the indexes kept up to date row by row) is printed beside it. Peak memory
// and CPU time of every program run by /usr/bin/time. With one argument (a number of lines),
// that history only, with its bounds.
#include "BorneRapport.h"
#include "BorneSynchro.h"
#include "platform/InstallationSettings.h"
#include "platform/ProgramFolder.h"
#include "support/AppTestData.h"
#include "support/ChildProcess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using Clock = std::chrono::steady_clock;
using qv::test::FakeJson;
namespace fs = std::filesystem;

namespace {

constexpr int kComptes = 10;
constexpr int kNouvellesParCompte = 100;
const char* const kVariableJeton = "QUORVANE_BENCH_JETON";

double Secondes(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::string Iban(int c) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "FR76300040000312345678%05d", c);
  return buf;
}

FakeJson Comptes() {
  FakeJson comptes = FakeJson::array();
  for (int c = 0; c < kComptes; ++c)
    comptes.push_back({{"id", 1000 + c}, {"name", "Compte " + std::to_string(c)}, {"type", "checking"},
                       {"iban", Iban(c)}, {"item_id", 50 + c}, {"provider_id", 7}, {"balance", 10},
                       {"currency_code", "EUR"}, {"last_refresh_status", "successful"},
                       {"updated_at", "2026-01-31T08:00:00.000Z"}});
  return comptes;
}

// AParCompte lines per account, one every 3,153 seconds from 2020 on: the ones after the
// first AParCompte - ANouvelles are the later, newer ones.
FakeJson Transactions(int AParCompte) {
  FakeJson tx = FakeJson::array();
  const QDateTime debut(QDate(2020, 1, 1), QTime(8, 0, 0), Qt::UTC);
  const char* const mots[] = {"CB CARREFOUR", "PRLV SEPA EDF", "VIR SALAIRE", "CB SNCF", "LOYER", "FRAIS"};
  for (int c = 0; c < kComptes; ++c)
    for (int i = 0; i < AParCompte; ++i) {
      const QDateTime t = debut.addSecs(qint64(i) * 3153);
      const std::string date = t.date().toString("yyyy-MM-dd").toStdString();
      const std::string label = std::string(mots[(i * 7 + c) % 6]) + " " + std::to_string(i);
      const int cents = ((i * 7919 + c * 104729) % 400000) - 250000;
      tx.push_back({{"id", std::int64_t(c + 1) * 10000000 + i}, {"account_id", 1000 + c},
                    {"clean_description", label}, {"provider_description", "ORIG " + label},
                    {"amount", (cents == 0 ? 1 : cents) / 100.0}, {"currency_code", "EUR"},
                    {"operation_type", "card"}, {"date", date}, {"booking_date", date},
                    {"transaction_date", date}, {"value_date", date},
                    {"updated_at", t.toString(Qt::ISODateWithMs).toStdString()}, {"deleted", false},
                    {"future", false}});
    }
  return tx;
}

FakeJson DataSet(int AParCompte) {
  FakeJson ds;
  ds["providers"] = FakeJson::array({FakeJson{{"id", 7}, {"name", "Banque Bench"}, {"country_code", "FR"}}});
  ds["items"] = FakeJson::array();
  ds["accounts"] = Comptes();
  ds["transactions"] = Transactions(AParCompte);
  return ds;
}

struct Run {
  double secondes = 0, cpu = 0;
  double mail = 0; // a bound's own time of its report mail
  long picKo = -1;
  bool ok = false;
};

// The last line of /usr/bin/time -f "%U %S %M": CPU seconds (user, system) and peak in KB.
void LireMesure(const fs::path& AFichier, Run& ARun) {
  std::ifstream in(AFichier);
  std::string ligne, derniere;
  while (std::getline(in, ligne))
    if (!ligne.empty()) derniere = ligne;
  std::istringstream mots(derniere);
  double u = 0, s = 0;
  if (mots >> u >> s >> ARun.picKo) ARun.cpu = u + s;
}

// AMails: the mails the SMTP server must have received once the run is over (bounds send theirs too).
Run Synchro(qv::test::AppInstallation& inst, std::size_t mails, long long attendues) {
  const fs::path mesure = inst.folder.path() / "time.txt";
  const auto t0 = Clock::now();
  const qv::test::ChildResult r = qv::test::RunChild(
      "/usr/bin/time", {"-f", "%U %S %M", "-o", mesure.string(), QUORVANE_BINARY, "synchro", qv::test::kAppCode}, 1800000);
  Run out;
  out.secondes = Secondes(t0, Clock::now());
  LireMesure(mesure, out);
  const long long lignes = inst.Count("SELECT COUNT(*) FROM T_ECRITURES");
  out.ok = r.exited && r.exitStatus == 0 && lignes == attendues && inst.smtp.WaitForMessages(mails).size() == mails;
  if (!out.ok)
    std::printf("    ECHEC : sortie %d, %lld lignes en base (%lld attendues) %s\n", r.exitStatus, lignes, attendues,
                r.err.c_str());
  return out;
}

// A bound as a whole process, on its own database.
Run Borne(const char* ASoiMeme, qv::test::AppInstallation& inst, const fs::path& ABase, bool AAncienne,
          std::size_t AMails) {
  const fs::path mesure = inst.folder.path() / "time_borne.txt";
  std::vector<std::string> args = {"-f", "%U %S %M", "-o", mesure.string(), ASoiMeme, "borne", ABase.string()};
  if (AAncienne) args.push_back("ancienne");
  const auto t0 = Clock::now();
  const qv::test::ChildResult r =
      qv::test::RunChild("/usr/bin/time", args, 1800000, {{kVariableJeton, inst.fake.IssuedTokens().back()}});
  Run out;
  out.secondes = Secondes(t0, Clock::now());
  LireMesure(mesure, out);
  out.ok = r.exited && r.exitStatus == 0 && inst.smtp.WaitForMessages(AMails).size() == AMails;
  long long lues = 0;
  std::istringstream(r.out) >> lues >> out.mail;
  if (!out.ok) std::printf("    ECHEC de la borne : %s %s\n", r.out.c_str(), r.err.c_str());
  // The bound leaves the same rows as the program.
  SQLite::Database borne(ABase.string(), SQLite::OPEN_READONLY);
  auto programme = inst.OpenDb();
  for (const char* table : {"T_ECRITURES", "T_AUDIT_ECRITURES"}) {
    const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
    const long long b = borne.execAndGet(sql).getInt64(), p = programme->execAndGet(sql).getInt64();
    if (b != p) {
      std::printf("    borne : %lld lignes dans %s, programme %lld\n", b, table, p);
      out.ok = false;
    }
  }
  return out;
}

// The bound's process: every account fetched from its IBAN's last stored update (all of it
// the first time), the rows inserted in one transaction; into an empty lines table, its
// secondary indexes built after the rows; then the report mail, timed apart (printed after the
// count of lines read). AAncienne: the former bound, through the program's own client and JSON
// wrapper, the indexes kept up to date row by row, without the mail.
int ProcessusBorne(const std::string& ABase, bool AAncienne) {
  const char* jeton = std::getenv(kVariableJeton);
  if (!jeton) return 2;
  qv::SetInstallation(qv::LoadInstallationSettings(qv::ProgramFolder() / "datas"));
  SQLite::Database db(ABase, SQLite::OPEN_READWRITE);
  qv::bench::Reglages(db);
  SQLite::Statement since(db, "SELECT MAX(updated_at) FROM T_ECRITURES WHERE iban = ?");
  SQLite::Transaction tx(db);
  const bool vide = db.execAndGet("SELECT COUNT(*) FROM (SELECT 1 FROM T_ECRITURES LIMIT 1)").getInt() == 0;
  const std::vector<std::string> index =
      vide && !AAncienne ? qv::bench::RetirerIndexLignes(db) : std::vector<std::string>();
  long long lues = 0;
  for (int c = 0; c < kComptes; ++c) {
    since.reset();
    since.bind(1, Iban(c));
    std::string depuis;
    if (since.executeStep() && !since.getColumn(0).isNull()) depuis = since.getColumn(0).getString();
    since.reset();
    const std::string acc = std::to_string(1000 + c);
    const auto lignes = AAncienne ? qv::bench::LirePagesProgramme(jeton, acc, depuis)
                                  : qv::bench::LirePages(jeton, acc, depuis);
    lues += long(lignes.size());
    qv::bench::Inserer(db, lignes, Iban(c), acc);
  }
  qv::bench::ConstruireIndex(db, index);
  tx.commit();
  double mail = 0;
  if (!AAncienne) {
    const auto t0 = Clock::now();
    if (!qv::bench::EnvoyerRapport(qv::test::kAppReportEmail, lues)) return 3;
    mail = Secondes(t0, Clock::now());
  }
  std::printf("%lld %.6f\n", lues, mail);
  return lues > 0 ? 0 : 1;
}

struct Historique {
  Run premiere, incrementale, bornePremiere, borneIncrementale, anciennePremiere, ancienneIncrementale;
};

Historique Mesurer(const char* ASoiMeme, int AParCompte, bool AAvecBorne) {
  Historique h;
  qv::test::AppInstallation inst(DataSet(AParCompte));
  inst.Seed();
  const long long total = (long long)kComptes * AParCompte;
  std::size_t mails = 0;
  h.premiere = Synchro(inst, ++mails, total);
  const fs::path base = inst.folder.path() / "borne.db", ancienne = inst.folder.path() / "borne_ancienne.db";
  if (AAvecBorne) {
    {
      auto programme = inst.OpenDb();
      for (const fs::path& b : {base, ancienne}) {
        SQLite::Database borne(b.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        qv::bench::CopierSchema(*programme, borne);
      }
    }
    h.bornePremiere = Borne(ASoiMeme, inst, base, false, ++mails);
    h.anciennePremiere = Borne(ASoiMeme, inst, ancienne, true, mails);
  }
  inst.fake.SetTransactions(Transactions(AParCompte + kNouvellesParCompte));
  {
    // The fake service works out each new request's list once, by a walk of all its lines:
    // asked once here, so that neither the program nor the bound pays for it.
    auto programme = inst.OpenDb();
    SQLite::Statement since(*programme, "SELECT MAX(updated_at) FROM T_ECRITURES WHERE iban = ?");
    for (int c = 0; c < kComptes; ++c) {
      since.reset();
      since.bind(1, Iban(c));
      if (since.executeStep())
        qv::bench::LirePages(inst.fake.IssuedTokens().back(), std::to_string(1000 + c), since.getColumn(0).getString());
      since.reset();
    }
  }
  h.incrementale = Synchro(inst, ++mails, total + kComptes * kNouvellesParCompte);
  if (AAvecBorne) {
    h.borneIncrementale = Borne(ASoiMeme, inst, base, false, ++mails);
    h.ancienneIncrementale = Borne(ASoiMeme, inst, ancienne, true, mails);
  }
  return h;
}

void Afficher(const char* titre, int lignes, const Run& r, const Run* borne, const Run* ancienne = nullptr) {
  std::printf("%s : %d lignes, processus entier %.3f s (CPU %.3f s), %.0f lignes/s, pic %.1f Mo", titre, lignes,
              r.secondes, r.cpu, lignes / r.secondes, r.picKo / 1024.0);
  if (borne)
    std::printf(" ; borne (processus entier : memes pages lues par libcurl et analysees par la bibliotheque JSON, "
                "memes lignes, audits et imports inseres, meme schema et declencheurs, index des lignes construits "
                "apres le chargement d'une table vide, meilleurs reglages, rapport envoye par libcurl au meme "
                "serveur SMTP) %.3f s (CPU %.3f s) ; rapport %.2f ; sans l'envoi du rapport (%.3f s de la borne) "
                "%.3f s ; rapport %.2f",
                borne->secondes, borne->cpu, r.secondes / borne->secondes, borne->mail,
                borne->secondes - borne->mail, r.secondes / (borne->secondes - borne->mail));
  if (ancienne)
    std::printf(" ; ancienne borne (client HTTP et JSON du programme, index tenus ligne a ligne) %.3f s ; "
                "rapport %.2f",
                ancienne->secondes, r.secondes / ancienne->secondes);
  std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "borne")
    return ProcessusBorne(argv[2], argc == 4 && std::string(argv[3]) == "ancienne");
  if (argc == 2) { // one history size only, with its bound
    const int parCompte = std::atoi(argv[1]) / kComptes;
    const Historique h = Mesurer(argv[0], parCompte, true);
    Afficher("Premiere synchronisation", parCompte * kComptes, h.premiere, &h.bornePremiere, &h.anciennePremiere);
    Afficher("Incrementale, 1 000 nouvelles", kComptes * kNouvellesParCompte, h.incrementale, &h.borneIncrementale,
             &h.ancienneIncrementale);
    return 0;
  }

  const Historique petit = Mesurer(argv[0], 1000, false);
  // Paired runs, twice: the better of each, the machine being shared.
  Historique moyen = Mesurer(argv[0], 10000, true);
  {
    const Historique encore = Mesurer(argv[0], 10000, true);
    auto meilleur = [](Run& a, const Run& b) {
      if (b.ok && (!a.ok || b.secondes < a.secondes)) a = b;
    };
    meilleur(moyen.premiere, encore.premiere);
    meilleur(moyen.bornePremiere, encore.bornePremiere);
    meilleur(moyen.incrementale, encore.incrementale);
    meilleur(moyen.borneIncrementale, encore.borneIncrementale);
    meilleur(moyen.anciennePremiere, encore.anciennePremiere);
    meilleur(moyen.ancienneIncrementale, encore.ancienneIncrementale);
  }
  const Historique grand = Mesurer(argv[0], 30000, false);
  const int nouvelles = kComptes * kNouvellesParCompte;

  Afficher("Premiere synchronisation, 10 000 lignes", 10000, petit.premiere, nullptr);
  Afficher("Premiere synchronisation, 100 000 lignes", 100000, moyen.premiere, &moyen.bornePremiere,
           &moyen.anciennePremiere);
  Afficher("Premiere synchronisation, 300 000 lignes", 300000, grand.premiere, nullptr);
  Afficher("Incrementale, 1 000 nouvelles avec 10 000 en base", nouvelles, petit.incrementale, nullptr);
  Afficher("Incrementale, 1 000 nouvelles avec 100 000 en base", nouvelles, moyen.incrementale,
           &moyen.borneIncrementale, &moyen.ancienneIncrementale);
  Afficher("Incrementale, 1 000 nouvelles avec 300 000 en base", nouvelles, grand.incrementale, nullptr);
  std::printf("Incrementale avec 300 000 en base / avec 10 000 : rapport %.2f\n",
              grand.incrementale.secondes / petit.incrementale.secondes);
  std::printf("Memoire de la premiere synchronisation au-dela de la base du processus : %.0f octets par ligne "
              "(10 000 -> 100 000), %.0f octets par ligne (100 000 -> 300 000)\n",
              (moyen.premiere.picKo - petit.premiere.picKo) * 1024.0 / 90000.0,
              (grand.premiere.picKo - moyen.premiere.picKo) * 1024.0 / 200000.0);
  const bool ok = petit.premiere.ok && petit.incrementale.ok && moyen.premiere.ok && moyen.incrementale.ok &&
                  grand.premiere.ok && grand.incrementale.ok && moyen.bornePremiere.ok && moyen.borneIncrementale.ok &&
                  moyen.anciennePremiere.ok && moyen.ancienneIncrementale.ok;
  return ok ? 0 : 1;
}
