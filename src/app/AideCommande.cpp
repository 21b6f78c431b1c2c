/*
 * Answers a request for help or for the version by scanning the arguments for one of the three
 * flags and building the matching text. A flag counts only where it cannot be a value meant for a
 * command, which is decided from the positions of the two keywords. The caller does the printing.
 */
#include "app/AideCommande.h"

#include "app/CommandLine.h"
#include "app/QuorvaneVersion.h"

namespace qv {

std::string TexteAideCommande() {
  return "Usage :\n"
         "  quorvane                 ouvre la fenêtre de Quorvane\n"
         "  quorvane synchro CODE    synchronise tous les comptes bancaires, sans fenêtre\n"
         "  quorvane export CODE IBAN date_debut date_fin CSV|OFX repertoire OUI|NON\n"
         "                           exporte les relevés d'un compte (ou de tous), sans fenêtre\n"
         "  quorvane --help | -h     affiche cette aide\n"
         "  quorvane --version       affiche la version\n"
         "\n"
         "CODE : le code de sécurité console de 8 caractères (fiche Identification société).\n"
         "IBAN : l'IBAN, au moins 11 caractères du numéro de compte, ou TOUS pour tous les comptes.\n"
         "date_debut, date_fin : aaaa-mm-jj, jj/mm/aaaa, ou - pour ne pas borner.\n"
         "repertoire : le dossier de destination, créé s'il manque.\n"
         "OUI|NON : OUI exporte aussi les écritures déjà exportées.\n"
         "\n"
         "Codes de sortie : synchro 0 (succès, ou une autre instance synchronise déjà) ou 1 (échec) ;\n"
         "export 255 (échec), sinon le nombre d'écritures exportées, plafonné à 254 (0 : rien à exporter).\n"
         "Tout refus ou échec écrit une ligne sur la sortie d'erreur ; le détail est dans le journal.\n";
}

std::string TexteVersion() { return "Quorvane " + TQuorvaneVersion::VersionExecutable() + "\n"; }

// ATexte is written only when the result is true. The scan starts at 1 because argument 0 is the
// program, and the first accepted flag wins.
bool AideOuVersionDemandee(const std::vector<std::string>& AArguments, std::string& ATexte) {
  const int synchro = PositionParametreCommande(AArguments, "synchro");
  const int exporter = PositionParametreCommande(AArguments, "export");
  for (std::size_t i = 1; i < AArguments.size(); ++i) {
    const std::string& a = AArguments[i];
    const bool aide = a == "--help" || a == "-h";
    if (!aide && a != "--version") continue;
    const int p = int(i);
    // In "export --help", export is 1 and the flag 2, so it is accepted. In "export CODE --help"
    // the flag is at 3 and is skipped as an export value.
    const bool permis = p == 1 || (synchro == 0 && exporter == 0) || (synchro > 0 && p == synchro + 1) ||
                        (exporter > 0 && p == exporter + 1);
    if (!permis) continue;
    ATexte = aide ? TexteAideCommande() : TexteVersion();
    return true;
  }
  return false;
}

} // namespace qv
