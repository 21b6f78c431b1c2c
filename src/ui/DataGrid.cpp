#include "ui/DataGrid.h"

#include "platform/DateForms.h"
#include "platform/Text.h"

#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::ui {

std::string DefaultCellText(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return {};
  switch (v.typeId()) {
  case QMetaType::QDate: return FrenchDate(v.toDate());
  case QMetaType::QDateTime: return FrenchDateTime(v.toDateTime());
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
  for (std::size_t i = 0; i < FColumns.size(); ++i)
    if (SameTextAscii(FColumns[i].field, AField)) return static_cast<int>(i);
  return -1;
}

void DataGridModel::SetColumnVisible(int AColumn, bool AVisible) {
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
  Rebuild();
  endResetModel();
  ComputeFooter();
  emit columnsChanged();
  return static_cast<int>(FColumns.size()) - 1;
}

void DataGridModel::RemoveAllColumns() {
  beginResetModel();
  FColumns.clear();
  FCriteria.clear();
  Rebuild();
  endResetModel();
  ComputeFooter();
  emit columnsChanged();
}

void DataGridModel::Reload() {
  beginResetModel();
  Rebuild();
  endResetModel();
  ComputeFooter();
}

bool DataGridModel::PassesCriteria(std::size_t ASource, const std::string& ASkipField) const {
  for (const auto& c : FCriteria) {
    if (!ASkipField.empty() && SameTextAscii(c.field, ASkipField)) continue;
    const int col = ColumnIndex(c.field);
    if (col < 0) continue;
    const QVariant v = SourceValue(ASource, col);
    if (IsNull(v) && IsNull(c.value)) continue;
    if (IsNull(v) != IsNull(c.value) || !(v == c.value)) return false;
  }
  return true;
}

void DataGridModel::Rebuild() {
  FVisible.clear();
  const std::size_t n = SourceSize();
  const bool useRecordFilter = FRecordFilterEnabled && HasRecordFilter();
  FVisible.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (useRecordFilter && !SourceAccepted(i)) continue;
    if (!FCriteria.empty() && !PassesCriteria(i, {})) continue;
    FVisible.push_back(i);
  }
  SortOrder(FVisible);
}

void DataGridModel::SetRecordFilterEnabled(bool AEnabled) {
  if (FRecordFilterEnabled == AEnabled) return;
  FRecordFilterEnabled = AEnabled;
  Reload();
  emit filterChanged();
}

void DataGridModel::SetCriterion(const std::string& AField, const QVariant& AValue, const std::string& AText,
                                 bool AUser) {
  GridCriterion c{AField, AValue, AText.empty() ? DefaultCellText(AValue) : AText, AUser};
  bool replaced = false;
  for (auto& existing : FCriteria)
    if (SameTextAscii(existing.field, AField)) {
      existing = c;
      replaced = true;
    }
  if (!replaced) FCriteria.push_back(std::move(c));
  Reload();
  emit headerDataChanged(Qt::Horizontal, 0, std::max(0, ColumnCount() - 1));
  emit filterChanged();
}

void DataGridModel::RemoveCriterion(const std::string& AField) {
  std::erase_if(FCriteria, [&](const GridCriterion& c) { return SameTextAscii(c.field, AField); });
  Reload();
  emit headerDataChanged(Qt::Horizontal, 0, std::max(0, ColumnCount() - 1));
  emit filterChanged();
}

void DataGridModel::SetCriteria(std::vector<GridCriterion> ACriteria) {
  FCriteria.clear();
  for (auto& c : ACriteria) {
    std::erase_if(FCriteria, [&](const GridCriterion& e) { return SameTextAscii(e.field, c.field); });
    if (c.text.empty()) c.text = DefaultCellText(c.value);
    FCriteria.push_back(std::move(c));
  }
  Reload();
  emit headerDataChanged(Qt::Horizontal, 0, std::max(0, ColumnCount() - 1));
  emit filterChanged();
}

void DataGridModel::ClearCriteria() { SetCriteria({}); }

bool DataGridModel::HasCriterionOtherThan(const std::string& AField) const {
  for (const auto& c : FCriteria)
    if (AField.empty() || !SameTextAscii(c.field, AField)) return true;
  return false;
}

std::vector<std::pair<QVariant, std::string>> DataGridModel::DistinctValues(int AColumn, std::size_t AMax) const {
  std::vector<std::pair<QVariant, std::string>> out;
  if (AColumn < 0 || AColumn >= ColumnCount()) return out;
  const std::string field = Column(AColumn).field;
  const bool useRecordFilter = FRecordFilterEnabled && HasRecordFilter();
  const std::size_t n = SourceSize();
  for (std::size_t i = 0; i < n && out.size() < AMax; ++i) {
    if (useRecordFilter && !SourceAccepted(i)) continue;
    if (!PassesCriteria(i, field)) continue;
    const QVariant v = SourceValue(i, AColumn);
    const bool seen = std::any_of(out.begin(), out.end(), [&](const auto& p) {
      return IsNull(p.first) ? IsNull(v) : (!IsNull(v) && p.first == v);
    });
    if (!seen) out.emplace_back(v, SourceText(i, AColumn));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return out;
}

void DataGridModel::ClearFooter() {
  FFooter.clear();
  ComputeFooter();
}

void DataGridModel::AddFooterSum(const std::string& AField, std::function<std::string(double)> AFormat) {
  FFooter.push_back(FooterItem{AField, FooterKind::Sum, std::move(AFormat)});
  ComputeFooter();
}

void DataGridModel::AddFooterCount(const std::string& AField) {
  FFooter.push_back(FooterItem{AField, FooterKind::Count, {}});
  ComputeFooter();
}

void DataGridModel::ComputeFooter() {
  FFooterValues.assign(FFooter.size(), 0.0);
  for (std::size_t k = 0; k < FFooter.size(); ++k) {
    const int col = ColumnIndex(FFooter[k].field);
    if (col < 0) continue;
    // Sums are made in whole cents so that totals do not drift.
    std::int64_t cents = 0;
    std::int64_t count = 0;
    for (std::size_t src : FVisible) {
      const QVariant v = SourceValue(src, col);
      if (IsNull(v)) continue;
      ++count;
      if (FFooter[k].kind == FooterKind::Sum) {
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (ok) cents += ToCents(d);
      }
    }
    FFooterValues[k] = FFooter[k].kind == FooterKind::Sum ? static_cast<double>(cents) / 100.0
                                                          : static_cast<double>(count);
  }
  emit footerChanged();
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
  switch (ARole) {
  case Qt::DisplayRole: return QString::fromStdString(SourceText(src, AIndex.column()));
  case Qt::TextAlignmentRole: return static_cast<int>(Column(AIndex.column()).alignment);
  case Qt::BackgroundRole:
  case Qt::ForegroundRole:
  case Qt::FontRole: {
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
    const int x0 = FTable->viewport()->mapTo(parentWidget(), QPoint(0, 0)).x() - x();
    const int viewportRight = x0 + FTable->viewport()->width();
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(0, 0, width(), 0);
    p.setPen(palette().color(QPalette::ButtonText));
    for (int c = 0; c < FModel->ColumnCount(); ++c) {
      if (header->isSectionHidden(c)) continue;
      const std::string t = FModel->FooterText(c);
      if (t.empty()) continue;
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

// ---------------------------------------------------------------- view

DataGridView::DataGridView(QWidget* AParent) : QWidget(AParent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FTable = new QTableView(this);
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
  connect(FTable, &QTableView::doubleClicked, this, [this](const QModelIndex& i) {
    if (i.isValid()) emit rowDoubleClicked(i.row(), i.column());
  });
}

DataGridView::~DataGridView() = default;

void DataGridView::SetModel(DataGridModel* AModel) {
  if (FModel) disconnect(FModel, nullptr, this, nullptr);
  FModel = AModel;
  FTable->setModel(AModel);
  FFooter->SetModel(AModel);
  FLastFocused = -1;
  if (!AModel) return;
  connect(AModel, &DataGridModel::columnsChanged, this, &DataGridView::ApplyColumns);
  connect(AModel, &DataGridModel::footerChanged, FFooter, qOverload<>(&QWidget::update));
  connect(AModel, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
    // Keep the widths the user gave the columns across reloads.
    FSavedWidths.clear();
    for (int c = 0; c < FTable->horizontalHeader()->count(); ++c)
      FSavedWidths.push_back(FTable->columnWidth(c));
  });
  connect(AModel, &QAbstractItemModel::modelReset, this, &DataGridView::AfterReset);
  connect(FTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& cur, const QModelIndex&) {
            const int row = cur.isValid() ? cur.row() : -1;
            if (row == FLastFocused) return;
            FLastFocused = row;
            emit focusedRowChanged(row);
          });
  ApplyColumns();
  AfterReset();
}

void DataGridView::ApplyColumns() {
  if (!FModel) return;
  for (int c = 0; c < FModel->ColumnCount(); ++c) {
    const auto& col = FModel->Column(c);
    FTable->setColumnHidden(c, !col.visible);
    if (col.width > 0) FTable->setColumnWidth(c, ColumnWidthFor(c));
  }
  FSavedWidths.clear();
  FFooter->update();
}

int DataGridView::ColumnWidthFor(int AColumn) const {
  if (!FModel || AColumn < 0 || AColumn >= FModel->ColumnCount()) return 0;
  const int designed = FModel->Column(AColumn).width;
  if (designed <= 0) return FTable->columnWidth(AColumn);
  int scaled = designed;
  if (FFollowFont) {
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
  if (static_cast<int>(FSavedWidths.size()) == FModel->ColumnCount()) {
    for (int c = 0; c < FModel->ColumnCount(); ++c) FTable->setColumnWidth(c, FSavedWidths[c]);
  }
  for (int c = 0; c < FModel->ColumnCount(); ++c) FTable->setColumnHidden(c, !FModel->Column(c).visible);
  if (FGrow) FTable->resizeRowsToContents();
  // A reset changes the records even when the row number stays: tell the window again.
  FLastFocused = -2;
  if (FFocusFirst && FModel->RowCount() > 0)
    SetFocusedRow(0);
  else if (FLastFocused != -1) {
    FLastFocused = -1;
    emit focusedRowChanged(-1);
  }
  FFooter->update();
}

void DataGridView::SetFooterVisible(bool AVisible) { FFooter->setVisible(AVisible); }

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
  if (AOn) FTable->resizeRowsToContents();
}

void DataGridView::SetUserColumnFilters(bool AOn) { FUserFilters = AOn; }

int DataGridView::FocusedRow() const {
  const QModelIndex i = FTable->currentIndex();
  return i.isValid() ? i.row() : -1;
}

void DataGridView::SetFocusedRow(int ARow) {
  if (!FModel) return;
  if (ARow < 0 || ARow >= FModel->RowCount()) {
    FTable->selectionModel()->clearCurrentIndex();
    FTable->clearSelection();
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

std::unique_ptr<QMenu> DataGridView::ColumnFilterMenu(int AColumn) {
  auto menu = std::make_unique<QMenu>(this);
  if (!FModel || AColumn < 0 || AColumn >= FModel->ColumnCount()) return menu;
  DataGridModel* model = FModel;
  const std::string field = model->Column(AColumn).field;
  const GridCriterion* current = nullptr;
  for (const auto& c : model->Criteria())
    if (SameTextAscii(c.field, field)) current = &c;
  QAction* all = menu->addAction(QStringLiteral("(Tous)"));
  connect(all, &QAction::triggered, model, [model, field] { model->RemoveCriterion(field); });
  menu->addSeparator();
  for (const auto& [value, text] : model->DistinctValues(AColumn)) {
    QAction* a = menu->addAction(text.empty() ? QStringLiteral("(Vides)") : QString::fromStdString(text));
    a->setCheckable(true);
    a->setChecked(current && current->value == value);
    connect(a, &QAction::triggered, model,
            [model, field, value = value, text = text] { model->SetCriterion(field, value, text, true); });
  }
  return menu;
}

void DataGridView::HeaderMenu(const QPoint& APos) {
  if (!FUserFilters || !FModel) return;
  const int col = FTable->horizontalHeader()->logicalIndexAt(APos);
  if (col < 0) return;
  auto menu = ColumnFilterMenu(col);
  menu->exec(FTable->horizontalHeader()->mapToGlobal(APos));
}

// ---------------------------------------------------------------- xlsx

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
  std::vector<int> cols;
  for (int c = 0; c < AModel.ColumnCount(); ++c)
    if (AModel.Column(c).visible) cols.push_back(c);
  for (std::size_t k = 0; k < cols.size(); ++k) {
    const auto kc = static_cast<lxw_col_t>(k);
    worksheet_write_string(ws, 0, kc, AModel.Caption(cols[k]).c_str(), bold);
    const int w = AModel.Column(cols[k]).width;
    worksheet_set_column(ws, kc, kc, w > 0 ? w / 7.0 : 12.0, nullptr);
  }
  const int maxRows = std::min(AModel.RowCount(), 1048575);
  for (int r = 0; r < maxRows; ++r) {
    const auto xr = static_cast<lxw_row_t>(r + 1);
    for (std::size_t k = 0; k < cols.size(); ++k) {
      const auto kc = static_cast<lxw_col_t>(k);
      const QVariant v = AModel.Value(r, cols[k]);
      const std::string t = AModel.Text(r, cols[k]);
      if (IsNumber(v) && t == DefaultCellText(v))
        worksheet_write_number(ws, xr, kc, v.toDouble(), nullptr);
      else if (!t.empty())
        worksheet_write_string(ws, xr, kc, t.c_str(), nullptr);
    }
  }
  const lxw_error err = workbook_close(wb);
  if (err != LXW_NO_ERROR) {
    AErreur = "Ecriture du fichier impossible : " + AFileName + " (" + lxw_strerror(err) + ")";
    return false;
  }
  return true;
}

} // namespace qv::ui
