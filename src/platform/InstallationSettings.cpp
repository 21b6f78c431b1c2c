/*
 * Fills an InstallationSettings from the data folder's installation.ini and holds the copy the
 * program runs with. Loading follows a fixed order: a template is copied if needed, the text is
 * read and its form checked, then values are picked out by section and key. The load returns a
 * value and leaves the shared copy alone, so Installation() shows defaults until SetInstallation
 * stores a result.
 */
#include "platform/InstallationSettings.h"

#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/Text.h"
#include "platform/WholeFile.h"

#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace qv {

namespace fs = std::filesystem;

namespace {
// Built on the first call. Installation() returns a reference to this same object, so a later
// SetInstallation changes what earlier callers see through theirs.
InstallationSettings& Current() {
  static InstallationSettings s;
  return s;
}

// Every line is blank, a comment, a [section] or a key=value of a section.
void VerifierTexte(const std::string& ATexte) {
  if (Trim(ATexte).empty()) throw TErreurInstallation("fichier vide");
  // Control characters were refused by the reader.
  const std::vector<std::string> lignes = SettingsLines(ATexte);
  // Counts blank and comment lines too: the messages give this number instead of the line's text,
  // which may hold a secret.
  int n = 0;
  bool section = false, connue = false;
  for (const std::string& ligne : lignes) {
    ++n;
    const std::string no = "ligne " + std::to_string(n) + " : ";
    const std::string t = Trim(ligne);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      section = true;
      const std::string nom = Trim(t.substr(1, t.size() - 2));
      // Once true it stays true: one known section is enough, and unknown ones are let through.
      connue = connue || SameTextAscii(nom, "Service") || SameTextAscii(nom, "SMTP") || SameTextAscii(nom, "Programme");
      continue;
    }
    const auto eq = t.find('=');
    // "=x" is refused for its empty key, while "x=" passes.
    if (eq == std::string::npos || Trim(t.substr(0, eq)).empty())
      throw TErreurInstallation(no + "ni une section [...] ni une ligne cle=valeur");
    if (!section) throw TErreurInstallation(no + "cle=valeur avant toute section");
  }
  if (!connue) throw TErreurInstallation("aucune des sections [Service], [SMTP], [Programme]");
}

int LirePort(const IniFile& AIni, const char* ASection, const char* ACle, int ADefaut) {
  const std::string v = AIni.Read(ASection, ACle);
  if (v.empty()) return ADefaut;
  // Five characters at most keep std::stoi in range: "99999" converts and then fails the range
  // test, while "-1" or "123456" becomes 0 and fails it too.
  bool chiffres = v.size() <= 5;
  for (const char c : v) chiffres = chiffres && c >= '0' && c <= '9';
  const int port = chiffres ? std::stoi(v) : 0;
  if (port < 1 || port > 65535)
    throw TErreurInstallation(std::string(ACle) + " de [" + ASection + "] doit etre un nombre de 1 a 65535");
  return port;
}

// A copy of the template when nothing stands at the file's place; a file another copy of the
// program created meanwhile is kept.
void CopierModele(const fs::path& AFichier) {
  struct stat st {};
  // lstat does not follow links, so even a dangling link counts as present and is left alone. An
  // error other than ENOENT also means no copy.
  if (::lstat(AFichier.c_str(), &st) == 0 || errno != ENOENT) return;
  for (const fs::path& tpl : {ExecutableFolder() / "resources" / "installation.ini",
                              ProgramFolder() / "resources" / "installation.ini"}) {
    try {
      if (const std::optional<std::string> modele = ReadSettingsBytes(tpl)) {
        CreateFileWhole(AFichier, *modele);
        return;
      }
    } catch (const TErreurReglages&) {
      // not a template the program could read: the next one, or no copy
    }
  }
}

} // namespace

InstallationSettings LoadInstallationSettings(const fs::path& dataFolder, std::vector<std::string>* AAvis) {
  const fs::path file = dataFolder / "installation.ini";
  CopierModele(file);
  std::optional<TTexteReglages> texte;
  try {
    texte = ReadSettingsFile(file);
  } catch (const TErreurReglages& e) {
    // Rethrown with the reason alone, so that a failed read and a failed check reach the caller as
    // the same type.
    throw TErreurInstallation(e.Motif());
  }
  IniFile ini;
  // No file, even after the copy attempt, is no error: the texts stay empty and the port is 587.
  if (texte) {
    VerifierTexte(texte->Texte);
    ini.LoadText(texte->Texte);
    if (texte->Windows1252 && AAvis) AAvis->push_back(AvisWindows1252("installation.ini"));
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
