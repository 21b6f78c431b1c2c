/*
 * Builds the bank data and the installation that tests run the program against, then reads back
 * what the program left in its database. The constructor loads the data set into the fake service,
 * joins the service's settings with those of the SMTP server, and puts the result both on disk and
 * in force in this process. Seed comes after it, as it fills the company row through a store
 * opened on those files. Log, LastLogId and Count open a new connection at each call, so they see
 * what other connections have committed by then.
 */
#include "support/AppTestData.h"

#include "store/QuorvaneCGV.h"

#include <cstdlib>
#include <stdexcept>

namespace qv::test {

namespace {

// The id comes as text because it serves twice, as the numeric id and as the tail of the
// provider's label: "9000001" with "PRLV EDF" gives "PRLV EDF REF 9000001". The four date fields
// hold the same day, and std::stoll throws on an id that does not start with a number.
FakeJson Tx(const std::string& id, int account, const std::string& date, double amount, const std::string& label,
            const std::string& updated) {
  return FakeJson{{"id", std::stoll(id)},
                  {"clean_description", label},
                  {"provider_description", label + " REF " + id},
                  {"amount", amount},
                  {"date", date},
                  {"booking_date", date},
                  {"transaction_date", date},
                  {"value_date", date},
                  {"updated_at", updated},
                  {"currency_code", "EUR"},
                  {"operation_type", "card"},
                  {"account_id", account},
                  {"deleted", false},
                  {"future", false}};
}

FakeJson Account(int id, int item, const std::string& type, const std::string& name, const std::string& iban,
                 int provider) {
  return FakeJson{{"id", id},
                  {"item_id", item},
                  {"type", type},
                  {"name", name},
                  {"iban", iban},
                  {"provider_id", provider},
                  {"balance", 1000.5},
                  {"currency_code", "EUR"},
                  {"last_refresh_status", "successful"},
                  {"instant_balance", 1000.5},
                  {"accounting_balance", 1000.5},
                  {"updated_at", "2026-02-10T08:00:00Z"},
                  {"data_access", "enabled"},
                  {"pro", true},
                  {"paused", false}};
}

} // namespace

FakeJson AppDataSet(const std::string& AFinItem501, const std::string& AFinItem502) {
  FakeJson ds;
  ds["providers"] = FakeJson::array({FakeJson{{"id", 62}, {"name", "Banque Alpha"}, {"country_code", "FR"}},
                                     FakeJson{{"id", 122}, {"name", "Banque Beta"}, {"country_code", "FR"}}});
  // The card has no IBAN and shares item 501 with checking account 1001, while 2001 is alone under
  // item 502. These ids tie the arrays together: item ids must match "items", and account ids the
  // transactions below.
  ds["accounts"] = FakeJson::array({Account(1001, 501, "checking", "Compte courant Alpha", kAppIbanA, 62),
                                    Account(1002, 501, "card", "Carte Alpha", "", 62),
                                    Account(2001, 502, "checking", "Compte Beta", kAppIbanB, 122)});
  // The arguments are bare days, since the midnight UTC suffix is added here.
  ds["items"] = FakeJson::array({FakeJson{{"id", 501}, {"authentication_expires_at", AFinItem501 + "T00:00:00Z"}},
                                 FakeJson{{"id", 502}, {"authentication_expires_at", AFinItem502 + "T00:00:00Z"}}});
  ds["transactions"] = FakeJson::array({
      Tx("9000001", 1001, "2026-01-05", -42.10, "PRLV EDF", "2026-01-06T10:00:00Z"),
      Tx("9000002", 1001, "2026-01-12", 1500.00, "VIR SALAIRE", "2026-01-13T10:00:00Z"),
      Tx("9000003", 1001, "2026-02-03", -12.50, "CB BOULANGERIE", "2026-02-04T10:00:00Z"),
      Tx("9000011", 2001, "2026-01-20", -300.00, "LOYER", "2026-01-21T10:00:00Z"),
      Tx("9000012", 2001, "2026-02-01", 250.00, "REMISE CHEQUE", "2026-02-02T10:00:00Z"),
      Tx("9000021", 1002, "2026-01-15", -25.90, "CB LIBRAIRIE", "2026-01-16T10:00:00Z"),
      Tx("9000022", 1002, "2026-01-28", -61.00, "CB GARAGE", "2026-01-29T10:00:00Z"),
  });
  return ds;
}

AppInstallation::AppInstallation(const FakeJson& ADataSet) {
  fake.LoadDataSet(ADataSet);
  fake.AddUser(kAppUser);
  fake.Start(false);
  // Members are built before this body runs, so the SMTP server already listens and its port is
  // known. The mail password is scrambled with the key of the settings passed in, so the chain has
  // to start from settings that hold one.
  settings = smtp.Settings(fake.Settings(TestInstallation()));
  folder.WriteInstallation(settings);
  SetInstallation(settings);
  lockFile = folder.path() / "verrou.lock";
  ::setenv("QUORVANE_LOCK_FILE", lockFile.c_str(), 1);
}

AppInstallation::~AppInstallation() { ::unsetenv("QUORVANE_LOCK_FILE"); }

void AppInstallation::Seed(bool AAccepterCGV) {
  auto dm = OpenStore(folder);
  // The schema seeds the company row; the test company fills it.
  SQLite::Statement q(dm->Db(), "UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = 'Societe Test', email = :email, "
                                "code_securite_console = :code, bridge_external_user_id = :user WHERE societe_id = "
                                "(SELECT MIN(societe_id) FROM T_IDENTIFICATION_SOCIETE)");
  q.bind(":email", kAppReportEmail);
  q.bind(":code", kAppCode);
  q.bind(":user", kAppUser);
  // exec returns the number of rows changed, so a store without its company row stops the test
  // here instead of running on with no code or user.
  if (q.exec() != 1) throw std::runtime_error("no company row to fill");
  if (AAccepterCGV) {
    std::string err;
    if (!EnregistrerAcceptation(&dm->Db(), err)) throw std::runtime_error(err);
  }
}

std::unique_ptr<SQLite::Database> AppInstallation::OpenDb() const {
  // Without OPEN_CREATE a missing database throws instead of being created empty. The 5000 ms busy
  // timeout lets a read wait while another process holds the lock.
  return std::make_unique<SQLite::Database>((folder.datas() / "VARIDAZ.db").string(), SQLite::OPEN_READWRITE, 5000);
}

std::vector<AppLogLine> AppInstallation::Log(long long AFromId) const {
  auto db = OpenDb();
  // The bound is exclusive, so a LastLogId taken before a run gives just the lines added since:
  // from 41, the first line returned is 42 or later.
  SQLite::Statement q(*db, "SELECT log_id, user_login, operation, message, resultat, source FROM T_LOG_OPERATIONS "
                           "WHERE log_id > :from ORDER BY log_id");
  q.bind(":from", static_cast<int64_t>(AFromId));
  std::vector<AppLogLine> out;
  while (q.executeStep()) {
    AppLogLine l;
    l.id = q.getColumn(0).getInt64();
    // Column 0 was read as the id; 1 to 5 follow the order of the SELECT, so a change there must
    // be made in this chain too. NULL becomes empty text.
    for (int i = 1; i <= 5; ++i) {
      const std::string v = q.getColumn(i).isNull() ? std::string() : q.getColumn(i).getString();
      (i == 1 ? l.user : i == 2 ? l.operation : i == 3 ? l.message : i == 4 ? l.resultat : l.source) = v;
    }
    out.push_back(std::move(l));
  }
  return out;
}

long long AppInstallation::LastLogId() const {
  // An empty log gives 0 rather than NULL, a starting point that Log accepts.
  return Count("SELECT COALESCE(MAX(log_id), 0) FROM T_LOG_OPERATIONS");
}

long long AppInstallation::Count(const std::string& ASql) const {
  auto db = OpenDb();
  SQLite::Statement q(*db, ASql);
  return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

std::vector<std::string> Messages(const std::vector<AppLogLine>& ALines) {
  std::vector<std::string> out;
  for (const auto& l : ALines) out.push_back(l.message);
  return out;
}

bool HasMessage(const std::vector<AppLogLine>& ALines, const std::string& AMessage) {
  // The whole text must be equal; a message that merely contains it does not count.
  for (const auto& l : ALines)
    if (l.message == AMessage) return true;
  return false;
}

} // namespace qv::test
