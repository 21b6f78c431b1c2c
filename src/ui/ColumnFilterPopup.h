#pragma once
// The drop-down a grid's column header opens (its funnel): "(Tous)", then every distinct
// value of the column in order, with a search line once the list is long. Choosing a line
// sets or clears the column's user criterion and closes the drop-down.
#include <QFrame>

#include <string>
#include <vector>

class QLineEdit;
class QTableView;

namespace qv::ui {

class DataGridModel;
class FilterValuesModel;

class ColumnFilterPopup : public QFrame {
  Q_OBJECT
public:
  static constexpr int kSearchFrom = 20; // more values than this: a search line on top

  ColumnFilterPopup(DataGridModel& AModel, int AColumn, QWidget* AParent);
  ~ColumnFilterPopup() override;

  int ValueCount() const;         // distinct values of the column
  QStringList Texts() const;      // the lines shown, "(Tous)" first
  QLineEdit* SearchEdit() const { return FSearch; } // nullptr for a short list
  QTableView* List() const { return FList; }
  void Choose(int AShown);        // the shown value at that place (0: the first after "(Tous)")
  void ChooseAll();               // "(Tous)"

private:
  void ChooseLine(int ALine);

  DataGridModel& FModel;
  std::string FField;
  int FColumn;
  int FCount = 0;
  FilterValuesModel* FLines = nullptr;
  QLineEdit* FSearch = nullptr;
  QTableView* FList = nullptr;
};

} // namespace qv::ui
