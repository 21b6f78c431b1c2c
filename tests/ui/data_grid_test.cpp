/*
 * Exercises a data grid at three levels: a model that filters, sorts, totals and lists distinct
 * values over typed rows, a view that sizes rows and columns and follows the focused row, and an
 * export that writes the shown cells to a workbook. The model tests open no window and mostly
 * compare display texts. The view tests attach a model to a view, and those that depend on what is
 * on screen show it and wait until it is exposed. The export tests write a temporary file, read
 * its cells back and delete it.
 */
#include "ui/DataGrid.h"

#include "support/WorkbookCells.h"

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QHeaderView>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTableView>
#include <QToolTip>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <unistd.h>

namespace {

using namespace qv::ui;

// The row type of most tests. An invalid date and an absent debit both stand for an empty cell,
// and a statut other than 0 reads as already exported.
struct Ligne {
  int id = 0;
  std::string iban;
  QDate date;
  std::optional<double> debit;
  int statut = 0;
};

// Small, but each row has a use: ids 2 and 3 share an IBAN, as do 1 and 4, which shows how sorting
// treats equals; id 3 has neither date nor debit; 0.125 falls halfway between two cents.
std::vector<Ligne> Lignes() {
  return {
      {1, "FR76B", QDate(2024, 3, 2), 0.125, 0},
      {2, "FR76A", QDate(2024, 3, 1), 0.1, 1},
      {3, "FR76A", QDate(), std::nullopt, 0},
      {4, "FR76B", QDate(2024, 3, 5), 0.2, 1},
  };
}

// The order of these calls fixes the column numbers used throughout: 0 the hidden id, 1 the
// status, 2 the IBAN, 3 the date, 4 the debit. The IBAN has no caption and the date asks for a
// width of only 20, two cases checked below. A column inserted in the middle would shift the
// numbers in the tests.
void AddColumns(GridModel<Ligne>& m) {
  m.AddColumn("ecriture_id", "", 0, [](const Ligne& l) { return QVariant(l.id); }, {}, false);
  m.AddColumn("deja_exportee", "Statut", 90, [](const Ligne& l) { return QVariant(l.statut); },
              [](const Ligne& l) { return std::string(l.statut ? "Deja exportee" : "A exporter"); });
  m.AddColumn("iban", "", 200, [](const Ligne& l) { return Cell(l.iban); });
  m.AddColumn("date_ecriture", "Date ecriture", 20, [](const Ligne& l) { return l.date.isValid() ? QVariant(l.date) : QVariant(); });
  m.AddColumn("debit", "Debit", 80, [](const Ligne& l) { return Cell(l.debit); }, {}, true, Qt::AlignRight);
}

// Reads through the model's visible rows, so the result shows the filter and the sort order as
// well as the texts.
std::vector<std::string> Column(const DataGridModel& m, int col) {
  std::vector<std::string> out;
  for (int r = 0; r < m.RowCount(); ++r) out.push_back(m.Text(r, col));
  return out;
}

TEST(DataGridModel, CellsComeFromAccessorsAndTextHandlers) {
  GridModel<Ligne> m;
  AddColumns(m);
  m.SetRows(Lignes());
  ASSERT_EQ(m.RowCount(), 4);
  // Field names are matched without regard to case, and an unknown one gives -1.
  EXPECT_EQ(m.ColumnIndex("IBAN"), 2);
  EXPECT_EQ(m.ColumnIndex("absent"), -1);
  EXPECT_EQ(m.Caption(2), "iban"); // no caption: the field name
  EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString().toStdString(), "Statut");
  EXPECT_EQ(Column(m, 1), (std::vector<std::string>{"A exporter", "Deja exportee", "A exporter", "Deja exportee"}));
  EXPECT_EQ(Column(m, 3), (std::vector<std::string>{"02/03/2024", "01/03/2024", "", "05/03/2024"}));
  // 0.125 shows as 0,12 since the tie goes to the even cent, and an absent debit is an empty text,
  // not 0,00.
  EXPECT_EQ(Column(m, 4), (std::vector<std::string>{"0,12", "0,10", "", "0,20"}));
  EXPECT_EQ(m.Value(0, 1).toInt(), 0); // the value stays under a text handler
  EXPECT_EQ(m.data(m.index(0, 4), Qt::TextAlignmentRole).toInt(), static_cast<int>(Qt::AlignRight));
  EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
  // With its text handler taken away the column falls back to the plain value: row 1 has statut 1,
  // shown as "1".
  m.SetColumnText(1, {});
  EXPECT_EQ(m.Text(1, 1), "1");
}

TEST(DataGridModel, FiltersCriteriaSortAndFooterWorkOnTheVisibleRows) {
  GridModel<Ligne> m;
  AddColumns(m);
  m.AddFooterSum("debit", [](double v) { char b[32]; std::snprintf(b, sizeof b, "%.2f", v); return std::string(b); });
  m.AddFooterCount("iban");
  // The debit column now has two footers, a sum and a count, shown in the order they were added
  // with a space between. The count passes over empty cells: three debits for four rows.
  m.AddFooterCount("debit");
  m.SetRows(Lignes());
  // 0.125 + 0.1 + 0.2 summed in cents: 12 (half to even) + 10 + 20.
  EXPECT_EQ(m.FooterText(4), "0.42 3");
  EXPECT_EQ(m.FooterText(2), "4");
  EXPECT_EQ(m.FooterText(1), "");

  QSignalSpy filterSpy(&m, &DataGridModel::filterChanged);
  m.SetRecordFilter([](const Ligne& l) { return l.statut == 0; });
  EXPECT_EQ(m.RowCount(), 4) << "installed but off";
  m.SetRecordFilterEnabled(true);
  EXPECT_EQ(m.RowCount(), 2);
  EXPECT_EQ(m.FooterText(2), "2");

  m.SetCriterion("iban", Cell("FR76A"));
  EXPECT_TRUE(m.FilterActive());
  // The one criterion is on the IBAN, so there is no other, whatever the case of the name. An
  // empty name matches no column, so there the same criterion counts as another.
  EXPECT_FALSE(m.HasCriterionOtherThan("IBAN"));
  EXPECT_TRUE(m.HasCriterionOtherThan(""));
  // Both filters must pass: the record filter keeps ids 1 and 3, the criterion 2 and 3. Only 3 is
  // left, and it has no debit, hence a sum of 0.00 and a count of 0.
  EXPECT_EQ(Column(m, 0), (std::vector<std::string>{"3"}));
  EXPECT_EQ(m.FooterText(4), "0.00 0");
  m.SetRecordFilterEnabled(false);
  m.SetCriterion("iban", Cell("FR76B")); // replaces the criterion on the column
  ASSERT_EQ(m.Criteria().size(), 1u);
  EXPECT_EQ(m.Criteria()[0].text, "FR76B");
  EXPECT_EQ(Column(m, 0), (std::vector<std::string>{"1", "4"}));
  m.SetCriterion("deja_exportee", QVariant(1), {}, true);
  EXPECT_TRUE(m.HasCriterionOtherThan("iban"));
  EXPECT_EQ(Column(m, 0), (std::vector<std::string>{"4"}));
  EXPECT_EQ(m.FooterText(4), "0.20 1");
  m.ClearCriteria();
  EXPECT_FALSE(m.FilterActive());
  // The six changes are: filter on, first criterion, filter off, criterion replaced, second
  // criterion, all cleared. Installing the record filter while it was off sent no signal.
  EXPECT_EQ(filterSpy.count(), 6);

  // The sorted view is an index order over the same rows.
  m.SetSort([](const Ligne& a, const Ligne& b) { return a.iban > b.iban; });
  // The order is by IBAN, descending, and equal rows stay in source order: 1 before 4, then 2
  // before 3.
  EXPECT_EQ(Column(m, 0), (std::vector<std::string>{"1", "4", "2", "3"}));
  // Visible and source positions differ once sorted: visible row 2 is source row 1, which holds id
  // 2. FindRow answers with a visible position, so id 3 is found at 3 although it is source row 2.
  EXPECT_EQ(m.SourceIndex(2), 1u);
  EXPECT_EQ(m.RowAt(2).id, 2);
  EXPECT_EQ(m.FindRow(0, QVariant(3)), 3);

  // Distinct values for the header drop-down ignore the column's own criterion.
  m.SetCriterion("iban", Cell("FR76A"));
  // The criterion hides the rows of FR76B, yet that value is still listed, so that another choice
  // can be made from the same list.
  const auto values = m.DistinctValues(2);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].second, "FR76A");
  EXPECT_EQ(values[1].second, "FR76B");
}

// A bare row for the distinct value tests: a text to list and a number to filter by.
struct Libelle {
  std::string texte;
  int groupe = 0;
};

// What the header drop-down must list: each text of the rows that pass, in byte order, with
// the first row that holds it.
std::vector<std::pair<std::string, std::size_t>> Attendu(const std::vector<Libelle>& ALignes,
                                                         const std::function<bool(std::size_t)>& APasse) {
  // The map supplies both rules at once. Its string keys compare byte by byte, so "Z" comes before
  // "a", and try_emplace leaves the index already stored when a text comes again.
  std::map<std::string, std::size_t> premiers;
  for (std::size_t i = 0; i < ALignes.size(); ++i)
    if (APasse(i)) premiers.try_emplace(ALignes[i].texte, i);
  return {premiers.begin(), premiers.end()};
}

// Puts the model's answer in the same shape as Attendu, so one comparison checks the order, the
// texts and the source row of each.
std::vector<std::pair<std::string, std::size_t>> Listees(const DataGridModel& m, int col) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (std::size_t src : m.DistinctSources(col)) out.emplace_back(m.SourceCellText(src, col), src);
  return out;
}

TEST(DataGridModel, DistinctValuesFollowEveryOtherFilterAndTheReloadedRows) {
  // Texts alike far beyond their first 32 bytes, prefixes of one another, repeated, empty.
  const char* const debuts[] = {"", "a", "PRLV SEPA EDF ECHEANCE MENSUELLE CONTRAT ", "PRLV SEPA EDF ECHEANCE MENSUELLE CONTRAT 0",
                                "Société ", "CB ", "Z"};
  std::vector<Libelle> lignes;
  // A fixed seed and unsigned arithmetic, which wraps in a defined way, give the same 600 rows on
  // each run. The shift drops the low bits, which repeat quickly in such a generator.
  unsigned graine = 7;
  for (int i = 0; i < 600; ++i) {
    graine = graine * 1103515245u + 12345u;
    const unsigned r = graine >> 8;
    std::string t = debuts[r % 7];
    // One draw in five or so leaves the opening bare, which gives texts that are prefixes of
    // others, and the empty text when the opening is empty too.
    if (r % 5) t += std::to_string(r % 97);
    lignes.push_back({t, int(r % 3)});
  }
  GridModel<Libelle> m;
  const int col = m.AddStringColumn("libelle", "Libelle", 100, &Libelle::texte);
  const int grp = m.AddColumn("groupe", "Groupe", 60, [](const Libelle& l) { return QVariant(l.groupe); });
  m.SetRows(lignes);
  const auto tous = [](std::size_t) { return true; };
  EXPECT_EQ(Listees(m, col), Attendu(lignes, tous));

  // Another column's criterion and the record filter narrow the list; the column's own does not.
  m.SetCriterion("groupe", QVariant(1));
  const auto groupe1 = [&](std::size_t i) { return lignes[i].groupe == 1; };
  EXPECT_EQ(Listees(m, col), Attendu(lignes, groupe1));
  m.SetCriterion("libelle", Cell(lignes[5].texte));
  // The same expected list as before the criterion on the texts: a column's own criterion must not
  // narrow its own list.
  EXPECT_EQ(Listees(m, col), Attendu(lignes, groupe1));
  m.SetRecordFilter([](const Libelle& l) { return l.texte.size() % 2 == 0; });
  m.SetRecordFilterEnabled(true);
  EXPECT_EQ(Listees(m, col),
            Attendu(lignes, [&](std::size_t i) { return groupe1(i) && lignes[i].texte.size() % 2 == 0; }));
  // Here the list is asked for the group column, so its criterion on group 1 is left out and rows
  // of the other groups count too. The set gives numeric order without duplicates. If the chosen
  // text has an odd length, both lists are empty.
  std::set<int> attendus; // by number, under the texts' criterion and the record filter
  for (const auto& l : lignes)
    if (l.texte == lignes[5].texte && l.texte.size() % 2 == 0) attendus.insert(l.groupe);
  std::vector<int> groupes;
  for (const auto& v : m.DistinctValues(grp)) groupes.push_back(v.first.toInt());
  EXPECT_EQ(groupes, std::vector<int>(attendus.begin(), attendus.end()));
  m.RemoveCriterion("libelle");
  EXPECT_EQ(m.DistinctValues(grp).size(), 3u);
  m.SetRecordFilterEnabled(false);
  m.ClearCriteria();

  // New rows: the list is read again.
  lignes[0].texte = "0 premier";
  // Alike with many others over its first 41 bytes, so it is told apart only by what follows.
  lignes.push_back({"PRLV SEPA EDF ECHEANCE MENSUELLE CONTRAT 0 dernier", 2});
  m.SetRows(lignes);
  EXPECT_EQ(Listees(m, col), Attendu(lignes, tous));
  const auto apres = Listees(m, col);
  EXPECT_TRUE(std::any_of(apres.begin(), apres.end(), [](const auto& v) { return v.first == "0 premier"; }));
}

TEST(DataGridModel, BorrowedRowsFollowReloadAndRowsCarryStyles) {
  std::vector<Ligne> shared = Lignes();
  // Shown row i is shared[order[i]], so {3, 0} shows id 4 and then id 1. The lambdas hold
  // references: both vectors are declared before the model and so outlive it.
  std::vector<std::size_t> order{3, 0};
  GridModel<Ligne> m;
  AddColumns(m);
  m.BorrowView([&] { return order.size(); }, [&](std::size_t i) -> const Ligne& { return shared[order[i]]; });
  EXPECT_EQ(Column(m, 0), (std::vector<std::string>{"4", "1"}));
  order = {1, 2, 3};
  shared[1].iban = "CHANGED";
  // Nothing tells the model that the borrowed vectors changed, so it must be asked to read them
  // again. The new order shows ids 2, 3 and 4.
  m.Reload();
  EXPECT_EQ(Column(m, 2), (std::vector<std::string>{"CHANGED", "FR76A", "FR76B"}));

  // Returning no style leaves a row as it is. After the reload, row 0 is id 2 with statut 1 and
  // gets the colours and bold type; row 1 is id 3 with statut 0, and its background role is an
  // invalid value.
  m.SetRowStyle([](const Ligne& l) -> std::optional<GridStyle> {
    if (l.statut) return GridStyle{QColor(220, 53, 69), QColor(Qt::white), true};
    return std::nullopt;
  });
  EXPECT_EQ(m.data(m.index(0, 2), Qt::BackgroundRole).value<QColor>(), QColor(220, 53, 69));
  EXPECT_EQ(m.data(m.index(0, 2), Qt::ForegroundRole).value<QColor>(), QColor(Qt::white));
  EXPECT_TRUE(m.data(m.index(0, 2), Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(m.data(m.index(1, 2), Qt::BackgroundRole).isValid());

  // The vectors still hold rows; it is the model that no longer shows them.
  m.Detach();
  EXPECT_EQ(m.RowCount(), 0);
  EXPECT_FALSE(m.Attached());
}

TEST(DataGridView, ShowsColumnsFooterFocusAndTheHeaderFilter) {
  GridModel<Ligne> m;
  AddColumns(m);
  m.AddFooterCount("iban");
  DataGridView view;
  view.SetModel(&m);
  // The spy is in place before the rows arrive, so that the first focus on row 0 is recorded.
  QSignalSpy focus(&view, &DataGridView::focusedRowChanged);
  m.SetRows(Lignes());
  QTableView* t = view.Table();
  EXPECT_TRUE(t->isColumnHidden(0));
  // A designed width, never below 40 nor the caption; on request it follows a wider font.
  EXPECT_EQ(t->columnWidth(2), 200);
  EXPECT_GE(t->columnWidth(3), 40) << "a given width is at least 40";
  EXPECT_GE(t->columnWidth(3), t->horizontalHeader()->sectionSizeHint(3)) << "the caption stays whole";
  EXPECT_EQ(t->columnWidth(3), view.ColumnWidthFor(3));
  view.SetWidthsFollowFont(true);
  const double digit = t->fontMetrics().horizontalAdvance(QStringLiteral("0123456789")) / 10.0;
  // The designed width grows with the digit width over 6 and never shrinks: digits of 9 pixels
  // give 200 * 1.5 = 300, digits of 5 pixels still give 200.
  EXPECT_EQ(t->columnWidth(2), std::max(200, int(std::lround(200 * std::max(1.0, digit / 6.0)))));
  EXPECT_GE(t->columnWidth(2), t->fontMetrics().horizontalAdvance(QStringLiteral("FR7630004000031234567890143CB01")));
  view.SetWidthsFollowFont(false);
  EXPECT_EQ(view.FooterShown(2), "4");
  EXPECT_EQ(view.FocusedRow(), 0);
  ASSERT_GE(focus.count(), 1);
  EXPECT_EQ(focus.last().at(0).toInt(), 0);

  // A width the user set survives a reload; the reload focuses row 0 again and says so.
  t->setColumnWidth(2, 150);
  // Moves the focus off row 0 first, so that the return to it on reload is a real change and sends
  // exactly one signal.
  view.SetFocusedRow(2);
  EXPECT_EQ(focus.last().at(0).toInt(), 2);
  const int before = static_cast<int>(focus.count());
  m.Reload();
  EXPECT_EQ(t->columnWidth(2), 150);
  EXPECT_EQ(view.FocusedRow(), 0);
  EXPECT_EQ(focus.count(), before + 1);

  // The column is hidden through the model, and the view has to follow.
  m.SetColumnVisible(3, false);
  EXPECT_TRUE(t->isColumnHidden(3));

  // The header's drop-down lists the values and sets a user criterion; without user filters
  // there is no funnel and nothing opens.
  view.OpenColumnFilter(2);
  EXPECT_EQ(view.ColumnFilterList(), nullptr);
  EXPECT_TRUE(view.FunnelRect(2).isEmpty());
  view.SetUserColumnFilters(true);
  view.OpenColumnFilter(2);
  ASSERT_NE(view.ColumnFilterList(), nullptr);
  EXPECT_EQ(view.ColumnFilterList()->Texts(), (QStringList{"(Tous)", "FR76A", "FR76B"}));
  EXPECT_EQ(view.ColumnFilterList()->SearchEdit(), nullptr) << "a short list has no search line";
  view.ColumnFilterList()->Choose(1);
  // Qt carries out a deferred deletion from the event loop, which does not run here, so those
  // events are sent by hand before looking for the drop-down again.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(view.ColumnFilterList(), nullptr) << "choosing closes the drop-down";
  ASSERT_EQ(m.Criteria().size(), 1u);
  EXPECT_TRUE(m.Criteria()[0].user);
  EXPECT_EQ(view.FooterShown(2), "2");
  // A bold caption marks a column that has a criterion.
  EXPECT_TRUE(m.headerData(2, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
  view.OpenColumnFilter(2);
  ASSERT_NE(view.ColumnFilterList(), nullptr);
  view.ColumnFilterList()->ChooseAll();
  EXPECT_FALSE(m.FilterActive());

  // With no row left the focus is -1, and the signal is sent for that as well.
  m.SetRows({});
  EXPECT_EQ(view.FocusedRow(), -1);
  EXPECT_EQ(focus.last().at(0).toInt(), -1);
}

TEST(DataGridView, RowsGrowWithTheirTextOnlyWhereTheyAreShown) {
  GridModel<Ligne> m;
  m.AddColumn("iban", "", 120, [](const Ligne& l) { return Cell(l.iban); });
  m.AddColumn("debit", "Debit", 80, [](const Ligne& l) { return Cell(l.debit); });
  m.AddFooterSum("debit");
  std::vector<Ligne> rows(20000);
  for (int i = 0; i < int(rows.size()); ++i) {
    rows[std::size_t(i)].id = i;
    rows[std::size_t(i)].iban = "libelle long qui passe a la ligne dans sa colonne etroite " + std::to_string(i);
    rows[std::size_t(i)].debit = 0.01;
  }
  DataGridView view;
  view.resize(400, 300);
  view.SetRowsGrowWithText(true);
  view.SetModel(&m);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  m.SetRows(rows);
  QTableView* t = view.Table();
  // The default height, which a row keeps until it has been measured; the checks below use it to
  // tell measured rows from the others.
  const int base = t->verticalHeader()->defaultSectionSize();
  EXPECT_GT(t->rowHeight(0), base) << "a shown row is as high as its wrapped text";
  EXPECT_EQ(t->rowHeight(15000), base) << "a row never shown is not measured";
  t->scrollTo(m.index(15000, 0), QAbstractItemView::PositionAtTop);
  EXPECT_GT(t->rowHeight(15000), base) << "it is once it comes into view";

  // Filter changes inside one update filter once; the footer follows from kept totals.
  QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
  {
    // The update lasts as long as this object, so the inner block must close before the counts are
    // checked.
    DataGridModel::Update une(m);
    m.SetRecordFilter([](const Ligne& l) { return l.id % 2 == 0; });
    m.SetRecordFilterEnabled(true);
    m.SetCriterion("debit", QVariant(0.01));
  }
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(m.RowCount(), 10000);
  // Half of the 20000 ids are even: 10000 * 0.01 = 100. With no formatter given, the footer uses a
  // decimal comma.
  EXPECT_EQ(m.FooterText(1), "100,00");
  m.BorrowRows(rows);
  rows.resize(10); // the rows changed in number under the model: a filter change reads them again
  m.Refilter();
  // The filter and the criterion still hold. Of ids 0 to 9 the five even ones pass, and 5 * 0.01 =
  // 0,05, so the totals must come from the rows as they are now.
  EXPECT_EQ(m.RowCount(), 5);
  EXPECT_EQ(m.FooterText(1), "0,05");
}

// Whether a row is wholly inside the table's viewport.
bool RowInView(QTableView* t, int row) {
  // The position is negative when the top edge is above the viewport. A row cut at the bottom does
  // not count either, nor does one taller than the viewport.
  const int top = t->verticalHeader()->sectionViewportPosition(row);
  return top >= 0 && top + t->rowHeight(row) <= t->viewport()->height();
}

// Rows get their height once they are shown, so heights change as the view moves. A row brought to
// the bottom edge under default heights would be pushed out when the rows above it grow, so its
// place has to hold after measuring.
TEST(DataGridView, PageDownAndAFocusedRowStayInViewWhileRowsGrow) {
  GridModel<Ligne> m;
  m.AddColumn("iban", "", 120, [](const Ligne& l) { return Cell(l.iban); });
  std::vector<Ligne> rows(10000);
  for (int i = 0; i < int(rows.size()); ++i) {
    rows[std::size_t(i)].id = i;
    // Every third line wraps over several lines in its narrow column.
    rows[std::size_t(i)].iban = i % 3 ? "court " + std::to_string(i)
                                      : "libelle long qui passe a la ligne dans sa colonne etroite " + std::to_string(i);
  }
  DataGridView view;
  view.resize(400, 300);
  view.SetRowsGrowWithText(true);
  view.SetModel(&m);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  m.SetRows(rows);
  QTableView* t = view.Table();
  t->setFocus();
  ASSERT_EQ(view.FocusedRow(), 0);
  for (int i = 0; i < 8; ++i) {
    const int before = view.FocusedRow();
    QTest::keyClick(t, Qt::Key_PageDown);
    ASSERT_GT(view.FocusedRow(), before) << "PageDown " << i + 1 << " moves down";
    EXPECT_TRUE(RowInView(t, view.FocusedRow())) << "PageDown " << i + 1 << " leaves row " << view.FocusedRow()
                                                 << " out of view";
  }
  // All three are multiples of 3 and so have the long text: one far down, the last row, then one
  // back near the top.
  for (int row : {7500, 9999, 12}) {
    view.FocusRowInView(row);
    EXPECT_EQ(view.FocusedRow(), row);
    EXPECT_TRUE(RowInView(t, row)) << "row " << row;
    EXPECT_GT(t->rowHeight(row), t->verticalHeader()->defaultSectionSize()) << "a long line shown is measured";
  }
}

TEST(DataGridView, AFilterKeepsTheFocusedRowWhileItShowsAndAReloadStartsAtTheTop) {
  std::vector<Ligne> lignes;
  for (int i = 0; i < 500; ++i) lignes.push_back({i + 1, i % 2 ? "FR76A" : "FR76B", QDate(2024, 3, 1), 1.0, i % 3});
  GridModel<Ligne> m;
  AddColumns(m);
  DataGridView view;
  view.resize(400, 300);
  view.SetModel(&m);
  m.SetRows(lignes);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QTableView* t = view.Table();
  // Identifies the focused row by its id, since its position changes with each filter. The id
  // column is hidden but can still be read.
  auto idCourant = [&] { return m.Value(view.FocusedRow(), 0).toInt(); };
  view.FocusRowInView(451); // id 452, "FR76A", statut 1

  // The cases build on one another: the IBAN criterion stays while the status is added. The third
  // case replaces the status and hides id 452.
  struct Cas {
    const char* champ;
    QVariant valeur;
    bool garde; // the focused row still shows
  };
  for (const Cas& c : {Cas{"iban", Cell(std::string("FR76A")), true}, Cas{"deja_exportee", QVariant(1), true},
                       Cas{"deja_exportee", QVariant(0), false}}) {
    SCOPED_TRACE(std::string(c.champ) + "=" + c.valeur.toString().toStdString());
    m.SetCriterion(c.champ, c.valeur, {}, true);
    if (c.garde) {
      EXPECT_EQ(idCourant(), 452);
      EXPECT_TRUE(RowInView(t, view.FocusedRow()));
    } else {
      EXPECT_EQ(view.FocusedRow(), 0) << "hidden: the first row shown";
    }
    // Puts the status back to 1, so that the count after the loop is taken under the first two
    // criteria.
    if (!c.garde) m.SetCriterion("deja_exportee", QVariant(1), {}, true);
  }
  // Rows with i odd and i % 3 == 1 are those with i % 6 == 1: 1, 7, up to 499, which makes 84.
  ASSERT_EQ(m.RowCount(), 84);
  // The third case moved the focus to another row, so id 452 is focused again before the criteria
  // are cleared. FindRow looks it up among the rows shown at this moment.
  view.FocusRowInView(m.FindRow(0, QVariant(452)));
  m.ClearCriteria();
  EXPECT_EQ(idCourant(), 452) << "every row back, on the same one";
  EXPECT_TRUE(RowInView(t, view.FocusedRow()));
  m.Reload();
  EXPECT_EQ(view.FocusedRow(), 0) << "a reload starts at the top";
}

TEST(DataGridView, ColumnsFitTheirCaptionAndTheRowsOnScreenOnly) {
  GridModel<Ligne> m;
  // Raised by the column's text handler, so it tells how many cells the view had read in order to
  // measure them.
  int lectures = 0; // texts read for the banks column
  m.AddColumn("banque", "Banque de l'etablissement", 40, [](const Ligne& l) { return Cell(l.iban); },
              [&lectures](const Ligne& l) {
                ++lectures;
                return l.iban;
              });
  m.AddColumn("debit", "Debit", 80, [](const Ligne& l) { return Cell(l.debit); });
  std::vector<Ligne> rows(100000);
  for (int i = 0; i < int(rows.size()); ++i) rows[std::size_t(i)].iban = "Banque " + std::to_string(i);
  // Near the top, so it is on the first screen and should set the width of the column.
  rows[3].iban = "Crédit Agricole Île-de-France";
  const std::string longue = "Caisse regionale de credit agricole mutuel de l'ile de france et de ses environs, "
                             "agence principale";
  // Far below the first screen: the width stays under this text's as long as the row has not been
  // shown.
  rows[50000].iban = longue;
  m.SetRows(rows);
  DataGridView view;
  view.resize(500, 300);
  view.SetWidthsFitShownRows(true);
  view.SetModel(&m);
  // Set back to zero after the rows and the model are in place, so that only the reads made while
  // showing the view are counted. Reading each row would give at least 100000.
  lectures = 0;
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QTableView* t = view.Table();
  const QFontMetrics fm = t->fontMetrics();
  EXPECT_GE(t->columnWidth(0), t->horizontalHeader()->sectionSizeHint(0)) << "the caption is whole";
  EXPECT_GT(t->columnWidth(0), fm.horizontalAdvance(QString::fromUtf8("Crédit Agricole Île-de-France")))
      << "the widest text on screen is whole";
  EXPECT_LT(t->columnWidth(0), fm.horizontalAdvance(QString::fromStdString(longue))) << "a row off screen is not read";
  EXPECT_LT(lectures, 2000) << "only the rows shown are measured";

  // Scrolled into view, the long text widens its column up to the cap, and shows whole as a tooltip.
  t->scrollTo(m.index(50000, 0), QAbstractItemView::PositionAtTop);
  // The cap follows the font: kFitChars times the average character width. The long text is wider,
  // so the column stops exactly there.
  const int cap = fm.averageCharWidth() * DataGridView::kFitChars;
  EXPECT_EQ(t->columnWidth(0), cap);
  const QPoint at = t->visualRect(m.index(50000, 0)).center();
  // A tooltip normally comes after the mouse has rested for a while; sending the event to the
  // viewport, with the local and the global position, asks for it at once.
  QHelpEvent aide(QEvent::ToolTip, at, t->viewport()->mapToGlobal(at));
  QApplication::sendEvent(t->viewport(), &aide);
  EXPECT_EQ(QToolTip::text().toStdString(), longue);
  // Scrolling back keeps the widths: columns do not jump at every scroll.
  t->scrollToTop();
  EXPECT_EQ(t->columnWidth(0), cap);
  // The tooltip is shared by the whole application, so it is not left showing for the next test.
  QToolTip::hideText();
}

TEST(DataGridXlsx, WritesVisibleColumnsAndRowsAsShown) {
  GridModel<Ligne> m;
  AddColumns(m);
  m.SetRows(Lignes());
  m.SetCriterion("iban", Cell("FR76B"));
  const auto file = std::filesystem::temp_directory_path() / "quorvane-grid-test.xlsx";
  // A file left by an earlier run must not pass for the one written here.
  std::filesystem::remove(file);
  std::string err;
  ASSERT_TRUE(ExportGridXlsx(m, file.string(), err)) << err;
  // Read the workbook back with Python's zip reader.
  const std::string cmd = "/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                          "print(z.read('xl/sharedStrings.xml').decode()); print(z.read('xl/worksheets/sheet1.xml').decode())\" " +
                          file.string();
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  const auto cells = qv::test::ReadWorkbookCells(file);
  std::filesystem::remove(file);
  // The search is done in the raw XML; with the angle brackets only a whole text matches, not part
  // of a longer one.
  EXPECT_NE(out.find(">Statut<"), std::string::npos);
  EXPECT_NE(out.find(">Date ecriture<"), std::string::npos);
  EXPECT_NE(out.find(">A exporter<"), std::string::npos);
  // The date is a day number shown dd/mm/yyyy, not a text.
  EXPECT_EQ(out.find(">05/03/2024<"), std::string::npos);
  // The hidden id column is not written, so the letters shift: A is the status, B the IBAN, C the
  // date. C3 is therefore the date of id 4, 05/03/2024, which is day 45356.
  ASSERT_TRUE(cells.count("C3"));
  EXPECT_EQ(cells.at("C3").type, "n");
  EXPECT_EQ(cells.at("C3").value, "45356");
  EXPECT_EQ(cells.at("C3").format, "dd/mm/yyyy");
  EXPECT_EQ(out.find(">FR76A<"), std::string::npos) << "filtered rows are not written";
  EXPECT_EQ(out.find(">ecriture_id<"), std::string::npos) << "hidden columns are not written";
  EXPECT_NE(out.find("<v>0.2</v>"), std::string::npos) << "numbers stay numbers";

  // The folder does not exist, so the file cannot be created. The message must name the path, give
  // a reason in brackets and end with the library's own text.
  EXPECT_FALSE(ExportGridXlsx(m, "/nonexistent-folder/x.xlsx", err));
  EXPECT_NE(err.find("/nonexistent-folder/x.xlsx"), std::string::npos);
  // Searching backwards from position 0 can match only there, so this tests how the message
  // begins.
  EXPECT_EQ(err.rfind("Ecriture du fichier Excel /nonexistent-folder/x.xlsx impossible (", 0), 0u) << err;
  EXPECT_NE(err.find(") : Error creating output xlsx file"), std::string::npos) << err;
}

// Every kind of value the grids show keeps its kind in the workbook, with the grid's form.
TEST(DataGridXlsx, DatesTimesNumbersAndTextsKeepTheirKind) {
  struct Valeurs {
    QVariant v;
  };
  GridModel<Valeurs> m;
  m.AddColumn("valeur", "Valeur", 80, [](const Valeurs& r) { return r.v; });
  // Same value as the first column but with a text of its own, which is empty for anything but an
  // int. Only the line holding 42 gets a text in column B.
  m.AddColumn("propre", "Texte propre", 80, [](const Valeurs& r) { return r.v; },
              [](const Valeurs& r) { return r.v.typeId() == QMetaType::Int ? std::string("Deja exportee") : std::string(); });
  m.SetRows({{QVariant(QDate(2028, 2, 29))},
             {QVariant(QDateTime(QDate(2027, 1, 4), QTime(10, 5, 3)))},
             {QVariant(QTime(23, 59, 59))},
             {QVariant(42)},
             {QVariant(-1234.5)},
             {Cell("Opération")},
             {QVariant(QDate(1899, 12, 31))}, // before the spreadsheet's calendar: a text
             {QVariant()}});
  // The process number in the name keeps test runs going on at the same time from sharing the
  // file.
  const auto file =
      std::filesystem::temp_directory_path() / ("quorvane-grid-kinds-" + std::to_string(::getpid()) + ".xlsx");
  std::filesystem::remove(file);
  std::string err;
  ASSERT_TRUE(ExportGridXlsx(m, file.string(), err)) << err;
  const auto cells = qv::test::ReadWorkbookCells(file);
  std::filesystem::remove(file);
  ASSERT_FALSE(cells.empty());
  // A cell missing from the sheet comes back with the type "absent", so a check fails with a
  // readable text instead of an exception.
  auto cell = [&](const std::string& ref) {
    const auto it = cells.find(ref);
    return it == cells.end() ? qv::test::WorkbookCell{"absent", "", ""} : it->second;
  };
  EXPECT_EQ(cell("A1").value, "Valeur");
  EXPECT_EQ(cell("B1").value, "Texte propre");
  // Day numbers count from 30/12/1899: 29/02/2028 is day 46812, 04/01/2027 day 46391.
  EXPECT_EQ(cell("A2").type + " " + cell("A2").value + " " + cell("A2").format, "n 46812 dd/mm/yyyy");
  EXPECT_EQ(cell("A3").type + " " + cell("A3").format, "n dd/mm/yyyy hh:mm:ss");
  // The time is a fraction of a day and may not be exact in binary, so the comparison is made in
  // whole seconds: 46391 days plus 36303 seconds for 10:05:03.
  EXPECT_EQ(std::llround(std::stod(cell("A3").value) * 86400), 46391LL * 86400 + 10 * 3600 + 5 * 60 + 3);
  EXPECT_EQ(cell("A4").type + " " + cell("A4").format, "n hh:mm:ss");
  // A time alone has no day part: 23:59:59 is 86399 of the 86400 seconds in a day.
  EXPECT_EQ(std::llround(std::stod(cell("A4").value) * 86400), 86399);
  EXPECT_EQ(cell("A5").type + " " + cell("A5").value + " " + cell("A5").format, "n 42 General");
  // A double gets two decimals in its format while the stored value stays whole; the int above
  // keeps the general format.
  EXPECT_EQ(cell("A6").type + " " + cell("A6").value + " " + cell("A6").format, "n -1234.5 0.00");
  EXPECT_EQ(cell("A7").type + " " + cell("A7").value, "s Opération");
  EXPECT_EQ(cell("A8").type + " " + cell("A8").value, "s 31/12/1899");
  // The last row holds a null value, for which no cell is written.
  EXPECT_EQ(cell("A9").type, "absent");
  // A column's own display text is written as that text.
  EXPECT_EQ(cell("B5").type + " " + cell("B5").value, "s Deja exportee");
  // The row has a date, but this column's text for it is empty, and the text decides: no cell is
  // written.
  EXPECT_EQ(cell("B2").type, "absent");
}

} // namespace
