#pragma once
// In-process fake of the aggregation service's HTTP API version 3 on a free loopback port,
// plain or TLS (test certificate tests/data/loopback-cert.pem, trusted through CaFile).
// It checks the headers the way the service does, pages its lists with limit/after cursors
// and next_uri, lists transactions newest first, leaves absent members out, answers errors
// as {"errors":[{"code","property","message"}]}, deletes a user by its uuid, and can be
// scripted to fail. Transactions
// marked "deleted": true are only served to a request with `since`, as the service does.
#include "platform/InstallationSettings.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

using FakeJson = nlohmann::ordered_json;

struct FakeRequest {
  std::string method;
  std::string path;   // without the query
  std::string target; // path and query as received
  std::multimap<std::string, std::string> params; // decoded query parameters
  // Header lines in the order they came on the wire (plain http); in TLS mode the order is
  // not known and they are listed by name.
  std::vector<std::pair<std::string, std::string>> headers;
  bool wireOrder = false;
  std::string body;
  int status = 0; // what the fake answered

  bool HasHeader(const std::string& name) const;     // any case
  std::string Header(const std::string& name) const; // first value, any case
  std::vector<std::string> HeaderNames() const;      // as sent, in order
  bool HasParam(const std::string& name) const;
  std::string Param(const std::string& name) const;
};

enum class FakeFaultKind {
  Status,  // answer `status` with `body` (an errors envelope when body is empty)
  Drop,    // send half of the body, then close the connection
  Slow,    // send one byte, then stall for `stallSeconds`
  Garbage, // 200 with a body that is not JSON
  NextUri, // answer normally but with pagination.next_uri = `nextUri` ("SELF": this request's own target)
  Huge,    // 200 with a JSON list of no resource padded to `bytes` bytes
};

// How the last page of a list says that it is the last: all three forms are in the
// service's documentation.
enum class FakeListEnd {
  Absent, // "pagination":{}
  Null,   // "next_uri": null
  Text,   // "next_uri": "null"
};

struct FakeFault {
  std::string path;   // exact path the fault applies to
  int nth = 1;        // the nth request to that path counted from when the fault was added; 0: every one
  int times = 1;      // and the requests after it, this many in all (a fault that outlasts the tries)
  FakeFaultKind kind = FakeFaultKind::Status;
  int status = 500;   // 429 comes with the service's rate-limit error unless a body is given
  std::string body;
  std::string retryAfter; // the Retry-After header of the answer, as written ("" leaves it out)
  std::string nextUri;
  int stallSeconds = 5;
  std::size_t bytes = 0;
  // Status: the request is acted on first (a user created...), then answered with the fault,
  // as when the service processed a POST and failed to answer it (Drop always acts on it).
  bool processed = false;
};

class FakeBridgeService {
public:
  FakeBridgeService();
  ~FakeBridgeService();
  FakeBridgeService(const FakeBridgeService&) = delete;
  FakeBridgeService& operator=(const FakeBridgeService&) = delete;

  // Listens on 127.0.0.1 at a free port (or APort); throws when it cannot.
  void Start(bool ATls = false, int APort = 0);
  void Stop();
  int Port() const;
  bool Tls() const;
  std::string Origin() const; // http(s)://127.0.0.1:port
  // Installation settings pointing at the fake (credentials, origin, CaFile in TLS mode).
  InstallationSettings Settings(const InstallationSettings& ABase = {}) const;
  static std::string CaFile();
  static std::string CertFile();
  static std::string KeyFile();

  // --- data ---
  void SetCredentials(const std::string& AClientId, const std::string& AClientSecret);
  std::string ClientId() const;
  std::string ClientSecret() const;
  // A data set: {"client_id", "client_secret", "page_size", "token_expires_at", "users": [...],
  // "providers": [...], "accounts": [...], "items": [...], "transactions": [...]}
  void LoadDataSet(const FakeJson& ADataSet);
  void LoadDataSetFile(const std::string& APath);
  void AddUser(const std::string& AExternalUserId, const std::string& AUuid = {});
  void SetUsers(const FakeJson& AArray);
  void SetProviders(const FakeJson& AArray);
  void SetAccounts(const FakeJson& AArray);
  void SetItems(const FakeJson& AArray);
  void SetTransactions(const FakeJson& AArray); // all accounts
  // Replaces the transactions of one account (account_id set on each when missing).
  void SetTransactionsOf(const std::string& AAccountId, const FakeJson& AArray);
  // One element given as JSON text, sent exactly as written ("amount": -12.50 stays so, a
  // byte that is not UTF-8 too). A data set's "providers_raw", "accounts_raw", "items_raw"
  // and "transactions_raw" lists add such texts after its other lists, "\\xHH" standing for
  // the byte HH.
  void AddTransactionRaw(const std::string& AJsonText);
  void AddAccountRaw(const std::string& AJsonText);
  void AddItemRaw(const std::string& AJsonText);
  void AddProviderRaw(const std::string& AJsonText);
  // The largest page served whatever limit is asked (default 500).
  void SetPageSize(int ASize);
  void SetListEnd(FakeListEnd AForm);
  // `since` returns the elements updated strictly after it, as documented (default); false
  // also returns those updated at that very instant.
  void SetSinceStrict(bool AStrict);
  // A scenario file of tests/fakes/scenarios (a data set, see LoadDataSet).
  static std::string ScenarioFile(const std::string& AName);
  // That file read and parsed.
  static FakeJson Scenario(const std::string& AName);

  // --- token ---
  // expires_at of the next tokens ("" leaves it out); default: two hours from the real now.
  void SetTokenExpiresAt(const std::string& AIso);
  void RevokeTokens();
  // Every token works for ARequests user-route requests, then answers 401
  // invalid_access_token, as a token that stopped early (0: no such limit).
  void SetTokenRequestLimit(int ARequests);
  // The company's user deleted at the service: the token call answers 404 user.not_found.
  void DeleteUser(const std::string& AExternalUserId);
  // The same, as the service does it: the user goes with its items, accounts and
  // transactions, so that a user created again under that id starts with no bank at all.
  void LoseUser(const std::string& AExternalUserId);
  std::vector<std::string> IssuedTokens() const;
  // Whether a user of that external id exists at the service.
  bool HasUser(const std::string& AExternalUserId) const;

  // --- faults ---
  void AddFault(const FakeFault& AFault);
  void ClearFaults();

  // --- waits ---
  // While a fake lives, the program's waits between two tries of a request do not sleep:
  // they are recorded here, oldest first.
  std::vector<std::chrono::milliseconds> RetryWaits() const;

  // --- what came ---
  std::vector<FakeRequest> Requests() const;
  std::vector<FakeRequest> RequestsTo(const std::string& APath) const;
  void ClearRequests();

private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

} // namespace qv::test
