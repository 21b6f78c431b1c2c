/*
 * Holds an optional date in one of three states: empty, a valid date, or a mistyped text kept for
 * the user to correct. Typed text reaches Commit when editing finishes, and a calendar pick goes
 * straight to SetDate. SetDate stores an accepted date or an empty one, while Commit itself stores
 * a mistyped text. FDate and FInvalide change together, so a mistyped text always goes with a null
 * date.
 */
#include "ui/OptionalDateEdit.h"

#include "platform/DateForms.h"
#include "platform/Text.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

namespace qv::ui {

namespace {

// Accepts d/m/yyyy as well as dd/mm/yyyy (also with "." or "-").
QDate ReadTypedDate(const std::string& typed) {
  std::string t = Trim(typed);
  for (char& c : t)
    if (c == '.' || c == '-') c = '/';
  const auto parts = Split(t, '/');
  if (parts.size() != 3) return {};
  // At most four digits per part also keeps std::stoi below from throwing or overflowing.
  for (const auto& p : parts)
    if (p.empty() || p.size() > 4 || p.find_first_not_of("0123456789") != std::string::npos) return {};
  int y = std::stoi(parts[2]);
  // One or two digits count from 2000: "1.2.24" becomes 1/2/24, then QDate(2024, 2, 1). A day such
  // as 31/2 gives an invalid QDate, which Commit tests.
  if (parts[2].size() <= 2) y += 2000;
  if (parts[2].size() == 3) return {};
  return QDate(y, std::stoi(parts[1]), std::stoi(parts[0]));
}

} // namespace

OptionalDateEdit::OptionalDateEdit(QWidget* AParent) : QWidget(AParent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  FEdit = new QLineEdit(this);
  FEdit->setPlaceholderText(QStringLiteral("jj/mm/aaaa"));
  FEdit->setClearButtonEnabled(true);
  layout->addWidget(FEdit, 1);
  FButton = new QToolButton(this);
  FButton->setText(QStringLiteral("..."));
  FButton->setAutoRaise(true);
  // A click on the button takes no focus from the edit, so it does not by itself end the editing.
  FButton->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(FButton);
  setFocusProxy(FEdit);
  connect(FEdit, &QLineEdit::editingFinished, this, &OptionalDateEdit::Commit);
  connect(FButton, &QToolButton::clicked, this, &OptionalDateEdit::ShowCalendar);
}

void OptionalDateEdit::SetDate(const QDate& ADate) {
  const QDate d = ADate.isValid() ? ADate : QDate();
  FEdit->setText(QString::fromStdString(FrenchDate(d)));
  // Read before FInvalide is cleared. Going from a mistyped text to an empty edit leaves FDate
  // null on both sides, so comparing dates alone would miss the change.
  const bool etaitInvalide = Invalid();
  FInvalide.clear();
  Marquer(false);
  if (d == FDate && !etaitInvalide) return;
  FDate = d;
  emit dateChanged(FDate);
}

std::string OptionalDateEdit::Text() const { return FInvalide.empty() ? FrenchDate(FDate) : FInvalide; }

void OptionalDateEdit::Commit() {
  const std::string typed = FEdit->text().toStdString();
  if (Trim(typed).empty()) {
    SetDate(QDate());
    return;
  }
  const QDate d = ReadTypedDate(typed);
  if (d.isValid()) {
    SetDate(d);
    return;
  }
  // Never put back the previous date in its place: the load would silently use it.
  const std::string texte = Trim(typed);
  // editingFinished can come again for the same text, on Enter and then on leaving the edit;
  // listeners are told once.
  if (texte == FInvalide) return;
  FInvalide = texte;
  FDate = QDate();
  Marquer(true);
  emit dateChanged(FDate);
}

void OptionalDateEdit::Marquer(bool AInvalide) {
  // The property is unset at first and reads as false, so the style sheet is touched only when the
  // mark really changes.
  if (FEdit->property("invalide").toBool() == AInvalide) return;
  FEdit->setProperty("invalide", AInvalide);
  FEdit->setStyleSheet(AInvalide ? QStringLiteral("QLineEdit { background: #ffd6d6; }") : QString());
  FEdit->setToolTip(AInvalide ? QStringLiteral("Date invalide : saisissez jj/mm/aaaa") : QString());
}

void OptionalDateEdit::ShowCalendar() {
  auto* cal = new QCalendarWidget(this);
  cal->setWindowFlags(Qt::Popup);
  // A new calendar is built for each call, and closing it, by a pick or a click elsewhere, frees
  // it.
  cal->setAttribute(Qt::WA_DeleteOnClose);
  cal->setFirstDayOfWeek(Qt::Monday);
  cal->setGridVisible(true);
  if (FDate.isValid()) cal->setSelectedDate(FDate);
  connect(cal, &QCalendarWidget::clicked, this, [this, cal](const QDate& d) {
    SetDate(d);
    cal->close();
  });
  connect(cal, &QCalendarWidget::activated, this, [this, cal](const QDate& d) {
    SetDate(d);
    cal->close();
  });
  cal->move(mapToGlobal(QPoint(0, height())));
  cal->show();
}

} // namespace qv::ui
