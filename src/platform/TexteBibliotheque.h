#pragma once
// Texts that came from a library (libcurl, SQLite, libxlsxwriter), noted as the program turns
// them into French. The log and standard error keep them for support; a message box drops
// them, so that it says what happened in French only.
#include <string>

namespace qv {

enum class TBibliotheque { Curl, SQLite, Xlsx };

// Notes ATexte (as it is put into a message) and returns it. AAvecPhrase: the message says
// the failure in French before it; otherwise the box shows the library's kind of failure
// in its place.
std::string NoterTexteBibliotheque(TBibliotheque ABibliotheque, std::string ATexte, bool AAvecPhrase = true);

// AMessage without the library texts noted lately (with the " : " or line break that led to
// each), for a box.
std::string SansTexteBibliotheque(const std::string& AMessage);

} // namespace qv
