/*
 * Runs HttpClient over loopback sockets against an in-process server and checks both what reaches
 * the wire and what comes back. The usual path is to start a server, Connect to its origin, queue
 * headers and query parameters, send, then read status, body, headers and error text from the
 * client and the recorded requests from the fake. A request returns true as soon as an HTTP answer
 * arrives, whatever its status. False means the request was refused before sending or the transfer
 * failed, and LastErrorText then explains a failed transfer. Transport limits are shared by the
 * process, so the test that shortens them puts them back.
 */
#include "platform/HttpClient.h"
#include "platform/TexteErreurCurl.h"

#include "fakes/FakeBridgeService.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>

namespace qv {
namespace {

using test::FakeBridgeService;
using test::FakeFault;
using test::FakeFaultKind;

// A tiny server for what the fake does not do (redirects, any status).
class SmallServer {
public:
  // The port is bound before the thread starts, so port is already valid when the constructor
  // returns. Waiting for is_running matters for the destructor too: stop() acts on a running
  // server, and a stop that came too early would leave join() waiting.
  SmallServer() {
    server.Get("/redirect", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.status = 302;
      res.set_header("Location", "/elsewhere");
      res.set_content("moved", "text/plain");
    });
    // Gives the redirect a working target: a client that followed it would get 200, the body
    // "followed" and a second hit, which the test would notice.
    server.Get("/elsewhere", [this](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content("followed", "text/plain");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  // stop() makes listen_after_bind return, and only then can join() finish. The join is required
  // because destroying a joinable std::thread ends the process.
  ~SmallServer() {
    server.stop();
    thread.join();
  }
  httplib::Server server;
  // Assigned in the constructor body, when port and hits below are already initialised, so the
  // handlers cannot touch an unset counter.
  std::thread thread;
  int port = 0;
  // Atomic because the handlers count on the server's threads while the test reads from its own.
  std::atomic<int> hits{0};
};

TEST(HttpClient, OriginsAreCheckedBeforeAnyConnection) {
  // The last three fields count only when ok is true. A missing scheme means https and a missing
  // port means the scheme's default, so "api.example.test" gives https and 443. An IPv6 host keeps
  // its brackets, and a lone trailing slash is accepted while a real path, a query or user
  // information is not.
  struct Case {
    const char* origin;
    bool ok;
    const char* scheme;
    const char* host;
    int port;
  } cases[] = {
      {"https://api.example.test", true, "https", "api.example.test", 443},
      {"api.example.test", true, "https", "api.example.test", 443},
      {"https://api.example.test:8443/", true, "https", "api.example.test", 8443},
      {"http://127.0.0.1:5000", true, "http", "127.0.0.1", 5000},
      {"http://[::1]:81", true, "http", "[::1]", 81},
      {"ftp://api.example.test", false, "", "", 0},
      {"https://user@api.example.test", false, "", "", 0},
      {"https://api.example.test/v3", false, "", "", 0},
      {"https://api.example.test?x=1", false, "", "", 0},
      {"https://api.example.test:99999", false, "", "", 0},
      {"https://api.example.test:", false, "", "", 0},
      {"", false, "", "", 0},
  };
  for (const Case& c : cases) {
    std::string scheme, host;
    int port = 0;
    ASSERT_EQ(ParseOrigin(c.origin, scheme, host, port), c.ok) << c.origin;
    if (!c.ok) continue;
    EXPECT_EQ(scheme, c.scheme);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
  // Every four-part 127.x.y.z address counts as loopback, as do localhost in either case and ::1
  // with or without brackets. The refused list below holds near misses: three parts, a part above
  // 255, and a name that merely begins with localhost.
  for (const char* h : {"127.0.0.1", "127.1.2.3", "localhost", "LOCALHOST", "::1", "[::1]"})
    EXPECT_TRUE(IsLoopbackHost(h)) << h;
  for (const char* h : {"128.0.0.1", "127.0.0", "127.0.0.256", "example.com", "localhost.example.com", "0.0.0.0"})
    EXPECT_FALSE(IsLoopbackHost(h)) << h;

  // Plain http passes for loopback addresses elsewhere in these tests, but for example.com it is
  // refused as a bad origin. A client whose Connect failed then refuses requests as well.
  HttpClient rest;
  EXPECT_FALSE(rest.Connect("http://example.com"));
  EXPECT_EQ(rest.ConnectFailReason(), kConnectBadOrigin);
  std::string body;
  EXPECT_FALSE(rest.FullRequestNoBody("GET", "/", body));
}

TEST(HttpClient, SendsHeadersInOrderWithNothingAddedAndEncodesTheQuery) {
  FakeBridgeService fake;
  fake.Start(false);
  HttpClient rest;
  ASSERT_TRUE(rest.Connect(fake.Origin()));
  rest.AddHeader("accept", "application/json");
  rest.AddHeader("X-Zeta", "1");
  rest.AddHeader("content-type", "application/json");
  rest.AddHeader("X-Alpha", "2");
  // The plus sign of the offset must travel as %2B, because a raw plus in a query is commonly
  // decoded as a space.
  rest.AddQueryParam("since", "2025-01-15T10:00:00+01:00");
  rest.AddQueryParam("q", "a b&c=d/é");
  std::string body;
  const std::string big(2 * 1024 * 1024, 'x'); // large enough for libcurl to want Expect
  // The path already carries a query, so the queued parameters have to join it: limit, since and q
  // must all be readable on the other side.
  ASSERT_TRUE(rest.FullRequest("POST", "/echo?limit=5", "{\"a\":\"" + big + "\"}", body));
  EXPECT_EQ(rest.ResponseStatusCode(), 404);
  EXPECT_NE(body.find("not_found"), std::string::npos);
  EXPECT_NE(rest.ResponseHeader().find("Content-Type: application/json"), std::string::npos);

  // Headers and query parameters stay queued from one request to the next. Without these two calls
  // the second request would repeat them and the checks on its missing headers would fail.
  rest.ClearHeaders();
  rest.ClearAllQueryParams();
  ASSERT_TRUE(rest.FullRequest("POST", "/plain", "x", body));

  const auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  const test::FakeRequest& r = reqs[0];
  ASSERT_TRUE(r.wireOrder);
  std::vector<std::string> names;
  // Host, Accept-Encoding and Content-Length come from the transport, so they are left out before
  // the caller's own order is compared.
  for (const std::string& n : r.HeaderNames())
    if (n != "Host" && n != "Accept-Encoding" && n != "Content-Length") names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"accept", "X-Zeta", "content-type", "X-Alpha"}));
  EXPECT_FALSE(r.HasHeader("Expect"));
  EXPECT_TRUE(r.HasHeader("Accept-Encoding")); // compressed answers are welcome
  EXPECT_EQ(r.Param("limit"), "5");
  EXPECT_EQ(r.Param("since"), "2025-01-15T10:00:00+01:00");
  EXPECT_EQ(r.Param("q"), "a b&c=d/é");
  // Param() gives decoded values, so the escaping itself can only be checked on the raw target.
  EXPECT_NE(r.target.find("since=2025-01-15T10%3A00%3A00%2B01%3A00"), std::string::npos) << r.target;
  // The 8 extra bytes are the JSON around the filler: six before it and two after it.
  EXPECT_EQ(r.body.size(), big.size() + 8);

  // Without headers of its own a request carries no Accept, no Expect and no form type.
  const test::FakeRequest& plain = reqs[1];
  EXPECT_FALSE(plain.HasHeader("Accept"));
  EXPECT_FALSE(plain.HasHeader("Content-Type"));
  EXPECT_FALSE(plain.HasHeader("Expect"));
  EXPECT_FALSE(plain.HasHeader("User-Agent"));
}

TEST(HttpClient, DecodesCompressedAnswersAndReportsStatusAndHeaders) {
  FakeBridgeService fake;
  fake.Start(false);
  FakeFault f;
  f.path = "/v3/providers";
  f.status = 503;
  f.body = std::string(5000, 'z');
  fake.AddFault(f);
  HttpClient rest;
  ASSERT_TRUE(rest.Connect(fake.Origin()));
  std::string body;
  ASSERT_TRUE(rest.FullRequestNoBody("GET", "/v3/providers", body));
  EXPECT_EQ(rest.ResponseStatusCode(), 503);
  EXPECT_EQ(body, std::string(5000, 'z'));
  ASSERT_TRUE(rest.FullRequestNoBody("GET", "/unknown", body));
  EXPECT_EQ(rest.ResponseStatusCode(), 404);
  // The Content-Encoding header is still reported although the body handed over is already
  // decoded, as the plain JSON start on the next line shows.
  EXPECT_NE(rest.ResponseHeader().find("Content-Encoding:"), std::string::npos) << rest.ResponseHeader();
  EXPECT_EQ(body.rfind("{\"errors\":[", 0), 0u);
}

TEST(HttpClient, NeverFollowsARedirect) {
  SmallServer s;
  HttpClient rest;
  ASSERT_TRUE(rest.Connect("http://127.0.0.1:" + std::to_string(s.port)));
  std::string body;
  ASSERT_TRUE(rest.FullRequestNoBody("GET", "/redirect", body));
  EXPECT_EQ(rest.ResponseStatusCode(), 302);
  EXPECT_EQ(body, "moved");
  // One hit proves that /elsewhere was not requested, even with its answer thrown away.
  EXPECT_EQ(s.hits.load(), 1);
}

TEST(HttpClient, RefusesUnsafeTargetsAndHeaderValues) {
  FakeBridgeService fake;
  fake.Start(false);
  HttpClient rest;
  ASSERT_TRUE(rest.Connect(fake.Origin()));
  std::string body;
  // An empty path, one without a leading slash, and ones holding a space, a line break or a tab. A
  // line break sent as is would end the request line and begin a header.
  for (const char* path : {"", "v3/providers", "/a b", "/a\r\nX: y", "/a\tb"}) {
    EXPECT_FALSE(rest.FullRequestNoBody("GET", path, body)) << path;
  }
  rest.AddHeader("X-Token", "abc\r\nInjected: yes");
  EXPECT_FALSE(rest.FullRequestNoBody("GET", "/v3/providers", body));
  // Connect alone records no request, so an empty list shows that each refusal came before
  // anything was sent.
  EXPECT_TRUE(fake.Requests().empty());
}

TEST(HttpClient, ConnectionFailuresAreReported) {
  // Taking the port of a fake that has just been destroyed gives an address where a connection is
  // refused at once, without a wait for a timeout.
  int port = 0;
  {
    FakeBridgeService fake;
    fake.Start(false);
    port = fake.Port();
  } // closed again: nothing listens there now
  HttpClient rest;
  EXPECT_FALSE(rest.Connect("http://127.0.0.1:" + std::to_string(port)));
  EXPECT_EQ(rest.ConnectFailReason(), kConnectRefused);
  EXPECT_FALSE(rest.LastErrorText().empty());
  // A French sentence names the server, libcurl's text follows it.
  const std::string serveur = "http://127.0.0.1:" + std::to_string(port);
  // rfind with position 0 tests for a prefix: the result is 0 only if the text starts with the
  // sentence.
  EXPECT_EQ(rest.LastErrorText().rfind("Connexion au serveur " + serveur +
                                           " impossible : il est arrêté, injoignable ou refuse la connexion : ",
                                       0),
            0u)
      << rest.LastErrorText();
  EXPECT_NE(rest.LastErrorText().find("Failed to connect"), std::string::npos) << rest.LastErrorText();
}

TEST(HttpClient, TransferErrorsSayWhatFailedInFrenchBeforeLibcurlsText) {
  // With an empty detail the text ends with libcurl's general wording for the code. The next case
  // supplies a detail, which is used instead, with its trailing newline removed.
  EXPECT_EQ(TexteErreurTransfert(CURLE_OUT_OF_MEMORY, "https://api.test:443", ""),
            "Mémoire insuffisante pour l'échange avec le serveur https://api.test:443 : Out of memory");
  EXPECT_EQ(TexteErreurTransfert(CURLE_COULDNT_RESOLVE_HOST, "https://api.test:443", "Could not resolve host: api.test\n"),
            "Serveur https://api.test:443 introuvable : vérifiez son nom et l'accès au réseau : Could not resolve "
            "host: api.test");
  EXPECT_EQ(TexteErreurTransfert(CURLE_OPERATION_TIMEDOUT, "smtp.test:587", "").rfind("Le serveur smtp.test:587 ", 0),
            0u);
}

TEST(HttpClient, SlowAndDroppedAnswersAreTransportFailures) {
  const HttpTransportLimits saved = TransportLimits();
  HttpTransportLimits quick = saved;
  // One second of silence is enough to give up, so the 30 second stall below does not hold up the
  // test.
  quick.lowSpeedSeconds = 1;
  SetTransportLimits(quick);
  FakeBridgeService fake;
  fake.Start(false);
  FakeFault slow;
  slow.path = "/v3/providers";
  slow.kind = FakeFaultKind::Slow;
  slow.stallSeconds = 30;
  fake.AddFault(slow);
  FakeFault drop;
  drop.path = "/v3/aggregation/items";
  drop.kind = FakeFaultKind::Drop;
  fake.AddFault(drop);

  HttpClient rest;
  ASSERT_TRUE(rest.Connect(fake.Origin()));
  std::string body;
  EXPECT_FALSE(rest.FullRequestNoBody("GET", "/v3/providers", body));
  EXPECT_FALSE(rest.LastErrorText().empty());
  // Without an answer there is no status: it reads 0 and not a value left from earlier.
  EXPECT_EQ(rest.ResponseStatusCode(), 0);
  EXPECT_FALSE(rest.FullRequestNoBody("GET", "/v3/aggregation/items", body));
  EXPECT_FALSE(rest.LastErrorText().empty());
  // The client goes on working after a failure.
  EXPECT_TRUE(rest.FullRequestNoBody("GET", "/v3/providers", body));
  SetTransportLimits(saved);
}

TEST(HttpClient, ADeadlineEndsTheConnectionAndTheRequestsWhateverThePeerSends) {
  FakeBridgeService fake;
  fake.Start(false);
  FakeFault slow;
  slow.path = "/v3/providers";
  slow.kind = FakeFaultKind::Slow;
  slow.stallSeconds = 30;
  fake.AddFault(slow);
  using namespace std::chrono;
  HttpClient rest;
  // The deadline is a point in time and not a duration per call: connecting and all later requests
  // share the same 1200 ms.
  rest.SetDeadline(steady_clock::now() + milliseconds(1200));
  ASSERT_TRUE(rest.Connect(fake.Origin()));
  std::string body;
  const auto debut = steady_clock::now();
  EXPECT_FALSE(rest.FullRequestNoBody("GET", "/v3/providers", body));
  // The bound is loose so that a slow machine passes, yet far below the stall.
  EXPECT_LT(duration<double>(steady_clock::now() - debut).count(), 10.0) << "not the 30 s stall";
  EXPECT_EQ(rest.ResponseStatusCode(), 0);
  // Past the deadline nothing is tried any more.
  EXPECT_FALSE(rest.FullRequestNoBody("GET", "/v3/providers", body));
  EXPECT_EQ(rest.LastErrorText(), "Delai depasse");
  // The server is listening, so this failure can come only from the deadline, which has already
  // passed when Connect is called.
  HttpClient tard;
  tard.SetDeadline(steady_clock::now() - milliseconds(1));
  EXPECT_FALSE(tard.Connect(fake.Origin()));
  EXPECT_EQ(tard.ConnectFailReason(), kConnectTimedOut);
  EXPECT_EQ(tard.LastErrorText(), "Delai depasse");
}

TEST(HttpClient, TlsNeedsTheTrustOfTheSettings) {
  FakeBridgeService fake;
  fake.Start(true);
  {
    HttpClient rest;
    ASSERT_TRUE(rest.Connect(fake.Origin(), FakeBridgeService::CaFile())) << rest.LastErrorText();
    std::string body;
    ASSERT_TRUE(rest.FullRequestNoBody("GET", "/unknown", body));
    EXPECT_EQ(rest.ResponseStatusCode(), 404);
  }
  {
    // The same certificate must also be accepted under the name localhost, not just under the
    // fake's own origin.
    HttpClient rest;
    ASSERT_TRUE(rest.Connect("https://localhost:" + std::to_string(fake.Port()), FakeBridgeService::CaFile()));
  }
  {
    // Without the CA file the same server is refused, and the reason is told apart from a
    // connection that could not be made.
    HttpClient rest;
    EXPECT_FALSE(rest.Connect(fake.Origin()));
    EXPECT_EQ(rest.ConnectFailReason(), kConnectCertificateRefused) << rest.LastErrorText();
  }
}

} // namespace
} // namespace qv
