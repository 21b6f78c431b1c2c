#pragma once
// A date edit that may stay empty: typed as dd/mm/yyyy or picked from a calendar.
#include <QDate>
#include <QWidget>

#include <string>

class QLineEdit;
class QToolButton;

namespace qv::ui {

class OptionalDateEdit : public QWidget {
  Q_OBJECT
public:
  explicit OptionalDateEdit(QWidget* AParent = nullptr);

  QDate Date() const { return FDate; } // null when empty
  void SetDate(const QDate& ADate);    // a null date empties the edit
  void Clear() { SetDate(QDate()); }
  bool IsEmpty() const { return FDate.isNull(); }
  // The text as the edit shows it: "dd/mm/yyyy", or "" when empty.
  std::string Text() const;

  QLineEdit* Edit() const { return FEdit; }
  QToolButton* CalendarButton() const { return FButton; }
  void ShowCalendar();

signals:
  void dateChanged(const QDate& ADate);

private:
  void Commit(); // reads the typed text: empty clears, a date is kept, anything else is undone

  QLineEdit* FEdit = nullptr;
  QToolButton* FButton = nullptr;
  QDate FDate;
};

} // namespace qv::ui
