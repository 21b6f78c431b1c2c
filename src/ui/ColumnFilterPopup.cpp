/*
 * Shows a column's distinct values in a popup and hands the picked one back through the callbacks
 * it was given. The line model keeps handles into the column and reads a value's text through a
 * callback when a line is drawn; typing in the search line narrows it to the matching values.
 * Clicks, Enter and the Choose methods all end in ChooseLine, which calls the column's choose
 * function and then closes the popup, and closing deletes it.
 */
#include "ui/ColumnFilterPopup.h"

#include <QAbstractListModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

namespace qv::ui {

// The lines of the drop-down: "(Tous)" then the values that match the search, as an index
// list over the column's values; a line's text is read when it is drawn, and every text
// only once a search needs them.
class FilterValuesModel : public QAbstractListModel {
public:
  FilterValuesModel(std::vector<std::size_t> ASources, std::function<QString(std::size_t)> AText,
                    std::function<bool(std::size_t)> ACurrent, QObject* AParent)
      : QAbstractListModel(AParent), FSources(std::move(ASources)), FRead(std::move(AText)),
        FCurrent(std::move(ACurrent)) {}
  // FShown holds places in FSources, in their order, so a search only narrows the list. An empty
  // needle drops the search and shows every value again; the texts already read stay for the next
  // one.
  void Search(const QString& ANeedle) {
    beginResetModel();
    FNeedle = !ANeedle.isEmpty();
    FShown.clear();
    if (FNeedle) {
      // The first search reads every text once, in the order of FSources, so FTexts[i] belongs to
      // FSources[i]; later searches match on these.
      if (FTexts.empty())
        for (std::size_t src : FSources) FTexts.push_back(FRead(src));
      for (int i = 0; i < int(FTexts.size()); ++i)
        if (FTexts[std::size_t(i)].contains(ANeedle, Qt::CaseInsensitive)) FShown.push_back(i);
    }
    endResetModel();
  }
  // The value at a line (0 is "(Tous)"): its place among the distinct values, -1 when none.
  int Value(int ALine) const {
    if (ALine < 1 || ALine > Count()) return -1;
    return FNeedle ? FShown[std::size_t(ALine - 1)] : ALine - 1;
  }
  QString Text(int AValue) const {
    if (!FTexts.empty()) return FTexts[std::size_t(AValue)];
    return FRead(FSources[std::size_t(AValue)]);
  }
  std::size_t Source(int AValue) const { return FSources[std::size_t(AValue)]; }
  int rowCount(const QModelIndex& AParent = {}) const override { return AParent.isValid() ? 0 : Count() + 1; }
  QVariant data(const QModelIndex& AIndex, int ARole) const override {
    if (!AIndex.isValid()) return {};
    const int v = Value(AIndex.row());
    if (ARole == Qt::DisplayRole) {
      if (AIndex.row() == 0) return QStringLiteral("(Tous)");
      const QString t = Text(v);
      return t.isEmpty() ? QStringLiteral("(Vides)") : t;
    }
    if (ARole == Qt::FontRole) {
      const bool chosen = AIndex.row() == 0 ? !FCurrent : FCurrent && FCurrent(FSources[std::size_t(v)]);
      if (!chosen) return {};
      QFont f;
      f.setBold(true); // the choice in force
      return f;
    }
    return {};
  }

private:
  int Count() const { return FNeedle ? int(FShown.size()) : int(FSources.size()); }

  std::vector<std::size_t> FSources;
  std::function<QString(std::size_t)> FRead;
  std::function<bool(std::size_t)> FCurrent;
  std::vector<QString> FTexts;
  std::vector<int> FShown;
  bool FNeedle = false;
};

ColumnFilterPopup::ColumnFilterPopup(ColumnFilterChoices AChoices, QWidget* AParent)
    : QFrame(AParent, Qt::Popup), FChoose(std::move(AChoices.choose)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameShape(QFrame::StyledPanel);
  // Taken before the values are moved into the line model, and not changed by a search.
  FCount = int(AChoices.values.size());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  if (FCount > kSearchFrom) {
    FSearch = new QLineEdit(this);
    FSearch->setPlaceholderText(QStringLiteral("Rechercher..."));
    FSearch->setClearButtonEnabled(true);
    layout->addWidget(FSearch);
  }
  FLines = new FilterValuesModel(std::move(AChoices.values), std::move(AChoices.text), std::move(AChoices.current),
                                 this);
  // A one-column table with fixed line heights: unlike a list view, it lays out nothing per
  // line, so a list of 100,000 values opens as fast as one of ten.
  FList = new QTableView(this);
  FList->horizontalHeader()->hide();
  FList->verticalHeader()->hide();
  FList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  FList->verticalHeader()->setDefaultSectionSize(FList->fontMetrics().height() + 4);
  FList->horizontalHeader()->setStretchLastSection(true);
  FList->setShowGrid(false);
  FList->setWordWrap(false);
  FList->setSelectionMode(QAbstractItemView::SingleSelection);
  FList->setSelectionBehavior(QAbstractItemView::SelectRows);
  FList->setTabKeyNavigation(false);
  FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FList->setModel(FLines);
  layout->addWidget(FList);
  if (FSearch) {
    connect(FSearch, &QLineEdit::textChanged, this, [this](const QString& t) { FLines->Search(t.trimmed()); });
    connect(FSearch, &QLineEdit::returnPressed, this, [this] {
      // Row 0 is always (Tous), so more than one row means a value matches; Enter with no match
      // leaves the popup open.
      if (FLines->rowCount() > 1) Choose(0);
    });
  }
  connect(FList, &QTableView::clicked, this, [this](const QModelIndex& i) { ChooseLine(i.row()); });
  connect(FList, &QTableView::activated, this, [this](const QModelIndex& i) { ChooseLine(i.row()); });
  setFocusProxy(FSearch ? static_cast<QWidget*>(FSearch) : FList);
}

ColumnFilterPopup::~ColumnFilterPopup() = default;

int ColumnFilterPopup::ValueCount() const { return FCount; }

QStringList ColumnFilterPopup::Texts() const {
  QStringList out;
  for (int r = 0; r < FLines->rowCount(); ++r) out << FLines->data(FLines->index(r), Qt::DisplayRole).toString();
  return out;
}

void ColumnFilterPopup::Choose(int AShown) { ChooseLine(AShown + 1); }

void ColumnFilterPopup::ChooseAll() { ChooseLine(0); }

void ColumnFilterPopup::ChooseLine(int ALine) {
  if (ALine == 0) {
    if (FChoose) FChoose(std::nullopt);
  } else {
    const int v = FLines->Value(ALine);
    if (v < 0) return;
    if (FChoose) FChoose(FLines->Source(v));
  }
  // Choosing may already have closed the popup through the model's reset. The deletion that
  // closing asks for waits for the event loop, so this object still exists here.
  close();
}

} // namespace qv::ui
