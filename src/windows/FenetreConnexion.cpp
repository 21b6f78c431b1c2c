/*
 * Gives a login dialog its title, font, fixed size and centred position, then adds its labels and
 * edits at pixel positions; a form calls PreparerFenetreConnexion first, because label heights
 * depend on the font.
 */
#include "windows/FenetreConnexion.h"

#include <QCheckBox>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>

#include <vector>

namespace qv {

QLabel* AjouterLabel(QWidget* AForm, const std::string& ACaption, int ALeft, int ATop, int AWidth) {
  auto* label = new QLabel(QString::fromStdString(ACaption), AForm);
  // The height is one measured line in the current font; a caller that enlarges the font or wraps
  // the text sets the geometry again.
  label->setGeometry(ALeft, ATop, AWidth, label->sizeHint().height());
  return label;
}

void PreparerFenetreConnexion(QDialog* AForm, const std::string& ACaption, int AWidth, int AHeight) {
  AForm->setWindowTitle(QString::fromStdString(ACaption));
  AForm->setFont(QFont(QStringLiteral("Segoe UI"), 10));
  AForm->setFixedSize(AWidth, AHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // A 520 x 300 window in a 1920 x 1040 area at the origin: centre (959, 519), so it moves to
    // (699, 369).
    AForm->move(area.center() - QPoint(AWidth / 2, AHeight / 2));
  }
}

void LierAfficherMotDePasse(QCheckBox* ACheck, std::initializer_list<QLineEdit*> AEdits) {
  // The list's backing array ends with the call, but the lambda runs at later toggles, so the
  // pointers are copied.
  std::vector<QLineEdit*> edits(AEdits);
  QObject::connect(ACheck, &QCheckBox::toggled, ACheck, [edits](bool on) {
    for (QLineEdit* e : edits) e->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
  });
}

QLineEdit* AjouterEdit(QWidget* AForm, const char* AName, int ALeft, int ATop, int AWidth, bool AMasque) {
  auto* edit = new QLineEdit(AForm);
  edit->setObjectName(QString::fromLatin1(AName));
  edit->setGeometry(ALeft, ATop, AWidth, 25);
  if (AMasque) edit->setEchoMode(QLineEdit::Password);
  return edit;
}

} // namespace qv
