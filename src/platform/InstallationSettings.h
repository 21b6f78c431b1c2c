#pragma once
// Settings of the installation (service credentials, SMTP, addresses, scrambler key),
// kept in datas/installation.ini, copied once from the template shipped beside the
// executable, never rewritten and never logged.
#include <filesystem>
#include <stdexcept>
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

// A settings file that cannot be read as settings: "datas/installation.ini illisible : "
// and the line or the reason (never a value: the file holds secrets).
class TErreurInstallation : public std::runtime_error {
public:
  explicit TErreurInstallation(const std::string& AMotif)
      : std::runtime_error("datas/installation.ini illisible : " + AMotif) {}
};

// Loads datas/installation.ini under the given data folder, copying the template first
// when it is missing. A missing value reads as empty; a file saved as UTF-16 with its
// byte-order mark is read. Throws TErreurInstallation for a file that is empty, binary,
// not made of sections and key=value lines, or whose SMTP port is not 1 to 65535.
InstallationSettings LoadInstallationSettings(const std::filesystem::path& dataFolder);

// The settings in force for this run (loaded by the data module's creation; tests may set them).
const InstallationSettings& Installation();
void SetInstallation(const InstallationSettings& s);

} // namespace qv
