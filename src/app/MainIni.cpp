#include "app/MainIni.h"

#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/SettingsFile.h"
#include "platform/Text.h"
#include "store/DataModule.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSectionApplication = "APPLICATION";
constexpr const char* kCleInactivite = "FermetureInactiviteMinutes";
constexpr const char* kSectionSynchroAuto = "SYNCHRO_AUTO";
constexpr const char* kCleActif = "Actif";
constexpr const char* kCleHeure = "Heure";

// The whole text must be a number: "30" is accepted, "30 min" is not. AValeur may be changed even
// on a refusal, here to 30, so callers must not rely on it then.
bool LireEntier(const std::string& AText, long& AValeur) {
  const std::string t = Trim(AText);
  if (t.empty()) return false;
  char* end = nullptr;
  AValeur = std::strtol(t.c_str(), &end, 10);
  return end && *end == '\0';
}

// The file as read whole. One that cannot be read (a FIFO, a device, a huge file...) stops the
// start with its reason: taken as empty, it would be replaced by the defaults.
IniFile Lire(const fs::path& AFichier) {
  IniFile ini;
  if (const std::optional<TTexteReglages> texte = ReadSettingsFile(AFichier)) ini.LoadText(texte->Texte);
  return ini;
}

// Written beside and renamed into place: another copy starting meanwhile reads the old file
// or this one whole, never a file cut short that it would fill with the defaults.
void Enregistrer(const IniFile& AIni, const fs::path& AFichier) { AIni.Save(AFichier); }

} // namespace

fs::path CheminIniQuorvane() {
  const fs::path datas = ProgramFolder() / "datas";
  std::error_code ec;
  if (!fs::exists(datas, ec)) CreatePrivateFolder(datas);
  return datas / "Quorvane.ini";
}

int ChargerConfigInactivite() {
  const fs::path fichier = CheminIniQuorvane();
  IniFile ini = Lire(fichier);
  long minutes = kInactiviteMinutesDefaut;
  if (!ini.Has(kSectionApplication, kCleInactivite)) {
    ini.Write(kSectionApplication, kCleInactivite, std::to_string(kInactiviteMinutesDefaut));
    Enregistrer(ini, fichier);
  } else if (!LireEntier(ini.Read(kSectionApplication, kCleInactivite), minutes)) {
    minutes = kInactiviteMinutesDefaut;
  }
  return int(std::clamp<long>(minutes, 0, kInactiviteMinutesMax));
}

TSynchroAuto ForcerSynchroAutoInactive(int ANiveauUtilisateurDemarrage) {
  const fs::path fichier = CheminIniQuorvane();
  IniFile ini = Lire(fichier);
  TSynchroAuto lu;
  long actif = 0;
  // Written 0 or 1; any other integer reads as on.
  lu.Actif = LireEntier(ini.Read(kSectionSynchroAuto, kCleActif), actif) && actif != 0;
  lu.Heure = ini.Read(kSectionSynchroAuto, kCleHeure, kHeureSynchroAutoDefaut);
  if (lu.Actif && ANiveauUtilisateurDemarrage >= 8) {
    ini.Write(kSectionSynchroAuto, kCleActif, "0");
    ini.Write(kSectionSynchroAuto, kCleHeure, kHeureSynchroAutoDefaut);
    Enregistrer(ini, fichier);
  }
  return lu;
}

int NiveauUtilisateurDemarrage(TDataModule1& ADm) {
  if (!ADm.Connected()) return 0;
  try {
    SQLite::Statement q(ADm.Db(), "SELECT niveau_acces FROM T_USERS WHERE user_actif = 1 ORDER BY user_id LIMIT 1");
    return q.executeStep() ? q.getColumn(0).getInt() : 0;
  } catch (const std::exception&) {
    // An error gives level 0, which is under 8, so the switch is then left unchanged.
    return 0;
  }
}

int ConfigurerInactiviteDepuisIni(TDataModule1& ADm) {
  const int minutes = ChargerConfigInactivite();
  if (minutes < 1)
    ADm.LogOperation("PROGRAMME", "Fermeture automatique apres inactivite desactivee", "INFO", "Form2");
  else
    ADm.LogOperation("PROGRAMME",
                     "Fermeture automatique apres inactivite activee : " + std::to_string(minutes) + " minute(s)",
                     "INFO", "Form2");
  ForcerSynchroAutoInactive(NiveauUtilisateurDemarrage(ADm));
  return minutes;
}

} // namespace qv
