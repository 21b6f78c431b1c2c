/*
 * Scrambles text by XORing its UTF-16 units with the installation's key, repeated as needed.
 * encrypt then applies UTF-8 and Base64, and Decrypt undoes these steps in reverse order. The key
 * is read on each call, and an empty one throws before any text is produced.
 */
#include "store/Utoolscrypt.h"

#include "platform/InstallationSettings.h"
#include "platform/Text.h"

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace qv {

namespace {
std::u16string Key() {
  const std::u16string key = QString::fromStdString(Installation().ScramblerKey).toStdU16String();
  if (key.empty()) throw std::runtime_error("Clé de brouillage absente des réglages de l'installation");
  return key;
}
} // namespace

std::u16string XorText(const std::u16string& AText) {
  const std::u16string key = Key();
  std::u16string r(AText.size(), u'\0');
  for (std::size_t i = 0; i < AText.size(); ++i)
    r[i] = char16_t((AText[i] ^ key[i % key.size()]) & 0xFF);
  return r;
}

std::string XorText(const std::string& AText) {
  const std::u16string r = XorText(QString::fromStdString(AText).toStdU16String());
  return QString::fromStdU16String(r).toStdString();
}

std::string encrypt(const std::string& AText) {
  const std::u16string x = XorText(QString::fromStdString(AText).toStdU16String());
  const QByteArray b64 = QString::fromStdU16String(x).toUtf8().toBase64();
  std::string out;
  // Base64 is cut into lines of 76 characters; Decrypt can take them as they are, because Qt's
  // decoder skips the line breaks by default.
  for (qsizetype i = 0; i < b64.size(); i += 76) {
    if (i) out += "\r\n";
    out += b64.mid(i, 76).toStdString();
  }
  return out;
}

std::string Decrypt(const std::string& AText) {
  const QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(Trim(AText)));
  return QString::fromStdU16String(XorText(QString::fromUtf8(raw).toStdU16String())).toStdString();
}

} // namespace qv
