// The "never exported" half of the selection: the three export marks tested as one text, which
// its index serves, select exactly the lines the three separate tests select.
#include "export/ExportSelection.h"
#include "store/Schema.h"
#include "sync/Twins.h"

#include "export/ExportFixture.h"

#include <gtest/gtest.h>

#include <set>

namespace qv::test {
namespace {

class NeverExportedFilterTest : public ExportFixture {
protected:
  std::set<long long> Charges() {
    std::set<long long> ids;
    for (const auto& r : dm().FDMemTableExport.rows) ids.insert(r.ecriture_id);
    return ids;
  }
  std::set<long long> SelonLesTroisMarques(const std::string& AEtDates = {}) {
    std::set<long long> ids;
    for (const auto& r : Rows(db(), "SELECT ecriture_id FROM T_ECRITURES WHERE (date_export IS NULL OR "
                                    "TRIM(COALESCE(date_export, '')) = '') AND (heure_export IS NULL OR "
                                    "TRIM(COALESCE(heure_export, '')) = '') AND (user_export IS NULL OR "
                                    "TRIM(COALESCE(user_export, '')) = '')" + AEtDates))
      ids.insert(std::stoll(r[0]));
    return ids;
  }
};

TEST_F(NeverExportedFilterTest, EveryMixOfBlankAndFilledMarksSelectsAsTheThreeTests) {
  // NULL, empty, spaces only, filled: every mix over the three marks, on two days.
  const char* const valeurs[] = {nullptr, "", "   ", "x"};
  int jour = 0;
  for (const char* d : valeurs)
    for (const char* h : valeurs)
      for (const char* u : valeurs) {
        Ligne l;
        l.date = ++jour % 2 ? "2024-03-05" : "2024-03-06";
        const long long id = Ajouter(l);
        SQLite::Statement q(db(), "UPDATE T_ECRITURES SET date_export = :d, heure_export = :h, user_export = :u "
                                  "WHERE ecriture_id = :id");
        for (const auto& [nom, v] : {std::pair{":d", d}, std::pair{":h", h}, std::pair{":u", u}}) {
          if (v) q.bind(nom, v);
          else q.bind(nom);
        }
        q.bind(":id", static_cast<int64_t>(id));
        q.exec();
      }
  const std::set<long long> attendus = SelonLesTroisMarques();
  ASSERT_EQ(attendus.size(), 27u); // 3 blank forms on each of the three marks

  EXPECT_EQ(ChargerExportEnMemTable(dm(), "", "", "", "", false, "NOCARD"), 27);
  EXPECT_EQ(Charges(), attendus);
  // A period, read through the same index or by walking the table.
  ChargerExportEnMemTable(dm(), "", "06/03/2024", "06/03/2024", "", false, "NOCARD");
  EXPECT_EQ(Charges(), SelonLesTroisMarques(" AND date_ecriture = '2024-03-06'"));
  ChargerExportEnMemTable(dm(), "FR7630001007941234567890185", "", "", "", false, "NOCARD");
  EXPECT_EQ(Charges(), attendus);
  // Re-export mode keeps every line.
  EXPECT_EQ(ChargerExportEnMemTable(dm(), "", "", "", "", true, "NOCARD"), 64);

  std::int64_t auPlus = 0;
  EXPECT_FALSE(PeriodeParIndexDate(db(), "", "", &auPlus, true)); // 27 of 64: read by walking the table
  EXPECT_EQ(auPlus, 27);
}

TEST_F(NeverExportedFilterTest, TheLinesStillToExportAreFoundThroughTheirIndex) {
  std::string plan;
  for (const auto& r : Rows(db(), "EXPLAIN QUERY PLAN SELECT COUNT(*) FROM T_ECRITURES WHERE " +
                                      std::string(schema::kMarquesExport) + " = ''"))
    plan += r.back() + "\n";
  EXPECT_NE(plan.find("INDEX idx_ecritures_a_exporter"), std::string::npos) << plan;
  // Few lines to export among many: the selection reads them through that index.
  for (int i = 0; i < 20; ++i) {
    Ligne l;
    if (i > 0) {
      l.date_export = "2024-03-10";
      l.heure_export = "10:00:00";
      l.user_export = "bob";
    }
    Ajouter(l);
  }
  EXPECT_EQ(ChargerExportEnMemTable(dm(), "", "", "", "", false, "NOCARD"), 1);
  EXPECT_EQ(dm().FDMemTableExport.rows[0].ecriture_id, 1);
}

} // namespace
} // namespace qv::test
