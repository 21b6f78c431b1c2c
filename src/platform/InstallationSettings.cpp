#include "platform/InstallationSettings.h"

#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/Text.h"

#include <QString>

#include <fstream>
#include <iterator>
#include <sstream>

namespace qv {

namespace fs = std::filesystem;

namespace {
InstallationSettings& Current() {
  static InstallationSettings s;
  return s;
}

// The file's text as UTF-8: a UTF-16 byte-order mark (as a Windows editor saves "Unicode")
// is decoded, a UTF-8 one dropped.
std::string TexteUtf8(const std::string& AOctets) {
  const bool le = AOctets.rfind("\xFF\xFE", 0) == 0;
  const bool be = AOctets.rfind("\xFE\xFF", 0) == 0;
  if (le || be) {
    if (AOctets.size() % 2 != 0) throw TErreurInstallation("fichier UTF-16 tronque (nombre d'octets impair)");
    std::u16string unites;
    for (std::size_t i = 2; i + 1 < AOctets.size(); i += 2) {
      const auto a = static_cast<unsigned char>(AOctets[i]);
      const auto b = static_cast<unsigned char>(AOctets[i + 1]);
      unites.push_back(char16_t(le ? (b << 8 | a) : (a << 8 | b)));
    }
    return QString::fromStdU16String(unites).toStdString();
  }
  if (AOctets.rfind("\xEF\xBB\xBF", 0) == 0) return AOctets.substr(3);
  return AOctets;
}

// Every line is blank, a comment, a [section] or a key=value of a section.
void VerifierTexte(const std::string& ATexte) {
  if (Trim(ATexte).empty()) throw TErreurInstallation("fichier vide");
  // A binary file is said as such, wherever its first control character stands.
  int n = 1;
  for (std::size_t i = 0; i < ATexte.size(); ++i) {
    const auto u = static_cast<unsigned char>(ATexte[i]);
    if (u == '\n') {
      ++n;
    } else if ((u < 0x20 && u != '\t' && !(u == '\r' && i + 1 < ATexte.size() && ATexte[i + 1] == '\n')) ||
               u == 0x7F) {
      throw TErreurInstallation("ligne " + std::to_string(n) +
                                " : caractere de controle (fichier binaire ou UTF-16 sans marque ?)");
    }
  }
  std::istringstream in(ATexte);
  std::string ligne;
  n = 0;
  bool section = false, connue = false;
  while (std::getline(in, ligne)) {
    ++n;
    if (!ligne.empty() && ligne.back() == '\r') ligne.pop_back();
    const std::string no = "ligne " + std::to_string(n) + " : ";
    const std::string t = Trim(ligne);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      section = true;
      const std::string nom = Trim(t.substr(1, t.size() - 2));
      connue = connue || SameTextAscii(nom, "Service") || SameTextAscii(nom, "SMTP") || SameTextAscii(nom, "Programme");
      continue;
    }
    const auto eq = t.find('=');
    if (eq == std::string::npos || Trim(t.substr(0, eq)).empty())
      throw TErreurInstallation(no + "ni une section [...] ni une ligne cle=valeur");
    if (!section) throw TErreurInstallation(no + "cle=valeur avant toute section");
  }
  if (!connue) throw TErreurInstallation("aucune des sections [Service], [SMTP], [Programme]");
}

int LirePort(const IniFile& AIni, const char* ASection, const char* ACle, int ADefaut) {
  const std::string v = AIni.Read(ASection, ACle);
  if (v.empty()) return ADefaut;
  bool chiffres = v.size() <= 5;
  for (const char c : v) chiffres = chiffres && c >= '0' && c <= '9';
  const int port = chiffres ? std::stoi(v) : 0;
  if (port < 1 || port > 65535)
    throw TErreurInstallation(std::string(ACle) + " de [" + ASection + "] doit etre un nombre de 1 a 65535");
  return port;
}

} // namespace

InstallationSettings LoadInstallationSettings(const fs::path& dataFolder) {
  const fs::path file = dataFolder / "installation.ini";
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    for (const fs::path& tpl : {ExecutableFolder() / "resources" / "installation.ini",
                                ProgramFolder() / "resources" / "installation.ini"}) {
      if (fs::exists(tpl, ec)) {
        fs::copy_file(tpl, file, fs::copy_options::skip_existing, ec);
        break;
      }
    }
    MakePrivateFile(file);
  }
  IniFile ini;
  if (fs::exists(file, ec)) {
    std::ifstream in(file, std::ios::binary);
    if (!in || !fs::is_regular_file(file, ec)) throw TErreurInstallation("lecture du fichier impossible");
    const std::string octets{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw TErreurInstallation("lecture du fichier impossible");
    const std::string texte = TexteUtf8(octets);
    VerifierTexte(texte);
    ini.LoadText(texte);
  }
  InstallationSettings s;
  s.ApiBaseUrl = ini.Read("Service", "ApiBaseUrl");
  s.ClientId = ini.Read("Service", "ClientId");
  s.ClientSecret = ini.Read("Service", "ClientSecret");
  s.ServiceCaFile = ini.Read("Service", "CaFile");
  s.SmtpHost = ini.Read("SMTP", "SMTP_FIXE_HOST");
  s.SmtpPort = LirePort(ini, "SMTP", "SMTP_FIXE_PORT", 587);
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
