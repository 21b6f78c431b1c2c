#pragma once
// The request frame of every exchange with the aggregation service (origin, headers and
// their order, status, the two reporting styles, paging), the access token with its local
// lifetime, and the service's users.
#include "platform/HttpClient.h"

#include <cstddef>
#include <functional>
#include <iterator>
#include <set>
#include <string>

namespace qv {

class TDataModule1;

inline constexpr const char* kBridgeVersion = "2025-01-15";
inline constexpr int kDureeTokenMinutes = 1080;

// --- request frame ---

// Opens the client on the service's origin (installation settings, with their CaFile). Its
// requests are made once: a person who asked sees the answer.
bool BridgeConnecter(HttpClient& ARest);
// The same for a run's requests: a passing fault (5xx, 429, 408, a connection reset, closed
// or refused) is tried again twice, after about 2 s and 10 s (a Retry-After up to 60 s),
// each new try logged once. A Retry-After beyond 60 s fails the request at once, an answer
// that hung is not asked again, and the waits come out of the run's budget: once it is
// spent, faults are no longer tried again (each said once in the log).
bool BridgeConnecter(HttpClient& ARest, TDataModule1& ADm);
inline constexpr std::chrono::milliseconds kAttentesNouvelleTentative[] = {std::chrono::seconds(2),
                                                                          std::chrono::seconds(10)};
inline constexpr int kEssaisBridge = 1 + int(std::size(kAttentesNouvelleTentative));
// What one synchronisation may spend in all waiting before new tries.
inline constexpr std::chrono::seconds kBudgetAttentes{180};
// A fresh budget of waits for the run that starts.
void NouveauBudgetAttentes(TDataModule1& ADm);

// Headers in the frame's order: accept, Bridge-Version, content-type (with a body),
// Client-Secret, Client-Id, then Authorization when a user token is given.
void BridgeAjouterEntetes(HttpClient& ARest, bool ACorps, const std::string& ATokenUtilisateur = {});
// The users list: Client-Secret, Client-Id, Bridge-Version, without accept.
void BridgeAjouterEntetesListeUtilisateurs(HttpClient& ARest);
// {"external_user_id": AId}
std::string BridgeCorpsExternalUser(const std::string& AId);

// Trace style: one line per call of the sink.
using TTraceSink = std::function<void(const std::string& ALigne)>;
// Lines written to the log with the operation "INFO", an empty result, the default source.
TTraceSink TraceJournal(TDataModule1& ADm);
// "ConnectFailReason: n" then the error text.
void TraceEchecConnexion(const TTraceSink& ASink, const HttpClient& ARest);
// At most AMax characters of an answer, for a pane or a log line; what is cut is said with
// its size in bytes.
inline constexpr std::size_t kExtraitReponseMax = 4000;
inline constexpr std::size_t kExtraitMessageMax = 1000; // in a message box
// An answer that holds one small object (a token, a session, a user): larger is not the service's.
inline constexpr std::size_t kReponseCourteMaxOctets = 1024 * 1024;
std::string ExtraitReponse(const std::string& ATexte, std::size_t AMax = kExtraitReponseMax);
// "response status code = n" and, from 400 on, the status, headers and body lines (each
// bounded by ExtraitReponse). Returns true when the status is below 400.
bool TraceReponse(const TTraceSink& ASink, const HttpClient& ARest, const std::string& ABody);

// --- paging ---

// The path of the next page from a pagination.next_uri: trimmed, from its first "/v3/" on;
// empty at the end of the list (null, absent, empty or the text "null").
std::string BridgePathFromNextUri(const std::string& ANextUri);
// A path the client may follow on the configured origin: starts with "/", no "//",
// no blanks or control characters, no backslash.
bool CheminBridgeAutorise(const std::string& APath);

// Guards one paged list: a page cap, a path seen twice, a path off the origin.
class TSuiviPagination {
public:
  explicit TSuiviPagination(int APagesMax) : FPagesMax(APagesMax) {}
  // Called with the path of the next page before requesting it; false (with the French
  // reason) when the list must stop there.
  bool Accepter(const std::string& APath, std::string& AMotif);
  int PagesAcceptees() const { return FPages; }
  int PagesMax() const { return FPagesMax; }

private:
  int FPagesMax;
  int FPages = 0;
  std::set<std::string> FVus;
};

// --- token ---

bool TokenBridgeValide(TDataModule1& ADm, const std::string& ATokenActuel);
bool RafraichirTokenBridge(TDataModule1& ADm, const std::string& AExternalUserId, std::string& AToken);
std::string ObtenirTokenBridge(TDataModule1& ADm, const std::string& ATokenActuel,
                               const std::string& AExternalUserId);
// A 401 on a call made with AToken: the held token, when it is that one, is dropped and
// never adopted again from a caller.
void SignalerTokenRefuse(TDataModule1& ADm, const std::string& AToken);
// A token refused in the middle of a run: dropped, and one new token asked for the same
// user. The new token, or "" when none could be had.
std::string RenouvelerTokenRefuse(TDataModule1& ADm, const std::string& ARefuse);

// --- service users ---

// AUuid, when given, receives the service's uuid of the user created ("" when not read).
bool CreerUtilisateurBridgeSiAbsent(TDataModule1& ADm, const std::string& AUserBridgeId,
                                    std::string& AErreur, std::string* AUuid = nullptr);
// Deletes at the service the user of that uuid, which this program created and does not
// keep; one try, logged. False when not deleted (or the uuid is not one the service writes).
bool SupprimerUtilisateurBridge(TDataModule1& ADm, const std::string& AUserBridgeId, const std::string& AUuid);
// The outcome text that the caller shows in a message box; true on success.
bool creation_utilisateur(TDataModule1& ADm, const std::string& xuser, std::string& AMessage);
// Refills FDMemTableusers from the first page of the service's users.
void liste_utilisateurs(TDataModule1& ADm);

} // namespace qv
