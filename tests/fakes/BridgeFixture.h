#pragma once
// A store in a temporary program folder wired to a fake aggregation service, with the
// banks list attached, for the client's tests.
#include "fakes/FakeBridgeService.h"
#include "support/TestSupport.h"
#include "sync/Providers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qv::test {

// A store on AFolder wired to AFake, started on plain HTTP, as an unattended run uses it: the
// command-line pseudo-user, and the company's user AUser known to the fake with no bank yet.
std::unique_ptr<TDataModule1> OpenSilentStoreOnFake(FakeBridgeService& AFake, TempProgramFolder& AFolder,
                                                    const std::string& AUser = "societe-test");

class BridgeFixture : public ::testing::Test {
protected:
  // ATls: the fake speaks TLS and the settings trust its certificate.
  void StartWith(bool ATls);
  void SetUp() override { StartWith(false); }
  void TearDown() override;

  // A token issued by the fake for the company's user (no log line).
  std::string Token();
  // Log messages, oldest first (optionally one operation word only).
  std::vector<std::string> LogMessages(const std::string& AOperation = {});
  // Whole log rows "operation|message|result|source".
  std::vector<std::string> LogLines();
  bool LogContains(const std::string& AText);
  void ClearLog();

  static FakeJson Account(long long AId, const std::string& AType, const std::string& AIban, long long AItem,
                          const std::string& AName, const std::string& AStatus = "successful",
                          long long AProvider = 0);

  TempProgramFolder folder;
  FakeBridgeService fake;
  std::unique_ptr<TDataModule1> dm;
  TListeBanques banques;
  const std::string user = "SOC1";
};

} // namespace qv::test
