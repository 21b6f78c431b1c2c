/*
 * Builds flat tool buttons and gives the application its French Qt texts and password mask, the
 * latter through a proxy style that leaves the other style hints to the base style.
 */
#include "ui/Controls.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QProxyStyle>
#include <QToolButton>
#include <QTranslator>

namespace qv::ui {

namespace {

class StarPasswordStyle : public QProxyStyle {
public:
  int styleHint(StyleHint AHint, const QStyleOption* AOption, const QWidget* AWidget,
                QStyleHintReturn* AReturn) const override {
    if (AHint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(AHint, AOption, AWidget, AReturn);
  }
};

} // namespace

QToolButton* FlatToolButton(const QString& AText, QWidget* AParent, const QString& AHint) {
  auto* b = new QToolButton(AParent);
  b->setText(AText);
  b->setAutoRaise(true);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  if (!AHint.isEmpty()) b->setToolTip(AHint);
  return b;
}

void ApplyFrenchLook(QApplication& AApplication) {
  auto* qt = new QTranslator(&AApplication);
  // The lookup falls back from the full locale name to the language alone. When no file is found
  // nothing is installed, and Qt's own texts stay as they are.
  if (qt->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(qt);
  QApplication::setStyle(new StarPasswordStyle); // the application owns it
}

} // namespace qv::ui
