/*
 * Holds the grid's model, its view with funnels and a footer, and the export to a spreadsheet. The
 * model keeps FVisible, the source rows that pass the record filter and the criteria, in sorted
 * order. Reload reads everything anew, while Refilter keeps the value groups and footer amounts
 * and redoes only FVisible and the totals. Both go through a model reset, around which the view
 * saves and restores widths and focus. A funnel opens a ColumnFilterPopup fed by FilterChoices,
 * and the choice comes back as a criterion that leads to Refilter.
 */
#include "ui/DataGrid.h"

#include "platform/DateForms.h"
#include "platform/Text.h"
#include "platform/TexteBibliotheque.h"
#include "ui/ColumnFilterPopup.h"
#include "ui/TextKeySort.h"

#include <QApplication>
#include <QDateTime>
#include <QHash>
#include <QHelpEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

namespace qv::ui {

// The text a cell has when its column gives none of its own. ExportGridXlsx compares against it to
// tell whether a cell may be written as a number or a date, so a changed form here also changes
// the export.
std::string DefaultCellText(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return {};
  switch (v.typeId()) {
  case QMetaType::QDate: return FrenchDate(v.toDate());
  case QMetaType::QDateTime: return FrenchDateTime(v.toDateTime());
  case QMetaType::QTime: return v.toTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
  case QMetaType::Double:
  case QMetaType::Float: return FormatFrench2(v.toDouble());
  default: break;
  }
  return v.toString().toStdString();
}

namespace {

bool IsNull(const QVariant& v) { return !v.isValid() || v.isNull(); }

bool IsNumber(const QVariant& v) {
  switch (v.typeId()) {
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
  case QMetaType::Long:
  case QMetaType::ULong:
  case QMetaType::Short:
  case QMetaType::UShort:
  case QMetaType::Double:
  case QMetaType::Float: return true;
  default: return false;
  }
}

} // namespace

// ---------------------------------------------------------------- model

int DataGridModel::ColumnIndex(const std::string& AField) const {
  // The first column with that field wins. -1 is a normal answer: BindCriteria then ignores the
  // criterion and ReadFooterSource leaves the footer item at zero.
  for (std::size_t i = 0; i < FColumns.size(); ++i)
    if (SameTextAscii(FColumns[i].field, AField)) return static_cast<int>(i);
  return -1;
}

void DataGridModel::SetColumnVisible(int AColumn, bool AVisible) {
  // Throws when AColumn is out of range, as a negative number becomes a huge index. The rows are
  // not rebuilt: a hidden column still filters, and its footer items are still summed.
  auto& c = FColumns.at(static_cast<std::size_t>(AColumn));
  if (c.visible == AVisible) return;
  c.visible = AVisible;
  emit columnsChanged();
}

void DataGridModel::SetColumnCaption(int AColumn, const std::string& ACaption) {
  FColumns.at(static_cast<std::size_t>(AColumn)).caption = ACaption;
  emit headerDataChanged(Qt::Horizontal, AColumn, AColumn);
}

std::string DataGridModel::Caption(int AColumn) const {
  const auto& c = Column(AColumn);
  return c.caption.empty() ? c.field : c.caption;
}

QVariant DataGridModel::Value(int ARow, int AColumn) const { return SourceValue(SourceIndex(ARow), AColumn); }

std::string DataGridModel::Text(int ARow, int AColumn) const { return SourceText(SourceIndex(ARow), AColumn); }

int DataGridModel::FindRow(int AColumn, const QVariant& AValue) const {
  for (int r = 0; r < RowCount(); ++r)
    if (Value(r, AColumn) == AValue) return r;
  return -1;
}

int DataGridModel::AddColumnInternal(GridColumn AColumn) {
  beginResetModel();
  FColumns.push_back(std::move(AColumn));
  FGroups.clear();
  Rebuild();
  endResetModel();
  ReadFooterSource();
  ComputeFooter();
  emit columnsChanged();
  return static_cast<int>(FColumns.size()) - 1;
}

// Footer items stay, with a value of 0 while their field has no column, and fill again once
// AddColumnInternal brings it back. The criteria go with the columns.
void DataGridModel::RemoveAllColumns() {
  beginResetModel();
  FColumns.clear();
  FGroups.clear();
  FCriteria.clear();
  Rebuild();
  endResetModel();
  ReadFooterSource();
  ComputeFooter();
  emit columnsChanged();
}

// Needed when source rows or their values changed: it drops the value groups and footer amounts
// that Refilter would reuse. Inside a batch it only leaves a note for EndUpdate.
void DataGridModel::Reload() {
  if (FUpdates > 0) {
    FPendingReload = true;
    return;
  }
  FPendingReload = FPendingRefilter = false;
  FGroups.clear();
  // Everything is read before the views hear of the reset: what they do then sees it whole.
  beginResetModel();
  Rebuild();
  ReadFooterSource();
  SumFooter();
  endResetModel();
  emit footerChanged();
}

void DataGridModel::Refilter() {
  if (FUpdates > 0) {
    FPendingRefilter = true;
    return;
  }
  // Rows that changed in number under the model were never read: read them first.
  if (FFooterSource != SourceSize()) {
    Reload();
    return;
  }
  FPendingRefilter = false;
  // Read by the view through Refiltering() during the reset: it tells that source row numbers
  // still mean the same records, so the focused record can be found again.
  FRefiltering = true;
  beginResetModel();
  Rebuild();
  SumFooter();
  endResetModel();
  FRefiltering = false;
  emit footerChanged();
}

void DataGridModel::EndUpdate() {
  // Batches nest: with two open, the first EndUpdate brings the count to 1 and returns, the second
  // brings it to 0 and does the work.
  if (--FUpdates > 0) return;
  const bool signal = FPendingSignal;
  // Cleared before the reload: otherwise a slot that opens and ends a batch during the reset would
  // send the signals, and they would go out again below.
  FPendingSignal = false;
  if (FPendingReload)
    Reload();
  else if (FPendingRefilter)
    Refilter();
  if (signal) {
    emit headerDataChanged(Qt::Horizontal, 0, std::max(0, ColumnCount() - 1));
    emit filterChanged();
  }
}

void DataGridModel::FilterChanged() {
  Refilter();
  // Refilter has only taken a note then, so the signals wait as well and go out once for the whole
  // batch.
  if (FUpdates > 0) {
    FPendingSignal = true;
    return;
  }
  // The rows are already filtered when the signals go out. The captions are announced as changed
  // since a filtered column shows in bold; the max keeps the last section at 0 when there are no
  // columns.
  emit headerDataChanged(Qt::Horizontal, 0, std::max(0, ColumnCount() - 1));
  emit filterChanged();
}

// Looks up columns and prepares comparisons once, before the loop over rows. ASkipField leaves out
// that column's own criterion, which lets its drop-down offer the values beyond the chosen one; an
// empty ASkipField skips nothing. The results point into FCriteria, so they must not outlive a
// change to it.
std::vector<DataGridModel::BoundCriterion> DataGridModel::BindCriteria(const std::string& ASkipField) const {
  std::vector<BoundCriterion> out;
  for (const auto& c : FCriteria) {
    if (!ASkipField.empty() && SameTextAscii(c.field, ASkipField)) continue;
    const int col = ColumnIndex(c.field);
    if (col < 0) continue;
    BoundCriterion b{col, &c, false, {}};
    // A text criterion on a stored-text column compares the texts in place.
    b.text = SourceSize() > 0 && SourceString(0, col) && c.value.typeId() == QMetaType::QString && !IsNull(c.value) &&
             !c.value.toString().isEmpty();
    if (b.text) b.wanted = c.value.toString().toStdString();
    out.push_back(std::move(b));
  }
  return out;
}

bool DataGridModel::PassesCriteria(std::size_t ASource, const std::vector<BoundCriterion>& ACriteria) const {
  for (const auto& b : ACriteria) {
    if (b.text) {
      // Not checked for null: BindCriteria looked at row 0 only, so a column that gives a stored
      // text there must give one for every row.
      if (*SourceString(ASource, b.column) != b.wanted) return false;
      continue;
    }
    const QVariant v = SourceValue(ASource, b.column);
    const QVariant& want = b.criterion->value;
    if (IsNull(v) && IsNull(want)) continue;
    if (IsNull(v) != IsNull(want) || !(v == want)) return false;
  }
  return true;
}

// FVisible maps shown rows to source rows. With five source rows of which 1, 3 and 4 pass, it
// holds {1, 3, 4} until SortOrder arranges it. The criteria are bound once here because the loop
// may run over many rows.
void DataGridModel::Rebuild() {
  FVisible.clear();
  const std::size_t n = SourceSize();
  const bool useRecordFilter = FRecordFilterEnabled && HasRecordFilter();
  const auto criteria = BindCriteria({});
  FVisible.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (useRecordFilter && !SourceAccepted(i)) continue;
    if (!criteria.empty() && !PassesCriteria(i, criteria)) continue;
    FVisible.push_back(i);
  }
  SortOrder(FVisible);
}

void DataGridModel::SetRecordFilterEnabled(bool AEnabled) {
  if (FRecordFilterEnabled == AEnabled) return;
  FRecordFilterEnabled = AEnabled;
  FilterChanged();
}

void DataGridModel::SetCriterion(const std::string& AField, const QVariant& AValue, const std::string& AText,
                                 bool AUser) {
  GridCriterion c{AField, AValue, AText.empty() ? DefaultCellText(AValue) : AText, AUser};
  bool replaced = false;
  // One criterion per field: a new one takes the old one's place in the list. It is copied there,
  // and moved only when no place was found.
  for (auto& existing : FCriteria)
    if (SameTextAscii(existing.field, AField)) {
      existing = c;
      replaced = true;
    }
  if (!replaced) FCriteria.push_back(std::move(c));
  FilterChanged();
}

void DataGridModel::RemoveCriterion(const std::string& AField) {
  std::erase_if(FCriteria, [&](const GridCriterion& c) { return SameTextAscii(c.field, AField); });
  FilterChanged();
}

void DataGridModel::SetCriteria(std::vector<GridCriterion> ACriteria) {
  FCriteria.clear();
  for (auto& c : ACriteria) {
    // For a field given twice the last one wins and takes the later place: A=1, B=2, A=3 leaves
    // B=2, A=3. The single FilterChanged at the end makes one reset for the whole list.
    std::erase_if(FCriteria, [&](const GridCriterion& e) { return SameTextAscii(e.field, c.field); });
    if (c.text.empty()) c.text = DefaultCellText(c.value);
    FCriteria.push_back(std::move(c));
  }
  FilterChanged();
}

void DataGridModel::ClearCriteria() { SetCriteria({}); }

bool DataGridModel::HasCriterionOtherThan(const std::string& AField) const {
  for (const auto& c : FCriteria)
    if (AField.empty() || !SameTextAscii(c.field, AField)) return true;
  return false;
}

namespace {

// Order of the drop-down: empty first, then numbers by value, dates by date, texts by text.
int KindRank(const QVariant& v) {
  if (IsNull(v)) return 0;
  if (IsNumber(v)) return 1;
  if (v.typeId() == QMetaType::QDate) return 2;
  if (v.typeId() == QMetaType::QDateTime) return 3;
  return 4;
}

// One distinct value: what orders it and the row that first holds it.
struct Distinct {
  int kind;
  double number; // numbers; day or time number for dates
  QString text;  // others (shared with the value, no copy)
  std::size_t source;
};

} // namespace

// Every source row, gathered by value, the values in drop-down order; starts[k] is where value k
// begins in rows. Cells 7, 3, 7 and a null in rows 0 to 3 give rows {3, 1, 0, 2} and starts {0, 1,
// 2}: the null, then 3, then 7 with its two rows. Filters play no part, so the result stays in
// FGroups until a reload or a change of columns, and the reference lives no longer than that.
const DataGridModel::ValueGroups& DataGridModel::Groups(int AColumn) const {
  const auto c = static_cast<std::size_t>(AColumn);
  if (FGroups.size() < FColumns.size()) FGroups.resize(FColumns.size());
  if (FGroups[c]) return *FGroups[c];
  const std::size_t n = SourceSize();
  // Two values are the same entry exactly when the grid's criterion would take them as equal.
  std::vector<Distinct> found;
  std::vector<int> groupOf(n, -1); // rows of `found` values: the entry they belong to
  std::vector<TextKey> stored;     // stored texts that are not empty: sorted, then grouped
  QHash<QString, int> texts;
  // Kinds 1 to 3 have a map each, so that a number and a date with the same day number remain two
  // values.
  std::unordered_map<double, int> numbers[4];
  int empty = -1;
  const bool inPlace = n > 0 && SourceString(0, AColumn);
  if (inPlace) stored.reserve(n);
  constexpr std::size_t kAhead = 16; // texts live apart from their rows: fetch them early
  for (std::size_t i = 0; i < n; ++i) {
    if (inPlace) {
      if (i + kAhead < n) __builtin_prefetch(SourceString(i + kAhead, AColumn)->data());
      const std::string& t = *SourceString(i, AColumn);
      if (!t.empty()) {
        stored.push_back(MakeTextKey(t, i));
        continue;
      }
    }
    // An empty stored text comes here too, and its SourceValue decides whether it counts as null
    // or as an empty text.
    const QVariant v = SourceValue(i, AColumn);
    const int next = int(found.size());
    Distinct d{KindRank(v), 0, {}, i};
    // Points at the slot that holds this value's entry number, -1 for a value not met yet. The
    // slot is filled below before the next insertion, so a map that grows cannot leave the pointer
    // stale.
    int* id = nullptr;
    switch (d.kind) {
    case 0: id = &empty; break;
    case 1:
    case 2:
    case 3: {
      d.number = d.kind == 1 ? v.toDouble() + 0.0 // -0 and 0 are one value
                 : d.kind == 2 ? double(v.toDate().toJulianDay())
                               : double(v.toDateTime().toMSecsSinceEpoch());
      id = &numbers[d.kind].try_emplace(d.number, -1).first->second;
      break;
    }
    default:
      d.text = v.toString();
      auto it = texts.find(d.text);
      if (it == texts.end()) it = texts.insert(d.text, -1);
      id = &it.value();
      break;
    }
    if (*id == -1) {
      *id = next;
      found.push_back(std::move(d));
    }
    groupOf[i] = *id;
  }
  // Entries in order; each one's rows together, in source order.
  std::vector<int> order(found.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = int(k);
  std::sort(order.begin(), order.end(), [&found](int x, int y) {
    const Distinct& a = found[std::size_t(x)];
    const Distinct& b = found[std::size_t(y)];
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.kind == 4) return a.text < b.text;
    return a.number < b.number;
  });
  // First used for counting: at[id + 1] holds the number of rows of entry id. For the cells 7, 3,
  // 7, null the entries are 7, 3, null and at is {0, 2, 1, 1}.
  std::vector<std::size_t> at(found.size() + 1, 0);
  for (std::size_t i = 0; i < n; ++i)
    if (groupOf[i] >= 0) ++at[std::size_t(groupOf[i]) + 1];
  ValueGroups g;
  g.rows.resize(n - stored.size());
  {
    // The counts are copied out because at is now rewritten as the next free place of each entry,
    // and the entries are visited in sorted order, not by number. For 7, 3, 7, null the order is
    // {2, 1, 0}, and the first places are 2 for 7, 1 for 3 and 0 for the null.
    std::vector<std::size_t> sizes(at.begin() + 1, at.end());
    std::size_t pos = 0;
    for (int id : order) {
      at[std::size_t(id)] = pos;
      g.starts.push_back(pos);
      pos += sizes[std::size_t(id)];
    }
  }
  for (std::size_t i = 0; i < n; ++i)
    if (groupOf[i] >= 0) g.rows[at[std::size_t(groupOf[i])]++] = i;
  // Stored texts come after every other value of their column (all of them empty): in code
  // point order, each with its rows in source order.
  if (!stored.empty()) {
    SortTextKeys(stored);
    g.rows.reserve(n);
    for (std::size_t k = 0; k < stored.size(); ++k) {
      if (k == 0 || !SameText(stored[k], stored[k - 1]))
        g.starts.push_back(g.rows.size());
      g.rows.push_back(stored[k].source);
    }
  }
  FGroups[c] = std::move(g);
  return *FGroups[c];
}

// One source row for each value found in rows that pass every filter but the column's own
// criterion. Values with no such row are left out; an unknown column gives an empty list.
std::vector<std::size_t> DataGridModel::DistinctSources(int AColumn) const {
  std::vector<std::size_t> out;
  if (AColumn < 0 || AColumn >= ColumnCount()) return out;
  const ValueGroups& g = Groups(AColumn);
  const std::string& field = Column(AColumn).field;
  const auto criteria = BindCriteria(field);
  const bool useRecordFilter = FRecordFilterEnabled && HasRecordFilter();
  out.reserve(g.starts.size());
  if (!useRecordFilter && criteria.empty()) { // every row counts: each value with its first row
    for (std::size_t s : g.starts) out.push_back(g.rows[s]);
    return out;
  }
  // The rows that pass every other filter: the shown rows, unless the column holds a criterion.
  std::vector<char> pass(SourceSize(), 0);
  const bool own = std::any_of(FCriteria.begin(), FCriteria.end(),
                               [&](const GridCriterion& c) { return SameTextAscii(c.field, field); });
  // FVisible can serve only when it is up to date and was not narrowed by this very column. During
  // a batch it may lag behind the criteria, so the rows are tested one by one instead.
  if (!own && FUpdates == 0 && !FPendingReload && !FPendingRefilter) {
    for (std::size_t src : FVisible)
      if (src < pass.size()) pass[src] = 1;
  } else {
    for (std::size_t i = 0; i < pass.size(); ++i)
      pass[i] = (!useRecordFilter || SourceAccepted(i)) && (criteria.empty() || PassesCriteria(i, criteria));
  }
  for (std::size_t k = 0; k < g.starts.size(); ++k) {
    // A group ends where the next begins, the last one at the end of rows. One passing row is
    // enough for the value to be offered.
    const std::size_t end = k + 1 < g.starts.size() ? g.starts[k + 1] : g.rows.size();
    for (std::size_t r = g.starts[k]; r < end; ++r)
      if (pass[g.rows[r]]) {
        out.push_back(g.rows[r]);
        break;
      }
  }
  return out;
}

// The handles are source rows, and the functions read this model through them when called. They
// hold only until the rows change, which is why the view closes the drop-down on a reset.
ColumnFilterChoices DataGridModel::FilterChoices(int AColumn) {
  ColumnFilterChoices out;
  out.values = DistinctSources(AColumn);
  out.text = [this, AColumn](std::size_t src) { return QString::fromStdString(SourceText(src, AColumn)); };
  const std::string field = Column(AColumn).field;
  // Without a criterion on the column, current stays empty, which the drop-down reads as (Tous)
  // being in force. The wanted value is copied, as the criterion itself may be replaced.
  for (const auto& c : FCriteria)
    if (SameTextAscii(c.field, field))
      out.current = [this, AColumn, want = c.value](std::size_t src) { return SourceValue(src, AColumn) == want; };
  out.choose = [this, AColumn, field](std::optional<std::size_t> src) {
    if (!src)
      RemoveCriterion(field);
    else
      SetCriterion(field, SourceValue(*src, AColumn), SourceText(*src, AColumn), true);
  };
  return out;
}

std::vector<std::pair<QVariant, std::string>> DataGridModel::DistinctValues(int AColumn) const {
  std::vector<std::pair<QVariant, std::string>> out;
  for (std::size_t src : DistinctSources(AColumn)) out.emplace_back(SourceValue(src, AColumn), SourceText(src, AColumn));
  return out;
}

void DataGridModel::ClearFooter() {
  FFooter.clear();
  ReadFooterSource();
  ComputeFooter();
}

void DataGridModel::AddFooterSum(const std::string& AField, std::function<std::string(double)> AFormat) {
  FFooter.push_back(FooterItem{AField, FooterKind::Sum, std::move(AFormat)});
  ReadFooterSource();
  ComputeFooter();
}

void DataGridModel::AddFooterCount(const std::string& AField) {
  FFooter.push_back(FooterItem{AField, FooterKind::Count, {}});
  ReadFooterSource();
  ComputeFooter();
}

// Keeps what each source row adds to each item: cents for a sum, 1 or 0 for a count. A filter then
// only needs SumFooter to add the kept numbers of the shown rows, without reading a cell.
void DataGridModel::ReadFooterSource() {
  const std::size_t n = SourceSize();
  FFooterRows.assign(FFooter.size(), {});
  for (std::size_t k = 0; k < FFooter.size(); ++k) {
    const int col = ColumnIndex(FFooter[k].field);
    // Leaves the item's rows empty, which SumFooter takes as a value of 0.
    if (col < 0) continue;
    auto& rows = FFooterRows[k];
    rows.assign(n, 0);
    const bool stored = n > 0 && SourceString(0, col) && FFooter[k].kind == FooterKind::Count;
    for (std::size_t i = 0; i < n; ++i) {
      if (stored && !SourceString(i, col)->empty()) { // a stored text that is there counts
        rows[i] = 1;
        continue;
      }
      const QVariant v = SourceValue(i, col);
      if (IsNull(v)) continue;
      if (FFooter[k].kind == FooterKind::Count) {
        rows[i] = 1;
      } else {
        // A value that does not convert to a number adds nothing. 0.10 and 0.20 are kept as 10 and
        // 20, and their total of 30 comes back as 0.30.
        bool ok = false;
        const double d = v.toDouble(&ok);
        // Sums are made in whole cents so that totals do not drift.
        if (ok) rows[i] = ToCents(d);
      }
    }
  }
  // The row count this reading was made for; SumFooter and Refilter compare it to notice that rows
  // came or went.
  FFooterSource = n;
}

void DataGridModel::ComputeFooter() {
  SumFooter();
  emit footerChanged();
}

void DataGridModel::SumFooter() {
  if (FFooterRows.size() != FFooter.size() || FFooterSource != SourceSize()) ReadFooterSource();
  FFooterValues.assign(FFooter.size(), 0.0);
  for (std::size_t k = 0; k < FFooter.size(); ++k) {
    const auto& rows = FFooterRows[k];
    if (rows.empty()) continue;
    std::int64_t total = 0;
    for (std::size_t src : FVisible) total += rows[src];
    FFooterValues[k] = FFooter[k].kind == FooterKind::Sum ? static_cast<double>(total) / 100.0
                                                          : static_cast<double>(total);
  }
}

double DataGridModel::FooterValue(std::size_t AItem) const { return FFooterValues.at(AItem); }

std::string DataGridModel::FooterItemText(std::size_t AItem) const {
  const auto& item = FFooter.at(AItem);
  const double v = FFooterValues.at(AItem);
  if (item.kind == FooterKind::Count) return std::to_string(static_cast<long long>(v));
  return item.format ? item.format(v) : FormatFrench2(v);
}

std::string DataGridModel::FooterText(int AColumn) const {
  if (AColumn < 0 || AColumn >= ColumnCount()) return {};
  std::string out;
  for (std::size_t k = 0; k < FFooter.size(); ++k) {
    if (!SameTextAscii(FFooter[k].field, Column(AColumn).field)) continue;
    if (!out.empty()) out += ' ';
    out += FooterItemText(k);
  }
  return out;
}

int DataGridModel::rowCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : RowCount(); }

int DataGridModel::columnCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : ColumnCount(); }

QVariant DataGridModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid() || AIndex.row() >= RowCount() || AIndex.column() >= ColumnCount()) return {};
  const std::size_t src = SourceIndex(AIndex.row());
  if (src >= SourceSize()) return {}; // rows that went away under the model before its reload
  switch (ARole) {
  case Qt::DisplayRole: return QString::fromStdString(SourceText(src, AIndex.column()));
  case Qt::ToolTipRole:
    if (!FToolTips) return {};
    return QString::fromStdString(SourceText(src, AIndex.column()));
  case Qt::TextAlignmentRole: return static_cast<int>(Column(AIndex.column()).alignment);
  case Qt::BackgroundRole:
  case Qt::ForegroundRole:
  case Qt::FontRole: {
    // The style belongs to the row, so the cells of a line share it. An invalid colour gives an
    // empty answer and leaves the view its default.
    const auto style = SourceStyle(src);
    if (!style) return {};
    if (ARole == Qt::BackgroundRole) return style->background.isValid() ? QVariant(style->background) : QVariant();
    if (ARole == Qt::ForegroundRole) return style->foreground.isValid() ? QVariant(style->foreground) : QVariant();
    if (!style->bold) return {};
    QFont f;
    f.setBold(true);
    return f;
  }
  default: return {};
  }
}

QVariant DataGridModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation != Qt::Horizontal || ASection < 0 || ASection >= ColumnCount()) return {};
  if (ARole == Qt::DisplayRole) return QString::fromStdString(Caption(ASection));
  if (ARole == Qt::FontRole) {
    // A filtered column shows its caption in bold.
    for (const auto& c : FCriteria)
      if (SameTextAscii(c.field, Column(ASection).field)) {
        QFont f;
        f.setBold(true);
        return f;
      }
  }
  return {};
}

Qt::ItemFlags DataGridModel::flags(const QModelIndex& AIndex) const {
  if (!AIndex.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ---------------------------------------------------------------- footer bar

class GridFooterBar : public QWidget {
public:
  // Draws the totals itself instead of using cells: it reads positions and widths from the table's
  // header when painting, so the view must call update when these change.
  GridFooterBar(QTableView* ATable, QWidget* AParent) : QWidget(AParent), FTable(ATable) {
    setFixedHeight(fontMetrics().height() + 8);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
  }
  void SetModel(DataGridModel* AModel) { FModel = AModel; update(); }

protected:
  void paintEvent(QPaintEvent*) override {
    if (!FModel) return;
    QPainter p(this);
    QHeaderView* header = FTable->horizontalHeader();
    // Left edge of the table's cells in the bar's own coordinates. mapTo needs an ancestor of the
    // viewport, so the table must sit inside the bar's parent widget.
    const int x0 = FTable->viewport()->mapTo(parentWidget(), QPoint(0, 0)).x() - x();
    const int viewportRight = x0 + FTable->viewport()->width();
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(0, 0, width(), 0);
    p.setPen(palette().color(QPalette::ButtonText));
    for (int c = 0; c < FModel->ColumnCount(); ++c) {
      if (header->isSectionHidden(c)) continue;
      const std::string t = FModel->FooterText(c);
      if (t.empty()) continue;
      // The position comes from the header and already counts scrolling and moved columns. With x0
      // = 1, a column scrolled to -130 and 100 wide ends at -29 and is not drawn.
      const int left = x0 + header->sectionViewportPosition(c);
      const int w = header->sectionSize(c);
      if (left + w < x0 || left > viewportRight) continue;
      const QRect r(left + 3, 0, w - 6, height());
      const Qt::Alignment h = FModel->Column(c).alignment & Qt::AlignHorizontal_Mask;
      p.drawText(r, static_cast<int>((h ? h : Qt::AlignLeft) | Qt::AlignVCenter), QString::fromStdString(t));
    }
  }

private:
  QTableView* FTable;
  DataGridModel* FModel = nullptr;
};

// ---------------------------------------------------------------- header with funnels

class FilterHeader : public QHeaderView {
public:
  static constexpr int kFunnel = 16; // room kept at the right of each caption

  explicit FilterHeader(QWidget* AParent) : QHeaderView(Qt::Horizontal, AParent) {}
  void SetFunnels(bool AOn) {
    FFunnels = AOn;
    viewport()->update();
  }
  bool Funnels() const { return FFunnels; }
  std::function<void(int)> FOnFunnel;

  // Where the funnel of a column is drawn, in the header's coordinates; an empty rectangle when
  // there is none. A section at 100 that is 80 wide has its room from 164 and its funnel from 166
  // to 176.
  QRect Funnel(int ALogical) const {
    if (!FFunnels || ALogical < 0 || ALogical >= count() || isSectionHidden(ALogical)) return {};
    const int x = sectionViewportPosition(ALogical) + sectionSize(ALogical) - kFunnel;
    return QRect(x + 2, (height() - 11) / 2, 11, 11);
  }

protected:
  void paintSection(QPainter* APainter, const QRect& ARect, int ALogical) const override {
    APainter->save();
    QHeaderView::paintSection(APainter, ARect, ALogical);
    APainter->restore();
    if (!FFunnels) return;
    // Must land on the same place as Funnel, which the mouse test uses. The offset is 3 here and 2
    // there because right() is the last pixel inside: 179 - 16 + 3 is 166 as well.
    const QRect f(ARect.right() - kFunnel + 3, ARect.top() + (ARect.height() - 11) / 2, 11, 11);
    const QPolygon shape({QPoint(f.left(), f.top()), QPoint(f.right(), f.top()), QPoint(f.left() + 6, f.top() + 5),
                          QPoint(f.left() + 6, f.bottom()), QPoint(f.left() + 4, f.bottom() - 2),
                          QPoint(f.left() + 4, f.top() + 5)});
    const auto* grid = dynamic_cast<const DataGridModel*>(model());
    bool active = false;
    if (grid && ALogical < grid->ColumnCount())
      for (const auto& c : grid->Criteria())
        if (SameTextAscii(c.field, grid->Column(ALogical).field)) active = true;
    APainter->save();
    APainter->setRenderHint(QPainter::Antialiasing);
    if (active) {
      APainter->setPen(palette().color(QPalette::Highlight));
      APainter->setBrush(palette().color(QPalette::Highlight));
    } else {
      APainter->setPen(palette().color(QPalette::Mid));
      APainter->setBrush(Qt::NoBrush);
    }
    APainter->drawPolygon(shape);
    APainter->restore();
  }
  // The size hint then covers caption and funnel, and the widths set by ColumnWidthFor and
  // FitShownWidths, which ask for that hint, leave room for both.
  QSize sectionSizeFromContents(int ALogical) const override {
    QSize s = QHeaderView::sectionSizeFromContents(ALogical);
    if (FFunnels) s.rwidth() += kFunnel;
    return s;
  }
  void mousePressEvent(QMouseEvent* AEvent) override {
    if (FFunnels && AEvent->button() == Qt::LeftButton) {
      const int logical = logicalIndexAt(AEvent->position().toPoint());
      // The target is a little larger than the drawing, 3 pixels at the sides and 4 above and
      // below. The press stops here, so the header does not also take it as the start of a resize.
      if (logical >= 0 && Funnel(logical).adjusted(-3, -4, 3, 4).contains(AEvent->position().toPoint())) {
        if (FOnFunnel) FOnFunnel(logical);
        AEvent->accept();
        return;
      }
    }
    QHeaderView::mousePressEvent(AEvent);
  }

private:
  bool FFunnels = false;
};

// ---------------------------------------------------------------- view

DataGridView::DataGridView(QWidget* AParent) : QWidget(AParent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FTable = new QTableView(this);
  FHeader = new FilterHeader(FTable);
  FTable->setHorizontalHeader(FHeader);
  FHeader->FOnFunnel = [this](int c) { OpenColumnFilter(c); };
  FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTable->setSelectionMode(QAbstractItemView::SingleSelection);
  FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTable->setSortingEnabled(false);
  FTable->setWordWrap(false);
  FTable->verticalHeader()->setVisible(false);
  FTable->verticalHeader()->setDefaultSectionSize(FTable->fontMetrics().height() + 6);
  FTable->horizontalHeader()->setHighlightSections(false);
  FTable->horizontalHeader()->setMinimumSectionSize(40);
  FTable->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(FTable, 1);
  FFooter = new GridFooterBar(FTable, this);
  layout->addWidget(FFooter);

  QHeaderView* header = FTable->horizontalHeader();
  connect(header, &QHeaderView::sectionResized, FFooter, qOverload<>(&QWidget::update));
  connect(header, &QHeaderView::sectionMoved, FFooter, qOverload<>(&QWidget::update));
  connect(header, &QHeaderView::geometriesChanged, FFooter, qOverload<>(&QWidget::update));
  connect(FTable->horizontalScrollBar(), &QScrollBar::valueChanged, FFooter, qOverload<>(&QWidget::update));
  connect(header, &QHeaderView::customContextMenuRequested, this, &DataGridView::HeaderMenu);
  // Rows that grow with their text are measured when they come into view.
  connect(FTable->verticalScrollBar(), &QScrollBar::valueChanged, this, &DataGridView::ShownRowsChanged);
  // A narrower column wraps its text over more lines, so row heights follow each change of width.
  connect(header, &QHeaderView::sectionResized, this, &DataGridView::FitShownRows);
  connect(header, &QHeaderView::sectionResized, this, [this](int ASection, int, int) {
    // A width dragged (or double-clicked) by the user stays theirs.
    if (FSettingWidths || !(QApplication::mouseButtons() & Qt::LeftButton)) return;
    if (ASection >= int(FUserWidths.size())) FUserWidths.resize(std::size_t(ASection) + 1, 0);
    FUserWidths[std::size_t(ASection)] = 1;
  });
  FTable->viewport()->installEventFilter(this);
  connect(FTable, &QTableView::doubleClicked, this, [this](const QModelIndex& i) {
    if (i.isValid()) emit rowDoubleClicked(i.row(), i.column());
  });
}

DataGridView::~DataGridView() = default;

void DataGridView::SetModel(DataGridModel* AModel) {
  if (FPopup) FPopup->close(); // it reads the rows of the model that goes
  if (FModel) disconnect(FModel, nullptr, this, nullptr);
  FModel = AModel;
  // Comes before the connections below: Qt calls slots in the order they were connected, so at a
  // reset the table has taken in the new rows when AfterReset runs. It also gives the table a new
  // selection model, to which currentRowChanged must be linked each time.
  FTable->setModel(AModel);
  FFooter->SetModel(AModel);
  FLastFocused = -1;
  if (!AModel) return;
  connect(AModel, &DataGridModel::columnsChanged, this, &DataGridView::ApplyColumns);
  connect(AModel, &DataGridModel::footerChanged, FFooter, qOverload<>(&QWidget::update));
  connect(AModel, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
    // A filter over the same rows keeps the focused one when it still shows.
    const int focused = FocusedRow();
    FFocusedSource = FModel->Refiltering() && focused >= 0 && focused < FModel->RowCount()
                         ? std::optional<std::size_t>(FModel->SourceIndex(focused))
                         : std::nullopt;
    // Keep the widths the user gave the columns across reloads.
    FSavedWidths.clear();
    for (int c = 0; c < FTable->horizontalHeader()->count(); ++c)
      FSavedWidths.push_back(FTable->columnWidth(c));
  });
  connect(AModel, &QAbstractItemModel::modelReset, this, &DataGridView::AfterReset);
  connect(FTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& cur, const QModelIndex&) {
            const int row = cur.isValid() ? cur.row() : -1;
            // The view has scrolled to the new line; rows that grew as they came into view
            // may have pushed it out again (PageDown).
            if (FGrow && row >= 0) KeepRowInView(row);
            // SetFocusedRow may have reported this row already; FLastFocused keeps it from being
            // sent twice.
            if (row == FLastFocused) return;
            FLastFocused = row;
            emit focusedRowChanged(row);
          });
  ApplyColumns();
  AfterReset();
}

void DataGridView::ApplyColumns() {
  if (!FModel) return;
  // Marks the changes as the program's: the sectionResized handler would otherwise take them for a
  // drag if the left button is down.
  FSettingWidths = true;
  for (int c = 0; c < FModel->ColumnCount(); ++c) {
    const auto& col = FModel->Column(c);
    // Hidden or shown first, as ColumnWidthFor asks for the caption's room only for a shown
    // column.
    FTable->setColumnHidden(c, !col.visible);
    if (col.width > 0) FTable->setColumnWidth(c, ColumnWidthFor(c));
  }
  FSettingWidths = false;
  FUserWidths.clear();
  FSavedWidths.clear();
  // Has to wait until FSettingWidths is false, because it returns at once while that is set. The
  // designed widths are back and the dragged ones forgotten, so any shown column may widen again.
  FitShownWidths();
  FFooter->update();
}

void DataGridView::SetWidthsFitShownRows(bool AOn) {
  FFitWidths = AOn;
  ShownRowsChanged();
}

int DataGridView::TextRoom(int ARow, int AColumn) const {
  // The item delegate's text margins on both sides, and the grid line.
  const int margin = 2 * (FTable->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, FTable) + 1) + 3;
  return FTable->fontMetrics().horizontalAdvance(QString::fromStdString(FModel->Text(ARow, AColumn))) + margin;
}

// Widens columns to the texts now in view and does not narrow them, so scrolling cannot make a
// column shrink and grow by turns. Hidden columns and those the user dragged are left alone.
void DataGridView::FitShownWidths() {
  if (!FFitWidths || !FModel || FSettingWidths) return;
  const int n = FModel->RowCount();
  const int cols = FModel->ColumnCount();
  const int cap = FTable->fontMetrics().averageCharWidth() * kFitChars;
  const int first = std::max(0, FTable->rowAt(0));
  // rowAt gives -1 when the rows end above the bottom. With 12 rows in a tall view, first is 0 and
  // last becomes 11; no more than 61 rows are measured in that case.
  int last = FTable->rowAt(FTable->viewport()->height() - 1);
  if (last < 0) last = std::min(n - 1, first + 60); // fewer rows than the view holds
  FUserWidths.resize(std::size_t(std::max(cols, 0)), 0);
  QHeaderView* header = FTable->horizontalHeader();
  FSettingWidths = true;
  for (int c = 0; c < cols; ++c) {
    if (FTable->isColumnHidden(c) || FUserWidths[std::size_t(c)]) continue;
    int widest = 0;
    for (int r = first; r <= last && r < n; ++r) widest = std::max(widest, TextRoom(r, c));
    // The caption always whole; the texts up to the cap (their tooltip shows the rest).
    const int want = std::max(header->sectionSizeHint(c), std::min(widest, cap));
    if (want > FTable->columnWidth(c)) FTable->setColumnWidth(c, want);
  }
  FSettingWidths = false;
}

void DataGridView::ShownRowsChanged() {
  // Widths first, as the height of a wrapped text depends on the width of its column.
  FitShownWidths();
  FitShownRows();
}

int DataGridView::ColumnWidthFor(int AColumn) const {
  if (!FModel || AColumn < 0 || AColumn >= FModel->ColumnCount()) return 0;
  const int designed = FModel->Column(AColumn).width;
  if (designed <= 0) return FTable->columnWidth(AColumn);
  int scaled = designed;
  if (FFollowFont) {
    // Scales by the mean width of a digit over 6, and not below 1: with digits 9 pixels wide a
    // designed 80 becomes 120, with 5 pixels it stays 80.
    const double digit = FTable->fontMetrics().horizontalAdvance(QStringLiteral("0123456789")) / 10.0;
    scaled = static_cast<int>(std::lround(designed * std::max(1.0, digit / 6.0)));
  }
  int caption = 0;
  if (!FTable->isColumnHidden(AColumn)) caption = FTable->horizontalHeader()->sectionSizeHint(AColumn);
  return std::max({scaled, caption, 40});
}

void DataGridView::SetWidthsFollowFont(bool AOn) {
  if (FFollowFont == AOn) return;
  FFollowFont = AOn;
  ApplyColumns();
}

void DataGridView::AfterReset() {
  if (!FModel) return;
  FSettingWidths = true;
  // The saved widths fit only the same number of columns. When a column was added or removed,
  // columnsChanged follows the reset and ApplyColumns sets the widths instead.
  if (static_cast<int>(FSavedWidths.size()) == FModel->ColumnCount()) {
    for (int c = 0; c < FModel->ColumnCount(); ++c) FTable->setColumnWidth(c, FSavedWidths[c]);
  }
  for (int c = 0; c < FModel->ColumnCount(); ++c) FTable->setColumnHidden(c, !FModel->Column(c).visible);
  FSettingWidths = false;
  ShownRowsChanged();
  // A reset changes the records even when the row number stays: tell the window again.
  FLastFocused = -2;
  // A filter puts the focus back on the same record if it still shows. Failing that comes the
  // first row, when FFocusFirst is set and there is one, and otherwise -1 is announced:
  // FLastFocused is -2 by now, which no row has, so that goes out even when nothing was focused
  // before.
  int kept = -1;
  if (FFocusedSource && FModel->Refiltering())
    for (int r = 0; r < FModel->RowCount() && kept < 0; ++r)
      if (FModel->SourceIndex(r) == *FFocusedSource) kept = r;
  FFocusedSource.reset();
  if (kept >= 0)
    FocusRowInView(kept);
  else if (FFocusFirst && FModel->RowCount() > 0)
    SetFocusedRow(0);
  else if (FLastFocused != -1) {
    FLastFocused = -1;
    emit focusedRowChanged(-1);
  }
  FFooter->update();
}

void DataGridView::SetFooterVisible(bool AVisible) { FFooter->setVisible(AVisible); }

// isHidden and not isVisible: the footer of a window that is not on screen yet still counts as
// shown.
bool DataGridView::FooterVisible() const { return !FFooter->isHidden(); }

std::string DataGridView::FooterShown(int AColumn) const {
  if (!FModel || !FooterVisible() || FTable->isColumnHidden(AColumn)) return {};
  return FModel->FooterText(AColumn);
}

void DataGridView::SetWholeRowSelection(bool AOn) {
  FTable->setSelectionBehavior(AOn ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

void DataGridView::SetRowsGrowWithText(bool AOn) {
  FGrow = AOn;
  FTable->setWordWrap(AOn);
  FitShownRows();
}

void DataGridView::SetMaxRowLines(int ALines) {
  FMaxLines = std::max(0, ALines);
  FitShownRows();
}

void DataGridView::FitShownRows() {
  // Resizing a row can move the scroll bar, whose signal leads back here through ShownRowsChanged;
  // FFitting stops that second entry.
  if (!FGrow || !FModel || FFitting) return;
  FFitting = true;
  QHeaderView* rows = FTable->verticalHeader();
  const int bottom = FTable->viewport()->height();
  // Three lines at a spacing of 16 give 3 * 16 + 6 = 54 pixels; 0 means no limit.
  const int cap = FMaxLines > 0 ? FMaxLines * FTable->fontMetrics().lineSpacing() + 6 : 0;
  const int n = FModel->RowCount();
  // sizeHintForRow is public in QAbstractItemView but protected in QTableView, hence the call
  // through the base class.
  auto* view = static_cast<QAbstractItemView*>(FTable);
  for (int r = std::max(0, FTable->rowAt(0)); r < n; ++r) {
    // Asked again for each row, because the rows above have just been resized and may have pushed
    // this one down.
    if (rows->sectionViewportPosition(r) >= bottom) break;
    int h = std::max(rows->defaultSectionSize(), view->sizeHintForRow(r));
    if (cap > 0) h = std::min(h, cap);
    if (rows->sectionSize(r) != h) rows->resizeSection(r, h);
  }
  FFitting = false;
}

void DataGridView::KeepRowInView(int ARow) {
  if (!FModel || ARow < 0 || ARow >= FModel->RowCount()) return;
  QHeaderView* rows = FTable->verticalHeader();
  const QModelIndex cur = FTable->currentIndex();
  // Keeps the current cell when it is on that line, so scrolling to it does not jump sideways to
  // the first column.
  const QModelIndex idx = cur.isValid() && cur.row() == ARow ? cur : FModel->index(ARow, 0);
  // Each scroll measures the rows it brings in, which moves the line again: a few rounds settle it.
  for (int round = 0; round < 4; ++round) {
    const int top = rows->sectionViewportPosition(ARow);
    const int bottom = top + rows->sectionSize(ARow);
    // A row taller than the view cannot fit whole: its top at 0 is enough.
    if (top >= 0 && (bottom <= FTable->viewport()->height() || top == 0)) return;
    FTable->doItemsLayout(); // the scroll range follows the grown rows before scrolling
    FTable->scrollTo(idx, QAbstractItemView::EnsureVisible);
    FitShownRows();
  }
}

bool DataGridView::eventFilter(QObject* AObject, QEvent* AEvent) {
  if (AObject == FTable->viewport() && (AEvent->type() == QEvent::Resize || AEvent->type() == QEvent::Show))
    ShownRowsChanged();
  if (FFitWidths && FModel && AObject == FTable->viewport() && AEvent->type() == QEvent::ToolTip) {
    // A text cut by its column shows whole under the pointer.
    auto* help = static_cast<QHelpEvent*>(AEvent);
    const QModelIndex i = FTable->indexAt(help->pos());
    if (i.isValid() && TextRoom(i.row(), i.column()) > FTable->columnWidth(i.column())) {
      QToolTip::showText(help->globalPos(), QString::fromStdString(FModel->Text(i.row(), i.column())), FTable);
      // True ends the event here, so the table does not answer it with a tooltip of its own.
      return true;
    }
  }
  return QWidget::eventFilter(AObject, AEvent);
}

void DataGridView::SetUserColumnFilters(bool AOn) {
  FUserFilters = AOn;
  FHeader->SetFunnels(AOn);
}

QRect DataGridView::FunnelRect(int AColumn) const { return FHeader->Funnel(AColumn); }

void DataGridView::OpenColumnFilter(int AColumn) {
  // A place past the last column gives -1 from logicalIndexAt and stops here.
  if (!FUserFilters || !FModel || AColumn < 0 || AColumn >= FModel->ColumnCount()) return;
  if (FPopup) FPopup->close();
  auto* popup = new ColumnFilterPopup(FModel->FilterChoices(AColumn), this);
  FPopup = popup;
  // The list reads the grid's rows: it goes as soon as they change.
  connect(FModel, &QAbstractItemModel::modelAboutToBeReset, popup, &QWidget::close);
  const int x = FHeader->sectionViewportPosition(AColumn);
  const QPoint at = FHeader->viewport()->mapToGlobal(QPoint(std::max(0, x), FHeader->height()));
  popup->resize(std::max(240, FHeader->sectionSize(AColumn)), 320);
  popup->move(at);
  popup->show();
  // Goes on to the search line, or to the list when there is none, through the popup's focus
  // proxy.
  popup->setFocus();
}

int DataGridView::FocusedRow() const {
  const QModelIndex i = FTable->currentIndex();
  return i.isValid() ? i.row() : -1;
}

void DataGridView::SetFocusedRow(int ARow) {
  if (!FModel) return;
  if (ARow < 0 || ARow >= FModel->RowCount()) {
    FTable->selectionModel()->clearCurrentIndex();
    FTable->clearSelection();
    // When a row was current, clearing it has already reported -1 through currentRowChanged; this
    // covers the case where no index was current, as after a reset.
    if (FLastFocused != -1) {
      FLastFocused = -1;
      emit focusedRowChanged(-1);
    }
    return;
  }
  int col = 0;
  while (col < FModel->ColumnCount() && FTable->isColumnHidden(col)) ++col;
  if (col >= FModel->ColumnCount()) col = 0;
  const QModelIndex idx = FModel->index(ARow, col);
  FTable->selectionModel()->setCurrentIndex(
      idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (FLastFocused != ARow) { // same index as before a reset: no currentRowChanged came
    FLastFocused = ARow;
    emit focusedRowChanged(ARow);
  }
}

void DataGridView::FocusRowInView(int ARow) {
  SetFocusedRow(ARow);
  if (!FModel || ARow < 0 || ARow >= FModel->RowCount()) return;
  // Aims at the index SetFocusedRow has just made current, so it has to come second; rows that
  // grow on the way in may need the further rounds of KeepRowInView.
  FTable->scrollTo(FTable->currentIndex(), QAbstractItemView::EnsureVisible);
  if (FGrow) KeepRowInView(ARow);
}

void DataGridView::HeaderMenu(const QPoint& APos) {
  if (!FUserFilters || !FModel) return;
  OpenColumnFilter(FHeader->logicalIndexAt(APos));
}

// ---------------------------------------------------------------- xlsx

namespace {

// A spreadsheet's day number: days since 30 December 1899. Its calendar holds a 29 February
// 1900 that never was, so only days from 1 March 1900 count alike; earlier ones stay text.
std::optional<double> JourClasseur(const QDate& ADate) {
  // Day 0 is 30 December 1899, so 31 December is 1, 1 January 1900 is 2 and 1 March 1900 is 61.
  static const qint64 origine = QDate(1899, 12, 30).toJulianDay();
  if (!ADate.isValid() || ADate < QDate(1900, 3, 1)) return std::nullopt;
  return double(ADate.toJulianDay() - origine);
}

// A time is the part of a day after the decimal point: 18:00 is 64,800,000 of 86,400,000 ms, so
// 0.75.
double FractionDeJour(const QTime& ATime) { return ATime.msecsSinceStartOfDay() / 86400000.0; }

} // namespace

// Writes the shown rows in their order and the visible columns, with the captions in the first
// line. On failure AErreur holds the reason; on success it is empty.
bool ExportGridXlsx(const DataGridModel& AModel, const std::string& AFileName, std::string& AErreur) {
  AErreur.clear();
  lxw_workbook* wb = workbook_new(AFileName.c_str());
  if (!wb) {
    AErreur = "Creation du fichier impossible : " + AFileName;
    return false;
  }
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  lxw_format* bold = workbook_add_format(wb);
  format_set_bold(bold);
  // Dates, times and amounts as the grid shows them, kept as values a spreadsheet sorts and sums.
  auto formatNombre = [wb](const char* AFormat) {
    lxw_format* f = workbook_add_format(wb);
    format_set_num_format(f, AFormat);
    return f;
  };
  lxw_format* fmtDate = formatNombre("dd/mm/yyyy");
  lxw_format* fmtDateHeure = formatNombre("dd/mm/yyyy hh:mm:ss");
  lxw_format* fmtHeure = formatNombre("hh:mm:ss");
  lxw_format* fmtMontant = formatNombre("0.00");
  std::vector<int> cols;
  for (int c = 0; c < AModel.ColumnCount(); ++c)
    if (AModel.Column(c).visible) cols.push_back(c);
  // k counts the columns of the sheet, cols[k] those of the grid: with column 1 of three hidden,
  // cols is {0, 2} and the sheet has no gap.
  for (std::size_t k = 0; k < cols.size(); ++k) {
    const auto kc = static_cast<lxw_col_t>(k);
    worksheet_write_string(ws, 0, kc, AModel.Caption(cols[k]).c_str(), bold);
    const int w = AModel.Column(cols[k]).width;
    worksheet_set_column(ws, kc, kc, w > 0 ? w / 7.0 : 12.0, nullptr);
  }
  // A sheet holds 1,048,576 rows and the captions take one; shown rows beyond that are left out.
  const int maxRows = std::min(AModel.RowCount(), 1048575);
  for (int r = 0; r < maxRows; ++r) {
    const auto xr = static_cast<lxw_row_t>(r + 1);
    for (std::size_t k = 0; k < cols.size(); ++k) {
      const auto kc = static_cast<lxw_col_t>(k);
      const QVariant v = AModel.Value(r, cols[k]);
      const std::string t = AModel.Text(r, cols[k]);
      // A column with its own display text is written as that text.
      const bool tel = !t.empty() && t == DefaultCellText(v);
      // Set inside the conditions below: a date that JourClasseur refuses, before 1 March 1900,
      // falls through to the text branch.
      std::optional<double> jour;
      if (tel && IsNumber(v)) {
        const bool decimal = v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
        worksheet_write_number(ws, xr, kc, v.toDouble(), decimal ? fmtMontant : nullptr);
      } else if (tel && v.typeId() == QMetaType::QDate && (jour = JourClasseur(v.toDate()))) {
        worksheet_write_number(ws, xr, kc, *jour, fmtDate);
      } else if (tel && v.typeId() == QMetaType::QDateTime && (jour = JourClasseur(v.toDateTime().date()))) {
        // Day and time add up in one number: 1 March 1900 at 18:00 is 61.75.
        worksheet_write_number(ws, xr, kc, *jour + FractionDeJour(v.toDateTime().time()), fmtDateHeure);
      } else if (tel && v.typeId() == QMetaType::QTime) {
        worksheet_write_number(ws, xr, kc, FractionDeJour(v.toTime()), fmtHeure);
      } else if (!t.empty()) {
        worksheet_write_string(ws, xr, kc, t.c_str(), nullptr);
      }
    }
  }
  // Frees the workbook with its sheet and formats, also on failure, so none of them may be used
  // after this.
  const lxw_error err = workbook_close(wb);
  if (err != LXW_NO_ERROR) {
    // libxlsxwriter writes the file only when closing: its text alone names no file.
    AErreur = "Ecriture du fichier Excel " + AFileName +
              " impossible (dossier protege en ecriture, disque plein ou fichier ouvert ailleurs ?) : " +
              NoterTexteBibliotheque(TBibliotheque::Xlsx, lxw_strerror(err));
    return false;
  }
  return true;
}

} // namespace qv::ui
