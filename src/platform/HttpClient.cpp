/*
 * Sends HTTPS requests through one libcurl handle, plain HTTP being accepted for loopback hosts
 * alone. Connect must succeed first: it resets the handle, sets the options that later requests
 * inherit and records the origin. FullRequest and FullRequestNoBody go to Perform, which repeats
 * PerformOnce while PassingFault judges the fault temporary and the retry budget allows.
 * PerformOnce checks path, verb and headers before touching the handle, then leaves its outcome in
 * the members that PassingFault reads. The transport limits and the retry wait are shared by every
 * client in the process.
 */
#include "platform/HttpClient.h"

#include "platform/TexteErreurCurl.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <mutex>
#include <thread>

namespace qv {

namespace {

HttpTransportLimits& Limits() {
  static HttpTransportLimits l;
  return l;
}

// libcurl wants its global set-up done before handles are made, and older releases do not allow
// concurrent calls, hence call_once.
void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool HasLineBreakOrNul(const std::string& s) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would stop before it.
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// The path is glued to the origin, so without the leading slash it could extend the host or port;
// a space or control character would break the request line.
bool SafeTarget(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  for (unsigned char c : path)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

std::string LowerAsciiCopy(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct BodySink {
  std::string* body;
  std::size_t cap;
};

// The size is tested before the append, so the body never exceeds the cap. Returning 0 for a
// non-empty chunk makes libcurl stop with CURLE_WRITE_ERROR, which PerformOnce reports as an
// answer too large.
size_t WriteBody(char* ptr, size_t size, size_t nmemb, void* userdata) {
  auto* sink = static_cast<BodySink*>(userdata);
  const size_t n = size * nmemb;
  if (sink->body->size() + n > sink->cap) return 0; // fails the transfer
  sink->body->append(ptr, n);
  return n;
}

// libcurl calls this once per header line. Each status line clears the list, so after a 100 and
// then a 200 just the headers of the 200 remain; the status line itself is not kept.
size_t WriteHeader(char* ptr, size_t size, size_t nmemb, void* userdata) {
  auto* lines = static_cast<std::vector<std::string>*>(userdata);
  const size_t n = size * nmemb;
  std::string line(ptr, n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    lines->clear(); // a new response (interim ones are dropped)
  } else if (!line.empty()) {
    lines->push_back(line);
  }
  return n;
}

int ReasonOf(CURLcode code) {
  switch (code) {
  case CURLE_OK: return kConnectOk;
  case CURLE_URL_MALFORMAT:
  case CURLE_UNSUPPORTED_PROTOCOL: return kConnectBadOrigin;
  case CURLE_COULDNT_RESOLVE_HOST: return kConnectDnsFailed;
  case CURLE_OPERATION_TIMEDOUT: return kConnectTimedOut;
  case CURLE_COULDNT_CONNECT: return kConnectRefused;
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_ISSUER_ERROR: return kConnectCertificateRefused;
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER: return kConnectTlsFailed;
  default: return kConnectOther;
  }
}

HttpRetryWait& RetryWait() {
  static HttpRetryWait w;
  return w;
}

// Connection faults that a second try usually passes: reset, closed, cut short, timed out.
bool TransportPassager(int code) {
  // Name resolution and certificate errors are not in the list, so they go back to the caller at
  // once.
  switch (code) {
  case CURLE_COULDNT_CONNECT:
  case CURLE_OPERATION_TIMEDOUT:
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
  case CURLE_GOT_NOTHING:
  case CURLE_PARTIAL_FILE:
  case CURLE_HTTP2:
  case CURLE_HTTP2_STREAM: return true;
  default: return false;
  }
}

// The Retry-After of an answer, in seconds or as an HTTP date; -1 when absent or unreadable.
long long RetryAfterSeconds(const std::string& AHeaders) {
  std::size_t pos = 0;
  while (pos < AHeaders.size()) {
    std::size_t end = AHeaders.find("\r\n", pos);
    if (end == std::string::npos) end = AHeaders.size();
    const std::string line = AHeaders.substr(pos, end - pos);
    pos = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || LowerAsciiCopy(line.substr(0, colon)) != "retry-after") continue;
    std::string v = line.substr(colon + 1);
    while (!v.empty() && static_cast<unsigned char>(v.front()) <= 0x20) v.erase(0, 1);
    while (!v.empty() && static_cast<unsigned char>(v.back()) <= 0x20) v.pop_back();
    if (v.empty()) return -1;
    // Nine digits fit easily; a longer number is capped rather than passed to stoll, which throws
    // on overflow.
    if (v.find_first_not_of("0123456789") == std::string::npos)
      return v.size() > 9 ? 999999999LL : std::stoll(v);
    const time_t at = curl_getdate(v.c_str(), nullptr);
    if (at < 0) return -1;
    const long long left = static_cast<long long>(at) - static_cast<long long>(std::time(nullptr));
    return left < 0 ? 0 : left;
  }
  return -1;
}

} // namespace

// Once one wait is refused, later calls are refused too, even for shorter waits: with 5 s left, 8
// s is refused with AFirstRefusal true, then 1 s is refused with it false. The lock lets several
// clients share one budget.
bool HttpRetryBudget::Take(std::chrono::milliseconds AWait, bool& AFirstRefusal) {
  std::lock_guard<std::mutex> lock(FMutex);
  AFirstRefusal = false;
  if (!FSpent && AWait <= FLeft) {
    FLeft -= AWait;
    return true;
  }
  AFirstRefusal = !FSpent;
  FSpent = true;
  return false;
}

HttpRetryWait SetRetryWait(HttpRetryWait AWait) {
  HttpRetryWait before = std::move(RetryWait());
  RetryWait() = std::move(AWait);
  return before;
}

const HttpTransportLimits& TransportLimits() { return Limits(); }
void SetTransportLimits(const HttpTransportLimits& limits) { Limits() = limits; }

// libcurl keeps a pointer to the error buffer, so it lives beside the handle. curl stays null when
// creation fails, which Connect tests.
struct HttpClient::Handle {
  CURL* curl = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  Handle() {
    GlobalInitOnce();
    curl = curl_easy_init();
  }
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient() : FHandle(std::make_unique<Handle>()) {}
// Defined here because unique_ptr needs the complete Handle to delete it.
HttpClient::~HttpClient() = default;

bool IsLoopbackHost(const std::string& AHost) {
  std::string h = LowerAsciiCopy(AHost);
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost" || h == "::1") return true;
  // 127.x.y.z written as four decimal parts
  int parts = 0, value = -1;
  // Runs one step past the end so that the last part is closed like the others; value -1 marks a
  // part without digits, which refuses "127..0.1".
  for (std::size_t i = 0; i <= h.size(); ++i) {
    if (i == h.size() || h[i] == '.') {
      if (value < 0 || value > 255) return false;
      if (parts == 0 && value != 127) return false;
      ++parts;
      value = -1;
    } else if (h[i] >= '0' && h[i] <= '9') {
      value = (value < 0 ? 0 : value * 10) + (h[i] - '0');
      if (value > 255) return false;
    } else {
      return false;
    }
  }
  return parts == 4;
}

// Without a scheme https is assumed: "localhost:8080/" gives https, localhost and 8080. On false
// the outputs may be partly written and must not be used.
bool ParseOrigin(const std::string& AOrigin, std::string& AScheme, std::string& AHost, int& APort) {
  std::string s = AOrigin;
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && static_cast<unsigned char>(s[start]) <= 0x20) ++start;
  s = s.substr(start);
  if (s.empty()) return false;
  std::string rest;
  const std::size_t sep = s.find("://");
  if (sep == std::string::npos) {
    AScheme = "https";
    rest = s;
  } else {
    AScheme = LowerAsciiCopy(s.substr(0, sep));
    rest = s.substr(sep + 3);
  }
  if (AScheme != "https" && AScheme != "http") return false;
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.empty()) return false;
  // What is left must be a host and an optional port: a path, query, fragment or user name would
  // change where the URL built from it leads.
  for (unsigned char c : rest)
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\')
      return false;
  std::string host = rest, port;
  if (rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) return false;
    host = rest.substr(0, close + 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
  } else {
    const std::size_t colon = rest.find(':');
    if (colon != std::string::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
    }
  }
  if (host.empty()) return false;
  APort = AScheme == "https" ? 443 : 80;
  if (!port.empty() || rest.find(':') != std::string::npos) {
    if (port.empty() || port.size() > 5) return false;
    int p = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return false;
    APort = p;
  }
  AHost = host;
  return true;
}

// Works byte by byte: "a b&c" becomes "a%20b%26c". Three output characters per byte is the worst
// case, hence the reserve.
std::string UrlEncode(const std::string& AText) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(AText.size() * 3);
  for (unsigned char c : AText) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void HttpClient::AddHeader(const std::string& AName, const std::string& AValue) {
  FHeaders.emplace_back(AName, AValue);
}

void HttpClient::AddQueryParam(const std::string& AName, const std::string& AValue) {
  FQuery.emplace_back(AName, AValue);
}

void HttpClient::ApplyCommonOptions() {
  CURL* c = FHandle->curl;
  const HttpTransportLimits& lim = TransportLimits();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, FHandle->error);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  // Without it libcurl may use signals for timeouts, which does not suit a program with threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, FPlainHttp ? "http" : "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, FPlainHttp ? "http" : "https");
  // A redirect comes back as an ordinary 3xx answer, so the request's headers are not resent to
  // another address.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!FCaFile.empty()) {
    // The file adds to the system's trust: the system folder of certificates stays in use.
    curl_easy_setopt(c, CURLOPT_CAINFO, FCaFile.c_str());
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info && info->capath) curl_easy_setopt(c, CURLOPT_CAPATH, info->capath);
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, lim.connectTimeoutSeconds);
  // Ends a transfer that stays under this rate for lowSpeedSeconds, which catches a stalled answer
  // even when no deadline is set.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, lim.lowSpeedBytesPerSecond);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, lim.lowSpeedSeconds);
  // Loopback traffic never goes through a proxy named in the environment.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, ""); // every encoding libcurl can decode
}

bool HttpClient::ApplyDeadline() {
  using namespace std::chrono;
  if (FDeadline == steady_clock::time_point::max()) {
    // The option stays on the handle, so a limit set for an earlier request has to be lifted.
    curl_easy_setopt(FHandle->curl, CURLOPT_TIMEOUT_MS, 0L);
    return true;
  }
  const auto reste = duration_cast<milliseconds>(FDeadline - steady_clock::now()).count();
  // 0 must not reach libcurl, which reads it as no limit: with 0.4 ms left the count is 0 and the
  // request is refused.
  if (reste <= 0) {
    FLastError = "Delai depasse";
    return false;
  }
  curl_easy_setopt(FHandle->curl, CURLOPT_TIMEOUT_MS, static_cast<long>(reste));
  return true;
}

bool HttpClient::Connect(const std::string& AOrigin, const std::string& ACaFile) {
  FConnected = false;
  FLastError.clear();
  FConnectFailReason = kConnectOk;
  FStatus = 0;
  FResponseHeader.clear();
  std::string scheme, host;
  int port = 0;
  if (!ParseOrigin(AOrigin, scheme, host, port)) {
    FConnectFailReason = kConnectBadOrigin;
    FLastError = "Adresse du service invalide";
    return false;
  }
  if (scheme == "http" && !IsLoopbackHost(host)) {
    FConnectFailReason = kConnectBadOrigin;
    FLastError = "Adresse du service refusee : http sans TLS hors boucle locale";
    return false;
  }
  if (!FHandle->curl) {
    FConnectFailReason = kConnectOther;
    FLastError = "Initialisation du client HTTP impossible";
    return false;
  }
  FPlainHttp = scheme == "http";
  FOrigin = scheme + "://" + host + ":" + std::to_string(port);
  FCaFile = ACaFile;

  CURL* c = FHandle->curl;
  curl_easy_reset(c);
  FHandle->error[0] = 0;
  ApplyCommonOptions();
  const std::string url = FOrigin + "/";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  if (!ApplyDeadline()) {
    FConnectFailReason = kConnectTimedOut;
    return false;
  }
  // Opens the connection, TLS included, without sending a request. It must go back to 0, or later
  // performs would connect and send nothing.
  curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
  const CURLcode rc = curl_easy_perform(c);
  curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 0L);
  if (rc != CURLE_OK) {
    FConnectFailReason = ReasonOf(rc);
    if (FConnectFailReason == kConnectOk) FConnectFailReason = kConnectOther;
    FLastError = TexteErreurTransfert(rc, FOrigin, FHandle->error);
    return false;
  }
  FConnected = true;
  return true;
}

bool HttpClient::FullRequest(const std::string& AVerb, const std::string& APath,
                             const std::string& ABody, std::string& AResponseBody) {
  return Perform(AVerb, APath, &ABody, AResponseBody);
}

// A null body differs from an empty one: FullRequest with "" still sends a request with a body of
// length 0.
bool HttpClient::FullRequestNoBody(const std::string& AVerb, const std::string& APath,
                                   std::string& AResponseBody) {
  return Perform(AVerb, APath, nullptr, AResponseBody);
}

// FLastCode is -1 when PerformOnce refused the request itself, and repeating that is useless.
// AWait is capped but ARetryAfter is not: with Retry-After 120 and a maximum of 60 the wait says
// 60, and Perform sees the 120 and stops.
bool HttpClient::PassingFault(std::chrono::milliseconds ADefault, std::chrono::milliseconds& AWait,
                              long long& ARetryAfter) const {
  AWait = ADefault;
  ARetryAfter = -1;
  if (FLastCode != CURLE_OK) {
    // Timed out once the request was out: the answer hung, and would hang as long again.
    if (FLastCode == CURLE_OPERATION_TIMEDOUT && FLastSent) return false;
    return FLastCode > 0 && TransportPassager(FLastCode);
  }
  if (FStatus != 408 && FStatus != 429 && (FStatus < 500 || FStatus > 599)) return false;
  ARetryAfter = RetryAfterSeconds(FResponseHeader);
  if (ARetryAfter >= 0)
    AWait = std::chrono::seconds(std::min<long long>(ARetryAfter, FRetry.retryAfterMax.count()));
  return true;
}

bool HttpClient::Perform(const std::string& AVerb, const std::string& APath, const std::string* ABody,
                         std::string& AResponseBody) {
  // Two waits make three tries; waits[t - 1] is the pause after try t.
  const std::size_t tries = FRetry.waits.size() + 1;
  bool mayHaveActed = false;
  FEarlierTryMayHaveActed = false;
  for (std::size_t t = 1;; ++t) {
    const bool ok = PerformOnce(AVerb, APath, ABody, AResponseBody);
    // Set from the tries before this one: it tells the caller that an earlier try may already have
    // taken effect on the service, which matters for a request that must not act twice.
    FEarlierTryMayHaveActed = mayHaveActed;
    std::chrono::milliseconds wait{0};
    long long retryAfter = -1;
    if (t >= tries || !PassingFault(FRetry.waits[t - 1], wait, retryAfter)) return ok;
    HttpRetryNotice n;
    n.verb = AVerb;
    n.target = FLastTarget;
    n.status = ok ? FStatus : 0;
    n.error = ok ? std::string() : FLastError;
    n.nextTry = int(t + 1);
    n.tries = int(tries);
    n.wait = wait;
    n.retryAfter = std::chrono::seconds(retryAfter);
    bool firstRefusal = false;
    if (retryAfter > FRetry.retryAfterMax.count()) {
      // Asked to come back later than a run may wait: the caller has the answer now.
      n.stop = HttpRetryStop::RetryAfterTooFar;
      if (FRetry.notice) FRetry.notice(n);
      return ok;
    }
    if (FRetry.budget && !FRetry.budget->Take(wait, firstRefusal)) {
      n.stop = HttpRetryStop::BudgetSpent;
      if (firstRefusal && FRetry.notice) FRetry.notice(n);
      return ok;
    }
    // A 5xx answer or a connection lost after bytes went out leaves the effect unknown; 408 and
    // 429 do not count.
    mayHaveActed = mayHaveActed || (ok ? FStatus >= 500 : FLastSent);
    if (FRetry.notice) FRetry.notice(n);
    if (RetryWait())
      RetryWait()(wait);
    else
      std::this_thread::sleep_for(wait);
  }
}

// Returns true once an answer is complete, even a 404 or 500; false means no usable answer, with
// the reason in FLastError.
bool HttpClient::PerformOnce(const std::string& AVerb, const std::string& APath, const std::string* ABody,
                             std::string& AResponseBody) {
  FLastCode = -1;
  FLastSent = false;
  FStatus = 0;
  FResponseHeader.clear();
  FLastError.clear();
  FLastHeaderLines.clear();
  AResponseBody.clear();
  if (!FConnected) {
    FLastError = "Client HTTP non connecte";
    return false;
  }
  if (!SafeTarget(APath)) {
    FLastError = "Chemin de requete refuse";
    return false;
  }
  std::string verb = AVerb;
  for (char& ch : verb) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  if (verb.empty() || verb.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
    FLastError = "Methode HTTP invalide";
    return false;
  }

  std::string target = APath;
  if (!FQuery.empty()) {
    // Path "/v?a=1" with parameter b=2 becomes "/v?a=1&b=2".
    char sep = target.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [name, value] : FQuery) {
      target += sep;
      target += UrlEncode(name) + "=" + UrlEncode(value);
      sep = '&';
    }
  }
  FLastTarget = target;

  bool hasAccept = false, hasContentType = false;
  for (const auto& [name, value] : FHeaders) {
    // A line break in a name or value would start another header, and a colon in the name would
    // move the split between the two.
    if (HasLineBreakOrNul(name) || HasLineBreakOrNul(value) || name.empty() ||
        name.find(':') != std::string::npos) {
      FLastError = "En-tete HTTP invalide";
      return false;
    }
    const std::string lower = LowerAsciiCopy(name);
    hasAccept = hasAccept || lower == "accept";
    hasContentType = hasContentType || lower == "content-type";
    // "Name;" is libcurl's way to send a header with an empty value.
    FLastHeaderLines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }

  // Frees the list on each return path. libcurl does not copy it, so it must live until the
  // transfer is over.
  struct SList {
    curl_slist* p = nullptr;
    ~SList() { curl_slist_free_all(p); }
    bool Add(const std::string& s) {
      curl_slist* n = curl_slist_append(p, s.c_str());
      if (!n) return false;
      p = n;
      return true;
    }
  } headers;
  for (const std::string& line : FLastHeaderLines)
    if (!headers.Add(line)) {
      FLastError = "Memoire insuffisante";
      return false;
    }
  // Nothing the frame did not ask for: no default Accept, no Expect, no form content type.
  if (!hasAccept) headers.Add("Accept:");
  headers.Add("Expect:");
  if (ABody && !hasContentType) headers.Add("Content-Type:");

  CURL* c = FHandle->curl;
  // Before anything of this request is set on the handle: a refusal leaves nothing to undo.
  if (!ApplyDeadline()) return false;
  FHandle->error[0] = 0;
  std::vector<std::string> headerLines;
  const std::string url = FOrigin + target;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.p);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody);
  BodySink sink{&AResponseBody, FMaxBody};
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &WriteHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &headerLines);
  if (ABody) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // An explicit size lets the body contain NUL bytes; POSTFIELDS is not copied, so ABody must
    // outlive the perform.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ABody->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, ABody->data());
    // A null custom verb returns to libcurl's own POST; another verb replaces the word and still
    // sends the body.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, verb == "POST" ? nullptr : verb.c_str());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, verb == "GET" ? nullptr : verb.c_str());
  }
  const CURLcode rc = curl_easy_perform(c);
  FLastCode = int(rc);
  long sent = 0;
  // Bytes sent decide whether a fault may have reached the service; PassingFault and Perform both
  // read this.
  FLastSent = curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent > 0;
  // Nothing of this request may outlive it inside the handle.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, nullptr);

  for (std::size_t i = 0; i < headerLines.size(); ++i) {
    if (i) FResponseHeader += "\r\n";
    FResponseHeader += headerLines[i];
  }
  if (rc != CURLE_OK) {
    // WriteBody refuses before appending, so a full body sits within one chunk of the cap; that
    // tells the size limit from another write error.
    if (rc == CURLE_WRITE_ERROR && AResponseBody.size() + CURL_MAX_WRITE_SIZE > FMaxBody)
      FLastError = "Reponse du service trop volumineuse";
    else
      FLastError = TexteErreurTransfert(rc, FOrigin, FHandle->error);
    FStatus = 0;
    return false;
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  FStatus = int(status);
  return true;
}

} // namespace qv
