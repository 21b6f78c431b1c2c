#include "ui/Controls.h"

#include <QToolButton>

namespace qv::ui {

QToolButton* FlatToolButton(const QString& AText, QWidget* AParent, const QString& AHint) {
  auto* b = new QToolButton(AParent);
  b->setText(AText);
  b->setAutoRaise(true);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  if (!AHint.isEmpty()) b->setToolTip(AHint);
  return b;
}

} // namespace qv::ui
