/*
 * Measures the file list in its own font, widens its columns, then sizes the dialog from their
 * sum.
 */
#include "ui/FileDialogs.h"

#include <QDateTime>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QScreen>
#include <QSplitter>
#include <QTreeView>

#include <algorithm>

namespace qv::ui {

void FitFileDialog(QFileDialog& ADialog) {
  auto* liste = ADialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  // Without a child of this name there are no columns to fit, and the dialog keeps its size.
  if (!liste) return;
  QHeaderView* entete = liste->header();
  const QFontMetrics fm = liste->fontMetrics();
  const int marge = fm.averageCharWidth() * 3;
  // The longest forms the list shows: a date with its time, a file type.
  const QString date = ADialog.locale().toString(QDateTime(QDate(2027, 12, 28), QTime(23, 58)), QLocale::ShortFormat);
  const int minimum[] = {0, fm.horizontalAdvance(QStringLiteral("999,99 Kio")), fm.averageCharWidth() * 14,
                         fm.horizontalAdvance(date)};
  int total = 0;
  for (int c = 0; c < entete->count(); ++c) {
    int largeur = std::max(entete->sectionSize(c), entete->sectionSizeHint(c));
    // The bounds keep c within minimum; column 0 and those past the third only get the larger of
    // their current width and size hint.
    if (c > 0 && c < 4) largeur = std::max(largeur, minimum[c] + marge);
    entete->resizeSection(c, largeur);
    total += largeur;
  }
  // The places bar beside the list, the frames and the margins.
  int cote = 0;
  if (auto* barre = ADialog.findChild<QSplitter*>(QStringLiteral("splitter")))
    if (barre->count() > 1) cote = barre->widget(0)->sizeHint().width() + barre->handleWidth();
  int largeur = total + cote + fm.averageCharWidth() * 8;
  if (const QScreen* ecran = ADialog.screen()) largeur = std::min(largeur, ecran->availableGeometry().width());
  // The dialog only grows: with 900 wanted on a screen 800 wide, a width of 700 becomes 800.
  if (largeur > ADialog.width()) ADialog.resize(largeur, std::max(ADialog.height(), 460));
}

} // namespace qv::ui
