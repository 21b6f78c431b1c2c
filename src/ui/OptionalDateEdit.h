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

  QDate Date() const { return FDate; } // null when empty or mistyped
  void SetDate(const QDate& ADate);    // a null date empties the edit
  void Clear() { SetDate(QDate()); }
  bool IsEmpty() const { return FDate.isNull() && FInvalide.empty(); }
  // A text that is no date was typed: it stays as typed and the field is marked.
  bool Invalid() const { return !FInvalide.empty(); }
  // The text as the edit shows it: "dd/mm/yyyy", "" when empty, or the mistyped text.
  std::string Text() const;

  QLineEdit* Edit() const { return FEdit; }
  QToolButton* CalendarButton() const { return FButton; }
  void ShowCalendar();

signals:
  void dateChanged(const QDate& ADate); // also when a mistyped text is committed

private:
  void Commit(); // reads the typed text: empty clears, a date is kept, anything else is marked
  void Marquer(bool AInvalide);

  QLineEdit* FEdit = nullptr;
  QToolButton* FButton = nullptr;
  QDate FDate;
  std::string FInvalide; // the mistyped text, trimmed
};

} // namespace qv::ui
