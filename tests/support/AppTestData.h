#pragma once
// A small installation for the command-line and synchronisation-run tests: the fake
// service's data (two checking accounts, a card, their items and transactions), the
// company with its console code and service user, and readers of the log.
#include "fakes/FakeBridgeService.h"
#include "support/SmtpServerFixture.h"
#include "support/TestSupport.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

inline constexpr const char* kAppCode = "AB12CD34";
inline constexpr const char* kAppUser = "QVTEST-USER";
inline constexpr const char* kAppReportEmail = "compta@societe.test";
inline const std::string kAppIbanA = "FR7612345000011111111111111";
inline const std::string kAppIbanB = "FR7612345000022222222222222";
inline const std::string kAppCarte = kAppIbanA + "CB01";

// Providers, accounts 1001 (checking, IBAN A), 1002 (card of the same item), 2001
// (checking, IBAN B), items 501 and 502 ending on the given days (yyyy-mm-dd), and 3 + 2 + 2
// transactions (January and February 2026).
FakeJson AppDataSet(const std::string& AFinItem501 = "2030-06-30", const std::string& AFinItem502 = "2030-06-30");

struct AppLogLine {
  long long id = 0;
  std::string user, operation, message, resultat, source;
};

// Everything a test installation needs, in this order: temp program folder, fake service,
// SMTP server, installation.ini, lock file (QUORVANE_LOCK_FILE), company and accepted terms.
class AppInstallation {
public:
  explicit AppInstallation(const FakeJson& ADataSet = AppDataSet());
  ~AppInstallation();

  TempProgramFolder folder;
  FakeBridgeService fake;
  SmtpServerFixture smtp;
  InstallationSettings settings;
  std::filesystem::path lockFile;

  // Inserts the company row (console code, report address, service user) and, when asked,
  // records the terms as accepted by this system user on this installation.
  void Seed(bool AAccepterCGV = true);
  std::unique_ptr<SQLite::Database> OpenDb() const;
  std::vector<AppLogLine> Log(long long AFromId = 0) const;
  long long LastLogId() const;
  long long Count(const std::string& ASql) const;
};

// Messages of the lines, in order.
std::vector<std::string> Messages(const std::vector<AppLogLine>& ALines);
bool HasMessage(const std::vector<AppLogLine>& ALines, const std::string& AMessage);

} // namespace qv::test
