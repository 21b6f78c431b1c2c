#pragma once
// Settings of the installation (service credentials, SMTP, addresses, scrambler key),
// kept in datas/installation.ini, copied once from the template shipped beside the
// executable, never rewritten and never logged.
#include <filesystem>
#include <string>

namespace qv {

struct InstallationSettings {
  // [Service]
  std::string ApiBaseUrl;
  std::string ClientId;
  std::string ClientSecret;
  std::string ServiceCaFile;
  // [SMTP]
  std::string SmtpHost;
  int SmtpPort = 587;
  std::string SmtpUser;
  std::string SmtpFrom;
  std::string SmtpPasswordScrambled;
  std::string SmtpCaFile;
  // [Programme]
  std::string ScramblerKey;
  std::string VersionUrl;
  std::string SiteWeb;
  std::string CgvUrl;
  std::string CgvPdfUrl;
};

// Loads datas/installation.ini under the given data folder, copying the template first
// when it is missing. A missing value reads as empty.
InstallationSettings LoadInstallationSettings(const std::filesystem::path& dataFolder);

// The settings in force for this run (loaded by the data module's creation; tests may set them).
const InstallationSettings& Installation();
void SetInstallation(const InstallationSettings& s);

} // namespace qv
