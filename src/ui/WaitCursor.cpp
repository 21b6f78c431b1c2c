/*
 * Pushes Qt's override cursor on construction and pops it on destruction, so nested instances stay
 * balanced.
 */
#include "ui/WaitCursor.h"

#include <QApplication>

namespace qv::ui {

WaitCursor::WaitCursor() : FActive(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
  if (FActive) QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor() {
  if (FActive) QApplication::restoreOverrideCursor();
}

} // namespace qv::ui
