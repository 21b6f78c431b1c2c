// A bank's label that is not valid Unicode no longer blocks its account: the line is stored
// with U+FFFD in place of the bad part, and the log names it.
#include "fakes/BridgeFixture.h"
#include "fakes/FakeBridgeService.h"
#include "store/DataModule.h"
#include "support/SyncTestData.h"
#include "support/TestSupport.h"
#include "sync/BridgeClient.h"
#include "sync/SyncDriver.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// The three bytes of U+FFFD in UTF-8, as they are expected in the stored text.
const std::string R = "\xEF\xBF\xBD"; // U+FFFD

FakeJson Account(const std::string& id, const std::string& iban) {
  return {{"id", std::stoll(id)}, {"name", "Compte " + id}, {"type", "checking"}, {"item_id", 10},
          {"provider_id", 7},     {"balance", 1.0},         {"currency_code", "EUR"}, {"iban", iban},
          {"last_refresh_status", "successful"}};
}

// The JSON is put together as text so that the label's bytes reach the service's answer untouched.
// Nothing is escaped here: a label may hold a raw bad byte or a JSON escape, and must not contain
// a quote of its own. The label goes into both text fields, so each bad line has two places to
// mend.
std::string RawTx(long long id, const std::string& acc, const std::string& date, const std::string& label) {
  return "{\"id\":" + std::to_string(id) + ",\"account_id\":" + acc + ",\"clean_description\":\"" + label +
         "\",\"provider_description\":\"CB " + label + "\",\"amount\":-4.20,\"currency_code\":\"EUR\",\"date\":\"" +
         date + "\",\"updated_at\":\"" + date + "T09:00:00.000Z\"}";
}

TEST(InvalidText, ALabelThatIsNotUnicodeIsStoredWithTheReplacementAndTheRunGoesOn) {
  FakeBridgeService fake;
  TempProgramFolder folder;
  auto dm = OpenSilentStoreOnFake(fake, folder);
  // With two lines a page, the three lines of account 100 need two pages, so the run must also go
  // on to the next page after mending a line.
  fake.SetPageSize(2);
  fake.SetAccounts(FakeJson::array({Account("100", "FR7610000000000000000000001"),
                                    Account("200", "FR7620000000000000000000002")}));
  fake.SetTransactions(FakeJson::array());
  fake.AddTransactionRaw(RawTx(1001, "100", "2024-03-01", "BOULANGERIE"));
  // A bad byte: 0xC9 opens a two-byte sequence in UTF-8, but a space follows it.
  fake.AddTransactionRaw(RawTx(1002, "100", "2024-03-02", "CAF\xC9 DE LA GARE"));
  fake.AddTransactionRaw(RawTx(1003, "100", "2024-03-03", "VIR \\ud800 SEPA"));
  fake.AddTransactionRaw(RawTx(2001, "200", "2024-03-04", "LOYER"));
  const std::string token = ObtenirTokenBridge(*dm, "", "societe-test");
  ASSERT_FALSE(token.empty());

  const TBilanSynchro b = synchroniser_tout(*dm, token, kLignesMaxSynchro);
  EXPECT_TRUE(b.Succes) << b.Detail;
  EXPECT_EQ(b.NbNouvellesEcritures, 4);
  // Each bad part becomes a single U+FFFD and the text around it is kept, in both columns. The
  // sound lines, including the one of the other account, are stored as sent.
  EXPECT_EQ(Rows(dm->Db(), "SELECT id_bridge, description, provider_description FROM T_ECRITURES ORDER BY id_bridge"),
            (std::vector<std::vector<std::string>>{{"1001", "BOULANGERIE", "CB BOULANGERIE"},
                                                   {"1002", "CAF" + R + " DE LA GARE", "CB CAF" + R + " DE LA GARE"},
                                                   {"1003", "VIR " + R + " SEPA", "CB VIR " + R + " SEPA"},
                                                   {"2001", "LOYER", "CB LOYER"}}));
  // One warning a mended line, naming it (newest first, as the service lists them); none for
  // the sound lines of the same pages.
  const auto warn = LogMessages(dm->Db(), "remplace par U+FFFD");
  // Two warnings for four mended fields: the label and the provider's label of one line share a
  // warning.
  ASSERT_EQ(warn.size(), 2u);
  EXPECT_EQ(warn[0].rfind("Transaction 1003 : ", 0), 0u) << warn[0];
  EXPECT_EQ(warn[1].rfind("Transaction 1002 : ", 0), 0u) << warn[1];
  // Counts the log rows by their operation too, so the messages found above must have been written
  // as WARN and not as plain information.
  EXPECT_EQ(CountRows(dm->Db(), "SELECT COUNT(*) FROM T_LOG_OPERATIONS WHERE operation = 'WARN' AND "
                                "instr(message, 'U+FFFD') > 0"),
            2);
}

} // namespace
} // namespace qv::test
