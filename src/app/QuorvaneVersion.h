#pragma once
// The program's own version and the check for a newer one against the published version
// file (first line: the number, then the release notes). Widget-free: the update window is
// handed in by the caller, so tests answer it.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qv {

// Shows the update window; true when the user chose to see the update.
using TAfficherMiseAJour = std::function<bool(const std::string& AVersionActuelle,
                                              const std::string& AVersionDisponible,
                                              const std::string& ANouveautes)>;

inline constexpr const char* kNouveautesParDefaut = "Une nouvelle version de Quorvane est disponible.";
// The whole check, connection included, whatever the server does.
inline constexpr std::chrono::milliseconds kDelaiControleVersion{8000};
// A number and its notes: a longer file is not a version file.
inline constexpr std::size_t kTailleMaxFichierVersion = 64 * 1024;
// What the update window shows of the notes, in characters.
inline constexpr std::size_t kNouveautesMaxCaracteres = 8000;

// Digits and single points, neither first nor last, once trimmed.
bool NumeroVersionValide(const std::string& AVersion);
// Value of one part: the number its leading digits form, 0 when none, too large or past the end.
int SegmentNumerique(const std::vector<std::string>& AListe, std::size_t AIndex);
// 1, -1 or 0, part by part from the left, a missing part counting as 0.
int ComparerVersions(const std::string& AGauche, const std::string& ADroite);

class TQuorvaneVersion {
public:
  TQuorvaneVersion() = delete;

  // The program's file version (the project version of the build).
  static std::string VersionExecutable();

  // The check against the installation's VersionUrl with the program's own version.
  static bool VerifierMiseAJour(const TAfficherMiseAJour& AAfficher, std::string& AErreur);
  // Same against a given address and own version. True when a newer version is published
  // (the window was shown, whatever the user chose); false otherwise, with AErreur telling
  // why when something went wrong (empty when up to date). Never raises.
  static bool VerifierMiseAJour(const std::string& AUrl, const std::string& AVersionActuelle,
                                const TAfficherMiseAJour& AAfficher, std::string& AErreur,
                                std::chrono::milliseconds ADelai = kDelaiControleVersion);
};

} // namespace qv
