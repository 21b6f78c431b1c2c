#pragma once
// The drop-down a grid's column header opens (its funnel): "(Tous)", then every distinct
// value of the column in order, with a search line once the list is long. Choosing a line
// hands the choice to the column and closes the drop-down.
#include <QFrame>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

class QLineEdit;
class QTableView;

namespace qv::ui {

class FilterValuesModel;

// What the drop-down takes from its column: the distinct values in order (each a handle the
// column gives meaning to), how to read one, which one is in force, and where a choice goes.
struct ColumnFilterChoices {
  std::vector<std::size_t> values;
  std::function<QString(std::size_t)> text;
  // Whether a value is the one in force; empty: no value is, "(Tous)" is.
  std::function<bool(std::size_t)> current;
  // The new choice: a value, or none for "(Tous)".
  std::function<void(std::optional<std::size_t>)> choose;
};

class ColumnFilterPopup : public QFrame {
  Q_OBJECT
public:
  static constexpr int kSearchFrom = 20; // more values than this: a search line on top

  ColumnFilterPopup(ColumnFilterChoices AChoices, QWidget* AParent);
  ~ColumnFilterPopup() override;

  int ValueCount() const;         // distinct values of the column
  QStringList Texts() const;      // the lines shown, "(Tous)" first
  QLineEdit* SearchEdit() const { return FSearch; } // nullptr for a short list
  QTableView* List() const { return FList; }
  void Choose(int AShown);        // the shown value at that place (0: the first after "(Tous)")
  void ChooseAll();               // "(Tous)"

private:
  void ChooseLine(int ALine);

  std::function<void(std::optional<std::size_t>)> FChoose;
  int FCount = 0;
  FilterValuesModel* FLines = nullptr;
  QLineEdit* FSearch = nullptr;
  QTableView* FList = nullptr;
};

} // namespace qv::ui
