#include "ui/MessageText.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <gtest/gtest.h>

#include <string>

namespace {

using qv::ui::MessageText;

// Whether a wrapping box may break the shown text anywhere inside `word` (found with or
// without the joiners the text may carry).
bool MayBreakInside(const QString& shown, const QString& word) {
  QString pattern;
  for (QChar c : word) pattern += QRegularExpression::escape(QString(c)) + QStringLiteral("\u2060?");
  const QRegularExpressionMatch m = QRegularExpression(pattern).match(shown);
  if (!m.hasMatch()) return true;
  QTextBoundaryFinder f(QTextBoundaryFinder::Line, shown);
  for (int p = f.toNextBoundary(); p != -1; p = f.toNextBoundary())
    if (p > m.capturedStart() && p < m.capturedEnd()) return true;
  return false;
}

QString Seen(const QString& shown) { return QString(shown).remove(QChar(0x2060)); }

TEST(MessageText, ShortSlashedWordsStayWholeAndTheTextReadsTheSame) {
  struct Cas {
    std::string text;
    QString whole; // as shown, without its joiners
    bool kept;     // no break inside it
  };
  const std::string date = "Date début : la date saisie \"31/02/2024\" n'est pas une date valide (jj/mm/aaaa). "
                           "Corrigez-la ou videz le champ.";
  const Cas cas[] = {
      {date, QStringLiteral("(jj/mm/aaaa)."), true},
      {date, QStringLiteral("\"31/02/2024\""), true},
      {"Date du solde initial invalide (jj/mm/aaaa).", QStringLiteral("(jj/mm/aaaa)."), true},
      // A path is long: it may still wrap at its slashes rather than widen the box past the screen.
      {"Repertoire inaccessible en ecriture :\r\n/home/compta/datas/exports/releves/2024/",
       QStringLiteral("/home/compta/datas/exports/releves/2024/"), false},
  };
  for (const Cas& c : cas) {
    const QString shown = MessageText(c.text);
    EXPECT_EQ(Seen(shown), QString::fromStdString(c.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")))
        << c.text;
    EXPECT_EQ(!MayBreakInside(shown, c.whole), c.kept) << c.text;
  }
  EXPECT_EQ(MessageText("a\r\nb"), QStringLiteral("a\nb"));
  EXPECT_TRUE(MayBreakInside(QStringLiteral("(jj/mm/aaaa)"), QStringLiteral("(jj/mm/aaaa)")))
      << "without the joiners a wrapping box may cut the word at a slash";
}

} // namespace
