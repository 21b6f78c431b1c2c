#pragma once
// Shared helpers: the tolerant amount evaluator and the program start-up settings.
#include <filesystem>
#include <string>

namespace qv {

// Evaluates an amount text of the service ("12,50 €", "-1234.56", "(3+4)*2"); 0 when
// the text cannot be read.
double tabl(const std::string& texte);

// The program folder and the service's application credentials, set by initialise_prog.
extern std::filesystem::path chemin_prog;
extern std::string Client_Id;
extern std::string Client_Secret;
void initialise_prog();

} // namespace qv
