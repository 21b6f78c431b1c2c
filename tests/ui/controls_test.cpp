/*
 * Applies the application-wide look, then asks a password field's own style which character it
 * draws, expecting a star.
 */
#include "ui/Controls.h"

#include <QApplication>
#include <QLineEdit>
#include <QStyle>
#include <gtest/gtest.h>

namespace {

TEST(ApplyFrenchLook, MasksPasswordsWithStars) {
  qv::ui::ApplyFrenchLook(*qApp);
  QLineEdit edit;
  edit.setEchoMode(QLineEdit::Password);
  EXPECT_EQ(edit.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &edit), int('*'));
}

} // namespace
