#pragma once
// A read-only grid over typed rows held in memory: the model asks accessor functions for
// each cell (nothing is stored per cell), keeps the visible rows as an index order over the
// source (record filter, equality criteria, sort) and computes the footer over them.
#include "ui/ColumnFilterPopup.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTableView;

namespace qv::ui {

class FilterHeader;

struct GridColumn {
  std::string field;   // name the window and the criteria use
  std::string caption; // empty: the field name is shown
  int width = 0;       // above 0: that width (at least 40)
  bool visible = true;
  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

// One equality criterion of the grid's own filter: the column's value equals `value`.
struct GridCriterion {
  std::string field;
  QVariant value;
  std::string text;   // display text of the value
  bool user = false;  // set by the user from the column header
};

enum class FooterKind { Sum, Count };

struct FooterItem {
  std::string field;
  FooterKind kind = FooterKind::Sum;
  // Text of a sum; empty: French "0,00". A count is always its number.
  std::function<std::string(double)> format;
};

struct GridStyle {
  QColor background; // invalid: unchanged
  QColor foreground;
  bool bold = false;
};

// Display text of a value without a column text function: null "", dates dd/mm/yyyy,
// date-times dd/mm/yyyy hh:nn:ss, times hh:nn:ss, doubles French "0,00", others their text.
std::string DefaultCellText(const QVariant& v);

// Helpers for accessors.
inline QVariant Cell(const std::string& s) { return QVariant(QString::fromStdString(s)); }
template <class T>
QVariant Cell(const std::optional<T>& v) { return v ? QVariant::fromValue(*v) : QVariant(); }

class DataGridModel : public QAbstractTableModel {
  Q_OBJECT
public:
  explicit DataGridModel(QObject* AParent = nullptr) : QAbstractTableModel(AParent) {}

  // --- columns (one model column per grid column, hidden ones included) ---
  int ColumnCount() const { return static_cast<int>(FColumns.size()); }
  const GridColumn& Column(int AColumn) const { return FColumns.at(static_cast<std::size_t>(AColumn)); }
  int ColumnIndex(const std::string& AField) const; // ASCII case-insensitive; -1 when none
  void SetColumnVisible(int AColumn, bool AVisible);
  void SetColumnCaption(int AColumn, const std::string& ACaption);
  std::string Caption(int AColumn) const;           // caption, or the field name

  // --- rows: visible rows are 0..RowCount()-1 ---
  int RowCount() const { return static_cast<int>(FVisible.size()); }
  std::size_t SourceIndex(int ARow) const { return FVisible.at(static_cast<std::size_t>(ARow)); }
  std::size_t SourceCount() const { return SourceSize(); }
  QVariant Value(int ARow, int AColumn) const;
  std::string Text(int ARow, int AColumn) const;
  int FindRow(int AColumn, const QVariant& AValue) const; // first visible row, -1 when none

  // Re-reads the source (after its rows changed), then filters, sorts and totals again.
  void Reload();
  // Filters and sorts the same rows again (the record filter's inputs changed); the footer
  // follows from totals kept per row since the last Reload.
  void Refilter();
  // True while the reset of a Refilter runs: the source rows are the same as before it.
  bool Refiltering() const { return FRefiltering; }

  // Several filter changes made as one: the rows are filtered once, when the last ends.
  class Update {
  public:
    explicit Update(DataGridModel& AModel) : FModel(AModel) { ++FModel.FUpdates; }
    ~Update() { FModel.EndUpdate(); }
    Update(const Update&) = delete;
    Update& operator=(const Update&) = delete;

  private:
    DataGridModel& FModel;
  };

  // --- record filter (a predicate the window installs), on or off ---
  void SetRecordFilterEnabled(bool AEnabled); // no-op (no signal) when unchanged
  bool RecordFilterEnabled() const { return FRecordFilterEnabled; }

  // --- the grid's own filter: equality criteria, at most one per column ---
  void SetCriterion(const std::string& AField, const QVariant& AValue, const std::string& AText = {},
                    bool AUser = false);
  void RemoveCriterion(const std::string& AField);
  void SetCriteria(std::vector<GridCriterion> ACriteria); // one update
  void ClearCriteria();
  const std::vector<GridCriterion>& Criteria() const { return FCriteria; }
  bool FilterActive() const { return !FCriteria.empty(); }
  // True when a criterion names a column other than AField (empty: any criterion).
  bool HasCriterionOtherThan(const std::string& AField) const;
  // Every distinct value of a column over the rows that pass every other filter, with its
  // text, in order (empty first, then numbers, dates or texts): the header drop-down.
  std::vector<std::pair<QVariant, std::string>> DistinctValues(int AColumn) const;
  // The same as the source rows that first hold each value (their texts read on demand); the
  // order is kept from the first call until the rows are reloaded.
  std::vector<std::size_t> DistinctSources(int AColumn) const;
  // The same for the header drop-down: a choice there sets or clears the column's user criterion.
  ColumnFilterChoices FilterChoices(int AColumn);
  QVariant SourceCellValue(std::size_t ASource, int AColumn) const { return SourceValue(ASource, AColumn); }
  std::string SourceCellText(std::size_t ASource, int AColumn) const { return SourceText(ASource, AColumn); }

  // Cells show their whole text as a tooltip (for rows whose height is capped).
  void SetFullTextToolTips(bool AOn) { FToolTips = AOn; }

  // --- footer over the visible rows ---
  void ClearFooter();
  void AddFooterSum(const std::string& AField, std::function<std::string(double)> AFormat = {});
  void AddFooterCount(const std::string& AField);
  const std::vector<FooterItem>& Footer() const { return FFooter; }
  double FooterValue(std::size_t AItem) const; // sum (computed in cents) or count
  std::string FooterItemText(std::size_t AItem) const;
  std::string FooterText(int AColumn) const;   // the items of that column, blank-separated

  // --- Qt model ---
  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& AIndex) const override;

signals:
  void columnsChanged();  // visibility, captions or the column list changed
  void filterChanged();   // criteria or the record filter switch changed
  void footerChanged();   // footer items or their values changed

protected:
  int AddColumnInternal(GridColumn AColumn);
  void RemoveAllColumns();
  virtual std::size_t SourceSize() const = 0;
  virtual QVariant SourceValue(std::size_t ASource, int AColumn) const = 0;
  virtual std::string SourceText(std::size_t ASource, int AColumn) const = 0;
  virtual bool SourceAccepted(std::size_t ASource) const = 0; // the record filter
  virtual bool HasRecordFilter() const = 0;
  virtual std::optional<GridStyle> SourceStyle(std::size_t ASource) const = 0;
  // The cell's own text for a column whose value is a stored text; nullptr otherwise.
  virtual const std::string* SourceString(std::size_t ASource, int AColumn) const { return nullptr; }
  virtual void SortOrder(std::vector<std::size_t>& AOrder) const = 0;

private:
  struct BoundCriterion {
    int column;
    const GridCriterion* criterion;
    bool text = false;  // compared as stored text
    std::string wanted; // the criterion's text value
  };
  // A column's rows in the drop-down's order of their values, each value's rows together in
  // source order: read once, when first asked, until the rows change.
  struct ValueGroups {
    std::vector<std::size_t> rows;
    std::vector<std::size_t> starts; // where each value's rows begin
  };
  const ValueGroups& Groups(int AColumn) const;
  std::vector<BoundCriterion> BindCriteria(const std::string& ASkipField) const;
  bool PassesCriteria(std::size_t ASource, const std::vector<BoundCriterion>& ACriteria) const;
  void Rebuild();
  void ReadFooterSource();
  void SumFooter();
  void ComputeFooter();
  void FilterChanged(); // after the criteria or the record filter switch changed
  void EndUpdate();

  std::vector<GridColumn> FColumns;
  std::vector<std::size_t> FVisible;
  std::vector<GridCriterion> FCriteria;
  mutable std::vector<std::optional<ValueGroups>> FGroups;
  std::vector<FooterItem> FFooter;
  std::vector<double> FFooterValues;
  // Per footer item, per source row: the cents of a sum, or 1/0 for a count.
  std::vector<std::vector<std::int64_t>> FFooterRows;
  std::size_t FFooterSource = 0; // source size the per-row totals were read at
  bool FRecordFilterEnabled = false;
  bool FRefiltering = false;
  bool FToolTips = false;
  int FUpdates = 0;
  bool FPendingReload = false, FPendingRefilter = false, FPendingSignal = false;
};

// The typed model: columns are accessor functions over `Row`; the rows are owned or borrowed.
template <class Row>
class GridModel : public DataGridModel {
public:
  using ValueFn = std::function<QVariant(const Row&)>;
  using TextFn = std::function<std::string(const Row&)>;

  explicit GridModel(QObject* AParent = nullptr) : DataGridModel(AParent) {}

  // Adds a column; returns its index. AText, when given, is the cell's display text
  // (the value still drives sums, criteria and sorting).
  int AddColumn(const std::string& AField, const std::string& ACaption, int AWidth, ValueFn AValue,
                TextFn AText = {}, bool AVisible = true,
                Qt::Alignment AAlignment = Qt::AlignLeft | Qt::AlignVCenter) {
    FValues.push_back(std::move(AValue));
    FTexts.push_back(std::move(AText));
    return AddColumnInternal(GridColumn{AField, ACaption, AWidth, AVisible, AAlignment});
  }
  // A column whose value is a stored text member: the same as AddColumn with Cell(member),
  // with the text read in place where a long list is searched or filtered.
  int AddStringColumn(const std::string& AField, const std::string& ACaption, int AWidth, std::string Row::*AMember,
                      bool AVisible = true) {
    const int c = AddColumn(AField, ACaption, AWidth, [AMember](const Row& r) { return Cell(r.*AMember); }, {},
                            AVisible);
    FStrings.resize(static_cast<std::size_t>(c) + 1, nullptr);
    FStrings[static_cast<std::size_t>(c)] = AMember;
    return c;
  }
  // Installs or removes (empty function) a column's display-text handler.
  void SetColumnText(int AColumn, TextFn AText) {
    FTexts.at(static_cast<std::size_t>(AColumn)) = std::move(AText);
    Reload();
  }
  void ClearColumns() {
    FValues.clear();
    FTexts.clear();
    FStrings.clear();
    RemoveAllColumns();
  }

  // Owned rows.
  void SetRows(std::vector<Row> ARows) {
    FOwned = std::move(ARows);
    FCount = [this] { return FOwned.size(); };
    FAt = [this](std::size_t i) -> const Row& { return FOwned[i]; };
    Reload();
  }
  // Borrowed rows: call Reload() after they change; they must outlive the model or Detach().
  void BorrowRows(const std::vector<Row>& ARows) {
    const std::vector<Row>* p = &ARows;
    FCount = [p] { return p->size(); };
    FAt = [p](std::size_t i) -> const Row& { return (*p)[i]; };
    Reload();
  }
  // Any borrowed source: a count and a row by index (e.g. an index order over other rows).
  void BorrowView(std::function<std::size_t()> ACount, std::function<const Row&(std::size_t)> AAt) {
    FCount = std::move(ACount);
    FAt = std::move(AAt);
    Reload();
  }
  void Detach() {
    FCount = nullptr;
    FAt = nullptr;
    FOwned.clear();
    Reload();
  }
  bool Attached() const { return static_cast<bool>(FCount); }

  const Row& RowAt(int ARow) const { return FAt(SourceIndex(ARow)); }
  const Row& SourceRow(std::size_t ASource) const { return FAt(ASource); }

  // The record filter: rows for which it answers false are hidden while it is enabled.
  void SetRecordFilter(std::function<bool(const Row&)> AAccept) {
    FAccept = std::move(AAccept);
    if (RecordFilterEnabled()) Reload(); // an installed filter acts only once enabled
  }
  // Row colours (nullopt: the grid's own colours).
  void SetRowStyle(std::function<std::optional<GridStyle>(const Row&)> AStyle) {
    FStyle = std::move(AStyle);
    Reload();
  }
  // Sorted view: a stable order by this comparison (empty: source order).
  void SetSort(std::function<bool(const Row&, const Row&)> ALess) {
    FLess = std::move(ALess);
    Reload();
  }

protected:
  std::size_t SourceSize() const override { return FCount ? FCount() : 0; }
  QVariant SourceValue(std::size_t ASource, int AColumn) const override {
    const auto& fn = FValues.at(static_cast<std::size_t>(AColumn));
    return fn ? fn(FAt(ASource)) : QVariant();
  }
  std::string SourceText(std::size_t ASource, int AColumn) const override {
    const auto& fn = FTexts.at(static_cast<std::size_t>(AColumn));
    if (fn) return fn(FAt(ASource));
    return DefaultCellText(SourceValue(ASource, AColumn));
  }
  bool SourceAccepted(std::size_t ASource) const override { return !FAccept || FAccept(FAt(ASource)); }
  bool HasRecordFilter() const override { return static_cast<bool>(FAccept); }
  std::optional<GridStyle> SourceStyle(std::size_t ASource) const override {
    return FStyle ? FStyle(FAt(ASource)) : std::nullopt;
  }
  const std::string* SourceString(std::size_t ASource, int AColumn) const override {
    const auto c = static_cast<std::size_t>(AColumn);
    return c < FStrings.size() && FStrings[c] ? &(FAt(ASource).*FStrings[c]) : nullptr;
  }
  void SortOrder(std::vector<std::size_t>& AOrder) const override;

private:
  std::vector<ValueFn> FValues;
  std::vector<TextFn> FTexts;
  std::vector<std::string Row::*> FStrings;
  std::vector<Row> FOwned;
  std::function<std::size_t()> FCount;
  std::function<const Row&(std::size_t)> FAt;
  std::function<bool(const Row&)> FAccept;
  std::function<std::optional<GridStyle>(const Row&)> FStyle;
  std::function<bool(const Row&, const Row&)> FLess;
};

template <class Row>
void GridModel<Row>::SortOrder(std::vector<std::size_t>& AOrder) const {
  if (!FLess) return;
  std::stable_sort(AOrder.begin(), AOrder.end(),
                   [this](std::size_t a, std::size_t b) { return FLess(FAt(a), FAt(b)); });
}

class GridFooterBar;

// The grid widget: a read-only table over a DataGridModel with a footer row under it.
class DataGridView : public QWidget {
  Q_OBJECT
public:
  explicit DataGridView(QWidget* AParent = nullptr);
  ~DataGridView() override;

  void SetModel(DataGridModel* AModel); // not owned
  DataGridModel* Model() const { return FModel; }
  QTableView* Table() const { return FTable; }

  void SetFooterVisible(bool AVisible);
  bool FooterVisible() const;
  std::string FooterShown(int AColumn) const; // the footer text drawn under a column
  void SetWholeRowSelection(bool AOn);
  // Rows as high as their wrapped text; only the rows shown are measured (after a reload,
  // on scroll and on resize), so a long list costs no more than a screenful.
  void SetRowsGrowWithText(bool AOn);
  // With rows that grow: at most this many text lines (0: no cap).
  void SetMaxRowLines(int ALines);
  // Each column header's funnel opens its filter drop-down (also a right-click on the
  // header); the funnel is drawn filled while the column holds a criterion.
  void SetUserColumnFilters(bool AOn);
  bool UserColumnFilters() const { return FUserFilters; }
  // Opens a column's drop-down under its header; the open one, nullptr when closed.
  void OpenColumnFilter(int AColumn);
  ColumnFilterPopup* ColumnFilterList() const { return FPopup.data(); }
  // Where a column's funnel is drawn, in header coordinates (empty without user filters).
  QRect FunnelRect(int AColumn) const;
  // After a reload the first row takes the focus, as a data cursor would; after a filter
  // over the same rows, the focused row keeps it (in view) while it still shows.
  void SetFocusFirstRowOnReload(bool AOn) { FFocusFirst = AOn; }

  int FocusedRow() const; // -1 when none
  void SetFocusedRow(int ARow);
  // Focuses a row and scrolls it into view (where it stays once the rows around it grow).
  void FocusRowInView(int ARow);
  // The width a column is given: its designed width, at least 40 and at least its caption;
  // with SetWidthsFollowFont, the designed width is first widened in proportion to a font
  // wider than the design's (whose digits are 6 pixels wide), so IBANs and dates stay whole.
  int ColumnWidthFor(int AColumn) const;
  void SetWidthsFollowFont(bool AOn);
  // Columns widened to their caption and to the widest text of the rows on screen (only
  // those are read), up to a cap; a text cut by the cap shows whole as its tooltip. A column
  // the user resized keeps the width they gave it.
  void SetWidthsFitShownRows(bool AOn);
  static constexpr int kFitChars = 60; // the cap, in average characters

signals:
  void focusedRowChanged(int ARow); // -1 when no row is focused
  void rowDoubleClicked(int ARow, int AColumn);

protected:
  bool eventFilter(QObject* AObject, QEvent* AEvent) override;

private:
  void ApplyColumns();
  void AfterReset();
  void HeaderMenu(const QPoint& APos);
  void FitShownRows();
  void KeepRowInView(int ARow);
  void FitShownWidths();
  void ShownRowsChanged();
  int TextRoom(int ARow, int AColumn) const; // width a cell's text needs, margins included

  QTableView* FTable = nullptr;
  FilterHeader* FHeader = nullptr;
  QPointer<ColumnFilterPopup> FPopup;
  int FMaxLines = 0;
  bool FFitting = false;
  GridFooterBar* FFooter = nullptr;
  DataGridModel* FModel = nullptr;
  bool FUserFilters = false;
  bool FGrow = false;
  bool FFocusFirst = true;
  bool FFollowFont = false;
  bool FFitWidths = false;
  bool FSettingWidths = false;   // widths set here, not by the user
  std::vector<char> FUserWidths; // per column: resized by the user
  int FLastFocused = -1;
  std::optional<std::size_t> FFocusedSource; // the focused row's source across a refilter
  std::vector<int> FSavedWidths;
};

// Writes what a grid shows (visible columns and captions, visible rows in their order) to an
// .xlsx workbook; numbers, dates (dd/mm/yyyy), date-times and times stay values with the
// grid's form, unless the column has its own display text; everything else is text.
bool ExportGridXlsx(const DataGridModel& AModel, const std::string& AFileName, std::string& AErreur);

} // namespace qv::ui
