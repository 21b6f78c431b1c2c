#include "ui/ColumnFilterPopup.h"

#include "platform/Text.h"
#include "ui/DataGrid.h"

#include <QAbstractListModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QVBoxLayout>

namespace qv::ui {

// The lines of the drop-down: "(Tous)" then the values that match the search, as an index
// list over the value texts (nothing per line).
class FilterValuesModel : public QAbstractListModel {
public:
  FilterValuesModel(std::vector<QString> ATexts, int ACurrent, QObject* AParent)
      : QAbstractListModel(AParent), FTexts(std::move(ATexts)), FCurrent(ACurrent) {
    Search({});
  }
  void Search(const QString& ANeedle) {
    beginResetModel();
    FShown.clear();
    FShown.reserve(FTexts.size());
    for (int i = 0; i < int(FTexts.size()); ++i)
      if (ANeedle.isEmpty() || FTexts[std::size_t(i)].contains(ANeedle, Qt::CaseInsensitive)) FShown.push_back(i);
    endResetModel();
  }
  int Value(int ALine) const { return ALine >= 1 && ALine <= int(FShown.size()) ? FShown[std::size_t(ALine - 1)] : -1; }
  int rowCount(const QModelIndex& AParent = {}) const override { return AParent.isValid() ? 0 : int(FShown.size()) + 1; }
  QVariant data(const QModelIndex& AIndex, int ARole) const override {
    if (!AIndex.isValid()) return {};
    const int v = Value(AIndex.row());
    if (ARole == Qt::DisplayRole) {
      if (AIndex.row() == 0) return QStringLiteral("(Tous)");
      const QString& t = FTexts[std::size_t(v)];
      return t.isEmpty() ? QStringLiteral("(Vides)") : t;
    }
    if (ARole == Qt::FontRole && (AIndex.row() == 0 ? FCurrent < 0 : v == FCurrent)) {
      QFont f;
      f.setBold(true); // the choice in force
      return f;
    }
    return {};
  }

private:
  std::vector<QString> FTexts;
  std::vector<int> FShown;
  int FCurrent;
};

ColumnFilterPopup::ColumnFilterPopup(DataGridModel& AModel, int AColumn, QWidget* AParent)
    : QFrame(AParent, Qt::Popup), FModel(AModel), FField(AModel.Column(AColumn).field) {
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameShape(QFrame::StyledPanel);
  FValues = AModel.DistinctValues(AColumn);
  const GridCriterion* current = nullptr;
  for (const auto& c : AModel.Criteria())
    if (SameTextAscii(c.field, FField)) current = &c;
  std::vector<QString> texts;
  texts.reserve(FValues.size());
  int enCours = -1;
  for (std::size_t i = 0; i < FValues.size(); ++i) {
    texts.push_back(QString::fromStdString(FValues[i].second));
    if (current && enCours < 0 && current->value == FValues[i].first) enCours = int(i);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  if (FValues.size() > std::size_t(kSearchFrom)) {
    FSearch = new QLineEdit(this);
    FSearch->setPlaceholderText(QStringLiteral("Rechercher..."));
    FSearch->setClearButtonEnabled(true);
    layout->addWidget(FSearch);
  }
  FLines = new FilterValuesModel(std::move(texts), enCours, this);
  FList = new QListView(this);
  FList->setUniformItemSizes(true); // long lists stay instant: no line is measured
  FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FList->setModel(FLines);
  layout->addWidget(FList);
  if (FSearch) {
    connect(FSearch, &QLineEdit::textChanged, this, [this](const QString& t) { FLines->Search(t.trimmed()); });
    connect(FSearch, &QLineEdit::returnPressed, this, [this] {
      if (FLines->rowCount() > 1) Choose(0);
    });
  }
  connect(FList, &QListView::clicked, this, [this](const QModelIndex& i) { ChooseLine(i.row()); });
  connect(FList, &QListView::activated, this, [this](const QModelIndex& i) { ChooseLine(i.row()); });
  setFocusProxy(FSearch ? static_cast<QWidget*>(FSearch) : FList);
}

ColumnFilterPopup::~ColumnFilterPopup() = default;

int ColumnFilterPopup::ValueCount() const { return int(FValues.size()); }

QStringList ColumnFilterPopup::Texts() const {
  QStringList out;
  for (int r = 0; r < FLines->rowCount(); ++r) out << FLines->data(FLines->index(r), Qt::DisplayRole).toString();
  return out;
}

void ColumnFilterPopup::Choose(int AShown) { ChooseLine(AShown + 1); }

void ColumnFilterPopup::ChooseAll() { ChooseLine(0); }

void ColumnFilterPopup::ChooseLine(int ALine) {
  if (ALine == 0) {
    FModel.RemoveCriterion(FField);
  } else {
    const int v = FLines->Value(ALine);
    if (v < 0) return;
    const auto& [value, text] = FValues[std::size_t(v)];
    FModel.SetCriterion(FField, value, text, true);
  }
  close();
}

} // namespace qv::ui
