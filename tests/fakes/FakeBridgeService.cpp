/*
 * Runs an HTTP or HTTPS server on loopback that answers like the aggregation service, from lists
 * the test fills in. Each request goes through Dispatch, which records it, looks for a scripted
 * fault and otherwise lets Route check the headers and token and build the page. The test thread
 * and the server threads share the scripted state in Impl under one mutex. On plain HTTP a custom
 * stream also keeps the header lines in the order they arrived. Settings are taken after Start,
 * since the port is known only then.
 */
#include <zlib.h>
#include "fakes/FakeBridgeService.h"

#include "platform/HttpClient.h"

#include <httplib.h>

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qv::test {

namespace {

// The Bridge-Version header must equal this text exactly; another value gets a 400.
constexpr const char* kVersion = "2025-01-15";
// Page size when the request has no limit parameter. A limit above kMaxLimit is refused, not cut
// down.
constexpr int kDefaultLimit = 50;
constexpr int kMaxLimit = 500;

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char may hold for bytes from 0x80 up,
  // hence the cast.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool SameName(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// Text of an id or value as the service writes it: strings as they are, numbers as JSON.
std::string IdText(const FakeJson& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  // A number 42 becomes the text 42, so an id compares equal whether the data gave it as a number
  // or as a string.
  return v.dump();
}

// Tries the form with milliseconds first, then the one without. INT64_MIN means the text is empty
// or not an instant, and callers test for that value before comparing.
std::int64_t InstantMs(const std::string& iso) {
  QDateTime t = QDateTime::fromString(QString::fromStdString(iso), Qt::ISODateWithMs);
  if (!t.isValid()) t = QDateTime::fromString(QString::fromStdString(iso), Qt::ISODate);
  if (!t.isValid()) return INT64_MIN;
  return t.toMSecsSinceEpoch();
}

// The property key is left out when empty, as for errors that concern no single field or header.
std::string ErrorsBody(const std::string& code, const std::string& property, const std::string& message) {
  FakeJson e = {{"code", code}};
  if (!property.empty()) e["property"] = property;
  e["message"] = message;
  return FakeJson{{"errors", FakeJson::array({e})}}.dump();
}

// Header lines a plain-http request came with, captured under the parser's reads.
struct RawCapture {
  bool valid = false;
  std::vector<std::pair<std::string, std::string>> headers;
};
// One per thread, because the server handles connections on several threads. It is filled just
// before the handler runs and read by Dispatch on the same thread, so no lock is needed.
thread_local RawCapture tCapture;

std::vector<std::pair<std::string, std::string>> ParseRawHeaders(const std::string& raw) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, end == std::string::npos ? raw.size() : end);
  std::size_t pos = head.find("\r\n"); // skip the request line
  while (pos != std::string::npos) {
    pos += 2;
    std::size_t next = head.find("\r\n", pos);
    const std::string line = head.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      // Only leading spaces and tabs are taken off; the rest of the value stays as sent.
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      out.emplace_back(line.substr(0, colon), value);
    }
    pos = next;
  }
  return out;
}

// A socket stream that keeps a copy of what it reads, so the header order can be known.
class TeeSocketStream : public httplib::Stream {
public:
  // The copy is held by reference: the string belongs to the connection loop and must outlive the
  // stream.
  TeeSocketStream(int sock, std::string& tee) : FSock(sock), FTee(tee) {}
  bool is_readable() const override { return FPos < FBuf.size() || Wait(POLLIN, 5000); }
  bool is_writable() const override { return Wait(POLLOUT, 5000); }
  ssize_t read(char* ptr, size_t size) override {
    // The socket is read again only once the buffer is used up. One recv may bring more than the
    // parser asked for, and the surplus waits in FBuf for the next call.
    if (FPos >= FBuf.size()) {
      if (!Wait(POLLIN, 5000)) return -1;
      char tmp[4096];
      const ssize_t n = ::recv(FSock, tmp, sizeof tmp, 0);
      // Zero means the peer closed and a negative value an error; both go back to the caller
      // unchanged.
      if (n <= 0) return n;
      FBuf.assign(tmp, std::size_t(n));
      FPos = 0;
      FTee.append(tmp, std::size_t(n));
    }
    // Hands over what is buffered, up to the size asked: with 300 bytes left and 100 asked, it
    // copies 100 and keeps 200.
    const std::size_t n = std::min(size, FBuf.size() - FPos);
    std::memcpy(ptr, FBuf.data() + FPos, n);
    FPos += n;
    return ssize_t(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE and
    // could end the test program.
    return ::send(FSock, ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(false, ip, port); }
  socket_t socket() const override { return FSock; }
  // Bytes already taken from the socket no longer show in poll, so the connection loop asks here
  // before waiting for more.
  bool HasBuffered() const { return FPos < FBuf.size(); }

private:
  bool Wait(short events, int ms) const {
    pollfd p{FSock, events, 0};
    // A hang-up or an error also counts as ready: the recv or send that follows then reports it at
    // once instead of after the timeout.
    return ::poll(&p, 1, ms) > 0 && (p.revents & (events | POLLHUP | POLLERR));
  }
  void Address(bool peer, std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int rc = peer ? ::getpeername(FSock, reinterpret_cast<sockaddr*>(&addr), &len)
                        : ::getsockname(FSock, reinterpret_cast<sockaddr*>(&addr), &len);
    // For a failed call or an address that is not IPv4, ip and port keep the values the caller
    // gave.
    if (rc != 0 || addr.ss_family != AF_INET) return;
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    ip = buf;
    port = ntohs(in->sin_port);
  }
  int FSock;
  std::string& FTee;
  std::string FBuf;
  std::size_t FPos = 0;
};

// Plain-http server that records every request's header lines in wire order.
class RawCaptureServer : public httplib::Server {
private:
  // Serves the requests of one connection in turn, then closes the socket, which this override
  // owns from here on. The loop ends when the client goes quiet, a request fails, either side
  // closes or the keep-alive count runs out.
  bool process_and_close_socket(socket_t sock) override {
    std::string tee;
    TeeSocketStream strm(sock, tee);
    bool ok = true;
    for (std::size_t count = keep_alive_max_count_; count > 0; --count) {
      if (!strm.HasBuffered() && !WaitForNext(sock)) break;
      // Emptied for each request, otherwise the header lines of the previous one would be parsed
      // again.
      tee.clear();
      bool closed = false;
      // count == 1 tells the library this is the last request allowed on the connection. The
      // callback runs once the headers are read and before the handler, so the copy already holds
      // them.
      ok = process_request(strm, count == 1, closed, [&](httplib::Request&) {
        tCapture.valid = true;
        tCapture.headers = ParseRawHeaders(tee);
      });
      // The thread may serve another connection next and must not carry these headers over.
      tCapture = RawCapture{};
      if (!ok || closed) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
  bool WaitForNext(int sock) {
    // Waits in slices of 100 ms so that a stopped server is noticed quickly. With the 2 second
    // keep-alive set in Start, that is at most 20 slices.
    for (int waited = 0; waited < int(keep_alive_timeout_sec_) * 1000; waited += 100) {
      if (svr_sock_ == INVALID_SOCKET) return false;
      pollfd p{sock, POLLIN, 0};
      const int rc = ::poll(&p, 1, 100);
      if (rc < 0) return false;
      if (rc > 0) {
        char c;
        // A closed connection also polls as readable, but then recv returns 0. MSG_PEEK leaves the
        // byte in place for the stream to read.
        return ::recv(sock, &c, 1, MSG_PEEK) > 0;
      }
    }
    return false;
  }
};

// One entry of a list. raw is the text sent to the client; the other fields are drawn from the
// parsed value so that lists can be filtered and sorted without parsing again.
struct Elem {
  FakeJson value;
  std::string raw;
  std::int64_t updatedMs = INT64_MIN;
  std::string updatedText;
  std::string accountId;
  std::string date;
  bool deleted = false;
};

Elem MakeElem(const FakeJson& v, std::string raw = {}) {
  Elem e;
  e.value = v;
  // Without a text of its own, the element is served as its parsed value written out again.
  e.raw = raw.empty() ? v.dump() : std::move(raw);
  if (v.is_object()) {
    if (v.contains("updated_at")) e.updatedText = IdText(v["updated_at"]);
    // With no updated_at the text is empty and the instant stays INT64_MIN, which sends the since
    // filter to its comparison of texts.
    e.updatedMs = InstantMs(e.updatedText);
    if (v.contains("account_id")) e.accountId = IdText(v["account_id"]);
    if (v.contains("date")) e.date = IdText(v["date"]);
    // Only a JSON true counts as withdrawn; the type is tested before get, which would throw on
    // another type.
    e.deleted = v.contains("deleted") && v["deleted"].is_boolean() && v["deleted"].get<bool>();
  }
  return e;
}

std::vector<Elem> MakeElems(const FakeJson& array) {
  std::vector<Elem> out;
  // Anything but an array gives an empty list, so setting null clears it.
  if (!array.is_array()) return out;
  for (const FakeJson& v : array) out.push_back(MakeElem(v));
  return out;
}

// An element given as JSON text and served exactly as written: the bank's text may hold bytes
// that are not UTF-8 or a lone surrogate escape. It is read here only for its account, date,
// update instant and withdrawal flag.
Elem RawElem(const std::string& AJsonText) {
  std::string probe = AJsonText;
  for (std::size_t i = 0; i < probe.size(); ++i) {
    if (static_cast<unsigned char>(probe[i]) >= 0x80) probe[i] = '?';
    if (probe.compare(i, 3, "\\ud") == 0 || probe.compare(i, 3, "\\uD") == 0) probe[i + 2] = '0';
  }
  // A text that is still not JSON throws here.
  return MakeElem(FakeJson::parse(probe), AJsonText);
}

// A scenario file is JSON, which cannot hold a byte that is not UTF-8: in the texts of its
// "..._raw" lists, "\\xHH" stands for the byte HH.
std::string RawBytes(const std::string& AText) {
  std::string out;
  for (std::size_t i = 0; i < AText.size(); ++i) {
    // All four characters must be present and the last two be hex digits: \xE9 becomes the single
    // byte E9. Anything else, such as \xZ1 or a cut \xE, is copied as it stands.
    if (AText.compare(i, 2, "\\x") == 0 && i + 4 <= AText.size() &&
        std::isxdigit(static_cast<unsigned char>(AText[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(AText[i + 3]))) {
      out += static_cast<char>(std::stoi(AText.substr(i + 2, 2), nullptr, 16));
      // With the loop's own step this moves past the four characters.
      i += 3;
    } else {
      out += AText[i];
    }
  }
  return out;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("fichier illisible : " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

} // namespace

// --- FakeRequest ---

bool FakeRequest::HasHeader(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (SameName(n, name)) return true;
  return false;
}
// The first header of that name wins. An absent header and an empty one both give an empty text;
// HasHeader tells them apart.
std::string FakeRequest::Header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (SameName(n, name)) return v;
  return {};
}
std::vector<std::string> FakeRequest::HeaderNames() const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) out.push_back(n);
  return out;
}
bool FakeRequest::HasParam(const std::string& name) const { return params.count(name) > 0; }
std::string FakeRequest::Param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

// --- the service ---

struct FakeBridgeService::Impl {
  // Dispatch holds it while it picks the answer, and the setters and getters of the scripted data
  // take it too. Route and the other helpers here do not lock, so their caller must already hold
  // it. It is not recursive.
  mutable std::mutex m;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  // Atomic because a slow answer reads it from a server thread without the mutex.
  std::atomic<bool> stopping{false};
  std::vector<std::chrono::milliseconds> retryWaits;
  HttpRetryWait previousWait;
  int port = 0;
  bool tls = false;

  std::string clientId = "fake-client-id";
  std::string clientSecret = "fake-client-secret";
  // Upper bound on each page, whatever limit the client asks for; a small value forces several
  // pages with little data.
  int pageSize = kMaxLimit;
  FakeListEnd listEnd = FakeListEnd::Absent;
  // Zero means no limit. Uses are counted per token and only while a limit is set.
  int tokenRequestLimit = 0;
  std::map<std::string, int> tokenUses;
  bool sinceStrict = true;
  // Gives three cases: not set, tokens expire two hours after issue; set to a text, that text is
  // sent; set to an empty text, expires_at is left out.
  bool tokenExpirySet = false;
  std::string tokenExpiresAt;

  std::vector<Elem> users, providers, accounts, items, transactions; // transactions newest first
  // Keyed by account and since, it holds positions in transactions, so it must be emptied whenever
  // that list or the since rule changes. Thanks to it, the later pages of a listing need no new
  // filtering.
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> txCache;
  std::map<std::string, std::string> tokens; // token -> external user id
  // Revoked tokens also stay in tokens; CheckUser refuses a token that is in this set.
  std::set<std::string> revoked;
  std::vector<std::string> issued;
  std::uint64_t counter = 0;

  struct ActiveFault {
    FakeFault f;
    // Requests already counted for the path when the fault was added, so that nth counts from that
    // moment.
    int base = 0;
  };
  std::vector<ActiveFault> faults;
  std::map<std::string, int> counts; // requests per path
  std::vector<FakeRequest> requests;

  void SortTransactions() {
    // Dates are compared as text, which orders year-month-day dates correctly. The sort is stable,
    // so lines of one day keep the order the test gave.
    std::stable_sort(transactions.begin(), transactions.end(),
                     [](const Elem& a, const Elem& b) { return a.date > b.date; });
    txCache.clear();
  }

  // The counter keeps ids distinct within one service, and the random part makes them differ from
  // run to run. The first token is tok-1- followed by 16 hex digits.
  std::string NewId(const char* prefix) {
    static std::mt19937_64 rng{std::random_device{}()};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%llu-%016llx", prefix, static_cast<unsigned long long>(++counter),
                  static_cast<unsigned long long>(rng()));
    return buf;
  }

  // What the handler decided, before a fault shapes how it is sent.
  struct Answer {
    int status = 200;
    std::string body;
    // With a parameter, so the server library never compresses on its own (it would pick its
    // slowest brotli level); gzip is applied below, as a real front end would.
    std::string contentType = "application/json; charset=utf-8";
  };

  static Answer Error(int status, const std::string& code, const std::string& property,
                      const std::string& message) {
    return {status, ErrorsBody(code, property, message)};
  }

  // An empty result means the request passed. The version is checked before the credentials, so a
  // request wrong on both gets the 400.
  std::optional<Answer> CheckApplication(const FakeRequest& r) const {
    if (!r.HasHeader("Bridge-Version"))
      return Error(400, "missing_header", "Bridge-Version", "Bridge-Version header is required");
    if (r.Header("Bridge-Version") != kVersion)
      return Error(400, "invalid_header", "Bridge-Version", "Unsupported Bridge-Version");
    if (r.Header("Client-Id") != clientId || r.Header("Client-Secret") != clientSecret)
      return Error(401, "invalid_client_credentials", "", "Invalid client credentials");
    return std::nullopt;
  }

  std::optional<Answer> CheckUser(const FakeRequest& r) {
    const std::string auth = r.Header("Authorization");
    if (auth.rfind("Bearer ", 0) != 0)
      return Error(401, "missing_token", "Authorization", "A user access token is required");
    const std::string tok = auth.substr(7);
    if (!tokens.count(tok) || revoked.count(tok))
      return Error(401, "invalid_access_token", "Authorization", "The access token is invalid or expired");
    // The count goes up before the comparison: with a limit of 2, requests one and two pass and
    // the third gets a 401. A new token starts from zero, so a client that asks for one again can
    // go on.
    if (tokenRequestLimit > 0 && ++tokenUses[tok] > tokenRequestLimit)
      return Error(401, "invalid_access_token", "Authorization", "The access token is invalid or expired");
    return std::nullopt;
  }

  std::optional<Answer> CheckJsonBody(const FakeRequest& r, FakeJson& body) const {
    // Only the start is compared, so a charset after the media type is accepted.
    if (Lower(r.Header("Content-Type")).rfind("application/json", 0) != 0)
      return Error(400, "invalid_content_type", "Content-Type", "Content-Type must be application/json");
    // Parsing without exceptions: a malformed text comes back as discarded and is answered with a
    // 400.
    body = FakeJson::parse(r.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
      return Error(400, "invalid_body", "", "The body is not a JSON object");
    return std::nullopt;
  }

  // One page of a list, or an error for a bad limit/after.
  Answer Page(const FakeRequest& r, const std::vector<const Elem*>& all, const std::string& nextOverride,
              const std::string& extraTop = {}) const {
    int limit = kDefaultLimit;
    if (r.HasParam("limit")) {
      const std::string l = r.Param("limit");
      // Digits only, which rules out signs and spaces, and at most six of them, so stoi below
      // cannot overflow.
      if (l.empty() || l.size() > 6 || l.find_first_not_of("0123456789") != std::string::npos)
        return Error(400, "invalid_parameter", "limit", "limit must be an integer between 1 and 500");
      limit = std::stoi(l);
      if (limit < 1 || limit > kMaxLimit)
        return Error(400, "invalid_parameter", "limit", "limit must be an integer between 1 and 500");
    }
    std::size_t offset = 0;
    if (r.HasParam("after")) {
      const std::string a = r.Param("after");
      // A cursor is the letter c and the position of the next element, as in c50. Twelve
      // characters at most keep the number well within stoull.
      if (a.size() < 2 || a[0] != 'c' || a.find_first_not_of("0123456789", 1) != std::string::npos ||
          a.size() > 12)
        return Error(400, "invalid_parameter", "after", "Invalid cursor");
      offset = std::stoull(a.substr(1));
      // A position equal to the list size is accepted and gives an empty page.
      if (offset > all.size()) return Error(400, "invalid_parameter", "after", "Invalid cursor");
    }
    // Takes the smaller of the two sizes. With 120 elements, no limit parameter and the default
    // page size, the pages end at 50, 100 and 120: the first two link to c50 and c100, the last
    // has no link.
    const std::size_t size = std::size_t(std::min(limit, pageSize));
    const std::size_t end = std::min(all.size(), offset + size);
    std::string body = "{";
    body += extraTop;
    body += "\"resources\":[";
    for (std::size_t i = offset; i < end; ++i) {
      if (i > offset) body += ',';
      // The texts are joined by hand instead of being written by the JSON library, so bytes that
      // are not UTF-8 go out unchanged.
      body += all[i]->raw;
    }
    body += "],\"pagination\":{";
    std::string next;
    if (!nextOverride.empty()) {
      // SELF links the page to itself, which gives a listing that never ends for a client that
      // just follows the links.
      next = nextOverride == "SELF" ? r.target : nextOverride;
    } else if (end < all.size()) {
      // The link repeats the request's other parameters and drops the old cursor, so filters such
      // as account_id and since hold on the following pages.
      next = r.path;
      char sep = '?';
      for (const auto& [k, v] : r.params) {
        if (k == "after") continue;
        next += sep + qv::UrlEncode(k) + "=" + qv::UrlEncode(v);
        sep = '&';
      }
      next += sep + std::string("after=c") + std::to_string(end);
    }
    // A link is written when there is one. Otherwise listEnd picks how the end is marked: JSON
    // null, the text "null", or no key at all.
    if (!next.empty())
      body += "\"next_uri\":" + FakeJson(next).dump();
    else if (listEnd == FakeListEnd::Null)
      body += "\"next_uri\":null";
    else if (listEnd == FakeListEnd::Text)
      body += "\"next_uri\":\"null\"";
    body += "}}";
    return {200, body};
  }

  // The pointers are good only while the list is unchanged, so the page must be built under the
  // same lock.
  static std::vector<const Elem*> Ptrs(const std::vector<Elem>& v) {
    std::vector<const Elem*> out;
    out.reserve(v.size());
    for (const Elem& e : v) out.push_back(&e);
    return out;
  }

  std::vector<const Elem*> Transactions(const FakeRequest& r) {
    const std::string acc = r.Param("account_id");
    const std::string since = r.Param("since");
    // The equals sign keeps a request for an empty account id, stored as =, apart from a request
    // without that parameter, stored as *.
    auto key = std::make_pair(r.HasParam("account_id") ? "=" + acc : std::string("*"), since);
    auto it = txCache.find(key);
    if (it == txCache.end()) {
      std::vector<std::size_t> idx;
      const std::int64_t sinceMs = since.empty() ? INT64_MIN : InstantMs(since);
      for (std::size_t i = 0; i < transactions.size(); ++i) {
        const Elem& e = transactions[i];
        if (r.HasParam("account_id") && e.accountId != acc) continue;
        // Withdrawals are news about lines already delivered: a full listing never has them.
        if (since.empty() && e.deleted) continue;
        if (!since.empty()) {
          // Two readable instants are compared as times, so different UTC offsets do not matter;
          // if either is unreadable, the texts are compared instead.
          const bool comparable = sinceMs != INT64_MIN && e.updatedMs != INT64_MIN;
          // The two rules differ only for a line updated exactly at since: the strict one leaves
          // it out, the other returns it.
          const bool newer = sinceStrict ? (comparable ? e.updatedMs > sinceMs : e.updatedText > since)
                                         : (comparable ? e.updatedMs >= sinceMs : e.updatedText >= since);
          if (!newer) continue;
        }
        idx.push_back(i);
      }
      it = txCache.emplace(key, std::move(idx)).first;
    }
    std::vector<const Elem*> out;
    out.reserve(it->second.size());
    for (std::size_t i : it->second) out.push_back(&transactions[i]);
    return out;
  }

  // Answers in a fixed order: unknown path, application headers, the paths that need no user
  // token, then the token check and the paths behind it. The method is judged last on the known
  // paths, so a wrong method there may first meet a 401.
  Answer Route(const FakeRequest& r, const std::string& nextOverride) {
    const bool get = r.method == "GET", post = r.method == "POST";
    const std::string& p = r.path;
    const bool known = p == "/v3/aggregation/authorization/token" || p == "/v3/aggregation/users" ||
                       p == "/v3/providers" || p == "/v3/aggregation/accounts" ||
                       p == "/v3/aggregation/items" || p == "/v3/aggregation/transactions" ||
                       p == "/v3/aggregation/connect-sessions";
    const std::string kUser = "/v3/aggregation/users/";
    // The size test sends the bare prefix, with no uuid after it, to the 404.
    const bool unUtilisateur = p.rfind(kUser, 0) == 0 && p.size() > kUser.size();
    if (!known && !unUtilisateur) return Error(404, "not_found", "", "Resource not found");
    if (auto e = CheckApplication(r)) return *e;

    if (unUtilisateur) {
      // A user deleted by its uuid, as the service answers it.
      if (r.method != "DELETE") return Error(405, "method_not_allowed", "", "Method not allowed");
      const std::string uuid = p.substr(kUser.size());
      for (auto it = users.begin(); it != users.end(); ++it)
        if (IdText(it->value.value("uuid", FakeJson(""))) == uuid) {
          // erase invalidates the iterator, so the function returns straight away.
          users.erase(it);
          return {204, ""};
        }
      return Error(404, "user.not_found", "", "User not found");
    }

    if (p == "/v3/aggregation/authorization/token" && post) {
      FakeJson body;
      if (auto e = CheckJsonBody(r, body)) return *e;
      // An external_user_id that is missing or not a string counts as empty and is refused below.
      std::string ext = body.contains("external_user_id") && body["external_user_id"].is_string()
                            ? body["external_user_id"].get<std::string>()
                            : std::string();
      const Elem* user = nullptr;
      for (const Elem& u : users)
        if (u.value.contains("external_user_id") && IdText(u.value["external_user_id"]) == ext) user = &u;
      if (ext.empty() || !user) return Error(404, "user.not_found", "external_user_id", "User not found");
      const std::string tok = NewId("tok-");
      // From here on CheckUser accepts this token; earlier tokens of the same user remain valid.
      tokens[tok] = ext;
      issued.push_back(tok);
      FakeJson out = {{"access_token", tok}};
      if (!tokenExpirySet) {
        out["expires_at"] = QDateTime::currentDateTimeUtc().addSecs(7200).toString(Qt::ISODateWithMs).toStdString();
      } else if (!tokenExpiresAt.empty()) {
        out["expires_at"] = tokenExpiresAt;
      }
      out["user"] = {{"uuid", IdText(user->value.value("uuid", FakeJson("")))}, {"external_user_id", ext}};
      return {201, out.dump()};
    }
    if (p == "/v3/aggregation/users" && post) {
      FakeJson body;
      if (auto e = CheckJsonBody(r, body)) return *e;
      std::string ext = body.contains("external_user_id") && body["external_user_id"].is_string()
                            ? body["external_user_id"].get<std::string>()
                            : std::string();
      if (ext.empty()) return Error(400, "invalid_parameter", "external_user_id", "external_user_id is required");
      for (const Elem& u : users)
        if (u.value.contains("external_user_id") && IdText(u.value["external_user_id"]) == ext)
          return Error(409, "conflict", "external_user_id", "User already exists");
      FakeJson u = {{"uuid", NewId("usr-")}, {"external_user_id", ext}};
      users.push_back(MakeElem(u));
      return {201, u.dump()};
    }
    if (p == "/v3/aggregation/users" && get) {
      // This piece is placed just before resources in the body, so it must end with its comma.
      const std::string top =
          "\"generated_at\":" +
          FakeJson(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()).dump() + ",";
      return Page(r, Ptrs(users), nextOverride, top);
    }
    if (p == "/v3/providers" && get) return Page(r, Ptrs(providers), nextOverride);
    // Users, providers and tokens are served above without a user token; the requests that get
    // this far need one and count towards its request limit.
    if (auto e = CheckUser(r)) return *e;
    if (p == "/v3/aggregation/accounts" && get) return Page(r, Ptrs(accounts), nextOverride);
    if (p == "/v3/aggregation/items" && get) return Page(r, Ptrs(items), nextOverride);
    if (p == "/v3/aggregation/transactions" && get) return Page(r, Transactions(r), nextOverride);
    if (p == "/v3/aggregation/connect-sessions" && post) {
      FakeJson body;
      if (auto e = CheckJsonBody(r, body)) return *e;
      const std::string id = NewId("ses-");
      return {200, FakeJson{{"id", id}, {"url", "https://connect.example.test/session/" + id}}.dump()};
    }
    return Error(405, "method_not_allowed", "", "Method not allowed");
  }

  // Runs on a server thread. The answer is chosen and recorded under the mutex, and sent after it
  // is released, so a slow answer does not block the test's own calls.
  void Dispatch(const httplib::Request& req, httplib::Response& res) {
    FakeRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& [k, v] : req.params) r.params.emplace(k, v);
    r.body = req.body;
    if (tCapture.valid) {
      // The library's own map does not keep the order of arrival, so wireOrder is set only when
      // the captured lines are used.
      r.headers = tCapture.headers;
      r.wireOrder = true;
    } else {
      for (const auto& [k, v] : req.headers)
        if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT")
          r.headers.emplace_back(k, v);
    }

    std::optional<FakeFault> fault;
    Answer a;
    {
      std::lock_guard<std::mutex> lock(m);
      // Requests answered by a fault are counted too, so several faults on a path can be placed by
      // number.
      const int n = ++counts[r.path];
      // The first fault that matches wins. With base 3, nth 2 and times 1, only the request
      // numbered 5 is hit; times 3 would cover 5 to 7. An nth of 0 hits every request to the path.
      for (const ActiveFault& af : faults)
        if (af.f.path == r.path &&
            (af.f.nth == 0 || (n >= af.base + af.f.nth && n < af.base + af.f.nth + std::max(1, af.f.times)))) {
          fault = af.f;
          break;
        }
      const std::string nextOverride =
          fault && fault->kind == FakeFaultKind::NextUri ? fault->nextUri : std::string();
      // Acted on, its answer replaced below (a dropped answer is the real one, cut).
      if (fault && fault->processed && fault->kind == FakeFaultKind::Status) Route(r, nextOverride);
      if (fault && fault->kind == FakeFaultKind::Status) {
        // A scripted body comes first; without one, 429 gets the rate limit error and other
        // statuses a general one.
        a.status = fault->status;
        a.body = !fault->body.empty()     ? fault->body
                 : fault->status == 429 ? ErrorsBody("too_many_requests", "", "Rate limit exceeded, retry later")
                                        : ErrorsBody("internal_error", "", "Scripted failure");
      } else if (fault && fault->kind == FakeFaultKind::Garbage) {
        a = {200, "<html><body>Service indisponible</body></html>", "text/html"};
      } else if (fault && fault->kind == FakeFaultKind::Huge) {
        // The filler brings the body to exactly the size asked, and it stays valid JSON. A size
        // smaller than the two ends together gives no filler.
        const std::string head = "{\"resources\":[],\"pad\":\"", tail = "\",\"pagination\":{}}";
        a.body = head;
        a.body.append(fault->bytes > head.size() + tail.size() ? fault->bytes - head.size() - tail.size() : 0, 'x');
        a.body += tail;
      } else {
        a = Route(r, nextOverride);
      }
      // Kept with the request, so tests can also see the status of refused and faulted ones.
      r.status = a.status;
      requests.push_back(r);
    }

    res.status = a.status;
    if (fault && !fault->retryAfter.empty()) res.set_header("Retry-After", fault->retryAfter);
    if (fault && (fault->kind == FakeFaultKind::Drop || fault->kind == FakeFaultKind::Slow)) {
      // The provider below runs after Dispatch has returned, so the body must live in a shared
      // pointer and not in the local answer.
      auto body = std::make_shared<std::string>(a.body);
      const bool drop = fault->kind == FakeFaultKind::Drop;
      const int stall = fault->stallSeconds;
      std::atomic<bool>* stop = &stopping;
      // The full length is announced in both cases, so a client can tell that a dropped body is
      // cut short.
      res.set_content_provider(body->size(), a.contentType,
                               [body, drop, stall, stop](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (drop) {
                                   if (offset == 0) sink.write(body->data(), body->size() / 2);
                                   return false; // closes the connection mid-body
                                 }
                                 // The first call sends a single byte. The next comes with offset
                                 // 1, waits for the stall and then sends the rest, so the client
                                 // sees an answer that starts and then hangs.
                                 if (offset == 0) {
                                   sink.write(body->data(), 1);
                                   return true;
                                 }
                                 // Slices of 50 ms let Stop cut the stall short, and a client that
                                 // has gone away ends it too.
                                 for (int waited = 0; waited < stall * 1000 && !*stop; waited += 50) {
                                   if (!sink.is_writable()) return false;
                                   std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                 }
                                 sink.write(body->data() + offset, body->size() - offset);
                                 return true;
                               });
      return;
    }
    // Compressed only for a client that asks for gzip. If packing fails, the plain body below is
    // sent.
    if (!a.body.empty() && Lower(r.Header("Accept-Encoding")).find("gzip") != std::string::npos) {
      if (std::string packed; Gzip(a.body, packed)) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(packed, a.contentType);
        return;
      }
    }
    res.set_content(a.body, a.contentType);
  }

  static bool Gzip(const std::string& in, std::string& out) {
    z_stream z{};
    // A window of 15 bits plus 16 asks zlib for a gzip header and trailer instead of its own
    // format.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // deflateBound gives the worst-case size, so a single call with Z_FINISH is enough; the text
    // is then cut to what was written.
    out.resize(deflateBound(&z, uLong(in.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END;
  }
};

FakeBridgeService::FakeBridgeService() : d(std::make_unique<Impl>()) {
  Impl* impl = d.get();
  // The replacement only notes each wait and returns at once, so tests can check the delays
  // without living through them. The setting is global: fakes alive at the same time must be
  // destroyed in reverse order to restore it properly.
  d->previousWait = SetRetryWait([impl](std::chrono::milliseconds AWait) {
    std::lock_guard<std::mutex> lock(impl->m);
    impl->retryWaits.push_back(AWait);
  });
}
FakeBridgeService::~FakeBridgeService() {
  // The server stops before the earlier wait function is put back and Impl is freed, since its
  // threads use Impl through a raw pointer.
  Stop();
  SetRetryWait(std::move(d->previousWait));
}

std::vector<std::chrono::milliseconds> FakeBridgeService::RetryWaits() const {
  std::lock_guard<std::mutex> lock(d->m);
  return d->retryWaits;
}

std::string FakeBridgeService::CaFile() {
  return (std::filesystem::path(QUORVANE_TEST_DATA) / "loopback-ca.pem").string();
}
std::string FakeBridgeService::CertFile() {
  return (std::filesystem::path(QUORVANE_TEST_DATA) / "loopback-cert.pem").string();
}
std::string FakeBridgeService::KeyFile() {
  return (std::filesystem::path(QUORVANE_TEST_DATA) / "loopback-key.pem").string();
}

void FakeBridgeService::Start(bool ATls, int APort) {
  // Start may be called on a running fake: the server is replaced, while the data, faults and
  // recorded requests stay.
  Stop();
  d->tls = ATls;
  d->stopping = false;
  if (ATls) {
    // Header lines are not captured over TLS, so requests recorded there do not have wireOrder set
    // by Dispatch.
    d->server = std::make_unique<httplib::SSLServer>(CertFile().c_str(), KeyFile().c_str());
  } else {
    d->server = std::make_unique<RawCaptureServer>();
  }
  if (!d->server->is_valid()) throw std::runtime_error("faux service : serveur invalide");
  Impl* impl = d.get();
  auto handler = [impl](const httplib::Request& req, httplib::Response& res) { impl->Dispatch(req, res); };
  // One handler takes all paths of these methods, so the choice between 404 and 405 is left to
  // Route.
  d->server->Get(".*", handler);
  d->server->Post(".*", handler);
  d->server->Put(".*", handler);
  d->server->Patch(".*", handler);
  d->server->Delete(".*", handler);
  d->server->set_keep_alive_timeout(2);
  // Headers and body go out in two writes: without this, Nagle's algorithm holds the body
  // back until the client's delayed ACK (about 40 ms a response on loopback).
  d->server->set_tcp_nodelay(true);
  // A given port must be free or Start throws; zero lets the system choose one. Binding comes
  // before the thread starts, so Port and Origin are right once Start returns.
  if (APort > 0) {
    if (!d->server->bind_to_port("127.0.0.1", APort)) throw std::runtime_error("faux service : port occupe");
    d->port = APort;
  } else {
    d->port = d->server->bind_to_any_port("127.0.0.1");
    if (d->port <= 0) throw std::runtime_error("faux service : aucun port libre");
  }
  httplib::Server* s = d->server.get();
  d->thread = std::thread([s] { s->listen_after_bind(); });
  // Waits for the accept loop to run, for about a second at most (500 turns of 2 ms).
  for (int i = 0; i < 500 && !s->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void FakeBridgeService::Stop() {
  // Without a server there is nothing to do, so Stop can be called twice or before Start.
  if (!d->server) return;
  // Set before the server is stopped, so a stalled answer gives up and the join below does not
  // wait out its delay. The thread uses the server through a raw pointer, so it is joined before
  // the server is freed.
  d->stopping = true;
  d->server->stop();
  if (d->thread.joinable()) d->thread.join();
  d->server.reset();
}

int FakeBridgeService::Port() const { return d->port; }
bool FakeBridgeService::Tls() const { return d->tls; }
std::string FakeBridgeService::Origin() const {
  return std::string(d->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(d->port);
}

// Must follow Start, as the address holds the current port. The other settings are kept from
// ABase, and the CA file is emptied on plain HTTP.
InstallationSettings FakeBridgeService::Settings(const InstallationSettings& ABase) const {
  InstallationSettings s = ABase;
  s.ApiBaseUrl = Origin();
  std::lock_guard<std::mutex> lock(d->m);
  s.ClientId = d->clientId;
  s.ClientSecret = d->clientSecret;
  s.ServiceCaFile = d->tls ? CaFile() : std::string();
  return s;
}

void FakeBridgeService::SetCredentials(const std::string& AClientId, const std::string& AClientSecret) {
  std::lock_guard<std::mutex> lock(d->m);
  d->clientId = AClientId;
  d->clientSecret = AClientSecret;
}
std::string FakeBridgeService::ClientId() const {
  std::lock_guard<std::mutex> lock(d->m);
  return d->clientId;
}
std::string FakeBridgeService::ClientSecret() const {
  std::lock_guard<std::mutex> lock(d->m);
  return d->clientSecret;
}

// Only the keys present change anything; the rest keeps its current state. A lone client_id or
// client_secret leaves the other one as it was.
void FakeBridgeService::LoadDataSet(const FakeJson& ds) {
  if (ds.contains("client_id") || ds.contains("client_secret"))
    SetCredentials(ds.value("client_id", ClientId()), ds.value("client_secret", ClientSecret()));
  if (ds.contains("page_size")) SetPageSize(ds["page_size"].get<int>());
  if (ds.contains("token_expires_at")) SetTokenExpiresAt(ds["token_expires_at"].get<std::string>());
  if (ds.contains("users")) SetUsers(ds["users"]);
  if (ds.contains("providers")) SetProviders(ds["providers"]);
  if (ds.contains("accounts")) SetAccounts(ds["accounts"]);
  if (ds.contains("items")) SetItems(ds["items"]);
  if (ds.contains("transactions")) SetTransactions(ds["transactions"]);
  // The raw lists are added after the ordinary ones, whose setters replace the whole list; in the
  // other order the raw entries would be lost.
  auto raw = [&](const char* AName, void (FakeBridgeService::*AAdd)(const std::string&)) {
    if (ds.contains(AName) && ds[AName].is_array())
      for (const FakeJson& t : ds[AName]) (this->*AAdd)(RawBytes(t.get<std::string>()));
  };
  raw("providers_raw", &FakeBridgeService::AddProviderRaw);
  raw("accounts_raw", &FakeBridgeService::AddAccountRaw);
  raw("items_raw", &FakeBridgeService::AddItemRaw);
  raw("transactions_raw", &FakeBridgeService::AddTransactionRaw);
}

void FakeBridgeService::LoadDataSetFile(const std::string& APath) {
  // Parsed without exceptions so that the error thrown can name the file.
  FakeJson ds = FakeJson::parse(ReadWhole(APath), nullptr, false);
  if (ds.is_discarded() || !ds.is_object()) throw std::runtime_error("jeu de donnees illisible : " + APath);
  LoadDataSet(ds);
}

void FakeBridgeService::AddUser(const std::string& AExternalUserId, const std::string& AUuid) {
  std::lock_guard<std::mutex> lock(d->m);
  const std::string uuid = AUuid.empty() ? d->NewId("usr-") : AUuid;
  d->users.push_back(MakeElem(FakeJson{{"uuid", uuid}, {"external_user_id", AExternalUserId}}));
}
void FakeBridgeService::SetUsers(const FakeJson& a) {
  std::lock_guard<std::mutex> lock(d->m);
  d->users = MakeElems(a);
}
void FakeBridgeService::SetProviders(const FakeJson& a) {
  std::lock_guard<std::mutex> lock(d->m);
  d->providers = MakeElems(a);
}
void FakeBridgeService::SetAccounts(const FakeJson& a) {
  std::lock_guard<std::mutex> lock(d->m);
  d->accounts = MakeElems(a);
}
void FakeBridgeService::SetItems(const FakeJson& a) {
  std::lock_guard<std::mutex> lock(d->m);
  d->items = MakeElems(a);
}
void FakeBridgeService::SetTransactions(const FakeJson& a) {
  std::lock_guard<std::mutex> lock(d->m);
  d->transactions = MakeElems(a);
  d->SortTransactions();
}
void FakeBridgeService::SetTransactionsOf(const std::string& AAccountId, const FakeJson& a) {
  std::lock_guard<std::mutex> lock(d->m);
  // Replaces the lines of this one account and leaves the others in place.
  d->transactions.erase(std::remove_if(d->transactions.begin(), d->transactions.end(),
                                       [&](const Elem& e) { return e.accountId == AAccountId; }),
                        d->transactions.end());
  // An id made of digits is written as a JSON number, any other as a string. An element that
  // already has an account_id keeps it.
  const bool numeric = !AAccountId.empty() && AAccountId.find_first_not_of("0123456789") == std::string::npos;
  if (a.is_array())
    for (FakeJson v : a) {
      if (!v.contains("account_id")) {
        if (numeric) v["account_id"] = std::stoll(AAccountId);
        else v["account_id"] = AAccountId;
      }
      d->transactions.push_back(MakeElem(v));
    }
  d->SortTransactions();
}
void FakeBridgeService::AddTransactionRaw(const std::string& AJsonText) {
  // Parsed before the lock is taken: a text that throws leaves the list untouched.
  const Elem e = RawElem(AJsonText);
  std::lock_guard<std::mutex> lock(d->m);
  d->transactions.push_back(e);
  d->SortTransactions();
}
void FakeBridgeService::AddAccountRaw(const std::string& AJsonText) {
  const Elem e = RawElem(AJsonText);
  std::lock_guard<std::mutex> lock(d->m);
  d->accounts.push_back(e);
}
void FakeBridgeService::AddItemRaw(const std::string& AJsonText) {
  const Elem e = RawElem(AJsonText);
  std::lock_guard<std::mutex> lock(d->m);
  d->items.push_back(e);
}
void FakeBridgeService::AddProviderRaw(const std::string& AJsonText) {
  const Elem e = RawElem(AJsonText);
  std::lock_guard<std::mutex> lock(d->m);
  d->providers.push_back(e);
}
void FakeBridgeService::SetPageSize(int ASize) {
  std::lock_guard<std::mutex> lock(d->m);
  // At least 1, because a page of size 0 would link to its own cursor and never move on. A size of
  // 0 becomes 1 and 900 becomes 500.
  d->pageSize = std::clamp(ASize, 1, kMaxLimit);
}

void FakeBridgeService::SetListEnd(FakeListEnd AForm) {
  std::lock_guard<std::mutex> lock(d->m);
  d->listEnd = AForm;
}

void FakeBridgeService::SetTokenRequestLimit(int ARequests) {
  std::lock_guard<std::mutex> lock(d->m);
  // A negative number counts as no limit. The uses are cleared, so tokens already issued start
  // again from zero.
  d->tokenRequestLimit = std::max(0, ARequests);
  d->tokenUses.clear();
}

// The user's tokens are revoked as well, so requests made with them get a 401 from then on.
void FakeBridgeService::DeleteUser(const std::string& AExternalUserId) {
  std::lock_guard<std::mutex> lock(d->m);
  std::erase_if(d->users, [&](const Elem& u) {
    return u.value.contains("external_user_id") && IdText(u.value["external_user_id"]) == AExternalUserId;
  });
  for (const auto& [t, u] : d->tokens)
    if (u == AExternalUserId) d->revoked.insert(t);
}

bool FakeBridgeService::HasUser(const std::string& AExternalUserId) const {
  std::lock_guard<std::mutex> lock(d->m);
  for (const auto& u : d->users)
    if (u.value.contains("external_user_id") && IdText(u.value["external_user_id"]) == AExternalUserId) return true;
  return false;
}

void FakeBridgeService::LoseUser(const std::string& AExternalUserId) {
  // DeleteUser takes the mutex itself, so it has to finish before the lock below; calling it with
  // the lock held would deadlock.
  DeleteUser(AExternalUserId);
  std::lock_guard<std::mutex> lock(d->m);
  d->items.clear();
  d->accounts.clear();
  d->transactions.clear();
  // The cached positions would point past the end of the emptied list.
  d->txCache.clear();
}

void FakeBridgeService::SetSinceStrict(bool AStrict) {
  std::lock_guard<std::mutex> lock(d->m);
  d->sinceStrict = AStrict;
  // The cached selections were made under the previous rule.
  d->txCache.clear();
}

std::string FakeBridgeService::ScenarioFile(const std::string& AName) {
  return (std::filesystem::path(QUORVANE_FAKES_DIR) / "scenarios" / AName).string();
}

FakeJson FakeBridgeService::Scenario(const std::string& AName) {
  std::ifstream in(ScenarioFile(AName), std::ios::binary);
  return FakeJson::parse(in);
}

void FakeBridgeService::SetTokenExpiresAt(const std::string& AIso) {
  std::lock_guard<std::mutex> lock(d->m);
  // An empty AIso is a choice of its own: tokens are then issued without expires_at.
  d->tokenExpirySet = true;
  d->tokenExpiresAt = AIso;
}
void FakeBridgeService::RevokeTokens() {
  std::lock_guard<std::mutex> lock(d->m);
  // Touches only the tokens issued so far; one requested afterwards works.
  for (const auto& [t, u] : d->tokens) d->revoked.insert(t);
}
std::vector<std::string> FakeBridgeService::IssuedTokens() const {
  std::lock_guard<std::mutex> lock(d->m);
  return d->issued;
}

void FakeBridgeService::AddFault(const FakeFault& AFault) {
  std::lock_guard<std::mutex> lock(d->m);
  // The current count becomes the base: after three requests to the path, nth 1 means the fourth.
  // A path not yet requested starts from zero.
  d->faults.push_back({AFault, d->counts[AFault.path]});
}
void FakeBridgeService::ClearFaults() {
  std::lock_guard<std::mutex> lock(d->m);
  d->faults.clear();
}

std::vector<FakeRequest> FakeBridgeService::Requests() const {
  std::lock_guard<std::mutex> lock(d->m);
  // Returns a copy, so the test can go through it while further requests arrive.
  return d->requests;
}
std::vector<FakeRequest> FakeBridgeService::RequestsTo(const std::string& APath) const {
  std::lock_guard<std::mutex> lock(d->m);
  std::vector<FakeRequest> out;
  for (const FakeRequest& r : d->requests)
    if (r.path == APath) out.push_back(r);
  return out;
}
void FakeBridgeService::ClearRequests() {
  std::lock_guard<std::mutex> lock(d->m);
  // The counts per path are kept, so faults already scripted still hit the request they were set
  // for.
  d->requests.clear();
}

} // namespace qv::test
