#include "ui/Controls.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QProxyStyle>
#include <QToolButton>
#include <QTranslator>

#include <memory>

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

// Texts of Qt's file dialogs that its French catalogue leaves out (the type column).
class FileTypeTranslator : public QTranslator {
public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* AContext, const char* ASource, const char* ADisambiguation,
                    int AN) const override {
    (void)ADisambiguation;
    (void)AN;
    if (qstrcmp(AContext, "QAbstractFileIconProvider") != 0) return {};
    static const char* const kTextes[][2] = {
        {"Folder", "Dossier"}, {"File Folder", "Dossier"}, {"Drive", "Lecteur"}, {"File", "Fichier"},
        {"%1 File", "Fichier %1"}, {"Shortcut", "Raccourci"}, {"Alias", "Alias"}, {"Unknown", "Inconnu"}};
    for (const auto& t : kTextes)
      if (qstrcmp(ASource, t[0]) == 0) return QString::fromLatin1(t[1]);
    return {};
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
  // Month and day names, date texts and number forms of every widget, whatever LANG says.
  const QLocale francais(QLocale::French, QLocale::France);
  QLocale::setDefault(francais);
  // "qt" gathers the catalogues of every installed module; qtbase alone is the fallback.
  const QString dossier = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  for (const char* catalogue : {"qt", "qtbase"}) {
    auto qt = std::make_unique<QTranslator>();
    if (!qt->load(francais, QString::fromLatin1(catalogue), QStringLiteral("_"), dossier)) continue;
    qt->setParent(&AApplication);
    QApplication::installTranslator(qt.release());
    break;
  }
  QApplication::installTranslator(new FileTypeTranslator(&AApplication));
  QApplication::setStyle(new StarPasswordStyle); // the application owns it
}

} // namespace qv::ui
