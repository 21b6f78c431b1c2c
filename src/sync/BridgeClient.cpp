/*
 * Exchanges requests with the Bridge service: it obtains and renews the user access token,
 * creates, deletes and lists the service's users, and checks the paths of paged lists. A request
 * goes through BridgeConnecter, then a header function, then the send, then a test of the status.
 * The token, its expiry, its user and the last refused token live in TDataModule1, so the token
 * functions work on shared state: ObtenirTokenBridge adopts, tests, then refreshes, and
 * RenouvelerTokenRefuse drops a refused token before refreshing. Token calls draw their retries
 * from a budget also held there; user creation, deletion and listing on request try once.
 */
#include "sync/BridgeClient.h"

#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/InstallationSettings.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "store/DataModule.h"
#include "store/Utools.h"

namespace qv {

namespace {

// The credentials set at start-up; the installation's values when start-up has not run.
std::string ClientIdCourant() { return Client_Id.empty() ? Installation().ClientId : Client_Id; }
// Read again whenever headers are built, so credentials set after start-up apply from the next
// request on.
std::string ClientSecretCourant() {
  return Client_Secret.empty() ? Installation().ClientSecret : Client_Secret;
}

// A path shown in a log line: control characters are not copied.
std::string CheminLisible(const std::string& APath) {
  std::string out = LeftChars(APath, 300);
  // The replacement is byte for byte, so the length stays as cut. The cast matters: with a signed
  // char, the bytes of an accented UTF-8 letter would be negative, fall below 0x20 and turn into
  // question marks.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

void LogToken(TDataModule1& ADm, const std::string& AMessage, const std::string& AResultat) {
  ADm.LogOperation("TOKEN", AMessage, AResultat, "Bridge");
}

// The service's expires_at in local time; null when absent or unreadable.
QDateTime ExpirationService(const std::string& AIso) {
  const QString s = QString::fromStdString(Trim(AIso));
  if (s.isEmpty()) return {};
  // The form with milliseconds is tried first, then the plain one. Qt reads an instant without an
  // offset as local time, and one ending in Z as UTC, which the last line converts.
  QDateTime t = QDateTime::fromString(s, Qt::ISODateWithMs);
  if (!t.isValid()) t = QDateTime::fromString(s, Qt::ISODate);
  if (!t.isValid()) return {};
  return t.toLocalTime();
}

// Step 1 of TokenBridgeValide: a different token handed over by a caller is adopted.
void AdopterToken(TDataModule1& ADm, const std::string& ATokenActuel) {
  const std::string t = Trim(ATokenActuel);
  if (t.empty() || t == Trim(ADm.bridge_token)) return;
  // Callers may still hold a copy of a token the service answered 401 to. Without this test their
  // next call would bring it back just after SignalerTokenRefuse dropped it.
  if (!ADm.bridge_token_refuse.empty() && t == ADm.bridge_token_refuse) return;
  ADm.bridge_token = t;
  // An expiry already held is kept, even a past one: a token handed over after that moment is
  // adopted but counts as expired, so ObtenirTokenBridge asks for a new one. With no expiry held,
  // the token gets the full local lifetime, 1080 minutes or 64,800 s from now.
  if (!ADm.bridge_token_expire_at.isValid())
    ADm.bridge_token_expire_at = Now().addSecs(qint64(kDureeTokenMinutes) * 60);
}

// The token call's answers for a user deleted at the service (404 user.not_found, or 401
// user.authentication.unauthorized), in the errors envelope or in the bare form.
bool UtilisateurInconnu(int AStatus, const std::string& ABody) {
  if (AStatus != 404 && AStatus != 401) return false;
  JsonObject json;
  if (!json.Load(ABody)) return false;
  // A filled errors array decides which form is read. The code is lowered because the comparison
  // below is with lower-case text.
  const std::string code =
      LowerAscii(json.SizeOfArray("errors") > 0 ? json.StringOf("errors[0].code") : json.StringOf("code"));
  // Status and code must match as a pair. A 401 with another code, for instance one about the
  // client credentials, is not a missing user and must not lead to a creation.
  return AStatus == 404 ? code == "user.not_found" : code == "user.authentication.unauthorized";
}

// The POST of a service user under exactly this id; logged as a creation.
bool RecreerUtilisateurBridge(TDataModule1& ADm, const std::string& AId) {
  // Called by RafraichirTokenBridge alone, between its two token calls. True means that the user
  // exists at the service and the token can be asked for again, whether or not this call created
  // it; bridge_utilisateur_recree is set only when it did.
  const std::string op = "UTILISATEUR_BRIDGE", src = "RafraichirTokenBridge";
  HttpClient rest;
  if (!BridgeConnecter(rest, ADm)) {
    ADm.LogOperation(op, "Connexion Bridge impossible : " + rest.LastErrorText(), "ECHEC", src);
    return false;
  }
  BridgeAjouterEntetes(rest, true);
  std::string body;
  if (!rest.FullRequest("POST", "/v3/aggregation/users", BridgeCorpsExternalUser(AId), body)) {
    ADm.LogOperation(op, "Creation utilisateur Bridge impossible : " + rest.LastErrorText(), "ECHEC", src);
    return false;
  }
  const int status = rest.ResponseStatusCode();
  if (status == 409 && rest.EarlierTryMayHaveActed()) {
    // The try whose answer was lost made the user: this is the creation, with no bank yet.
    ADm.LogOperation(op, "Utilisateur Bridge " + AId + " cree a nouveau apres sa suppression au service | HTTP=409 "
                             "a la nouvelle tentative : la tentative precedente l'avait cree | " + body,
                     "OK", src);
    ADm.bridge_utilisateur_recree = true;
    return true;
  }
  if (status == 409) {
    // Created in between by another instance, which is what was wanted; not by this one.
    ADm.LogOperation(op, "Utilisateur Bridge " + AId + " existait deja au service (HTTP 409) : aucune creation | " +
                             body,
                     "INFO", src);
    // bridge_utilisateur_recree stays untouched here: the user may already have banks attached by
    // whoever created it.
    return true;
  }
  const bool ok = status >= 200 && status <= 299;
  ADm.LogOperation(op, "Utilisateur Bridge " + AId + " cree a nouveau apres sa suppression au service | HTTP=" +
                           std::to_string(status) + " | " + body,
                   ok ? "OK" : "ECHEC", src);
  if (ok) ADm.bridge_utilisateur_recree = true;
  return ok;
}

} // namespace

// --- request frame ---

bool BridgeConnecter(HttpClient& ARest) {
  const InstallationSettings& s = Installation();
  return ARest.Connect(s.ApiBaseUrl, s.ServiceCaFile);
}

// Puts the retry policy on the client, then hands over to the plain overload, which alone would
// leave it without one. The notice keeps a reference to ADm, so ADm must outlive the client.
bool BridgeConnecter(HttpClient& ARest, TDataModule1& ADm) {
  HttpRetryPolicy p;
  p.waits.assign(std::begin(kAttentesNouvelleTentative), std::end(kAttentesNouvelleTentative));
  // A call made before any NouveauBudgetAttentes gets a budget here. Later clients reuse the same
  // object, which is what makes the 180 s a limit for the whole run and not for one request.
  if (!ADm.bridge_budget_attentes) NouveauBudgetAttentes(ADm);
  p.budget = ADm.bridge_budget_attentes;
  p.notice = [&ADm](const HttpRetryNotice& n) {
    const long long ms = n.wait.count();
    // Whole seconds are shown as seconds, the rest in milliseconds: 2000 gives "2 s", 2350 gives
    // "2350 ms".
    const std::string attente = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    // A status of 0 means that no HTTP answer came, so the transport's error text is the cause
    // shown.
    const std::string cause = n.status ? "HTTP " + std::to_string(n.status) : n.error;
    // The two stop cases return early because no new try follows: the text announcing one, and the
    // progress message to the window, would be untrue.
    if (n.stop == HttpRetryStop::RetryAfterTooFar) {
      ADm.LogOperation("WARN", "Bridge " + n.verb + " " + CheminLisible(n.target) + " : " + cause +
                                   " ; le service demande de revenir dans " + std::to_string(n.retryAfter.count()) +
                                   " s (vers " + FrenchDateTime(Now().addSecs(n.retryAfter.count())) +
                                   ") : requete non renvoyee");
      return;
    }
    if (n.stop == HttpRetryStop::BudgetSpent) {
      ADm.LogOperation("WARN", "Bridge " + n.verb + " " + CheminLisible(n.target) + " : " + cause +
                                   " ; les " + std::to_string(kBudgetAttentes.count()) +
                                   " s d'attente permises a une synchronisation sont epuisees : plus aucun incident "
                                   "n'est retente dans cette synchronisation");
      return;
    }
    ADm.LogOperation("WARN", "Bridge " + n.verb + " " + CheminLisible(n.target) + " : " + cause +
                                 " ; nouvelle tentative dans " + attente + " (essai " + std::to_string(n.nextTry) +
                                 " sur " + std::to_string(n.tries) + ")");
    // A window shows why it waits.
    ADm.NotifierProgress("Service Bridge indisponible : nouvelle tentative dans " + attente + "...");
  };
  ARest.SetRetryPolicy(std::move(p));
  return BridgeConnecter(ARest);
}

// Puts a new object in place and leaves the old one as it is, so a client connected earlier goes
// on with the budget its policy was given. Call it before the run's first connection.
void NouveauBudgetAttentes(TDataModule1& ADm) {
  ADm.bridge_budget_attentes = std::make_shared<HttpRetryBudget>(kBudgetAttentes);
}

// Called after the connection and before the request. ACorps must agree with the send that
// follows: true with FullRequest, false with FullRequestNoBody, since it alone decides on
// content-type.
void BridgeAjouterEntetes(HttpClient& ARest, bool ACorps, const std::string& ATokenUtilisateur) {
  ARest.AddHeader("accept", "application/json");
  ARest.AddHeader("Bridge-Version", kBridgeVersion);
  if (ACorps) ARest.AddHeader("content-type", "application/json");
  ARest.AddHeader("Client-Secret", ClientSecretCourant());
  ARest.AddHeader("Client-Id", ClientIdCourant());
  if (!ATokenUtilisateur.empty()) ARest.AddHeader("Authorization", "Bearer " + ATokenUtilisateur);
}

void BridgeAjouterEntetesListeUtilisateurs(HttpClient& ARest) {
  ARest.AddHeader("Client-Secret", ClientSecretCourant());
  ARest.AddHeader("Client-Id", ClientIdCourant());
  ARest.AddHeader("Bridge-Version", kBridgeVersion);
}

std::string BridgeCorpsExternalUser(const std::string& AId) {
  JsonObject body;
  body.UpdateString("external_user_id", AId);
  return body.Emit(true);
}

// The sink keeps a reference to ADm, so it must not be stored beyond ADm's life.
TTraceSink TraceJournal(TDataModule1& ADm) {
  return [&ADm](const std::string& ALigne) { ADm.LogOperation("INFO", ALigne, "", ""); };
}

void TraceEchecConnexion(const TTraceSink& ASink, const HttpClient& ARest) {
  ASink("ConnectFailReason: " + std::to_string(ARest.ConnectFailReason()));
  ASink(ARest.LastErrorText());
}

std::string ExtraitReponse(const std::string& ATexte, std::size_t AMax) {
  std::string extrait = LeftChars(ATexte, AMax);
  // The cut counts characters, the remainder counts bytes. For 4500 ASCII characters and a limit
  // of 4000 the note says 500; with accented letters the figure is higher than the number of
  // characters left out. The note itself comes on top of AMax.
  if (extrait.size() < ATexte.size())
    extrait += " [... " + std::to_string(ATexte.size() - extrait.size()) + " octet(s) de plus non affiche(s)]";
  return extrait;
}

bool TraceReponse(const TTraceSink& ASink, const HttpClient& ARest, const std::string& ABody) {
  const int status = ARest.ResponseStatusCode();
  ASink("response status code = " + std::to_string(status));
  // Anything below 400 passes, a redirection included; the creation and deletion of users are
  // stricter and accept 200 to 299 only.
  if (status < 400) return true;
  ASink("Response Status Code = " + std::to_string(status));
  ASink("Response Header:");
  // Whatever the peer sent, a pane or a log line gets a bounded part of it.
  ASink(ExtraitReponse(ARest.ResponseHeader()));
  ASink("Response Body:");
  ASink(ExtraitReponse(ABody));
  return false;
}

// --- paging ---

std::string BridgePathFromNextUri(const std::string& ANextUri) {
  const std::string s = Trim(ANextUri);
  // The service's reference also writes the end of a list as the text "null".
  if (LowerAscii(s) == "null") return {};
  // The scheme and host of a full address are dropped, so the next page is asked of the configured
  // origin: an address ending in "/v3/aggregation/users?limit=2" gives just that path. Text
  // without "/v3/" comes back whole and is left for CheminBridgeAutorise to judge.
  const std::size_t p = s.find("/v3/");
  return p == std::string::npos ? s : s.substr(p);
}

bool CheminBridgeAutorise(const std::string& APath) {
  if (APath.empty() || APath[0] != '/') return false;
  // A path such as "//host/v3/x" can be read as naming another host. The pair is refused anywhere
  // in the text, query part included.
  if (APath.find("//") != std::string::npos) return false;
  // The unsigned type keeps bytes from 0x80 up out of the first comparison; as signed values they
  // would be negative and refused.
  for (unsigned char c : APath)
    if (c <= 0x20 || c == 0x7F || c == '\\') return false;
  return true;
}

// Callers test for the end of the list first: an empty path is refused here as off the service,
// with a reason that would read as an incident. A refused path changes neither the count nor the
// set.
bool TSuiviPagination::Accepter(const std::string& APath, std::string& AMotif) {
  AMotif.clear();
  if (!CheminBridgeAutorise(APath)) {
    AMotif = "Pagination interrompue : next_uri hors du service refuse (" + CheminLisible(APath) + ")";
    return false;
  }
  if (FVus.count(APath)) {
    AMotif = "Pagination interrompue : page deja demandee (" + CheminLisible(APath) + ")";
    return false;
  }
  // With a cap of 2, two different paths pass and the third is refused. The first page counts only
  // if its path was also passed through here.
  if (FPages >= FPagesMax) {
    AMotif = "Pagination interrompue : plafond de " + std::to_string(FPagesMax) + " pages atteint";
    return false;
  }
  FVus.insert(APath);
  ++FPages;
  return true;
}

// --- token ---

bool TokenBridgeValide(TDataModule1& ADm, const std::string& ATokenActuel) {
  // This is more than a test: a token handed over by the caller may replace the held one before
  // validity is judged.
  AdopterToken(ADm, ATokenActuel);
  return !Trim(ADm.bridge_token).empty() && ADm.bridge_token_expire_at.isValid() &&
         Now() < ADm.bridge_token_expire_at;
}

// The held token, expiry and user change only once a new token has been read, so a failure leaves
// them as they were. AToken is emptied at once, so pass a separate string and not
// ADm.bridge_token, which a failure would then wipe.
bool RafraichirTokenBridge(TDataModule1& ADm, const std::string& AExternalUserId, std::string& AToken) {
  AToken.clear();
  const std::string id = Trim(AExternalUserId);
  if (id.empty()) {
    LogToken(ADm, "Rafraîchissement impossible : external_user_id vide", "ECHEC");
    return false;
  }
  HttpClient rest;
  if (!BridgeConnecter(rest, ADm)) {
    LogToken(ADm, "Connexion Bridge impossible : " + rest.LastErrorText(), "ECHEC");
    return false;
  }
  BridgeAjouterEntetes(rest, true);
  std::string body;
  if (!rest.FullRequest("POST", "/v3/aggregation/authorization/token", BridgeCorpsExternalUser(id), body)) {
    LogToken(ADm, "Requête token Bridge impossible : " + rest.LastErrorText(), "ECHEC");
    return false;
  }
  int status = rest.ResponseStatusCode();
  if (UtilisateurInconnu(status, body)) {
    // The id is ours: a user deleted at the service is created again under it.
    LogToken(ADm, "Utilisateur Bridge " + id + " inconnu du service (HTTP " + std::to_string(status) +
                      ") : il est cree a nouveau", "INFO");
    // Creation is attempted once. If the service still does not know the user at the second token
    // call, the answer ends in the status test below, with no loop.
    if (!RecreerUtilisateurBridge(ADm, id)) return false;
    body.clear();
    // The same client is used again, with the headers added once before the first call.
    if (!rest.FullRequest("POST", "/v3/aggregation/authorization/token", BridgeCorpsExternalUser(id), body)) {
      LogToken(ADm, "Requête token Bridge impossible : " + rest.LastErrorText(), "ECHEC");
      return false;
    }
    status = rest.ResponseStatusCode();
  }
  if (status >= 400) {
    LogToken(ADm, "Erreur token Bridge HTTP " + std::to_string(status) + " : " + body, "ECHEC");
    return false;
  }
  JsonObject json;
  // The result of Load is not tested: what decides is whether an access_token could be read, and
  // the failure log then carries the body.
  json.Load(body);
  const std::string token = Trim(json.StringOf("access_token"));
  if (token.empty()) {
    LogToken(ADm, "Réponse Bridge sans access_token : " + body, "ECHEC");
    return false;
  }
  // The local lifetime, cut short by the service's own expiry when that comes first.
  QDateTime expiration = Now().addSecs(qint64(kDureeTokenMinutes) * 60);
  const QDateTime service = ExpirationService(json.StringOf("expires_at"));
  // For a token obtained at 08:00 the local limit is 02:00 the next day. An expires_at of 10:00
  // brings it down to 10:00; one that is later, absent or unreadable leaves 02:00.
  if (service.isValid() && service < expiration) expiration = service;
  ADm.bridge_token = token;
  ADm.bridge_token_expire_at = expiration;
  // Kept so that RenouvelerTokenRefuse can ask for the same user without being told who it is.
  ADm.bridge_token_user = id;
  AToken = token;
  LogToken(ADm,
           "Token Bridge rafraîchi pour external_user_id=" + id + " ; expiration locale=" +
               FrenchDateTime(expiration),
           "OK");
  return true;
}

std::string ObtenirTokenBridge(TDataModule1& ADm, const std::string& ATokenActuel,
                               const std::string& AExternalUserId) {
  AdopterToken(ADm, ATokenActuel);
  // Adoption is already done, so the held token is passed: it equals itself and the adoption
  // inside changes nothing.
  if (TokenBridgeValide(ADm, ADm.bridge_token)) return ADm.bridge_token;
  LogToken(ADm,
           "Token Bridge absent ou expiré : demande automatique pour external_user_id=" +
               Trim(AExternalUserId),
           "INFO");
  std::string token;
  if (RafraichirTokenBridge(ADm, AExternalUserId, token)) {
    ADm.bridge_token = token;
    return token;
  }
  return {};
}

void SignalerTokenRefuse(TDataModule1& ADm, const std::string& AToken) {
  const std::string t = Trim(AToken);
  if (t.empty()) return;
  // Recorded even when another token is held by now, so that an old copy cannot come back through
  // AdopterToken. Only the latest refused token is remembered.
  ADm.bridge_token_refuse = t;
  if (Trim(ADm.bridge_token) == t) {
    ADm.bridge_token.clear();
    // The expiry goes with its token; left in place, it would be applied to the next token adopted
    // from a caller.
    ADm.bridge_token_expire_at = QDateTime();
    LogToken(ADm, "Token Bridge refuse par le service (HTTP 401) : abandonne, un nouveau sera demande",
             "INFO");
  }
}

std::string RenouvelerTokenRefuse(TDataModule1& ADm, const std::string& ARefuse) {
  SignalerTokenRefuse(ADm, ARefuse);
  // bridge_token_user is filled by a successful refresh, not by an adoption. When the run started
  // on a token handed over by a caller it can be empty, and utilisateur_token_soc then names the
  // user.
  const std::string id = Trim(ADm.bridge_token_user).empty() ? Trim(ADm.utilisateur_token_soc) : Trim(ADm.bridge_token_user);
  std::string token;
  if (id.empty() || !RafraichirTokenBridge(ADm, id, token)) return {};
  // Receiving the refused token again counts as a failure: repeating the call with it would only
  // meet the same 401.
  if (token == Trim(ARefuse)) return {};
  return token;
}

// --- service users ---

namespace {

// The transport library speaks English: the reason comes after a French sentence that says
// what failed and where the settings are.
std::string ServiceInjoignable(const std::string& ARaison) {
  return "Connexion au service d'agrégation impossible : " + ARaison +
         "\r\nVérifiez les réglages [Service] (ApiBaseUrl, ClientId, ClientSecret, CaFile) de "
         "datas/installation.ini et que le service est joignable.";
}

} // namespace

bool CreerUtilisateurBridgeSiAbsent(TDataModule1& ADm, const std::string& AUserBridgeId,
                                    std::string& AErreur, std::string* AUuid) {
  AErreur.clear();
  if (AUuid) AUuid->clear();
  // " ab12 " is sent as "AB12". creation_utilisateur applies the same two steps to the id in its
  // success message, so a change here must be made there too.
  const std::string id = UpperAscii(Trim(AUserBridgeId));
  if (id.empty()) {
    AErreur = "Utilisateur Bridge obligatoire";
    return false;
  }
  const std::string op = "UTILISATEUR_BRIDGE", src = "CreerUtilisateurBridgeSiAbsent";
  HttpClient rest;
  // The overload without retries: a 409 here cannot come from an earlier try of this same call, so
  // it needs no EarlierTryMayHaveActed test as in RecreerUtilisateurBridge.
  if (!BridgeConnecter(rest)) {
    ADm.LogOperation(op, "Connexion Bridge impossible : " + rest.LastErrorText(), "ECHEC", src);
    AErreur = ServiceInjoignable(rest.LastErrorText());
    return false;
  }
  BridgeAjouterEntetes(rest, true);
  rest.SetMaxBodyBytes(kReponseCourteMaxOctets); // a user is a few hundred bytes
  std::string body;
  if (!rest.FullRequest("POST", "/v3/aggregation/users", BridgeCorpsExternalUser(id), body)) {
    ADm.LogOperation(op, "Creation utilisateur Bridge impossible : " + rest.LastErrorText(), "ECHEC", src);
    AErreur = ServiceInjoignable(rest.LastErrorText());
    return false;
  }
  const int status = rest.ResponseStatusCode();
  const bool ok = status >= 200 && status <= 299;
  ADm.LogOperation(op, "Creation utilisateur Bridge " + id + " | HTTP=" + std::to_string(status) + " | " + body,
                   ok ? "OK" : "ECHEC", src);
  if (ok) {
    JsonObject json;
    // The user exists even when the answer cannot be read, so the result stays true with an empty
    // uuid. SupprimerUtilisateurBridge refuses an empty uuid, so such a user cannot be deleted
    // through it.
    if (AUuid && json.Load(body)) *AUuid = json.StringOf("uuid");
    return true;
  }
  if (status == 409 || ContainsTextAscii(body, "already") || ContainsTextAscii(body, "exist"))
    AErreur = "Cet utilisateur Bridge existe deja.";
  else
    AErreur = "Bridge a refuse la creation (HTTP " + std::to_string(status) + ") : " +
              ExtraitReponse(body, kExtraitMessageMax); // shown in a message box
  return false;
}

bool SupprimerUtilisateurBridge(TDataModule1& ADm, const std::string& AUserBridgeId, const std::string& AUuid) {
  const std::string op = "UTILISATEUR_BRIDGE", src = "SupprimerUtilisateurBridge";
  // The uuid goes into the path: letters, digits and dashes only.
  if (AUuid.empty() || AUuid.size() > 64 ||
      AUuid.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") !=
          std::string::npos)
    return false;
  HttpClient rest;
  if (!BridgeConnecter(rest)) {
    ADm.LogOperation(op, "Connexion Bridge impossible : " + rest.LastErrorText(), "ECHEC", src);
    return false;
  }
  BridgeAjouterEntetes(rest, false);
  std::string body;
  const bool envoye = rest.FullRequestNoBody("DELETE", "/v3/aggregation/users/" + AUuid, body);
  // With no answer the status is set to 0, which falls outside 200 to 299: the call returns false
  // and the log shows HTTP=0 with the transport's error.
  const int status = envoye ? rest.ResponseStatusCode() : 0;
  const bool ok = status >= 200 && status <= 299;
  ADm.LogOperation(op, "Suppression utilisateur Bridge " + AUserBridgeId + " | HTTP=" + std::to_string(status) +
                           (envoye ? " | " + body : " | " + rest.LastErrorText()),
                   ok ? "OK" : "ECHEC", src);
  return ok;
}

bool creation_utilisateur(TDataModule1& ADm, const std::string& xuser, std::string& AMessage) {
  std::string erreur;
  if (CreerUtilisateurBridgeSiAbsent(ADm, xuser, erreur)) {
    AMessage = "Utilisateur " + UpperAscii(Trim(xuser)) + " cree avec succes!";
    return true;
  }
  AMessage = "Erreur pendant la creation de l'utilisateur Bridge :\n" + erreur;
  return false;
}

void liste_utilisateurs(TDataModule1& ADm) {
  // The table is reopened before the connection, and rows are added only at the very end: an early
  // return leaves it without new rows.
  ADm.FDMemTableusers.Close();
  ADm.FDMemTableusers.Open();
  ADm.LogOperation("INFO", "--- Début opération ---", "", "");
  ADm.LogOperation("JSON", "--- Début JSON ---", "", "");
  const TTraceSink trace = TraceJournal(ADm);
  HttpClient rest;
  if (!BridgeConnecter(rest)) {
    TraceEchecConnexion(trace, rest);
    return;
  }
  BridgeAjouterEntetesListeUtilisateurs(rest);
  std::string body;
  if (!rest.FullRequestNoBody("GET", "/v3/aggregation/users", body)) {
    trace(rest.LastErrorText());
    return;
  }
  if (!TraceReponse(trace, rest, body)) return;
  JsonObject json;
  json.Load(body);
  const std::string generatedAt = json.StringOf("generated_at");
  // Written to the log lines only; the next page is not requested.
  const std::string nextUri = json.StringOf("pagination.next_uri");
  const int n = json.SizeOfArray("resources");
  for (int i = 0; i < n; ++i) {
    // Sets the index that "[i]" stands for in the two paths below, so it must come before they are
    // read.
    json.SetI(i);
    const std::string uuid = json.StringOf("resources[i].uuid");
    const std::string ext = json.StringOf("resources[i].external_user_id");
    ADm.LogOperation("JSON", uuid + " ; " + ext + " ; " + generatedAt + " ; " + nextUri, "", "");
    TUtilisateurBridge row;
    // The row keeps at most 80 characters of each value, while the log line above has them in
    // full.
    row.uuid = LeftChars(uuid, 80);
    row.external_user_id = LeftChars(ext, 80);
    ADm.FDMemTableusers.rows.push_back(std::move(row));
  }
}

} // namespace qv
