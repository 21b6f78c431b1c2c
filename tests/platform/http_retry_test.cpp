// The bounded retry of the request frame, on the fake service.
#include "fakes/FakeBridgeService.h"
#include "platform/HttpClient.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::FakeBridgeService;
using test::FakeFault;
using test::FakeFaultKind;
using Waits = std::vector<milliseconds>;

// Two waits allow three tries in all: the first request, another after 2 s and a last one after 10
// s. The notice callback keeps the pointer, so the vector must outlive the requests; with null no
// notices are collected.
HttpRetryPolicy Politique(std::vector<HttpRetryNotice>* ANotices) {
  HttpRetryPolicy p;
  p.waits = {seconds(2), seconds(10)};
  if (ANotices) p.notice = [ANotices](const HttpRetryNotice& n) { ANotices->push_back(n); };
  return p;
}

TEST(HttpRetry, RetryAfterIsReadInSecondsOrAsADateAndBeyondItsLimitFailsAtOnce) {
  struct Case {
    std::string retryAfter;
    // The wait given in the notice. It is capped at 60 s, so a header of 61 gives 60 here and
    // retried is false.
    milliseconds wait;
    bool retried = true; // false: asked to come back later than the limit
  } cases[] = {
      {"0", seconds(0)},
      {"15", seconds(15)},
      {"60", seconds(60)},
      {"61", seconds(60), false},
      {"99999999999999999999", seconds(60), false},
      {"Wed, 21 Oct 2015 07:28:00 GMT", seconds(0)},         // already past
      {"Fri, 31 Dec 2100 23:59:59 GMT", seconds(60), false}, // far ahead
      {"bientot", seconds(2)},                               // unreadable: the usual wait
  };
  // Each row gets a new fake and a new client, because the fault is used up by the first request
  // and the recorded waits and requests would otherwise add up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retryAfter);
    FakeBridgeService fake;
    fake.Start(false);
    FakeFault f;
    f.path = "/v3/providers";
    f.status = 429;
    f.retryAfter = c.retryAfter;
    fake.AddFault(f);
    HttpClient rest;
    std::vector<HttpRetryNotice> notices;
    rest.SetRetryPolicy(Politique(&notices));
    ASSERT_TRUE(rest.Connect(fake.Origin()));
    rest.AddHeader("Bridge-Version", "2025-01-15");
    rest.AddHeader("Client-Id", fake.ClientId());
    rest.AddHeader("Client-Secret", fake.ClientSecret());
    std::string body;
    // True even when the row is not retried: the 429 is then the answer the caller receives.
    ASSERT_TRUE(rest.FullRequestNoBody("GET", "/v3/providers", body));
    EXPECT_EQ(rest.ResponseStatusCode(), c.retried ? 200 : 429);
    // A wait of zero is still recorded as one wait, which differs from the empty list of a row
    // that is not retried.
    EXPECT_EQ(fake.RetryWaits(), c.retried ? Waits{c.wait} : Waits{});
    EXPECT_EQ(fake.RequestsTo("/v3/providers").size(), c.retried ? 2u : 1u);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].status, 429);
    EXPECT_EQ(notices[0].verb, "GET");
    EXPECT_EQ(notices[0].target, "/v3/providers");
    EXPECT_EQ(notices[0].nextTry, 2);
    EXPECT_EQ(notices[0].tries, 3);
    EXPECT_EQ(notices[0].wait, c.wait);
    EXPECT_EQ(notices[0].stop, c.retried ? HttpRetryStop::None : HttpRetryStop::RetryAfterTooFar);
    if (!c.retried) {
      // The notice keeps the delay that was asked for beside the capped wait, so a message can
      // tell the user how long the service wanted.
      EXPECT_GT(notices[0].retryAfter, seconds(60));
    }
  }
}

TEST(HttpRetry, TheLastTryIsTheCallersAnswerAndARefusedRequestIsNotTriedAgain) {
  FakeBridgeService fake;
  fake.Start(false);
  FakeFault f;
  f.path = "/v3/providers";
  f.nth = 0; // every request
  f.kind = FakeFaultKind::Drop;
  fake.AddFault(f);
  HttpClient rest;
  std::vector<HttpRetryNotice> notices;
  rest.SetRetryPolicy(Politique(&notices));
  ASSERT_TRUE(rest.Connect(fake.Origin()));
  std::string body;
  EXPECT_FALSE(rest.FullRequestNoBody("GET", "/v3/providers", body));
  EXPECT_FALSE(rest.LastErrorText().empty());
  EXPECT_EQ(rest.ResponseStatusCode(), 0);
  EXPECT_EQ(fake.RequestsTo("/v3/providers").size(), 3u);
  EXPECT_EQ(fake.RetryWaits(), (Waits{seconds(2), seconds(10)}));
  // Three tries give two notices, since a notice announces a next try. The last failure goes to
  // the caller through the return value and LastErrorText.
  ASSERT_EQ(notices.size(), 2u);
  // A dropped connection has no status, so the notice carries 0 and an error text instead.
  EXPECT_EQ(notices[0].status, 0);
  EXPECT_FALSE(notices[0].error.empty());
  EXPECT_EQ(notices[1].nextTry, 3);

  // Refused before anything is sent: nothing to try again.
  notices.clear();
  EXPECT_FALSE(rest.FullRequestNoBody("GET", "/a b", body));
  EXPECT_TRUE(notices.empty());
  // Still the two waits of the first request: the refused path added none.
  EXPECT_EQ(fake.RetryWaits().size(), 2u);
}

} // namespace
} // namespace qv
