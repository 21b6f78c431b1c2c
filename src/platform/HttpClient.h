#pragma once
// HTTPS request frame on libcurl: one origin per client, headers sent in the order they
// were added and nothing more than the transport needs, query parameters URL-encoded,
// the status, the response headers as one text and the error text of the last call.
// Certificate and host checks are always on; plain http is refused unless the host is a
// loopback address; redirects are never followed.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// Transport limits; the defaults are the program's, tests shorten them.
struct HttpTransportLimits {
  long connectTimeoutSeconds = 30;
  long lowSpeedBytesPerSecond = 1; // abort when below this rate ...
  long lowSpeedSeconds = 60;       // ... for this long
};
const HttpTransportLimits& TransportLimits();
void SetTransportLimits(const HttpTransportLimits& limits);

// Why a passing fault is not tried again although tries are left.
enum class HttpRetryStop {
  None,             // it is tried again
  RetryAfterTooFar, // the service asked to come back later than retryAfterMax
  BudgetSpent,      // the waits of the shared budget are used up (told once per budget)
};

// What a client tells before it tries a request again after a passing fault, or when it
// does not although tries are left (stop).
struct HttpRetryNotice {
  std::string verb, target; // the request (path and query; never a header)
  int status = 0;           // the answer that failed it, 0 for a transport failure
  std::string error;        // the transport's error text when status is 0
  int nextTry = 2;          // the try about to be made, counted from 1 ...
  int tries = 3;            // ... out of this many
  std::chrono::milliseconds wait{0};
  HttpRetryStop stop = HttpRetryStop::None;
  std::chrono::seconds retryAfter{-1}; // the answer's Retry-After, -1 when it gave none
};

// The waiting several clients may spend in all before new tries (one run's); thread-safe.
// Once a wait does not fit in what is left, no further wait is granted.
class HttpRetryBudget {
public:
  explicit HttpRetryBudget(std::chrono::milliseconds ATotal) : FLeft(ATotal) {}
  // True, and taken, when AWait fits. AFirstRefusal: set true only on the first refusal.
  bool Take(std::chrono::milliseconds AWait, bool& AFirstRefusal);

private:
  std::mutex FMutex;
  std::chrono::milliseconds FLeft;
  bool FSpent = false;
};

// Bounded retry of a request on a passing fault: an answer 5xx, 429 or 408, or a connection
// reset, closed or refused, or a connect that timed out. A request that timed out waiting
// for the answer's bytes is not sent again (it would only hang as long again), nor one whose
// Retry-After is beyond retryAfterMax. Every other answer is the caller's. Off unless a
// client sets it.
struct HttpRetryPolicy {
  std::vector<std::chrono::milliseconds> waits; // before each further try (their number)
  std::chrono::seconds retryAfterMax{60};       // a Retry-After is honoured up to this
  std::shared_ptr<HttpRetryBudget> budget;      // optional: the waits are taken from it
  std::function<void(const HttpRetryNotice&)> notice;
};

// The wait between two tries; tests replace it so that nothing sleeps (empty: sleeping again).
using HttpRetryWait = std::function<void(std::chrono::milliseconds)>;
HttpRetryWait SetRetryWait(HttpRetryWait AWait); // returns the one it replaces

// Why Connect failed (only logged).
enum HttpConnectFailReason : int {
  kConnectOk = 0,
  kConnectBadOrigin = 1,   // empty, malformed, or plain http to a non-loopback host
  kConnectDnsFailed = 2,
  kConnectTimedOut = 6,
  kConnectRefused = 7,
  kConnectTlsFailed = 100,
  kConnectCertificateRefused = 102,
  kConnectOther = 5,
};

class HttpClient {
public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // AOrigin: "https://host[:port]" (a bare host means https). ACaFile: optional extra
  // trust (PEM). Opens one connection to check that the service can be reached.
  bool Connect(const std::string& AOrigin, const std::string& ACaFile = {});
  bool IsConnected() const { return FConnected; }
  const std::string& Origin() const { return FOrigin; }

  // Headers every later request carries, in this order.
  void AddHeader(const std::string& AName, const std::string& AValue);
  void ClearHeaders() { FHeaders.clear(); }
  // Query parameters appended to the following requests until cleared.
  void AddQueryParam(const std::string& AName, const std::string& AValue);
  void ClearAllQueryParams() { FQuery.clear(); }

  // APath starts with "/" and may carry its own query. False on a transport failure
  // (LastErrorText tells why); any HTTP status is a completed request.
  bool FullRequest(const std::string& AVerb, const std::string& APath, const std::string& ABody,
                   std::string& AResponseBody);
  bool FullRequestNoBody(const std::string& AVerb, const std::string& APath,
                         std::string& AResponseBody);

  // Tries a request again on a passing fault (each try keeps the transport limits).
  void SetRetryPolicy(HttpRetryPolicy APolicy) { FRetry = std::move(APolicy); }

  // True when the last request was tried more than once and an earlier try may have been
  // acted on by the service (a 5xx, or a transport failure after the request was sent).
  bool EarlierTryMayHaveActed() const { return FEarlierTryMayHaveActed; }

  int ResponseStatusCode() const { return FStatus; }
  const std::string& ResponseHeader() const { return FResponseHeader; }
  const std::string& LastErrorText() const { return FLastError; }
  int ConnectFailReason() const { return FConnectFailReason; }

  // The target (path and query) and the header lines of the last request, as handed to the
  // transport (tests check them; never logged).
  const std::string& LastTarget() const { return FLastTarget; }
  const std::vector<std::string>& LastRequestHeaderLines() const { return FLastHeaderLines; }

  // The largest response body kept; a longer one fails the request.
  static constexpr std::size_t kMaxBodyBytes = 256u * 1024u * 1024u;
  // A lower cap for the following requests of this client (0: back to kMaxBodyBytes).
  void SetMaxBodyBytes(std::size_t ABytes) { FMaxBody = ABytes == 0 ? kMaxBodyBytes : std::min(ABytes, kMaxBodyBytes); }
  std::size_t MaxBodyBytes() const { return FMaxBody; }

  // One instant by which the connection and every following request of this client must be
  // over, whatever the peer does (a transport failure after it); none by default.
  void SetDeadline(std::chrono::steady_clock::time_point ADeadline) { FDeadline = ADeadline; }

private:
  struct Handle;
  bool Perform(const std::string& AVerb, const std::string& APath, const std::string* ABody,
               std::string& AResponseBody);
  bool PerformOnce(const std::string& AVerb, const std::string& APath, const std::string* ABody,
                   std::string& AResponseBody);
  // True when the last try met a passing fault; AWait: how long to wait before the next.
  // ARetryAfter: the answer's Retry-After in seconds (-1 when none).
  bool PassingFault(std::chrono::milliseconds ADefault, std::chrono::milliseconds& AWait,
                    long long& ARetryAfter) const;
  void ApplyCommonOptions();
  // The time left before the deadline on the handle; false when it has already passed.
  bool ApplyDeadline();

  std::unique_ptr<Handle> FHandle;
  bool FConnected = false;
  bool FPlainHttp = false;
  std::string FOrigin;
  std::string FCaFile;
  std::vector<std::pair<std::string, std::string>> FHeaders;
  std::vector<std::pair<std::string, std::string>> FQuery;
  int FStatus = 0;
  std::string FResponseHeader;
  std::string FLastError;
  int FConnectFailReason = kConnectOk;
  std::string FLastTarget;
  std::vector<std::string> FLastHeaderLines;
  std::size_t FMaxBody = kMaxBodyBytes;
  HttpRetryPolicy FRetry;
  int FLastCode = -1; // the transport's code of the last try; -1 when it was refused before
  std::chrono::steady_clock::time_point FDeadline = std::chrono::steady_clock::time_point::max();
  bool FLastSent = false; // the last try's request went out (some of it at least)
  bool FEarlierTryMayHaveActed = false;
};

// True when the host of an origin is a loopback address (127.0.0.0/8, ::1, localhost).
bool IsLoopbackHost(const std::string& AHost);

// Splits "scheme://host[:port]" (a bare host means https); false when it is anything else
// (user info, a path other than "/", a query, a fragment, a bad port).
bool ParseOrigin(const std::string& AOrigin, std::string& AScheme, std::string& AHost, int& APort);

// Percent-encoding of a query parameter name or value (RFC 3986 unreserved kept).
std::string UrlEncode(const std::string& AText);

} // namespace qv
