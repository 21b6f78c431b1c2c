// A synchronisation of 100,000 transactions over 10 accounts from the fake service on
// loopback into an empty database, then an incremental one over the full database, each
// against a bound measured in the same run: the same pages fetched and parsed, and the same
// rows in T_ECRITURES, T_AUDIT_ECRITURES and T_HISTORIQUE_IMPORTS (same schema, indexes and
// triggers, the best settings), inserted by prepared statements in one transaction.
#include "BorneSynchro.h"
#include "fakes/FakeBridgeService.h"
#include "platform/DateForms.h"
#include "platform/HttpClient.h"
#include "platform/Json.h"
#include "store/DataModule.h"
#include "support/TestSupport.h"
#include "sync/BridgeClient.h"
#include "sync/SyncDriver.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;
using qv::test::FakeJson;

namespace {

// The first synchronisation expects 10 x 10000 = 100000 new lines, the second 10 x 100 = 1000. The
// checks in main use these same products.
constexpr int kComptes = 10;
constexpr int kParCompte = 10000;
constexpr int kNouvellesParCompte = 100;

double Secondes(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Builds a 27-character IBAN ending in the account number on five digits, so c = 3 ends in 00003.
// The fake accounts and the lookups in Borne both call it, which keeps their keys equal.
std::string Iban(int c) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "FR76300040000312345678%05d", c);
  return buf;
}

// Builds the whole set the service will serve, the old lines followed by the new ones within each
// account. Asking for new lines leaves the ids and dates of the old ones unchanged.
FakeJson Transactions(int parCompte, int nouvelles) {
  // The seed is fixed, so two calls with the same arguments build the same lines and runs can be
  // compared.
  std::mt19937 rng(20240520);
  std::uniform_int_distribution<int> centimes(-250000, 150000), mot(0, 7);
  const char* const mots[] = {"CB CARREFOUR", "PRLV SEPA EDF", "VIR SALAIRE", "CB SNCF", "Loyer Mars",
                              "Société Générale", "Frais & commissions", "Remboursement"};
  const QDateTime debut(QDate(2023, 1, 1), QTime(8, 0, 0), Qt::UTC);
  FakeJson all = FakeJson::array();
  for (int c = 0; c < kComptes; ++c)
    for (int i = 0; i < parCompte + nouvelles; ++i) {
      // Old lines spread over 2023, new ones in the first days of 2024; one update second each.
      const QDateTime t = i < parCompte ? debut.addSecs(qint64(i) * 3153) : debut.addDays(365 + (i - parCompte) / 20).addSecs(i);
      // With 10000 old lines, the last one lies 9999 x 3153 = 31526847 s after the start, on 1
      // January 2024 at 05:27:27 UTC. The first new one, i = 10000, falls that day at 10:46:40.
      // New lines thus carry a later updated_at than the old ones, which the incremental run
      // relies on. A hundred new lines, twenty a day, reach 5 January.
      const std::string date = qv::IsoDate(t.date());
      const std::string label = std::string(mots[mot(rng)]) + " " + std::to_string(i);
      int cents = centimes(rng);
      // A draw of zero becomes one cent, so no line has a zero amount.
      if (cents == 0) cents = 1;
      all.push_back({{"id", std::int64_t(c + 1) * 10000000 + i},
                     {"account_id", 1000 + c},
                     {"clean_description", label},
                     {"provider_description", "ORIG " + label},
                     {"amount", cents / 100.0},
                     {"currency_code", "EUR"},
                     {"operation_type", "card"},
                     {"date", date},
                     {"booking_date", date},
                     {"transaction_date", date},
                     {"value_date", date},
                     {"updated_at", t.toString(Qt::ISODateWithMs).toStdString()},
                     {"deleted", false},
                     {"future", false}});
    }
  return all;
}

struct Temps {
  // The reading time is included in the total, so subtracting it leaves the insertion and the
  // commit.
  double total = 0, lecture = 0; // lecture: pages requested and parsed
};

Temps Borne(SQLite::Database& db, const std::string& token, const std::map<std::string, std::string>& since,
            int& lues) {
  // The pages are fetched and inserted account by account. An IBAN missing from since is read with
  // an empty start mark, which is the case for all accounts on the first run. Only the page
  // reading is added to lecture.
  Temps t;
  lues = 0;
  // One transaction for the whole synchronisation, as the program's persistence.
  const auto debut = Clock::now();
  // If a fetch or an insertion throws, the transaction is rolled back by its destructor and none
  // of this pass's rows stay.
  SQLite::Transaction tx(db);
  for (int c = 0; c < kComptes; ++c) {
    const std::string acc = std::to_string(1000 + c);
    const auto it = since.find(Iban(c));
    const auto t0 = Clock::now();
    const auto lignes = qv::bench::LirePages(token, acc, it == since.end() ? std::string() : it->second);
    t.lecture += Secondes(t0, Clock::now());
    lues += int(lignes.size());
    qv::bench::Inserer(db, lignes, Iban(c), acc);
  }
  // The commit comes before the final clock reading, so its disk work counts in the bound.
  tx.commit();
  t.total = Secondes(debut, Clock::now());
  return t;
}

// The driver's phases from its progress texts: the account list until the first IBAN, the
// fetch until the cleaning step, then the work on the buffer and the database.
struct Phases {
  Clock::time_point premierIban, nettoyage;
  // Keeps the time of the first IBAN only, as later texts with the same beginning would move it.
  bool vuIban = false;
  void Suivre(const std::string& etape) {
    if (!vuIban && etape.rfind("Synchronisation IBAN ", 0) == 0) {
      premierIban = Clock::now();
      vuIban = true;
    }
    // Matched by the beginning of the text: if the driver's wording changes, this time is no
    // longer set and the split between phases is lost.
    if (etape.rfind("Nettoyage des account_id", 0) == 0) nettoyage = Clock::now();
  }
};

// Gives the latest updated_at stored for each IBAN, the point from which Borne reads again. An
// empty table gives an empty map.
std::map<std::string, std::string> SinceParIban(SQLite::Database& db) {
  std::map<std::string, std::string> out;
  SQLite::Statement q(db, "SELECT iban, MAX(updated_at) FROM T_ECRITURES GROUP BY iban");
  while (q.executeStep()) out[q.getColumn(0).getString()] = q.getColumn(1).getString();
  return out;
}

// Prints the run against its bound, first as a whole and then without the network reading. With t
// = 4 s, 0.5 s of list and 1.5 s of reading, 2 s of work remain. Against a bound of 2 s with 1 s
// of reading, the ratios are 2.00 overall and 2.0 without reading.
void Afficher(const char* titre, double t, double liste, double lecture, int lues, int nouvelles, const Temps& borne,
              int luesBorne) {
  std::printf("%s : %d lignes lues, %d nouvelles en %.3f s, %.0f lignes/s ; borne (memes pages lues et analysees, "
              "memes lignes, audits et imports inseres par requetes preparees dans une transaction) %d lignes en %.3f s, "
              "%.0f lignes/s ; rapport %.2f\n",
              titre, lues, nouvelles, t, lues / t, luesBorne, borne.total, luesBorne / borne.total, t / borne.total);
  const double traitement = t - liste - lecture, insertion = borne.total - borne.lecture;
  std::printf("    liste des comptes %.3f s ; lecture des pages %.3f s (borne %.3f s) ; traitement et persistance "
              "%.3f s, %.0f lignes/s (borne : insertion %.3f s, %.0f lignes/s) ; rapport hors lecture %.1f\n",
              liste, lecture, borne.lecture, traitement, lues / traitement, insertion, luesBorne / insertion,
              traitement / insertion);
}

} // namespace

int main() {
  qv::test::FakeBridgeService fake;
  fake.Start(false);
  qv::test::TempProgramFolder dossier;
  // The settings pointing at the fake service are written before the store is opened on that
  // folder.
  dossier.WriteInstallation(fake.Settings(qv::test::TestInstallation()));
  auto dm = qv::test::OpenStore(dossier);
  dm->user_courant_login = "bench";
  dm->user_courant_niveau = 9;
  SQLite::Database& db = dm->Db();

  fake.AddUser("bench");
  fake.SetItems(FakeJson::array());
  FakeJson comptes = FakeJson::array();
  // The ids 1000 + c must match the account_id of the generated transactions and the account asked
  // for in Borne.
  for (int c = 0; c < kComptes; ++c)
    comptes.push_back({{"id", 1000 + c}, {"name", "Compte " + std::to_string(c)}, {"type", "checking"},
                       {"iban", Iban(c)}, {"item_id", 50 + c}, {"provider_id", 7}, {"balance", 10},
                       {"currency_code", "EUR"}, {"last_refresh_status", "successful"},
                       {"updated_at", "2024-01-31T08:00:00.000Z"}});
  fake.SetAccounts(comptes);
  fake.SetTransactions(Transactions(kParCompte, 0));
  const std::string token = qv::ObtenirTokenBridge(*dm, "", "bench");
  // Both the program and the bound need the token, so nothing can be measured without it and the
  // status is 1.
  if (token.empty()) {
    std::puts("pas de jeton du service simule");
    return 1;
  }

  // The bound's database: the same T_ECRITURES with the same indexes, the same pragmas.
  const std::string fichierBorne = (dossier.path() / "borne.db").string();
  SQLite::Database borneDb(fichierBorne, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // The settings are applied to the still empty database, before the schema and the rows arrive.
  qv::bench::Reglages(borneDb);

  Phases phases;
  // The callback holds a reference to phases, so that object must stay in place for both runs.
  dm->FOnSyncProgress = [&phases](const std::string& e) { phases.Suivre(e); };

  auto t0 = Clock::now();
  const qv::TBilanSynchro premier = qv::synchroniser_tout(*dm, token, qv::kLignesMaxSynchro);
  const double tPremier = Secondes(t0, Clock::now());
  // The three phases follow each other: start to first IBAN is the account list, first IBAN to
  // cleaning is the reading, and Afficher takes the rest as the processing.
  const double lPremier = Secondes(phases.premierIban, phases.nettoyage);
  const double aPremier = Secondes(t0, phases.premierIban);
  const int luesPremier = int(dm->FDMemTable1.rows.size()); // one channel per IBAN: nothing thinned
  // Copied once the first synchronisation is over, and outside both timings, so the bound works on
  // the schema as that run left it.
  qv::bench::CopierSchema(db, borneDb);
  int luesBorne = 0;
  const Temps bPremier = Borne(borneDb, token, {}, luesBorne);
  // A shortfall is only reported, with the driver's detail; the figures are still printed.
  if (!premier.Succes || premier.NbNouvellesEcritures != kComptes * kParCompte)
    std::printf("attendu %d nouvelles lignes : %d (%s)\n", kComptes * kParCompte, premier.NbNouvellesEcritures,
                premier.Detail.c_str());
  Afficher("Premiere synchronisation (base vide)", tPremier, aPremier, lPremier, luesPremier, premier.NbNouvellesEcritures, bPremier,
           luesBorne);

  // The service now holds 10100 lines per account, the old ids included, so a run that ignored the
  // start marks would read 101000 lines.
  fake.SetTransactions(Transactions(kParCompte, kNouvellesParCompte));
  // Taken before the second pass adds its rows, otherwise the marks would already cover the new
  // lines.
  const auto since = SinceParIban(borneDb);
  // Assigned in place, which clears vuIban for the second run and keeps the callback's reference
  // valid.
  phases = Phases();
  t0 = Clock::now();
  const qv::TBilanSynchro second = qv::synchroniser_tout(*dm, token, qv::kLignesMaxSynchro);
  const double tSecond = Secondes(t0, Clock::now());
  const double lSecond = Secondes(phases.premierIban, phases.nettoyage);
  const double aSecond = Secondes(t0, phases.premierIban);
  const int luesSecond = int(dm->FDMemTable1.rows.size());
  const Temps bSecond = Borne(borneDb, token, since, luesBorne);
  if (!second.Succes || second.NbNouvellesEcritures != kComptes * kNouvellesParCompte)
    std::printf("attendu %d nouvelles lignes : %d (%s)\n", kComptes * kNouvellesParCompte, second.NbNouvellesEcritures,
                second.Detail.c_str());
  Afficher("Synchronisation incrementale (base pleine)", tSecond, aSecond, lSecond, luesSecond, second.NbNouvellesEcritures, bSecond,
           luesBorne);
  return 0;
}
