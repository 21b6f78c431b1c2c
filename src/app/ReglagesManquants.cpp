/*
 * Lists the blank settings by section, key and role, for a person who has to complete the settings
 * file. Two tables tie each key to its InstallationSettings member, and AjouterVides walks a table
 * and adds a line for each blank value. The two public functions share that walk but treat the
 * SMTP table differently: one always includes it, the other only when a service value is missing
 * too.
 */
#include "app/ReglagesManquants.h"

#include "platform/Text.h"

namespace qv {

namespace {

struct TValeur {
  const char* section;
  const char* cle;
  const char* role;
  // A pointer to member, so that one loop can read a different field for each row. Another setting
  // of type std::string needs only a new row.
  std::string InstallationSettings::*champ;
};

const TValeur kService[] = {
    {"Service", "ApiBaseUrl", "adresse du service d'agrégation", &InstallationSettings::ApiBaseUrl},
    {"Service", "ClientId", "identifiant client du service", &InstallationSettings::ClientId},
    {"Service", "ClientSecret", "secret client du service", &InstallationSettings::ClientSecret},
};

const TValeur kSmtp[] = {
    {"SMTP", "SMTP_FIXE_HOST", "serveur d'envoi des courriels", &InstallationSettings::SmtpHost},
    {"SMTP", "SMTP_FIXE_USER", "compte d'envoi", &InstallationSettings::SmtpUser},
    {"SMTP", "SMTP_FIXE_FROM", "adresse d'expédition", &InstallationSettings::SmtpFrom},
    {"SMTP", "SMTP_FIXE_PASSWORD_CRYPTE", "mot de passe du compte d'envoi, chiffré",
     &InstallationSettings::SmtpPasswordScrambled},
};

// N is deduced from the array, so tables of different lengths share this code. Values holding only
// spaces count as empty, and the line added names the setting without ever quoting its value.
template <std::size_t N>
void AjouterVides(const InstallationSettings& AReglages, const TValeur (&AValeurs)[N], std::vector<std::string>& AListe) {
  for (const TValeur& v : AValeurs)
    if (Trim(AReglages.*(v.champ)).empty())
      AListe.push_back(std::string("[") + v.section + "] " + v.cle + " (" + v.role + ")");
}

} // namespace

std::vector<std::string> ReglagesManquants(const InstallationSettings& AReglages) {
  std::vector<std::string> liste;
  AjouterVides(AReglages, kService, liste);
  AjouterVides(AReglages, kSmtp, liste);
  return liste;
}

std::string TexteReglagesManquants(const std::filesystem::path& AFichier, const InstallationSettings& AReglages) {
  std::vector<std::string> manquants;
  AjouterVides(AReglages, kService, manquants);
  // This test must stay between the two calls. With only SMTP_FIXE_HOST blank the result is empty;
  // with ClientId blank as well, both are listed, service values first.
  if (manquants.empty()) return {};
  AjouterVides(AReglages, kSmtp, manquants);
  std::string texte = "Quorvane n'est pas encore configuré.\r\n\r\nRenseignez dans le fichier :\r\n" +
                      AFichier.string() + "\r\nles valeurs manquantes :";
  for (const std::string& v : manquants) texte += "\r\n- " + v;
  texte += "\r\n\r\npuis relancez Quorvane.";
  return texte;
}

} // namespace qv
