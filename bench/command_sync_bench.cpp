// A whole "quorvane synchro" process, timed from its start to its exit: 100,000
// transactions over 10 accounts from the fake service on loopback into an empty program
// folder (console-code check, terms, banks, token, fetch, storage, report mail over the
// loopback SMTP server, lock), then an incremental run over the full database.
#include "support/AppTestData.h"
#include "support/ChildProcess.h"

#include <chrono>
#include <cstdio>
#include <string>

using Clock = std::chrono::steady_clock;
using qv::test::FakeJson;

namespace {

constexpr int kComptes = 10;
constexpr int kParCompte = 10000;

std::string Iban(int c) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "FR76300040000312345678%05d", c);
  return buf;
}

FakeJson DataSet() {
  FakeJson ds;
  ds["providers"] = FakeJson::array({FakeJson{{"id", 7}, {"name", "Banque Bench"}, {"country_code", "FR"}}});
  ds["items"] = FakeJson::array();
  FakeJson comptes = FakeJson::array(), tx = FakeJson::array();
  const QDateTime debut(QDate(2025, 1, 1), QTime(8, 0, 0), Qt::UTC);
  const char* const mots[] = {"CB CARREFOUR", "PRLV SEPA EDF", "VIR SALAIRE", "CB SNCF", "LOYER", "FRAIS"};
  for (int c = 0; c < kComptes; ++c) {
    comptes.push_back({{"id", 1000 + c}, {"name", "Compte " + std::to_string(c)}, {"type", "checking"},
                       {"iban", Iban(c)}, {"item_id", 50 + c}, {"provider_id", 7}, {"balance", 10},
                       {"currency_code", "EUR"}, {"last_refresh_status", "successful"},
                       {"updated_at", "2026-01-31T08:00:00.000Z"}});
    for (int i = 0; i < kParCompte; ++i) {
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
  }
  ds["accounts"] = comptes;
  ds["transactions"] = tx;
  return ds;
}

bool Lancer(const char* titre, qv::test::AppInstallation& inst, std::size_t mails, long long attendues,
            bool premiere) {
  const auto t0 = Clock::now();
  const qv::test::ChildResult r = qv::test::RunChild(QUORVANE_BINARY, {"synchro", qv::test::kAppCode}, 900000);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  const long long lignes = inst.Count("SELECT COUNT(*) FROM T_ECRITURES");
  std::printf("%s : sortie %d, %lld lignes en base (%lld attendues), processus entier %.3f s", titre, r.exitStatus,
              lignes, attendues, s);
  if (premiere) std::printf(", %.0f lignes/s", kComptes * kParCompte / s);
  std::printf("\n");
  const bool ok = r.exited && r.exitStatus == 0 && lignes == attendues &&
                  inst.smtp.WaitForMessages(mails).size() == mails;
  if (!ok) std::printf("    ECHEC : %s\n", r.err.c_str());
  return ok;
}

} // namespace

int main() {
  qv::test::AppInstallation inst(DataSet());
  inst.Seed();
  const long long total = kComptes * kParCompte;
  bool ok = Lancer("Synchronisation en ligne de commande (dossier vide)", inst, 1, total, true);
  ok = Lancer("Synchronisation incrementale en ligne de commande (base pleine)", inst, 2, total, false) && ok;
  return ok ? 0 : 1;
}
