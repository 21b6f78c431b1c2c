#pragma once
// "--help", "-h" and "--version": answered on standard output before anything else, with
// no display and no database.
#include <string>
#include <vector>

namespace qv {

// The usage of both commands, in French.
std::string TexteAideCommande();
// "Quorvane " and the executable's version.
std::string TexteVersion();

// True when the arguments ask for the help or the version, with the text to print. They are
// honoured as the first argument, right after a command keyword, or anywhere when no command
// keyword is given; elsewhere they are the value of a command's argument.
bool AideOuVersionDemandee(const std::vector<std::string>& AArguments, std::string& ATexte);

} // namespace qv
