#include "app/LigneErreurCommande.h"

#include "platform/Text.h"

#include <cstdio>

namespace qv {

namespace {

// Operations whose refusal or failure ends a command run; the others (a report mail, the
// banks cache, a consent check) are side steps whose failure the run survives.
bool OperationDecisive(const std::string& AOperation) {
  for (const char* op : {"SECURITE_COMMANDE", "CGV", "UTILISATEUR_BRIDGE", "PROGRAMME", "SYNCHRO", "EXPORT_COMMANDE",
                         "DROITS", "TOKEN"})
    if (AOperation == op) return true;
  return false;
}

} // namespace

void TLigneErreurCommande::Noter(const std::string& AOperation, const std::string& AMessage,
                                 const std::string& AResultat) {
  if (AResultat != "ECHEC" && AResultat != "REFUSE" && AResultat != "BLOQUE") return;
  if (!OperationDecisive(AOperation)) return;
  // The closing lines only sum up the run; the reason came before them.
  if (AMessage.rfind("Fin du mode ", 0) == 0) return;
  NoterTexte(AMessage);
}

void TLigneErreurCommande::NoterTexte(const std::string& AMessage) {
  const std::lock_guard<std::mutex> garde(FVerrou);
  // The text of its log line, which keeps 4000 characters: a service's answer may be long.
  if (FTexte.empty()) FTexte = LeftChars(AMessage, 4000);
}

std::string TLigneErreurCommande::Texte() const {
  const std::lock_guard<std::mutex> garde(FVerrou);
  return FTexte;
}

void TLigneErreurCommande::Ecrire() {
  const std::lock_guard<std::mutex> garde(FVerrou);
  if (FEcrite) return;
  FEcrite = true;
  std::string ligne = FTexte.empty() ? std::string("échec de la commande (voir le journal des opérations)") : FTexte;
  // One line: a detail made of several lines, or a control character, is written flat.
  for (char& c : ligne)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  std::fprintf(stderr, "Quorvane : %s\n", ligne.c_str());
  std::fflush(stderr);
}

} // namespace qv
