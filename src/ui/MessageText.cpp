#include "ui/MessageText.h"

namespace qv::ui {

namespace {

constexpr int kMotCourt = 16; // a longer run (a path) may still break at its slashes
const QChar kJoint(0x2060);   // WORD JOINER: no line break here, nothing drawn

} // namespace

QString MessageText(const std::string& AText) {
  // Texts are written with CR LF line breaks; a message box wants plain LF.
  const QString t = QString::fromStdString(AText).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QString out;
  out.reserve(t.size() + 8);
  int debut = 0;
  while (debut < t.size()) {
    int fin = debut;
    while (fin < t.size() && !t[fin].isSpace()) ++fin;
    const QStringView mot = QStringView(t).mid(debut, fin - debut);
    if (mot.size() <= kMotCourt && mot.contains(u'/')) {
      for (int i = 0; i < mot.size(); ++i) {
        out += mot[i];
        if (mot[i] == u'/' && i + 1 < mot.size()) out += kJoint;
      }
    } else {
      out += mot;
    }
    for (; fin < t.size() && t[fin].isSpace(); ++fin) out += t[fin];
    debut = fin;
  }
  return out;
}

} // namespace qv::ui
