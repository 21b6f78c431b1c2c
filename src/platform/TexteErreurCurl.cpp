/*
 * Turns a libcurl result code into a French sentence naming the server, then appends the technical
 * detail after " : ". The detail is noted on the way, which lets SansTexteBibliotheque later
 * remove it, with that separator, from a message shown in a box.
 */
#include "platform/TexteErreurCurl.h"

#include "platform/TexteBibliotheque.h"

#include <curl/curl.h>

namespace qv {

// Codes that call for the same action by the user share a sentence; a code not listed gets the
// general one, so phrase is never empty.
std::string TexteErreurTransfert(int ACode, const std::string& AServeur, const std::string& ADetail) {
  std::string phrase;
  switch (static_cast<CURLcode>(ACode)) {
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
    phrase = "Serveur " + AServeur + " introuvable : vérifiez son nom et l'accès au réseau";
    break;
  case CURLE_COULDNT_CONNECT:
    phrase = "Connexion au serveur " + AServeur + " impossible : il est arrêté, injoignable ou refuse la connexion";
    break;
  case CURLE_OPERATION_TIMEDOUT:
    phrase = "Le serveur " + AServeur + " n'a pas répondu à temps";
    break;
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_ISSUER_ERROR:
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_USE_SSL_FAILED:
    phrase = "Connexion sécurisée (TLS) au serveur " + AServeur + " refusée : certificat ou chiffrement non accepté";
    break;
  case CURLE_OUT_OF_MEMORY:
    phrase = "Mémoire insuffisante pour l'échange avec le serveur " + AServeur;
    break;
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
  case CURLE_GOT_NOTHING:
  case CURLE_PARTIAL_FILE:
    phrase = "Échange interrompu avec le serveur " + AServeur;
    break;
  case CURLE_LOGIN_DENIED:
    phrase = "Le serveur " + AServeur + " a refusé l'identifiant ou le mot de passe";
    break;
  default:
    phrase = "Échange avec le serveur " + AServeur + " impossible";
    break;
  }
  // The caller's detail wins because it can be more precise than the fixed text for the code.
  // Trailing line ends are then dropped to keep the message on one line.
  std::string detail = ADetail.empty() ? std::string(curl_easy_strerror(static_cast<CURLcode>(ACode))) : ADetail;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  // Noted with the default AAvecPhrase, true, since the French phrase stands before it: the box
  // then drops the detail instead of putting a general reason in its place.
  return detail.empty() ? phrase : phrase + " : " + NoterTexteBibliotheque(TBibliotheque::Curl, detail);
}

} // namespace qv
