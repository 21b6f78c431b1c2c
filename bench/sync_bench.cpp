// A synchronisation of 100,000 transactions over 10 accounts from the fake service on
// loopback into an empty database, then an incremental one over the full database, each
// against a bound measured in the same run: the same pages fetched and parsed, and the same
// rows in T_ECRITURES, T_AUDIT_ECRITURES and T_HISTORIQUE_IMPORTS (same schema, indexes and
// triggers, the best settings), inserted by prepared statements in one transaction.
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

constexpr int kComptes = 10;
constexpr int kParCompte = 10000;
constexpr int kNouvellesParCompte = 100;

double Secondes(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::string Iban(int c) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "FR76300040000312345678%05d", c);
  return buf;
}

FakeJson Transactions(int parCompte, int nouvelles) {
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
      const std::string date = qv::IsoDate(t.date());
      const std::string label = std::string(mots[mot(rng)]) + " " + std::to_string(i);
      int cents = centimes(rng);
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

struct LigneBorne {
  std::string f[16];
  bool future = false;
};

// The bound's fetch: the driver's pages, requested and parsed the same way, fields read.
std::vector<LigneBorne> LirePages(const std::string& token, const std::string& acc, const std::string& since) {
  std::vector<LigneBorne> out;
  qv::HttpClient rest;
  if (!qv::BridgeConnecter(rest)) return out;
  qv::BridgeAjouterEntetes(rest, false, token);
  rest.AddQueryParam("limit", "500");
  rest.AddQueryParam("account_id", acc);
  if (!since.empty()) rest.AddQueryParam("since", since);
  std::string path = "/v3/aggregation/transactions", body;
  static const char* const champs[16] = {"id", "account_id", "date", "clean_description", "provider_description",
                                         "amount", "currency_code", "operation_type", "booking_date",
                                         "transaction_date", "value_date", "updated_at", "date", "amount",
                                         "account_id", "id"};
  while (!path.empty() && rest.FullRequestNoBody("GET", path, body) && rest.ResponseStatusCode() < 400) {
    qv::JsonObject json;
    const int n = json.Load(body) ? json.SizeOfArray("resources") : -1;
    for (int i = 0; i < n; ++i) {
      json.SetI(i);
      if (json.BoolOf("resources[i].deleted")) continue;
      LigneBorne l;
      for (int k = 0; k < 12; ++k) l.f[k] = json.StringOf(std::string("resources[i].") + champs[k]);
      l.future = json.BoolOf("resources[i].future");
      out.push_back(std::move(l));
    }
    path = qv::BridgePathFromNextUri(json.StringOf("pagination.next_uri"));
    rest.ClearAllQueryParams();
  }
  return out;
}

const char* const kColonnes =
    "(compte_id, import_id, id_bridge, account_id, item_id, iban, bank_name, account_name, account_type, "
    "date_ecriture, date_iso, description, provider_description, amount, amount_txt, currency_code, operation_type, "
    "booking_date, transaction_date, value_date, updated_at, deleted, future, date_recup, date_import, heure_import, "
    "user_import) VALUES (1, ?, ?, ?, 'item', ?, 'Banque', 'Compte', 'checking', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "0, ?, '2024-01-01 00:00:00', '2024-01-01', '00:00:00', 'bench')";

// The rows the Parts require for one channel: its import row, then an audit row and a line
// per fetched transaction, each by a prepared statement.
void Inserer(SQLite::Database& db, const std::vector<LigneBorne>& lignes, const std::string& iban,
             const std::string& acc) {
  SQLite::Statement imp(db, "INSERT INTO T_HISTORIQUE_IMPORTS (compte_id, iban, account_id, date_import, "
                            "heure_import, user_import, nb_ecritures_brutes, nb_ecritures_inserees, "
                            "nb_ecritures_doublons, mode_recup) VALUES (1, ?, ?, '2024-01-01', '00:00:00', 'bench', "
                            "?, 0, 0, 'COMPTABLE_PERIODE')");
  imp.bind(1, iban);
  imp.bind(2, acc);
  imp.bind(3, int(lignes.size()));
  imp.exec();
  const long long importId = db.getLastInsertRowid();
  SQLite::Statement audit(db, std::string("INSERT INTO T_AUDIT_ECRITURES ") + kColonnes);
  SQLite::Statement q(db, std::string("INSERT OR IGNORE INTO T_ECRITURES ") + kColonnes);
  int inserees = 0;
  for (const LigneBorne& l : lignes) {
    const std::string jour = l.f[2].substr(0, 10);
    const double montant = std::stod(l.f[5]);
    for (SQLite::Statement* s : {&audit, &q}) {
      s->reset();
      s->bind(1, static_cast<int64_t>(importId));
      s->bindNoCopy(2, l.f[0]);
      s->bindNoCopy(3, l.f[1]);
      s->bindNoCopy(4, iban);
      s->bindNoCopy(5, jour);
      s->bindNoCopy(6, l.f[2]);
      s->bindNoCopy(7, l.f[3]);
      s->bindNoCopy(8, l.f[4]);
      s->bind(9, montant);
      s->bindNoCopy(10, l.f[5]);
      for (int k = 6; k < 12; ++k) s->bindNoCopy(5 + k, l.f[k]);
      s->bind(17, l.future ? 1 : 0);
    }
    audit.exec();
    inserees += q.exec();
  }
  SQLite::Statement maj(db, "UPDATE T_HISTORIQUE_IMPORTS SET nb_ecritures_inserees = ? WHERE import_id = ?");
  maj.bind(1, inserees);
  maj.bind(2, static_cast<int64_t>(importId));
  maj.exec();
}

struct Temps {
  double total = 0, lecture = 0; // lecture: pages requested and parsed
};

Temps Borne(SQLite::Database& db, const std::string& token, const std::map<std::string, std::string>& since,
            int& lues) {
  Temps t;
  lues = 0;
  // One transaction for the whole synchronisation, as the program's persistence.
  const auto debut = Clock::now();
  SQLite::Transaction tx(db);
  for (int c = 0; c < kComptes; ++c) {
    const std::string acc = std::to_string(1000 + c);
    const auto it = since.find(Iban(c));
    const auto t0 = Clock::now();
    const auto lignes = LirePages(token, acc, it == since.end() ? std::string() : it->second);
    t.lecture += Secondes(t0, Clock::now());
    lues += int(lignes.size());
    Inserer(db, lignes, Iban(c), acc);
  }
  tx.commit();
  t.total = Secondes(debut, Clock::now());
  return t;
}

// The driver's phases from its progress texts: the account list until the first IBAN, the
// fetch until the cleaning step, then the work on the buffer and the database.
struct Phases {
  Clock::time_point premierIban, nettoyage;
  bool vuIban = false;
  void Suivre(const std::string& etape) {
    if (!vuIban && etape.rfind("Synchronisation IBAN ", 0) == 0) {
      premierIban = Clock::now();
      vuIban = true;
    }
    if (etape.rfind("Nettoyage des account_id", 0) == 0) nettoyage = Clock::now();
  }
};

std::map<std::string, std::string> SinceParIban(SQLite::Database& db) {
  std::map<std::string, std::string> out;
  SQLite::Statement q(db, "SELECT iban, MAX(updated_at) FROM T_ECRITURES GROUP BY iban");
  while (q.executeStep()) out[q.getColumn(0).getString()] = q.getColumn(1).getString();
  return out;
}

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
  dossier.WriteInstallation(fake.Settings(qv::test::TestInstallation()));
  auto dm = qv::test::OpenStore(dossier);
  dm->user_courant_login = "bench";
  dm->user_courant_niveau = 9;
  SQLite::Database& db = dm->Db();

  fake.AddUser("bench");
  fake.SetItems(FakeJson::array());
  FakeJson comptes = FakeJson::array();
  for (int c = 0; c < kComptes; ++c)
    comptes.push_back({{"id", 1000 + c}, {"name", "Compte " + std::to_string(c)}, {"type", "checking"},
                       {"iban", Iban(c)}, {"item_id", 50 + c}, {"provider_id", 7}, {"balance", 10},
                       {"currency_code", "EUR"}, {"last_refresh_status", "successful"},
                       {"updated_at", "2024-01-31T08:00:00.000Z"}});
  fake.SetAccounts(comptes);
  fake.SetTransactions(Transactions(kParCompte, 0));
  const std::string token = qv::ObtenirTokenBridge(*dm, "", "bench");
  if (token.empty()) {
    std::puts("pas de jeton du service simule");
    return 1;
  }

  // The bound's database: the same T_ECRITURES with the same indexes, the same pragmas.
  const std::string fichierBorne = (dossier.path() / "borne.db").string();
  SQLite::Database borneDb(fichierBorne, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  borneDb.exec("PRAGMA journal_mode = WAL");
  borneDb.exec("PRAGMA synchronous = NORMAL");
  borneDb.exec("PRAGMA temp_store = MEMORY");

  Phases phases;
  dm->FOnSyncProgress = [&phases](const std::string& e) { phases.Suivre(e); };

  auto t0 = Clock::now();
  const qv::TBilanSynchro premier = qv::synchroniser_tout(*dm, token, qv::kLignesMaxSynchro);
  const double tPremier = Secondes(t0, Clock::now());
  const double lPremier = Secondes(phases.premierIban, phases.nettoyage);
  const double aPremier = Secondes(t0, phases.premierIban);
  const int luesPremier = int(dm->FDMemTable1.rows.size()); // one channel per IBAN: nothing thinned
  {
    // The same tables with their indexes and triggers (and the table the triggers read).
    SQLite::Statement q(db, "SELECT sql FROM sqlite_master WHERE tbl_name IN ('T_ECRITURES', 'T_AUDIT_ECRITURES', "
                            "'T_HISTORIQUE_IMPORTS', 'T_CORRECTIONS_CARTES') AND sql IS NOT NULL "
                            "ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'index' THEN 1 ELSE 2 END");
    while (q.executeStep()) borneDb.exec(q.getColumn(0).getString());
  }
  int luesBorne = 0;
  const Temps bPremier = Borne(borneDb, token, {}, luesBorne);
  if (!premier.Succes || premier.NbNouvellesEcritures != kComptes * kParCompte)
    std::printf("attendu %d nouvelles lignes : %d (%s)\n", kComptes * kParCompte, premier.NbNouvellesEcritures,
                premier.Detail.c_str());
  Afficher("Premiere synchronisation (base vide)", tPremier, aPremier, lPremier, luesPremier, premier.NbNouvellesEcritures, bPremier,
           luesBorne);

  fake.SetTransactions(Transactions(kParCompte, kNouvellesParCompte));
  const auto since = SinceParIban(borneDb);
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
