// A box says what failed in French only; the library's own text (libcurl, SQLite,
// libxlsxwriter) stays in the log for support. Real failures, real message boxes.
#include "app/SyncRunFixture.h"
#include "platform/SmtpClient.h"
#include "platform/TexteBibliotheque.h"
#include "store/TexteErreur.h"
#include "support/SmtpServerFixture.h"
#include "ui/DataGrid.h"
#include "ui/EnvoiSansBlocage.h"
#include "ui/Prompts.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qv {
namespace {

// The text a real message box shows, read while it is open, then closed.
std::string TexteAffiche(const std::function<void(ui::Prompts&)>& AMontrer) {
  // Stays empty if no message box ever opens, so a caller comparing the text fails instead of
  // hanging.
  std::string vu;
  QTimer timer;
  timer.setInterval(10);
  // A modal box blocks AMontrer in its own event loop, and the timer still fires inside that loop.
  // This is the only way to read the box while it is open and then close it.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // The cast gives null when there is no modal widget or it is another kind, and the next tick
    // tries again.
    if (auto* boite = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      vu = boite->text().toStdString();
      boite->done(QMessageBox::Ok);
    }
  });
  // Must run before AMontrer, which does not return until the box is closed.
  timer.start();
  ui::MessageBoxPrompts boites;
  AMontrer(boites);
  return vu;
}

// Words of the libraries' own messages that a French box never holds.
void SansAnglais(const std::string& ATexte) {
  // Plain case-sensitive substrings: "Error" does not match "Erreur", but "file" would also match
  // inside a path, so the paths used in these tests must avoid such words.
  for (const char* mot : {"Operation", "timed out", "milliseconds", "bytes", "Error", "error", "database disk",
                          "malformed", "no such", "permissions", "Usually", "file"})
    EXPECT_EQ(ATexte.find(mot), std::string::npos) << mot << " in: " << ATexte;
}

// Keeps what the run tells the view, so that a test can pass the same message on to a real box.
struct TVueMessages : TVuePrincipale {
  std::vector<std::string> messages;
  void AfficherMessage(const std::string& m) override { messages.push_back(m); }
};

class LibraryTextsTest : public test::SyncRunFixture<TVueMessages> {};

TEST_F(LibraryTextsTest, AReportMailServerThatTimesOutIsSaidInFrenchInTheBoxAndInFullInTheLog) {
  test::SilentTcpServer silent;
  // A copy with only the port changed, so the host named in the expected text is still the
  // fixture's.
  InstallationSettings s = inst.settings;
  s.SmtpPort = silent.port();
  SetInstallation(s);
  SetSmtpConnectTimeoutMsForTests(300);
  ui::EnvoiSansBlocage envoi;
  // The run still returns true: a report that cannot be sent does not make the synchronisation
  // fail.
  EXPECT_TRUE(run->LancerSynchro(false));
  // The timeout and settings are put back before any ASSERT, since a failing one leaves the test
  // at once and would skip this.
  ClearSmtpTimeoutsForTests();
  SetInstallation(inst.settings);

  const std::string serveur = s.SmtpHost + ":" + std::to_string(silent.port());
  const auto log = inst.Log();
  const auto echec = std::find_if(log.begin(), log.end(), [](const test::AppLogLine& l) {
    return l.operation == "RAPPORT_SYNC" && l.resultat == "ECHEC";
  });
  ASSERT_NE(echec, log.end());
  const std::string francais = "Envoi SMTP impossible : Le serveur " + serveur + " n'a pas répondu à temps";
  // rfind from position 0 is a prefix test. The log line must go on after the last " : ", and the
  // size check below proves that something follows it.
  EXPECT_EQ(echec->message.rfind("Erreur envoi rapport de synchronisation : " + francais + " : ", 0), 0u)
      << "the log keeps libcurl's text: " << echec->message;
  EXPECT_GT(echec->message.size(), ("Erreur envoi rapport de synchronisation : " + francais + " : ").size());

  ASSERT_FALSE(vue.messages.empty());
  const std::string message = vue.messages.back();
  // Only the start is compared, as the view's message may still carry the library's text; the box
  // is what must drop it.
  ASSERT_EQ(message.rfind("Le rapport de synchronisation n'a pas pu etre envoye : " + francais, 0), 0u) << message;
  const std::string vu = TexteAffiche([&](ui::Prompts& p) { p.Information(message); });
  EXPECT_EQ(vu, QString::fromStdString("Le rapport de synchronisation n'a pas pu etre envoye : " + francais)
                    .replace("\r\n", "\n")
                    .toStdString());
  SansAnglais(vu);
}

TEST_F(LibraryTextsTest, AWorkbookThatCannotBeWrittenIsSaidInFrench) {
  struct Ligne {
    int n;
  };
  ui::GridModel<Ligne> m;
  m.AddColumn("n", "N", 40, [](const Ligne& l) { return QVariant(l.n); });
  m.SetRows({{1}, {2}});
  // The folder "absent" is never created, so the workbook cannot be opened for writing.
  const std::string chemin = (inst.folder.path() / "absent" / "x.xlsx").string();
  std::string erreur;
  ASSERT_FALSE(ui::ExportGridXlsx(m, chemin, erreur));
  EXPECT_NE(erreur.find(") : Error creating output xlsx file"), std::string::npos) << "kept for the log: " << erreur;
  ui::ScriptedPrompts p;
  p.Error(erreur);
  // The returned error runs on past the closing bracket with the library's text, and the prompt
  // cuts it there.
  EXPECT_EQ(p.shown.back().text, "Ecriture du fichier Excel " + chemin +
                                     " impossible (dossier protege en ecriture, disque plein ou fichier ouvert ailleurs ?)");
  SansAnglais(TexteAffiche([&](ui::Prompts& b) { b.Error(erreur); }));
}

TEST_F(LibraryTextsTest, SQLiteErrorsAreSaidInFrenchWithOrWithoutTheirSentence) {
  struct Cas {
    const char* nom;
    std::function<void()> echouer;
    std::string debut; // what the box says
  };
  // 4096 times 'x' is no SQLite header. SQLite reads the file lazily, so the error comes from the
  // first statement and not from the opening.
  const std::filesystem::path abime = inst.folder.path() / "abime.db";
  {
    std::ofstream(abime, std::ios::binary) << std::string(4096, 'x');
  }
  const Cas cas[] = {
      {"table absente", [&] { dm->Db().exec("SELECT * FROM T_ABSENTE"); }, "Echec :\r\nErreur de la base de données"},
      {"base endommagee",
       [&] {
         SQLite::Database d(abime.string(), SQLite::OPEN_READWRITE);
         d.exec("SELECT * FROM sqlite_master");
       },
       "Echec :\r\nLa base de données "},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    std::string texte;
    try {
      c.echouer();
      FAIL() << "no error";
    } catch (const SQLite::Exception& e) {
      texte = "Echec :\r\n" + TexteErreur(e);
      // TexteErreur keeps the library's words; they are removed only when a prompt shows the text.
      EXPECT_NE(texte.find(e.what()), std::string::npos) << "the full text, for the log, keeps SQLite's";
    }
    ui::ScriptedPrompts p;
    p.Error(texte);
    EXPECT_EQ(p.shown.back().text.rfind(c.debut, 0), 0u) << p.shown.back().text;
    SansAnglais(p.shown.back().text);
    SansAnglais(TexteAffiche([&](ui::Prompts& b) { b.Error(texte); }));
  }
  // A trigger's own words are the program's, and stay.
  dm->Db().exec("CREATE TEMP TRIGGER refus BEFORE DELETE ON T_LOG_OPERATIONS BEGIN SELECT RAISE(ABORT, "
                "'Suppression refusee par la base'); END");
  try {
    // A row trigger fires only when there is a row to delete, so the log must not be empty here.
    // ABORT then leaves its rows in place.
    dm->Db().exec("DELETE FROM T_LOG_OPERATIONS");
    FAIL() << "no error";
  } catch (const SQLite::Exception& e) {
    ui::ScriptedPrompts p;
    p.Error(TexteErreur(e));
    EXPECT_EQ(p.shown.back().text, "Suppression refusee par la base");
  }
}

TEST(LibraryTexts, OnlyTheNotedTextsLeaveAndTheirLeadGoesWithThem) {
  // Noted with a trailing newline, yet found below without it.
  NoterTexteBibliotheque(TBibliotheque::Curl, "Connection timed out after 300 milliseconds\n");
  EXPECT_EQ(SansTexteBibliotheque("Echec : Le serveur x n'a pas répondu à temps : Connection timed out after 300 "
                                  "milliseconds\r\nRéessayez."),
            "Echec : Le serveur x n'a pas répondu à temps\r\nRéessayez.");
  // The brackets and the space before them go too: "Echec (...)." becomes "Echec."
  EXPECT_EQ(SansTexteBibliotheque("Echec (Connection timed out after 300 milliseconds)."), "Echec.");
  // "Connection refusee" was never noted, so it stays although it begins like the noted text.
  EXPECT_EQ(SansTexteBibliotheque("Texte du programme : Connection refusee"), "Texte du programme : Connection refusee");
  // With false, no French sentence accompanies the text, so it is replaced by a general one
  // instead of being cut, which would leave "Erreur au demarrage" without a reason.
  NoterTexteBibliotheque(TBibliotheque::SQLite, "no such table: T_Y", /*AAvecPhrase*/ false);
  EXPECT_EQ(SansTexteBibliotheque("Erreur au demarrage : no such table: T_Y"),
            "Erreur au demarrage : erreur de la base de données");
}

} // namespace
} // namespace qv
