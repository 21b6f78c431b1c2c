/*
 * Fills a settings structure from the ini file in the data folder, seeding that file from a
 * template when it is missing. Loading only returns the values: they come into force when the
 * caller hands them to SetInstallation, and Installation then reads that one shared instance.
 */
#include "platform/InstallationSettings.h"

#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"

namespace qv {

namespace fs = std::filesystem;

namespace {
InstallationSettings& Current() {
  static InstallationSettings s;
  return s;
}
} // namespace

InstallationSettings LoadInstallationSettings(const fs::path& dataFolder) {
  const fs::path file = dataFolder / "installation.ini";
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    for (const fs::path& tpl : {ExecutableFolder() / "resources" / "installation.ini",
                                ProgramFolder() / "resources" / "installation.ini"}) {
      // The first template found wins, the executable's folder before the program folder. The
      // error-code overloads keep a failed check or copy from throwing.
      if (fs::exists(tpl, ec)) {
        fs::copy_file(tpl, file, fs::copy_options::skip_existing, ec);
        break;
      }
    }
    MakePrivateFile(file);
  }
  IniFile ini;
  // The result is not needed: after a failed load the list is empty, so the texts read as empty
  // and the port as 587.
  ini.Load(file);
  InstallationSettings s;
  s.ApiBaseUrl = ini.Read("Service", "ApiBaseUrl");
  s.ClientId = ini.Read("Service", "ClientId");
  s.ClientSecret = ini.Read("Service", "ClientSecret");
  s.ServiceCaFile = ini.Read("Service", "CaFile");
  s.SmtpHost = ini.Read("SMTP", "SMTP_FIXE_HOST");
  s.SmtpPort = ini.ReadInt("SMTP", "SMTP_FIXE_PORT", 587);
  s.SmtpUser = ini.Read("SMTP", "SMTP_FIXE_USER");
  s.SmtpFrom = ini.Read("SMTP", "SMTP_FIXE_FROM");
  s.SmtpPasswordScrambled = ini.Read("SMTP", "SMTP_FIXE_PASSWORD_CRYPTE");
  s.SmtpCaFile = ini.Read("SMTP", "CaFile");
  s.ScramblerKey = ini.Read("Programme", "ScramblerKey");
  s.VersionUrl = ini.Read("Programme", "VersionUrl");
  s.SiteWeb = ini.Read("Programme", "SiteWeb");
  s.CgvUrl = ini.Read("Programme", "CgvUrl");
  s.CgvPdfUrl = ini.Read("Programme", "CgvPdfUrl");
  return s;
}

const InstallationSettings& Installation() { return Current(); }
void SetInstallation(const InstallationSettings& s) { Current() = s; }

} // namespace qv
