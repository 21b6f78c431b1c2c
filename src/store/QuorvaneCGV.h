#pragma once
// The terms of sale and use: the built-in text and its version, the acceptance recorded
// once per installation, system user and version with a digest and a scrambled proof,
// and the check every start runs. Widget-free: the terms window registers itself
// through SetFenetreCGV; without it (command runs, tests) no window can open.
#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <string>

namespace qv {

inline constexpr const char* kVersionCGV = "2026-08-02";

class TQuorvaneCGV {
public:
  TQuorvaneCGV() = delete;

  // Shows the terms modally; AExigerAcceptation selects the acceptance mode. True when
  // the window closed with its OK result.
  using TFenetreCGVProc = std::function<bool(bool AExigerAcceptation)>;
  static void SetFenetreCGV(TFenetreCGVProc AProc);

  // The terms text, lines separated by CR LF.
  static const std::string& Texte();

  // True when the run may go on; AMessage always tells the outcome. AAutoriserInterface
  // is false for a command run, which never shows the window. Never raises.
  static bool Assurer(SQLite::Database* AConnection, bool AAutoriserInterface, std::string& AMessage);

  // Consultation from the main window: logs it around the window; reads and writes no acceptance.
  static void Afficher(SQLite::Database* AConnection);
};

// SHA-256 of the UTF-8 text, 64 upper-case hexadecimal digits.
std::string HashCGV();

// Identities the acceptance is bound to; each gives the same value at every call for the
// same installation and system user.
std::string IdentifiantInstallation(); // at most 160 characters
std::string JetonUtilisateurWindows(); // at most 40 characters
std::string NomUtilisateurWindows();   // at most 120 characters, display only

// The clear proof text and its scrambled form (throws when the scrambler has no key).
std::string PreuveCGVClaire();
std::string PreuveCGV();

// One log line with operation "CGV" and source "QUORVANE_CGV"; never fails visibly.
void JournalCGV(SQLite::Database* AConnection, const std::string& AMessage, const std::string& AResultat);

// T_ACCEPTATION_CGV and UX_ACCEPTATION_CGV when missing. Errors propagate.
void EnsureTableCGV(SQLite::Database* AConnection);

// Whether this installation and system user accepted the current text. Errors of the
// table check and of the query propagate; a proof that cannot be read counts as none.
bool CGVDejaAcceptees(SQLite::Database* AConnection);

// Records the acceptance (replacing the row of the same installation, user and version
// under its own key), in its own transaction unless the caller holds one.
bool EnregistrerAcceptation(SQLite::Database* AConnection, std::string& AErreur);

// The registered terms window; false when none is registered.
bool AfficherFenetreCGV(bool AExigerAcceptation);

} // namespace qv
