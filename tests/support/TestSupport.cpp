/*
 * Gives each test its own program folder and a store opened in it. TempProgramFolder points
 * QUORVANE_HOME at a new directory, WriteInstallation puts the settings file there, and OpenStore
 * starts the data module, so the folder must exist first and outlive the store. The variable
 * belongs to the whole process, so nested folders must be released in reverse order.
 */
#include "support/TestSupport.h"

#include "platform/Clock.h"
#include "platform/IniFile.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::test {

namespace fs = std::filesystem;

TempProgramFolder::TempProgramFolder() {
  std::string tpl = (fs::temp_directory_path() / "quorvane-test-XXXXXX").string();
  if (!::mkdtemp(tpl.data())) throw std::runtime_error("mkdtemp");
  path_ = tpl;
  // An earlier value is kept for the destructor, with a flag because a variable set to nothing
  // differs from one not set.
  if (const char* h = std::getenv("QUORVANE_HOME")) {
    hadHome_ = true;
    previousHome_ = h;
  }
  ::setenv("QUORVANE_HOME", path_.c_str(), 1);
}

TempProgramFolder::~TempProgramFolder() {
  if (hadHome_)
    ::setenv("QUORVANE_HOME", previousHome_.c_str(), 1);
  else
    ::unsetenv("QUORVANE_HOME");
  // A deletion that fails is ignored, as an exception leaving a destructor would end the program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void TempProgramFolder::WriteInstallation(const InstallationSettings& s) const {
  // The data folder may exist already, which create_directories accepts.
  fs::create_directories(datas());
  ::chmod(datas().c_str(), 0700);
  IniFile ini;
  ini.Write("Service", "ApiBaseUrl", s.ApiBaseUrl);
  ini.Write("Service", "ClientId", s.ClientId);
  ini.Write("Service", "ClientSecret", s.ClientSecret);
  ini.Write("Service", "CaFile", s.ServiceCaFile);
  ini.Write("SMTP", "SMTP_FIXE_HOST", s.SmtpHost);
  ini.Write("SMTP", "SMTP_FIXE_PORT", std::to_string(s.SmtpPort));
  ini.Write("SMTP", "SMTP_FIXE_USER", s.SmtpUser);
  ini.Write("SMTP", "SMTP_FIXE_FROM", s.SmtpFrom);
  ini.Write("SMTP", "SMTP_FIXE_PASSWORD_CRYPTE", s.SmtpPasswordScrambled);
  ini.Write("SMTP", "CaFile", s.SmtpCaFile);
  ini.Write("Programme", "ScramblerKey", s.ScramblerKey);
  ini.Write("Programme", "VersionUrl", s.VersionUrl);
  ini.Write("Programme", "SiteWeb", s.SiteWeb);
  ini.Write("Programme", "CgvUrl", s.CgvUrl);
  ini.Write("Programme", "CgvPdfUrl", s.CgvPdfUrl);
  const fs::path file = datas() / "installation.ini";
  ini.Save(file);
  ::chmod(file.c_str(), 0600);
}

// The fixed time is global, so it holds for all code in the process until this object goes; the
// destructor clears it rather than restoring an earlier fixed time.
FixedClock::FixedClock(const QDateTime& t) { SetFixedNow(t); }
FixedClock::~FixedClock() { ClearFixedNow(); }

InstallationSettings TestInstallation() {
  InstallationSettings s;
  s.ScramblerKey = "Qv7#pL2!xR9$mK4&zT1";
  return s;
}

std::unique_ptr<TDataModule1> OpenStore(const TempProgramFolder& folder) {
  // An installation file already written is kept, so a test can put its own settings in place
  // before opening the store.
  if (!fs::exists(folder.datas() / "installation.ini")) folder.WriteInstallation(TestInstallation());
  auto dm = std::make_unique<TDataModule1>();
  dm->DataModuleCreate();
  return dm;
}

std::vector<std::vector<std::string>> Rows(SQLite::Database& db, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  SQLite::Statement q(db, sql);
  while (q.executeStep()) {
    std::vector<std::string> row;
    for (int i = 0; i < q.getColumnCount(); ++i)
      row.push_back(q.getColumn(i).isNull() ? "<NULL>" : q.getColumn(i).getString());
    out.push_back(std::move(row));
  }
  return out;
}

std::string ReadFile(const fs::path& p) {
  // Binary mode keeps line ends as they are. A file that cannot be opened gives an empty string,
  // not an error.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

} // namespace qv::test
