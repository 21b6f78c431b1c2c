// A line the bank sent with a date that does not exist is stored without one; the command-line
// exports leave it out, name it in their log and leave it to export.
#include "support/AppTestData.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv {
namespace {

namespace fs = std::filesystem;

// The OFX run comes first and takes the two dated lines, so the CSV run has none left to write.
// Both runs must still report the undated line, because neither has exported it.
TEST(UndatedLinesCommandTest, ExportsLeaveTheLineOutNameItAndLeaveItToExport) {
  test::FakeJson ds = test::AppDataSet();
  // The text has the form of a date, but February never has a 30th day, so it names no calendar
  // day.
  const std::string jour = "2026-02-30";
  ds["transactions"].push_back(test::FakeJson{{"id", 9000199},
                                              {"clean_description", "VIR SANS DATE"},
                                              {"provider_description", "VIR SANS DATE REF 9000199"},
                                              {"amount", -77.0},
                                              {"date", jour},
                                              {"booking_date", jour},
                                              {"transaction_date", jour},
                                              {"value_date", jour},
                                              {"updated_at", "2026-02-10T10:00:00Z"},
                                              {"currency_code", "EUR"},
                                              {"operation_type", "transfer"},
                                              {"account_id", 2001},
                                              {"deleted", false},
                                              {"future", false}});
  test::AppInstallation inst(ds);
  inst.Seed();
  ASSERT_EQ(test::RunChild(QUORVANE_BINARY, {"synchro", test::kAppCode}).exitStatus, 0);
  // The line is kept with a NULL date rather than dropped or moved to a neighbouring day.
  ASSERT_EQ(inst.Count("SELECT COUNT(*) FROM T_ECRITURES WHERE id_bridge = '9000199' AND date_ecriture IS NULL"), 1);

  const std::string nommee = "1 ecriture(s) sans date lisible non exportee(s), toujours a exporter : "
                             "id=9000199 montant -77,00 'VIR SANS DATE'";
  const fs::path out = inst.folder.path() / "sorties";
  struct Cas {
    std::string format;
    int lignes;
    std::string fin;
  };
  const Cas cas[] = {
      {"OFX", 2, "Export silencieux termine : 2 ecriture(s), 1 fichier(s), 1 ecriture(s) sans date non exportee(s)"},
      {"CSV", 0, "Aucune ecriture a exporter avec les criteres demandes"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.format);
    // Taken before each run, so that inst.Log(from) holds that run's lines alone. Otherwise the
    // message of the OFX run would also satisfy the CSV check.
    const long long from = inst.LastLogId();
    const test::ChildResult r = test::RunChild(
        QUORVANE_BINARY, {"export", test::kAppCode, test::kAppIbanB, "-", "-", c.format, out.string(), "NON"});
    // The exit status is the number of lines exported, so 0 here means nothing was written.
    EXPECT_EQ(r.exitStatus, c.lignes) << r.err;
    const auto log = inst.Log(from);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const test::AppLogLine& l) {
      return l.operation == "SANS_DATE" && l.message == nommee && l.source == "Export";
    }));
    // Without this stop, a log shorter than two entries would make the unsigned size() - 2 wrap
    // around and index out of range.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].message, c.fin);
  }
  std::vector<fs::path> fichiers;
  for (const auto& e : fs::directory_iterator(out)) fichiers.push_back(e.path());
  // Both runs were given the same folder, so a single file also shows that the CSV run created
  // none.
  ASSERT_EQ(fichiers.size(), 1u);
  const std::string ofx = test::ReadFile(fichiers[0]);
  // The absent id alone would also hold for an empty file; the FITID of a dated line checked next
  // rules that out.
  EXPECT_EQ(ofx.find("9000199"), std::string::npos);
  EXPECT_NE(ofx.find("<FITID>9000012</FITID>"), std::string::npos);
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_ECRITURES WHERE id_bridge = '9000199' AND COALESCE(nb_exports, 0) = 0 "
                       "AND date_export IS NULL"),
            1);
}

} // namespace
} // namespace qv
