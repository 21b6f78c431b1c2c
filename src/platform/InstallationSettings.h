#pragma once
// Settings of the installation (service credentials, SMTP, addresses, scrambler key),
// kept in datas/installation.ini, copied once from the template shipped beside the
// executable, never rewritten and never logged.
#include "platform/SettingsFile.h"

#include <filesystem>
#include <string>
#include <vector>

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
class TErreurInstallation : public TErreurReglages {
public:
  explicit TErreurInstallation(const std::string& AMotif) : TErreurReglages("installation.ini", AMotif) {}
};

// Loads datas/installation.ini under the given data folder, copying the template first
// when nothing stands at its place. A missing value reads as empty; a file saved as UTF-16
// with its byte-order mark is read, one neither UTF-8 nor UTF-16 is read as Windows-1252
// (its notice added to AAvis). Throws TErreurInstallation for a file that is not a regular file
// of a settings file's size, is empty, binary, not made of sections and key=value lines, or
// whose SMTP port is not 1 to 65535.
InstallationSettings LoadInstallationSettings(const std::filesystem::path& dataFolder,
                                              std::vector<std::string>* AAvis = nullptr);

// The settings in force for this run (loaded by the data module's creation; tests may set them).
const InstallationSettings& Installation();
void SetInstallation(const InstallationSettings& s);

} // namespace qv
