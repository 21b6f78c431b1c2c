#pragma once
// Exports being recorded. Each one keeps an entry beside the database from before its
// temporary file exists until its file is in place, so that after a kill the next start or
// export finishes what was committed (the file takes the name its history row gives) and
// removes what was not (the temporary file goes). The entry is locked while its export runs.
#include <SQLiteCpp/SQLiteCpp.h>

#include <string>
#include <vector>

namespace qv {

class TExportEnCours {
public:
  // Creates the entry of a temporary file in AFolder (the file itself is not created here).
  TExportEnCours(SQLite::Database& ADb, const std::string& AFolder);
  // Removes the entry, unless Conserver was called.
  ~TExportEnCours();
  TExportEnCours(const TExportEnCours&) = delete;
  TExportEnCours& operator=(const TExportEnCours&) = delete;

  const std::string& Temporaire() const { return FTemporaire; }
  // Before the commit: the name the history row gives the file, and the greatest history
  // id before the recording (the row is then the one above it with that name).
  void NoterFichier(const std::string& AFichier, long long ADernierExportId);
  // After the commit: puts the temporary file at AFichier, or at the next free name (the
  // history row follows) when it was taken meanwhile. Returns where the file is.
  std::string Placer(const std::string& AFichier, long long ADernierExportId);
  // The file could not be put in place after the commit: the entry stays for the next start.
  void Conserver() { FConserver = true; }

private:
  TExportEnCours() = default;
  friend std::vector<std::string> ReprendreExportsInterrompus(SQLite::Database& ADb);

  SQLite::Database* FDb = nullptr;
  std::string FEntree, FTemporaire;
  int FFd = -1;
  bool FConserver = false;
};

// The first free name AFolder/ABaseName[_n]AExtension: not on disk and not the name of an
// export in progress or interrupted. Call it inside the recording's write transaction.
std::string NomFichierExportLibre(const std::string& AFolder, const std::string& ABaseName,
                                  const std::string& AExtension, SQLite::Database& ADb);

// Finishes or undoes every export interrupted by the end of its process (those still
// running are left alone). Returns one French line per file settled.
std::vector<std::string> ReprendreExportsInterrompus(SQLite::Database& ADb);

// Moves ATemporaire to ACible unless ACible exists; false when it does.
bool PlacerSansEcraser(const std::string& ATemporaire, const std::string& ACible);

// "AAction APath : reason": a French reason for the usual cases, the system's text after it.
[[noreturn]] void ErreurFichier(const std::string& AAction, const std::string& APath, int AErrno);

// Writes all of ABytes to AFd (short writes and interruptions retried); errors name APath.
void EcrireTout(int AFd, const std::string& ABytes, const std::string& APath);

} // namespace qv
