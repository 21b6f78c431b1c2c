#pragma once
// The French text a user reads for an error raised below the program: a sentence that says
// what failed (the database file, the disk) and what to do, the library's own text after it
// (noted as a library text: the log keeps it, a box leaves it out).
// Texts the program wrote itself pass through unchanged.
#include <exception>
#include <filesystem>
#include <string>

namespace SQLite {
class Exception;
}

namespace qv {

// The database file the sentences name (set when the data module opens it).
void DefinirFichierBase(const std::filesystem::path& AFichier);
const std::filesystem::path& FichierBase();

// SQLite's error code (primary, without the extended bits) and text, in French.
std::string TexteErreurSQLite(int ACode, const std::string& ATexte);
std::string TexteErreur(const SQLite::Exception& AErreur);
// Any exception: SQLite's in French, the others' own text.
std::string TexteErreur(const std::exception& AErreur);

// A start-up refusal already written to the log: the caller only shows it.
class TErreurDemarrage : public std::runtime_error {
public:
  explicit TErreurDemarrage(const std::string& ATexte) : std::runtime_error(ATexte) {}
};

} // namespace qv
