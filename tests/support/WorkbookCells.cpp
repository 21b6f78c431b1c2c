/*
 * Reads a workbook's first sheet by running a short Python script on the file and turning the JSON
 * it prints into a map from cell reference to type, value and format.
 */
#include "support/WorkbookCells.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace qv::test {

namespace {

// A cell of type "s" holds an index into the shared strings, which the script replaces with the
// text itself. The cell's style index leads through cellXfs to a format id: a custom code is given
// as it stands, id 0 as "General", and another id such as 14 as "builtin 14".
const char* const kLecteur = R"(
import json, sys, zipfile, xml.etree.ElementTree as ET
m = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
z = zipfile.ZipFile(sys.argv[1])
textes = []
if 'xl/sharedStrings.xml' in z.namelist():
    for si in ET.fromstring(z.read('xl/sharedStrings.xml')).iter(m + 'si'):
        textes.append(''.join(t.text or '' for t in si.iter(m + 't')))
styles = ET.fromstring(z.read('xl/styles.xml'))
codes = {int(f.get('numFmtId')): f.get('formatCode') for f in styles.iter(m + 'numFmt')}
xfs = [int(x.get('numFmtId', '0')) for x in styles.find(m + 'cellXfs').iter(m + 'xf')]
cells = {}
for c in ET.fromstring(z.read('xl/worksheets/sheet1.xml')).iter(m + 'c'):
    v = c.find(m + 'v')
    t = c.get('t', 'n')
    valeur = v.text if v is not None else ''
    if t == 's':
        valeur = textes[int(valeur)]
    fid = xfs[int(c.get('s', '0'))]
    cells[c.get('r')] = [t, valeur, codes.get(fid, 'General' if fid == 0 else 'builtin ' + str(fid))]
print(json.dumps(cells))
)";

} // namespace

std::map<std::string, WorkbookCell> ReadWorkbookCells(const std::filesystem::path& AFile) {
  std::map<std::string, WorkbookCell> out;
  QProcess p;
  p.start("/usr/bin/python3", {"-c", kLecteur, QString::fromStdString(AFile.string())});
  // A Python exception ends the script with a nonzero code, so an unreadable file gives an empty
  // map, as does running past 60 seconds.
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return out;
  const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
  for (auto it = o.begin(); it != o.end(); ++it) {
    const QJsonArray a = it.value().toArray();
    out[it.key().toStdString()] = {a.at(0).toString().toStdString(), a.at(1).toString().toStdString(),
                                   a.at(2).toString().toStdString()};
  }
  return out;
}

} // namespace qv::test
