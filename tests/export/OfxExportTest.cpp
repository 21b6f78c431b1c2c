/*
 * Exports stored lines to OFX statements and checks the result on three sides: the file's text,
 * the marks and history in the database, and what two outside readers, ofxdump and ofxparse, make
 * of it. The usual order is Ajouter, then ChargerExportEnMemTable, then the export, which works on
 * the loaded FDMemTableExport; a line added after the load is missing until the next one. File
 * names carry the fixed clock's time, 2024-05-20 14:30:05, which is why they can be spelled out.
 * Both readers run as child processes and must be installed, as their absence fails the tests.
 */
#include "export/ExportSelection.h"
#include "export/OfxExport.h"
#include "ExportFixture.h"
#include "platform/DateForms.h"
#include "platform/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using Table = std::vector<std::vector<std::string>>;

// Same value as the default iban of the fixture's lines, so a line added without an iban belongs
// to this account. Its characters 5 to 9, 30001, are the bank code expected in the statement.
const std::string kIban = "FR7630001007941234567890185";

// With lance false the program never started, and code keeps its -1.
struct Sortie {
  bool lance = false;
  int code = -1;
  std::string texte; // stdout and stderr together
};

Sortie Lancer(const QString& programme, const QStringList& args) {
  QProcess p;
  // Error messages on stderr must land in texte too, since OfxdumpAccepte searches it for ERROR.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(programme, args);
  Sortie s;
  if (!p.waitForStarted(30000)) return s;
  s.lance = true;
  if (!p.waitForFinished(60000)) {
    // A reader that hangs is killed after 60 seconds so that it cannot block the test run; the
    // second wait lets it end before its output is read.
    p.kill();
    p.waitForFinished(5000);
  }
  s.code = p.exitCode();
  s.texte = p.readAll().toStdString();
  return s;
}

// libofx reads the file and reports no error.
void OfxdumpAccepte(const fs::path& f, const std::string& compte, int transactions) {
  const Sortie s = Lancer("ofxdump", {QString::fromStdString(f.string())});
  // ASSERT leaves only this helper; the calling test goes on with its next check.
  ASSERT_TRUE(s.lance) << "ofxdump (package ofx) is required";
  EXPECT_EQ(s.code, 0) << s.texte;
  EXPECT_EQ(s.texte.find("ERROR"), std::string::npos) << s.texte;
  // libofx names the account "BANKID  ACCTID".
  EXPECT_NE(s.texte.find("Account ID: "), std::string::npos) << s.texte;
  // The space before the account and the line break after it pin the whole number: neither a
  // longer account nor one that merely ends in the same characters matches.
  EXPECT_NE(s.texte.find(" " + compte + "\n    Account name: Bank account " + compte + "\n"), std::string::npos)
      << s.texte;
  // Counts the transactions by the callback name that ofxdump prints for each; ++pos moves past
  // the start of a match so that it is not found again.
  std::size_t n = 0;
  for (std::size_t pos = 0; (pos = s.texte.find("ofx_proc_transaction()", pos)) != std::string::npos; ++pos) ++n;
  EXPECT_EQ(n, std::size_t(transactions)) << s.texte;
  EXPECT_NE(s.texte.find("Start date of this statement"), std::string::npos) << s.texte;
}

// Prints one JSON object. Each entry of lines holds, in this order, id, type, amount, payee, memo
// and date, and the tests pick them by index. Amounts go through str() so that their written
// decimals survive: 0.00 stays "0.00" instead of becoming the number 0.
const char* const kLecteurOfxparse = R"(
import json, sys, ofxparse
with open(sys.argv[1], 'rb') as f:
    o = ofxparse.OfxParser.parse(f)
a = o.account
s = a.statement
print(json.dumps({'account': a.account_id, 'bank': a.routing_number, 'type': a.account_type,
  'balance': str(s.balance), 'start': str(s.start_date.date()), 'end': str(s.end_date.date()),
  'lines': [[t.id, t.type, str(t.amount), t.payee, t.memo, str(t.date.date())] for t in s.transactions]}))
)";

// python3-ofxparse, under Debian's own interpreter, reads the statement.
QJsonObject Ofxparse(const fs::path& f) {
  // With -c, Python puts "-c" itself in sys.argv[0], so the file path arrives as sys.argv[1].
  const Sortie s = Lancer("/usr/bin/python3", {"-c", kLecteurOfxparse, QString::fromStdString(f.string())});
  EXPECT_TRUE(s.lance) << "/usr/bin/python3 with python3-ofxparse is required";
  EXPECT_EQ(s.code, 0) << s.texte;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(s.texte));
  // Since stderr is merged in, a mere Python warning would also spoil the JSON and fail here. The
  // object returned is then empty, and the caller's checks see empty texts.
  EXPECT_TRUE(doc.isObject()) << s.texte;
  return doc.object();
}

// Turns one entry of the script's lines into texts. From here on the plain name Ligne means this
// function and hides the fixture's struct, which the braces given to Ajouter build without naming
// it.
std::vector<std::string> Ligne(const QJsonArray& a) {
  std::vector<std::string> v;
  for (const auto& x : a) v.push_back(x.toString().toStdString());
  return v;
}

// Both readers take the file: libofx without error, ofxparse with the account and amounts.
void LecteursAcceptent(const fs::path& f, const std::string& compte, const std::vector<std::string>& montants) {
  OfxdumpAccepte(f, compte, int(montants.size()));
  const QJsonObject o = Ofxparse(f);
  EXPECT_EQ(o["account"].toString().toStdString(), compte) << f;
  std::vector<std::string> lus;
  for (const auto& l : o["lines"].toArray()) lus.push_back(Ligne(l.toArray()).at(2));
  // Compares order as well as values, so montants must follow the order of the file and be written
  // with two decimals, as in "-12.50".
  EXPECT_EQ(lus, montants) << f;
}

class OfxExportTest : public ExportFixture {
protected:
  // Passes no requested period, so the statements take their dates from the lines; tests about the
  // period call the export directly.
  int Exporter(const std::string& dossier, int& fichiers, std::string& erreur, const std::string& mode = "EXPORT") {
    return ExporterRelevesOFXSilencieux(&db(), &dm().FDMemTableExport, dossier, mode, "COMMANDE_SILENCIEUSE",
                                        fichiers, erreur);
  }
  // The lines of the golden statements, in the order d1..d5, s1 (and one without IBAN).
  std::vector<long long> LignesDesReleves() {
    // The order matters: the FR12 line below carries compte_id 2 and the others keep the default
    // 1.
    Compte(kIban);
    Compte("FR12", "Savings");
    std::vector<long long> ids;
    // The blanks around the label must be gone in the statement, and its accented letters must
    // survive.
    ids.push_back(Ajouter({.date = "2024-03-05", .amount = -12.5, .description = "Prelevement",
                           .provider = "  PRLV SEPA EDF Électricité  ", .id_bridge = "9001"}));
    // The characters & and < have to be escaped in the file, in the label as well as in the id.
    ids.push_back(Ajouter({.date = "2024-03-10", .amount = 100, .description = "Virement",
                           .provider = "VIR DUPONT & FILS <REF>", .id_bridge = "9002&1"}));
    // A label of 40 characters: NAME is cut to the first 32, while MEMO keeps them all.
    ids.push_back(Ajouter({.date = "2024-03-15", .amount = -45.99, .description = "x",
                           .provider = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD", .id_bridge = "9003"}));
    // With no label from the bank, the description takes its place.
    ids.push_back(Ajouter({.date = "2024-03-20", .amount = 0, .description = "Frais offerts", .provider = "",
                           .id_bridge = "9004"}));
    // Both labels are blank, the case where NAME is left out.
    ids.push_back(Ajouter({.date = "2024-03-31", .amount = -1, .description = "", .provider = " ",
                           .id_bridge = "9005"}));
    // Without a date the line takes the day of the export, 2024-05-20, in the statement and in the
    // history.
    ids.push_back(Ajouter({.iban = "FR12", .date = "", .amount = 250, .description = "Versement", .provider = "",
                           .id_bridge = "9101", .account_type = "Savings", .compte_id = 2}));
    Ajouter({.iban = "", .date = "2024-03-01", .amount = 9, .id_bridge = "9201"}); // no statement
    return ids;
  }
};

TEST_F(OfxExportTest, RunGoldenAndRealReaders) {
  const std::vector<long long> ids = LignesDesReleves();
  const long long d1 = ids[0], d2 = ids[1], d3 = ids[2], d4 = ids[3], d5 = ids[4], s1 = ids[5];
  // Seven lines are loaded, but the one without IBAN goes into no file, hence 6 exported below.
  ASSERT_EQ(ChargerExportEnMemTable(dm(), "", "", "", "", false, "NOCARD"), 7);

  // Both start with values the export would not leave, which shows that it sets them itself.
  int fichiers = -1;
  std::string erreur = "x";
  EXPECT_EQ(Exporter(out().string(), fichiers, erreur), 6);
  EXPECT_EQ(fichiers, 2);
  EXPECT_EQ(erreur, "");

  const fs::path f1 = out() / "releve_FR12_20240520_143005.ofx";
  const fs::path f2 = out() / ("releve_" + kIban + "_20240520_143005.ofx");
  ASSERT_EQ(Files(out()), (std::vector<fs::path>{f1, f2}));
  ExpectGolden(f1, "statement_savings.ofx");
  ExpectGolden(f2, "statement_checking.ofx");

  // One history row per file, FR12 first as in the order of the IBANs. The checking debit is 12.50
  // + 45.99 + 1.00 = 59.49, and the zero line counts among the 5 lines without changing either
  // total.
  EXPECT_EQ(Rows(db(), "SELECT compte_id, date_export, heure_export, user_export, format_export, iban, "
                       "date_debut_export, date_fin_export, nb_ecritures_exportees, total_debit_exporte, "
                       "total_credit_exporte, fichier_genere, type_export FROM T_EXPORTS ORDER BY export_id"),
            (Table{{"2", "2024-05-20", "14:30:05", "COMMANDE_SILENCIEUSE", "OFX", "FR12", "2024-05-20", "2024-05-20",
                    "1", "0.0", "250.0", f1.string(), "EXPORT"},
                   {"1", "2024-05-20", "14:30:05", "COMMANDE_SILENCIEUSE", "OFX", kIban, "2024-03-05", "2024-03-31",
                    "5", "59.49", "100.0", f2.string(), "EXPORT"}}));
  // The line without IBAN must be absent here: having reached no file, it may not be marked as
  // exported.
  EXPECT_EQ(Rows(db(), "SELECT ecriture_id, format_dernier_export, nb_exports, user_export FROM T_ECRITURES "
                       "WHERE nb_exports > 0 ORDER BY ecriture_id"),
            (Table{{std::to_string(d1), "OFX", "1", "COMMANDE_SILENCIEUSE"},
                   {std::to_string(d2), "OFX", "1", "COMMANDE_SILENCIEUSE"},
                   {std::to_string(d3), "OFX", "1", "COMMANDE_SILENCIEUSE"},
                   {std::to_string(d4), "OFX", "1", "COMMANDE_SILENCIEUSE"},
                   {std::to_string(d5), "OFX", "1", "COMMANDE_SILENCIEUSE"},
                   {std::to_string(s1), "OFX", "1", "COMMANDE_SILENCIEUSE"}}));

  OfxdumpAccepte(f1, "FR12", 1);
  OfxdumpAccepte(f2, kIban, 5);

  const QJsonObject a = Ofxparse(f2);
  EXPECT_EQ(a["account"].toString().toStdString(), kIban);
  EXPECT_EQ(a["bank"].toString().toStdString(), "30001");
  // The sum of the lines, -12.50 + 100.00 - 45.99 + 0.00 - 1.00 = 40.51.
  EXPECT_EQ(a["balance"].toString().toStdString(), "40.51");
  EXPECT_EQ(a["start"].toString().toStdString(), "2024-03-05");
  EXPECT_EQ(a["end"].toString().toStdString(), "2024-03-31");
  const QJsonArray lines = a["lines"].toArray();
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(Ligne(lines[0].toArray()), (std::vector<std::string>{"9001", "debit", "-12.50", "PRLV SEPA EDF Électricité",
                                                                  "PRLV SEPA EDF Électricité", "2024-03-05"}));
  EXPECT_EQ(Ligne(lines[1].toArray()), (std::vector<std::string>{"9002&1", "credit", "100.00", "VIR DUPONT & FILS <REF>",
                                                                  "VIR DUPONT & FILS <REF>", "2024-03-10"}));
  EXPECT_EQ(Ligne(lines[2].toArray()),
            (std::vector<std::string>{"9003", "debit", "-45.99", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345",
                                      "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD", "2024-03-15"}));
  EXPECT_EQ(Ligne(lines[3].toArray())[2], "0.00");
  // A zero amount goes to the credit side; only amounts below zero are debits.
  EXPECT_EQ(Ligne(lines[3].toArray())[1], "credit");
  EXPECT_EQ(Ligne(lines[3].toArray())[3], "Frais offerts");
  EXPECT_EQ(Ligne(lines[4].toArray())[3], ""); // no label: no NAME element

  const QJsonObject s = Ofxparse(f1);
  EXPECT_EQ(s["account"].toString().toStdString(), "FR12");
  // FR12 is too short to hold a bank code, so the bank stays empty.
  EXPECT_EQ(s["bank"].toString().toStdString(), "");
  EXPECT_EQ(s["balance"].toString().toStdString(), "250.00");
  EXPECT_EQ(s["end"].toString().toStdString(), "2024-05-20");
}

// A load that only the statement reads leaves the other texts empty and writes the same files.
TEST_F(OfxExportTest, AnOfxOnlyLoadWritesTheSameStatements) {
  LignesDesReleves();
  // The last argument asks for the OFX-only load; the one before it is false, so the selection is
  // the same as in the golden test, 7 lines.
  ASSERT_EQ(ChargerExportEnMemTable(dm(), "", "", "", "", false, "NOCARD", false, true), 7);
  for (const TLigneExport& r : dm().FDMemTableExport.rows) {
    // Joining the five texts lets one comparison prove that each of them is empty.
    EXPECT_EQ(r.updated_at + r.reference + r.account_id + r.item_id + r.date_valeur, "") << r.id_bridge;
    // The service's label stays only where the bank's own is blank.
    if (!Trim(r.libelle_origine).empty()) { EXPECT_EQ(r.description, "") << r.id_bridge; }
  }
  int fichiers = -1;
  std::string erreur;
  EXPECT_EQ(Exporter(out().string(), fichiers, erreur), 6);
  EXPECT_EQ(fichiers, 2);
  ExpectGolden(out() / "releve_FR12_20240520_143005.ofx", "statement_savings.ofx");
  ExpectGolden(out() / ("releve_" + kIban + "_20240520_143005.ofx"), "statement_checking.ofx");
  // The lighter load must still carry what the marking needs: the six lines written are marked
  // once each, and the one without IBAN is not.
  EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_ECRITURES WHERE nb_exports = 1"), (Table{{"6"}}));
}

TEST_F(OfxExportTest, SumsInCentsAndTypes) {
  struct Case {
    std::string type;
    std::vector<double> montants;
    std::string balamt, accttype;
  };
  // In doubles, -0.1 - 0.2 + 0.3 leaves a tiny negative rest that would print as -0.00; in cents
  // it is -10 - 20 + 30 = 0. The type is matched without regard to case, and card or an empty type
  // falls back to CHECKING.
  const Case cases[] = {
      {"checking", {-12.5, 100}, "87.50", "CHECKING"},
      {"SAVINGS", {-0.1, -0.2, 0.3}, "0.00", "SAVINGS"},
      {"card", {0.1, 0.2, -0.3}, "0.00", "CHECKING"},
      {"", {-1}, "-1.00", "CHECKING"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new IBAN for each case, FR761, FR762 and so on, keeps the lines of earlier cases out of
    // the load, which filters on it.
    const std::string iban = "FR76" + std::to_string(++n);
    for (double m : c.montants) Ajouter({.iban = iban, .amount = m, .account_type = c.type});
    ASSERT_EQ(ChargerExportEnMemTable(dm(), iban, "", "", "", false, ""), int(c.montants.size()));
    int fichiers = 0;
    std::string erreur;
    // A folder of its own for each case, so that Files(dir).at(0) can only be this case's
    // statement.
    const fs::path dir = out(iban);
    EXPECT_EQ(Exporter(dir.string(), fichiers, erreur), int(c.montants.size())) << erreur;
    ASSERT_EQ(fichiers, 1);
    const std::string texte = ReadFile(Files(dir).at(0));
    EXPECT_NE(texte.find("<BALAMT>" + c.balamt + "</BALAMT>\r\n"), std::string::npos) << texte;
    EXPECT_NE(texte.find("<ACCTTYPE>" + c.accttype + "</ACCTTYPE>\r\n"), std::string::npos) << c.type;
    EXPECT_EQ(texte.find("-0.00"), std::string::npos) << texte;
    std::vector<std::string> attendus;
    for (double m : c.montants) attendus.push_back(FormatFixed2(m));
    LecteursAcceptent(Files(dir).at(0), iban, attendus);
  }
}

TEST_F(OfxExportTest, FailuresAndEmptySelections) {
  // A stale count must not outlive a failed call: the 5 has to come back as 0.
  int fichiers = 5;
  std::string erreur;
  EXPECT_EQ(ExporterRelevesOFXSilencieux(nullptr, &dm().FDMemTableExport, out().string(), "EXPORT", "u", fichiers,
                                         erreur),
            -1);
  EXPECT_EQ(erreur, "Base SQLite non connectee");
  EXPECT_EQ(fichiers, 0);
  // No table, like the closed one below, means nothing to export: the result is 0 and the error of
  // the previous call is cleared. Only a missing database gives -1.
  EXPECT_EQ(ExporterRelevesOFXSilencieux(&db(), nullptr, out().string(), "EXPORT", "u", fichiers, erreur), 0);
  EXPECT_EQ(erreur, "");
  dm().FDMemTableExport.Close();
  EXPECT_EQ(Exporter(out().string(), fichiers, erreur), 0);

  Ajouter({.iban = ""});
  ASSERT_EQ(ChargerExportEnMemTable(dm(), "", "", "", "", false, ""), 1);
  EXPECT_EQ(Exporter(out().string(), fichiers, erreur), 0); // only lines without IBAN
  EXPECT_EQ(fichiers, 0);
  // The folder may be missing or empty; Files is asked only once it is known to exist.
  EXPECT_FALSE(fs::exists(out()) && !Files(out()).empty());

  Ajouter({.iban = "FRA"});
  const long long b = Ajouter({.iban = "FRB"});
  ASSERT_EQ(ChargerExportEnMemTable(dm(), "", "", "", "", false, ""), 3);
  EXPECT_EQ(Exporter("   ", fichiers, erreur), -1);
  EXPECT_EQ(erreur, "Repertoire de destination obligatoire");
  // A plain file stands where a parent folder is needed, so the destination cannot be created
  // whatever the user's rights. The message must quote the path as given, blanks at both ends
  // included.
  std::ofstream(out("fichier")) << "x";
  const std::string inaccessible = " " + out("fichier").string() + "/sous ";
  EXPECT_EQ(Exporter(inaccessible, fichiers, erreur), -1);
  EXPECT_EQ(erreur, "Repertoire de destination inaccessible : " + inaccessible);

  // The second file's recording fails: the first stays whole, the second leaves nothing.
  db().exec("CREATE TRIGGER test_panne BEFORE UPDATE OF nb_exports ON T_ECRITURES WHEN OLD.ecriture_id = " +
            std::to_string(b) + " BEGIN SELECT RAISE(ABORT, 'panne de marquage'); END");
  const fs::path dir = out("ofx");
  // The result is -1 for the run as a whole even though FRA's file was kept, so fichiers is what
  // tells the caller that one statement is complete.
  EXPECT_EQ(Exporter(dir.string(), fichiers, erreur), -1);
  EXPECT_EQ(erreur, "panne de marquage");
  EXPECT_EQ(fichiers, 1);
  const auto files = Files(dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "releve_FRA_20240520_143005.ofx");
  LecteursAcceptent(files[0], "FRA", {"-12.50"});
  // Marks, history and files must agree: FRA is marked and recorded, while FRB has no mark and
  // remains open for a later export.
  EXPECT_EQ(Rows(db(), "SELECT iban, nb_exports FROM T_ECRITURES WHERE iban <> '' ORDER BY iban"),
            (Table{{"FRA", "1"}, {"FRB", "0"}}));
  EXPECT_EQ(Rows(db(), "SELECT iban FROM T_EXPORTS"), (Table{{"FRA"}}));
}

TEST_F(OfxExportTest, ExistingFileIsNeverReplaced) {
  Ajouter({.iban = "FR 76/1"});
  ASSERT_EQ(ChargerExportEnMemTable(dm(), "", "", "", "", false, ""), 1);
  const fs::path dir = out("ofx");
  fs::create_directories(dir);
  // Takes the very name the export would choose; the blank and the slash of the IBAN both become
  // underscores in it.
  std::ofstream(dir / "releve_FR_76_1_20240520_143005.ofx") << "ancien";
  int fichiers = 0;
  std::string erreur;
  // The slash at the end of the folder must not show up doubled in the path stored in T_EXPORTS.
  EXPECT_EQ(Exporter(dir.string() + "/", fichiers, erreur, "REEXPORT"), 1);
  EXPECT_EQ(ReadFile(dir / "releve_FR_76_1_20240520_143005.ofx"), "ancien");
  // The new file gets the suffix _2, and inside it the account keeps its real spelling, "FR 76/1".
  LecteursAcceptent(dir / "releve_FR_76_1_20240520_143005_2.ofx", "FR 76/1", {"-12.50"});
  EXPECT_EQ(Rows(db(), "SELECT fichier_genere, type_export FROM T_EXPORTS"),
            (Table{{(dir / "releve_FR_76_1_20240520_143005_2.ofx").string(), "REEXPORT"}}));
}

// DTSTART and DTEND give the requested period, bound by bound; the balance stays the lines'.
TEST_F(OfxExportTest, TheStatementCoversTheRequestedPeriod) {
  Compte("FRL");
  Ajouter({.iban = "FRL", .date = "2028-02-03", .amount = -10});
  Ajouter({.iban = "FRL", .date = "2028-02-28", .amount = 25.5});
  struct Case {
    std::string dmin, dmax, debut, fin;
  };
  // A bound that was not requested falls back to the date of the first or last line, each side on
  // its own: with only 01/02/2028 given, the statement runs from 1 February to the last line, 28
  // February.
  const Case cases[] = {
      {"01/02/2028", "29/02/2028", "2028-02-01", "2028-02-29"}, // a leap day without lines stays covered
      {"", "", "2028-02-03", "2028-02-28"},
      {"01/02/2028", "", "2028-02-01", "2028-02-28"},
      {"", "29/02/2028", "2028-02-03", "2028-02-29"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dmin + ".." + c.dmax);
    // Exported lines are included because the first case marks both; a plain load would find none
    // in the following cases.
    ASSERT_EQ(ChargerExportEnMemTable(dm(), "FRL", c.dmin, c.dmax, "", true, "NOCARD", true, true), 2);
    const fs::path dir = out("periode" + std::to_string(++n));
    int fichiers = 0;
    std::string erreur;
    // The load leaves the parsed bounds in dm(); they must be handed on here, as the table of
    // lines does not pass for the requested period.
    ASSERT_EQ(ExporterRelevesOFXSilencieux(&db(), &dm().FDMemTableExport, dir.string(), "REEXPORT", "u", fichiers,
                                           erreur, {dm().DateDebutDemandee, dm().DateFinDemandee}),
              2)
        << erreur;
    const fs::path f = Files(dir).at(0);
    const std::string texte = ReadFile(f);
    // Gives the date as OFX writes it, at noon: "2028-02-01" becomes "20280201120000". The dash at
    // 7 goes first, so that the one at 4 keeps its place.
    auto ofx = [](std::string iso) { return iso.erase(7, 1).erase(4, 1) + "120000"; };
    EXPECT_NE(texte.find("<BANKTRANLIST>\r\n<DTSTART>" + ofx(c.debut) + "</DTSTART>\r\n<DTEND>" + ofx(c.fin) +
                         "</DTEND>\r\n"),
              std::string::npos)
        << texte;
    // -10.00 + 25.50 = 15.50, dated by the last line, 28 February, even where the period ends on
    // the 29th.
    EXPECT_NE(texte.find("<BALAMT>15.50</BALAMT>\r\n<DTASOF>20280228120000</DTASOF>"), std::string::npos) << texte;
    const QJsonObject o = Ofxparse(f);
    EXPECT_EQ(o["start"].toString().toStdString(), c.debut);
    EXPECT_EQ(o["end"].toString().toStdString(), c.fin);
    OfxdumpAccepte(f, "FRL", 2);
  }
}

// A pending line is in no statement: the file's lines and balance are those of the booked ones.
TEST_F(OfxExportTest, APendingLineIsLeftOutOfTheStatement) {
  Compte("FRP", "checking", "Banque P", 1000.0, "2028-02-01");
  // Kept as text so that the same values feed the store through std::stod and are compared with
  // what ofxparse reads. They stand in date order, the order expected in the file.
  const std::vector<std::string> montants = {"120.00", "-35.50", "-12.30", "48.90",
                                             "-60.00", "-9.99",  "15.17",  "-22.00"};
  const char* const dates[] = {"2028-02-01", "2028-02-05", "2028-02-14", "2028-02-29",
                               "2028-03-02", "2028-03-10", "2028-03-18", "2028-03-25"};
  for (std::size_t i = 0; i < montants.size(); ++i)
    Ajouter({.iban = "FRP", .date = dates[i], .amount = std::stod(montants[i])});
  const long long enAttente = Ajouter({.iban = "FRP", .date = "2028-03-30", .amount = -7.77, .future = 1});
  // Nine lines are stored and eight loaded: the export load drops the pending one, and the balance
  // check does not count it as missing.
  ASSERT_EQ(ChargerExportEnMemTable(dm(), "FRP", "01/02/2028", "31/03/2028", "", false, "NOCARD", true, true), 8);
  EXPECT_EQ(dm().NbComptesSoldeIncomplet, 0);
  int fichiers = 0;
  std::string erreur;
  ASSERT_EQ(ExporterRelevesOFXSilencieux(&db(), &dm().FDMemTableExport, out().string(), "EXPORT", "u", fichiers,
                                         erreur, {dm().DateDebutDemandee, dm().DateFinDemandee}),
            8);
  const fs::path f = Files(out()).at(0);
  LecteursAcceptent(f, "FRP", montants);
  const QJsonObject o = Ofxparse(f);
  // Credits 184.07 less debits 139.79. The account's opening 1000.00 is not part of the
  // statement's balance, nor is the pending -7.77.
  EXPECT_EQ(o["balance"].toString().toStdString(), "44.28");
  // The requested end, not 25 March, the date of the last booked line.
  EXPECT_EQ(o["end"].toString().toStdString(), "2028-03-31");
  // Left without a mark, the pending line can still be exported once the bank has booked it.
  EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_ECRITURES WHERE nb_exports > 0 AND ecriture_id = " +
                           std::to_string(enAttente)),
            (Table{{"0"}}));
}

} // namespace
} // namespace qv::test
