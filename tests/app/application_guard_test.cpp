// The application-level guard: an exception that leaves an event handler is stopped, with
// its text handed on for the "ECHEC" log line and the French box.
#include "app/ApplicationQuorvane.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using qv::TApplicationQuorvane;

TEST(ApplicationGuard, StopsWhatAHandlerLetsGoAndPassesEverythingElseThrough) {
  struct Case {
    std::function<bool()> handler;
    bool result;
    std::vector<std::string> failures;
  };
  const Case cases[] = {
      {[] { return true; }, true, {}},
      {[] { return false; }, false, {}},
      {[]() -> bool { throw std::out_of_range("vector::_M_range_check"); }, false, {"vector::_M_range_check"}},
      {[]() -> bool { throw 42; }, false, {"Erreur inattendue."}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> failures;
    EXPECT_EQ(TApplicationQuorvane::Garder(c.handler, [&](const std::string& t) { failures.push_back(t); }), c.result);
    EXPECT_EQ(failures, c.failures);
  }
  EXPECT_EQ(TApplicationQuorvane::TexteEchec("base verrouillee"),
            "Une erreur inattendue a interrompu l'operation en cours :\r\nbase verrouillee");
}

} // namespace
