#include "ui/FileDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QTreeView>
#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(FileDialogs, EveryColumnOfTheFileListShowsItsCaptionWhole) {
  // The dialog keeps its column widths in the user's Qt settings: a fresh folder of them.
  QTemporaryDir reglages;
  ASSERT_TRUE(reglages.isValid());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, reglages.path());
  // In French when Qt's own translation is installed on the machine, as the program loads it.
  auto fr = std::make_unique<QTranslator>();
  const bool francais = fr->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"),
                                 QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  if (francais) QApplication::installTranslator(fr.get());
  QFileDialog dlg(nullptr, QStringLiteral("Exporter les logs BridgeIO"), QString(), QStringLiteral("*.xlsx"));
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setViewMode(QFileDialog::Detail);
  auto* liste = dlg.findChild<QTreeView*>(QStringLiteral("treeView"));
  ASSERT_NE(liste, nullptr);
  QHeaderView* entete = liste->header();
  bool coupe = false; // some caption is cut as the dialog comes: the fit makes them whole
  for (int c = 0; c < entete->count(); ++c) coupe |= entete->sectionSize(c) < entete->sectionSizeHint(c);
  qv::ui::FitFileDialog(dlg);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  for (int c = 0; c < entete->count(); ++c)
    EXPECT_GE(entete->sectionSize(c), entete->sectionSizeHint(c))
        << entete->model()->headerData(c, Qt::Horizontal).toString().toStdString();
  const QString date = dlg.locale().toString(QDateTime(QDate(2027, 12, 28), QTime(23, 58)), QLocale::ShortFormat);
  EXPECT_GT(entete->sectionSize(3), liste->fontMetrics().horizontalAdvance(date));
  if (francais) {
    EXPECT_EQ(entete->model()->headerData(3, Qt::Horizontal).toString(), QString::fromUtf8("Dernière modification"));
    EXPECT_TRUE(coupe) << "as it comes, the dialog cuts its French date caption";
  }
  dlg.hide();
  if (francais) QApplication::removeTranslator(fr.get());
}

} // namespace
