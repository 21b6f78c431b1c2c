// The operation-log window (rights, newest 5000 lines, .xlsx copy) and the service users window.
#include "ReviewFixture.h"
#include "WaitCursorSpy.h"

#include "fakes/FakeBridgeService.h"
#include "platform/InstallationSettings.h"
#include "store/OxbSecurityUsers.h"
#include "windows/UBridgeUsersModal.h"
#include "ui/DossierEnregistrement.h"
#include "windows/ULogsModal.h"
#include "ModalDriver.h"
#include "support/WorkbookCells.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTableView>
#include <QTest>

#include <cmath>
#include <fstream>

namespace qv::test {
namespace {

using ui::ScriptedPrompts;

// Each test builds the window itself and calls its click handlers directly. Messages go to
// prompts_, and a test that needs a file name assigns FDemanderFichier, so no dialog blocks it.
class LogWindowTest : public ReviewFixture {
protected:
  // Writes messages "ligne 1" to "ligne n" in insertion order, so the highest number marks the
  // newest line. All rows share one date and time, which means only log_id can order them. The
  // single transaction spares one commit per row, which matters at 6000 rows.
  void Remplir(int n) {
    SQLite::Transaction tx(db());
    SQLite::Statement q(db(), "INSERT INTO T_LOG_OPERATIONS (date_log, heure_log, user_login, user_niveau, operation, "
                              "message, resultat, source) VALUES ('2024-05-01', '08:00:00', 'bob', 8, 'TEST', :m, "
                              "'OK', 'Tests')");
    for (int i = 1; i <= n; ++i) {
      // A statement that has run must be reset before it is bound again, or SQLite refuses the new
      // value on the second pass.
      q.reset();
      q.bind(":m", "ligne " + std::to_string(i));
      q.exec();
    }
    tx.commit();
  }
  // Rows of the workbook's first sheet, read by Debian's own Python.
  int LignesClasseur(const std::string& fichier, std::string& premiere) {
    QProcess p;
    p.start("/usr/bin/python3",
            {"-c", "import sys,zipfile,re\n"
                   "x=zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet1.xml').decode()\n"
                   "s=zipfile.ZipFile(sys.argv[1]).read('xl/sharedStrings.xml').decode()\n"
                   "print(len(re.findall('<row ',x)))\n"
                   "print(re.findall('<t[^>]*>([^<]*)</t>',s)[:9])",
             QString::fromStdString(fichier)});
    // A Python that cannot start, runs past 30 seconds or exits with an error gives -1, which no
    // real row count can equal.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return -1;
    const QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split('\n');
    // QStringList::value returns an empty string past the end, so short output fails the caller's
    // comparison instead of reading out of range. The text is Python's own printing of a list,
    // brackets and quotes included.
    premiere = out.value(1).toStdString();
    return out.value(0).toInt();
  }
};

TEST_F(LogWindowTest, BelowLevelNineTheWindowDoesNotOpen) {
  dm().user_courant_niveau = 8;
  const long long avant = DernierLog();
  TFormLogsModal::Executer(nullptr, dm(), &prompts_);
  // Comparing the whole list also proves that no second message followed the refusal.
  EXPECT_EQ(prompts_.Texts(), std::vector<std::string>{"La consultation des logs est reservee au niveau 9."});
  EXPECT_EQ(DernierLog(), avant);
}

TEST_F(LogWindowTest, AnAdministratorDemotedWhileTheWindowIsOpenCannotCopyTheLog) {
  TOxbSecurityUsers::EnsureSchema(&db());
  db().exec("INSERT INTO T_USERS (user_login, user_nom, niveau_acces, user_droits, user_actif, password_hash) "
            "VALUES ('boss', 'Patron', 9, 'ADMIN', 1, 'OXBSHA256$30000$S$D')");
  // Must be read straight after the insert: Remplir adds rows on the same connection and would
  // change the last row id.
  dm().user_courant_id = db().getLastInsertRowid();
  dm().user_courant_login = "boss";
  dm().user_courant_droits = "ADMIN";
  dm().user_courant_session = true;
  // With lines present, the refusal cannot be mistaken for the "Aucun log a exporter." answer
  // given on an empty log.
  Remplir(3);
  TFormLogsModal f(nullptr, dm(), prompts_);
  ASSERT_TRUE(f.Demarrer());
  const std::string fichier = out("logs").string() + "/retrograde.xlsx";
  std::filesystem::create_directories(out("logs"));
  bool demande = false;
  // Would hand back a usable path if it were called, so nothing but the rights check can stop the
  // copy.
  f.Controleur().FDemanderFichier = [&](const std::string&, const std::string&, const std::string&) {
    demande = true;
    return std::optional<std::string>(fichier);
  };
  // Only the database row changes. user_courant_droits still says ADMIN in memory, so the click
  // has to look at T_USERS again to refuse.
  db().exec("UPDATE T_USERS SET niveau_acces = 8, user_droits = 'IMPORT' WHERE user_login = 'boss'");
  f.BtnExporterXLSXClick();
  EXPECT_FALSE(demande);
  EXPECT_FALSE(std::filesystem::exists(fichier));
  EXPECT_EQ(prompts_.LastText(), "La consultation des logs est reservee au niveau 9.");
}

TEST_F(LogWindowTest, TheSaveDialogOpensInDatasThenInTheLastFolderUsed) {
  // The remembered folder outlives a window, so it is cleared here to start from the default and
  // again at the end to leave nothing to later tests.
  ui::OublierDossierEnregistrement();
  TFormLogsModal f(nullptr, dm(), prompts_);
  const std::string ailleurs = out("ailleurs").string();
  std::filesystem::create_directories(ailleurs);
  std::vector<std::string> dossiers;
  ModalDriver driver;
  auto choisir = [&](const std::string& fichier) {
    // The file name is captured by value because this handler runs after choisir has returned;
    // dossiers lives in the test body and can be held by reference.
    return [&dossiers, fichier](QFileDialog* d) {
      dossiers.push_back(d->directory().absolutePath().toStdString());
      auto* nom = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); // what the user types
      // A fatal assertion needs a function returning void, which this lambda is.
      ASSERT_NE(nom, nullptr);
      nom->setText(QString::fromStdString(fichier));
      // accept is protected in QFileDialog, so it is called by name through the meta-object.
      QMetaObject::invokeMethod(d, "accept");
    };
  };
  // Both answers are queued before the first call, since each call blocks in its dialog until the
  // driver closes it.
  driver.Then<QFileDialog>(choisir(ailleurs + "/a.xlsx")).Then<QFileDialog>(choisir(ailleurs + "/b.xlsx"));
  // The window's own file request is called here, not replaced as in the other tests. No workbook
  // is written: choosing a.xlsx is enough to move the next dialog to its folder.
  auto& demander = f.Controleur().FDemanderFichier;
  EXPECT_EQ(demander("Exporter les logs BridgeIO", "Fichier Excel (*.xlsx)", "logs.xlsx"), ailleurs + "/a.xlsx");
  EXPECT_EQ(demander("Exporter les logs BridgeIO", "Fichier Excel (*.xlsx)", "logs.xlsx"), ailleurs + "/b.xlsx");
  EXPECT_TRUE(driver.Done());
  const std::string datas = std::filesystem::canonical(dm().chemin_data).string();
  EXPECT_EQ(dossiers, (std::vector<std::string>{datas, std::filesystem::canonical(ailleurs).string()}));
  ui::OublierDossierEnregistrement();
}

TEST_F(LogWindowTest, ShowsTheNewestFiveThousandLinesAndCopiesThemToAWorkbook) {
  // One thousand more than the window shows, so "ligne 1001" is the oldest line still visible.
  Remplir(6000);
  TFormLogsModal f(nullptr, dm(), prompts_);
  ASSERT_TRUE(f.Demarrer());
  EXPECT_EQ(f.LabelTotal->text().toStdString(), "5000 log(s)");
  auto& m = f.Controleur().Modele();
  ASSERT_EQ(m.RowCount(), 5000);
  EXPECT_EQ(m.Text(0, m.ColumnIndex("message")), "ligne 6000");
  EXPECT_EQ(m.Text(0, m.ColumnIndex("date_log")), "01/05/2024");
  EXPECT_EQ(m.Caption(m.ColumnIndex("operation")), "Opération");

  const std::string fichier = out("logs").string();
  std::filesystem::create_directories(fichier);
  std::string propose;
  f.Controleur().FDemanderFichier = [&](const std::string& titre, const std::string&, const std::string& nom) {
    EXPECT_EQ(titre, "Exporter les logs BridgeIO");
    propose = nom;
    return std::optional<std::string>(fichier + "/copie"); // the extension is added
  };
  f.BtnExporterXLSXClick();
  // The proposed name carries the date and time, here 20 May 2024 at 14:30:05, so this holds only
  // under a fixed clock.
  EXPECT_EQ(propose, "logs_bridgeio_20240520_143005.xlsx");
  EXPECT_EQ(prompts_.LastText(), "Export XLSX termine :\r\n" + fichier + "/copie.xlsx");
  std::string entetes;
  // 5000 log lines plus the heading row.
  EXPECT_EQ(LignesClasseur(fichier + "/copie.xlsx", entetes), 5001);
  EXPECT_EQ(entetes, "['ID', 'Date', 'Heure', 'Utilisateur', 'Niveau', 'Opération', 'Message', 'Résultat', 'Source']");
  // The newest line: its date a day number shown dd/mm/yyyy (01/05/2024 is day 45413), its
  // time a fraction of a day shown hh:mm:ss, numbers as numbers, texts as texts.
  EXPECT_EQ(m.Text(1, m.ColumnIndex("heure_log")), "08:00:00");
  const auto cells = ReadWorkbookCells(fichier + "/copie.xlsx");
  // Joins type, value and format in one string, for example "n 8 General". A missing cell gives
  // "absent", so the comparison fails readably instead of throwing.
  auto cell = [&](const std::string& ref) {
    const auto it = cells.find(ref);
    return it == cells.end() ? std::string("absent") : it->second.type + " " + it->second.value + " " + it->second.format;
  };
  // The export logged itself and refreshed the grid, so "ligne 6000" moved from model row 0 to row
  // 1. The workbook was written before that and has it in sheet row 2, just under the headings.
  ASSERT_EQ(m.Text(1, m.ColumnIndex("message")), "ligne 6000"); // below the export's own line
  EXPECT_EQ(cell("A2"), "n " + m.Text(1, m.ColumnIndex("log_id")) + " General");
  EXPECT_EQ(cell("B2"), "n 45413 dd/mm/yyyy");
  // Stops the test here if C2 is absent, because the at() calls below would throw.
  ASSERT_EQ(cell("C2").rfind("n ", 0), 0u) << cell("C2");
  EXPECT_EQ(cells.at("C2").format, "hh:mm:ss");
  // 08:00 is a third of a day, which a decimal number cannot hold exactly; times 86400 and rounded
  // it gives 28800 seconds.
  EXPECT_EQ(std::llround(std::stod(cells.at("C2").value) * 86400), 8 * 3600);
  EXPECT_EQ(cell("D2"), "s bob General");
  EXPECT_EQ(cell("E2"), "n 8 General");
  EXPECT_EQ(cell("G2"), "s ligne 6000 General");
  EXPECT_EQ(Rows(db(), "SELECT operation, message, resultat, source FROM T_LOG_OPERATIONS WHERE operation = 'LOG'"),
            (RowsT{{"LOG", "Export XLSX des logs : " + fichier + "/copie.xlsx", "OK", "Logs"}}));
  EXPECT_EQ(f.LabelTotal->text().toStdString(), "5000 log(s)"); // refreshed: the new line pushes the oldest out

  // An existing workbook is replaced only when the user says so.
  prompts_.answers = {ScriptedPrompts::Answer::Default};
  // Taken before the file is overwritten, to prove that the exported workbook was larger than the
  // six bytes of "garder".
  const auto taille = std::filesystem::file_size(fichier + "/copie.xlsx");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // click.
  std::ofstream(fichier + "/copie.xlsx", std::ios::trunc) << "garder";
  f.BtnExporterXLSXClick();
  ASSERT_TRUE(prompts_.Last()->confirm);
  EXPECT_FALSE(prompts_.Last()->defaultYes);
  EXPECT_EQ(ReadFile(fichier + "/copie.xlsx"), "garder");
  EXPECT_GT(taille, 6u);
}

TEST_F(LogWindowTest, TheWorkbookIsWrittenUnderTheWaitCursorAndItsMessageShownWithout) {
  Remplir(300);
  TFormLogsModal f(nullptr, dm(), prompts_);
  ASSERT_TRUE(f.Demarrer());
  const std::string dossier = out("logs").string();
  std::filesystem::create_directories(dossier);
  f.Controleur().FDemanderFichier = [&](const std::string&, const std::string&, const std::string&) {
    return std::optional<std::string>(dossier + "/attente.xlsx");
  };
  // Created after Demarrer, so the first loading of the grid is not counted and exactly one
  // re-read is expected below.
  WaitCursorSpy spy(db(), prompts_);
  f.BtnExporterXLSXClick();
  EXPECT_TRUE(std::filesystem::exists(dossier + "/attente.xlsx"));
  // The pair holds how many matching statements ran, then how many of those ran under the wait
  // cursor.
  const auto [ecrits, sousAttente] = spy.Statements("INSERT INTO T_LOG_OPERATIONS");
  EXPECT_EQ(ecrits, 1);
  EXPECT_EQ(sousAttente, 1) << "the workbook and its log line come under the wait cursor";
  const auto relu = spy.Statements("FROM T_LOG_OPERATIONS ORDER BY log_id DESC");
  EXPECT_EQ(relu.first, 1);
  EXPECT_EQ(relu.second, 1) << "so does the grid's refresh";
  ASSERT_EQ(spy.prompts.size(), 1u);
  EXPECT_TRUE(spy.PromptsUnderWait().empty()) << "the message is shown with the normal cursor";
  EXPECT_FALSE(WaitCursorShown());
}

TEST_F(LogWindowTest, AVeryLongMessageKeepsItsRowToEightLinesAndShowsWholeInItsTooltip) {
  Remplir(30);
  std::string longue;
  while (longue.size() < 3700) longue += "Reponse du service sans fin " + std::to_string(longue.size()) + " ";
  // The highest log_id is the newest line, so the long message lands in row 0. The update comes
  // before Demarrer, which loads the grid.
  SQLite::Statement q(db(), "UPDATE T_LOG_OPERATIONS SET message = :m WHERE log_id = (SELECT MAX(log_id) FROM "
                            "T_LOG_OPERATIONS)");
  q.bind(":m", longue);
  q.exec();
  TFormLogsModal f(nullptr, dm(), prompts_);
  ASSERT_TRUE(f.Demarrer());
  f.show();
  // Row and viewport heights are measured below, so the window must really be laid out on screen
  // first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  QTableView* t = f.GridLogs->Table();
  auto& m = f.Controleur().Modele();
  const int col = m.ColumnIndex("message");
  ASSERT_EQ(m.Text(0, col), longue);
  const int ligne = t->fontMetrics().lineSpacing();
  EXPECT_GT(t->rowHeight(0), 2 * ligne) << "a long message still wraps";
  // The six extra pixels leave room for cell margins: with a line spacing of 16, the limit is 8 *
  // 16 + 6 = 134.
  EXPECT_LE(t->rowHeight(0), 8 * ligne + 6) << "but stops at eight lines";
  EXPECT_LT(t->rowHeight(0), t->viewport()->height() / 2);
  // The neighbouring row has a short message and must not grow with the long one.
  EXPECT_LT(t->rowHeight(1), 2 * ligne);
  EXPECT_EQ(m.data(m.index(0, col), Qt::ToolTipRole).toString().toStdString(), longue);
  f.hide();
}

TEST_F(LogWindowTest, AnEmptyLogHasNothingToExport) {
  db().exec("DELETE FROM T_LOG_OPERATIONS");
  TFormLogsModal f(nullptr, dm(), prompts_);
  ASSERT_TRUE(f.Demarrer());
  EXPECT_EQ(f.LabelTotal->text().toStdString(), "0 log(s)");
  bool demande = false;
  f.Controleur().FDemanderFichier = [&](const std::string&, const std::string&, const std::string&) {
    demande = true;
    return std::optional<std::string>();
  };
  f.BtnExporterXLSXClick();
  // The empty log is noticed before a file name is asked for.
  EXPECT_FALSE(demande);
  EXPECT_EQ(prompts_.LastText(), "Aucun log a exporter.");
}

class UsersWindowTest : public ReviewFixture {
protected:
  // The fake service is started and given its two users before its settings are installed, so a
  // window opened by a test finds both at once.
  void SetUp() override {
    ReviewFixture::SetUp();
    fake_.Start(false);
    fake_.AddUser("SOC-ACME");
    fake_.AddUser("SOC-BETA");
    SetInstallation(fake_.Settings(TestInstallation()));
  }
  FakeBridgeService fake_;
};

TEST_F(UsersWindowTest, ListsTheServiceUsersAndCreatesOneAtLevelNine) {
  TFormBridgeUsersModal f(nullptr, dm(), prompts_);
  // The proposed name is trimmed and put in capitals: "  soc-new " becomes "SOC-NEW".
  f.Demarrer("  soc-new ");
  EXPECT_EQ(f.EditUtilisateur->text().toStdString(), "SOC-NEW");
  EXPECT_EQ(f.LabelInfo->text().toStdString(), "2 utilisateur(s) Bridge");
  EXPECT_EQ(f.Controleur().Modele().RowCount(), 2);

  f.EditUtilisateur->setText("   ");
  f.BtnCreerClick();
  EXPECT_EQ(prompts_.LastText(), "Saisissez un identifiant utilisateur.");

  // The level drops while the window is open, so the refusal shows that it is checked at the click
  // and not only on opening.
  dm().user_courant_niveau = 8;
  f.EditUtilisateur->setText("SOC-NEW");
  f.BtnCreerClick();
  EXPECT_EQ(prompts_.LastText(), "La creation d'utilisateurs Bridge est reservee au niveau 9.");
  EXPECT_EQ(f.LabelInfo->text().toStdString(), "2 utilisateur(s) Bridge");

  dm().user_courant_niveau = 9;
  // The refused click left SOC-NEW in the field, so nothing is typed again; the count goes from 2
  // to 3 once the list is reloaded.
  f.BtnCreerClick();
  EXPECT_EQ(f.LabelInfo->text().toStdString(), "3 utilisateur(s) Bridge");
}

} // namespace
} // namespace qv::test
