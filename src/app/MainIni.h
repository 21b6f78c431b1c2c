#pragma once
// The installation's small ini file datas/Quorvane.ini: the idle-close minutes and the
// daily automatic synchronisation's keys, which this version reads and keeps switched off.
#include <filesystem>
#include <string>

namespace qv {

class TDataModule1;

inline constexpr int kInactiviteMinutesDefaut = 30;
inline constexpr int kInactiviteMinutesMax = 1440;
inline constexpr const char* kHeureSynchroAutoDefaut = "06:00";

// Full path of the ini file under the program folder; creates datas/ when missing.
std::filesystem::path CheminIniQuorvane();

// Idle-close minutes, clamped to 0..1440 (0: switched off). The default 30 is written
// into the file when the key is absent from the file read whole. Both readers throw
// TErreurReglages for a file that cannot be read as settings, which is left as it is.
int ChargerConfigInactivite();

struct TSynchroAuto {
  bool Actif = false;
  std::string Heure = kHeureSynchroAutoDefaut;
};
// Reads the automatic synchronisation's keys; a switch found on is written back off
// (with the default hour) when the start-up user has level 8 or more. Returns what the
// file held before.
TSynchroAuto ForcerSynchroAutoInactive(int ANiveauUtilisateurDemarrage);

// Level of the first active user (the start-up user before any login); 0 when none.
int NiveauUtilisateurDemarrage(TDataModule1& ADm);

// The ini part of the main window's idle-close set-up, in both modes: minutes read,
// their log line written, the automatic synchronisation forced off. Returns the minutes.
int ConfigurerInactiviteDepuisIni(TDataModule1& ADm);

} // namespace qv
