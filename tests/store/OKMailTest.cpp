// The mail service against a real SMTP server on loopback (aiosmtpd with STARTTLS and a login).
#include "platform/InstallationSettings.h"
#include "platform/SmtpClient.h"
#include "platform/Text.h"
#include "store/IdentificationSociete.h"
#include "store/OKMail.h"
#include "support/SmtpServerFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <fstream>

namespace qv {
namespace {

using test::ReceivedMail;
using test::SmtpServerFixture;

// One call of the log callback, its four texts in the order they are passed. The defaulted
// comparison lets a test compare whole vectors of lines, so an extra, missing or reordered line
// fails as well as a wrong word.
struct LogLine {
  std::string op, msg, res, src;
  bool operator==(const LogLine&) const = default;
};
// GoogleTest prints values through this operator; without it a failed comparison would show raw
// bytes instead of the log line.
std::ostream& operator<<(std::ostream& os, const LogLine& l) {
  return os << "{" << l.op << " | " << l.msg << " | " << l.res << " | " << l.src << "}";
}

// Sixty equal signs. The parentheses matter: with braces the string would be built from a list of
// two characters, code 60 and the equal sign.
const std::string kRule(60, '=');
using Mailboxes = std::vector<std::pair<std::string, std::string>>;

// One SMTP server serves the whole suite, while each test has its own program folder and store.
// The server keeps the mails of earlier tests, so received_ holds their number at the start of a
// test and NewMails skips that many. logs_ collects what the service reports through LogProc; a
// test that makes several calls clears it between them.
class MailTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { smtp_ = new SmtpServerFixture(); }
  static void TearDownTestSuite() {
    delete smtp_;
    smtp_ = nullptr;
  }

  // The installation settings, which point at the test server, are written before the store is
  // opened on the same folder. db_ is borrowed from dm_ and is valid only while dm_ lives. The
  // mails are counted last, so that the baseline is taken when the test is ready to send.
  void SetUp() override {
    folder_.WriteInstallation(smtp_->Settings(test::TestInstallation()));
    dm_ = test::OpenStore(folder_);
    db_ = ConnectionOf(*dm_);
    SetCompany("ACME Conseil", "rapports@acme.test");
    received_ = smtp_->Messages().size();
  }
  // A test may shorten the SMTP timeouts, which are not members of the fixture; they are cleared
  // here so that the next test does not inherit them, even when an assertion ended this one early.
  void TearDown() override { ClearSmtpTimeoutsForTests(); }

  // Updates the existing company row and never inserts one, so it changes nothing once the table
  // is empty. The name is bound as it stands, which lets tests store line breaks, quotes or very
  // long names that way.
  void SetCompany(const std::string& name, const std::string& email) {
    SQLite::Statement q(*db_, "UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = :n, email = :e");
    q.bind(":n", name);
    q.bind(":e", email);
    q.exec();
  }

  // The mails that arrived since the test started (waits for n of them).
  std::vector<ReceivedMail> NewMails(std::size_t n) {
    // n counts from the start of the test, not from the last call: after a second send a test asks
    // for 2 and gets both mails, the older first.
    std::vector<ReceivedMail> all = smtp_->WaitForMessages(received_ + n);
    // min keeps the start inside the vector should the wait give back fewer mails than there were
    // at the start; the result is then empty.
    return {all.begin() + std::ptrdiff_t(std::min(received_, all.size())), all.end()};
  }

  // The callback keeps a pointer to the fixture, so it must not be called once the test object is
  // gone.
  TLogOperationProc LogProc() {
    return [this](const std::string& o, const std::string& m, const std::string& r, const std::string& s) {
      logs_.push_back({o, m, r, s});
    };
  }

  static SmtpServerFixture* smtp_;
  test::TempProgramFolder folder_;
  std::unique_ptr<TDataModule1> dm_;
  SQLite::Database* db_ = nullptr;
  std::size_t received_ = 0;
  std::vector<LogLine> logs_;
};
SmtpServerFixture* MailTest::smtp_ = nullptr;

TEST_F(MailTest, ReportsArriveWithTheirExactSubjectBodyAndLogLine) {
  const QDateTime debut(QDate(2025, 3, 4), QTime(5, 6, 7));
  const QDateTime fin(QDate(2025, 3, 4), QTime(17, 8, 9));
  const std::string head = "Societe : ACME Conseil\r\n";
  const std::string dates = "Debut : 04/03/2025 05:06:07\r\nFin : 04/03/2025 17:08:09\r\n";
  const std::string tail = "\r\nMessage automatique. Merci de ne pas repondre a cet email.";
  // The cases show which parts of a report depend on its input. Alert text adds a section and a
  // mark in the subject, with its outer blanks trimmed; alerts made of blanks add nothing. The
  // third case has the same status and count as the second, but its detail starts with "commande":
  // the report changes title and log code and drops the line counting new entries, while the
  // detail keeps its leading blanks.
  struct Case {
    bool succes;
    int nb;
    std::string detail, alertes, subject, body;
    LogLine log;
  } cases[] = {
      {true, 42, "3 comptes traites", "  FR7612345 : consentement expire le 10/03/2025  ",
       "[Quorvane] Rapport de synchronisation - SUCCES - ALERTE CONSENTEMENT",
       "Rapport automatique de synchronisation Quorvane\r\n\r\n" + head + "Statut : SUCCES\r\n" + dates +
           "Nouvelles ecritures : 42\r\n\r\nDetail : 3 comptes traites\r\n\r\n" + kRule +
           "\r\nALERTES CONSENTEMENT DSP2\r\n" + kRule + "\r\nFR7612345 : consentement expire le 10/03/2025\r\n" + tail,
       {"RAPPORT_SYNC", "Rapport de synchronisation SUCCES envoye a rapports@acme.test", "OK", "Uokmail"}},
      {false, 0, "Token indisponible", " \t ", "[Quorvane] Rapport de synchronisation - ECHEC",
       "Rapport automatique de synchronisation Quorvane\r\n\r\n" + head + "Statut : ECHEC\r\n" + dates +
           "Nouvelles ecritures : 0\r\n\r\nDetail : Token indisponible\r\n" + tail,
       {"RAPPORT_SYNC", "Rapport de synchronisation ECHEC envoye a rapports@acme.test", "OK", "Uokmail"}},
      {false, 0, "  commande refusee : authentification console invalide", "",
       "[Quorvane] Rapport de commande silencieuse - ECHEC",
       "Rapport automatique de commande Quorvane\r\n\r\n" + head + "Statut : ECHEC\r\n" + dates +
           "\r\nDetail :   commande refusee : authentification console invalide\r\n" + tail,
       {"RAPPORT_COMMANDE", "Rapport de commande ECHEC envoye a rapports@acme.test", "OK", "Uokmail"}},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    logs_.clear();
    // Starts with an old text, so that the check for an empty err proves that a successful send
    // clears it.
    std::string err = "stale";
    ASSERT_TRUE(TOKMail::EnvoyerRapportSynchronisation(db_, c.succes, c.nb, debut, fin, c.detail, c.alertes, err,
                                                       LogProc()))
        << err;
    EXPECT_EQ(err, "");
    // The count grows with each case because the mails of the earlier cases are still among the
    // new ones; the one just sent is the last.
    const auto mails = NewMails(++n);
    ASSERT_EQ(mails.size(), n);
    const ReceivedMail& m = mails.back();
    EXPECT_EQ(m.subject, c.subject);
    EXPECT_EQ(m.body, c.body);
    EXPECT_EQ(m.mail_from, "robot@quorvane.test");
    EXPECT_EQ(m.rcpt_tos, std::vector<std::string>{"rapports@acme.test"});
    // The sender is the SMTP account's address under the company's name. The company's own address
    // appears only as the recipient, so the mail server sees a sender that matches the login.
    EXPECT_EQ(m.from_mailboxes, (Mailboxes{{"ACME Conseil - Ne pas repondre", "robot@quorvane.test"}}));
    EXPECT_EQ(m.to_mailboxes, (Mailboxes{{"ACME Conseil", "rapports@acme.test"}}));
    EXPECT_TRUE(m.tls);
    EXPECT_EQ(m.login, "robot@quorvane.test");
    EXPECT_EQ(logs_, std::vector<LogLine>{c.log});
  }
}

TEST_F(MailTest, RecoveryCodeMailNeverLogsTheAddressOrTheCode) {
  std::string err;
  // The address is given with blanks around it and must reach the envelope and the header trimmed.
  ASSERT_TRUE(TOKMail::EnvoyerCodeRecuperation(db_, "  marie.dupont@client.test ", "MDUPONT", "K7Q2-9XZ4", err,
                                               LogProc()))
      << err;
  const auto mails = NewMails(1);
  // An assertion and not an expectation: it ends the test here, since reading the first mail of an
  // empty vector would be undefined.
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "[Quorvane] Code de recuperation du mot de passe");
  EXPECT_EQ(mails[0].body,
            "Une recuperation de mot de passe Quorvane a ete demandee.\r\n\r\n"
            "Societe : ACME Conseil\r\nUtilisateur : MDUPONT\r\nCode temporaire : K7Q2-9XZ4\r\n\r\n"
            "Ce code est valable 10 minutes et ne peut etre utilise qu'une fois.\r\n"
            "Si vous n'avez pas demande ce code, prevenez votre administrateur.\r\n\r\n"
            "Message automatique. Merci de ne pas repondre.");
  EXPECT_EQ(mails[0].rcpt_tos, std::vector<std::string>{"marie.dupont@client.test"});
  EXPECT_EQ(mails[0].to_mailboxes, (Mailboxes{{"MDUPONT", "marie.dupont@client.test"}}));
  EXPECT_EQ(logs_, (std::vector<LogLine>{{"MOT_DE_PASSE_OUBLIE",
                                          "Code de recuperation envoye a une adresse masquee pour MDUPONT", "OK",
                                          "Uokmail"}}));

  // A refused send: the error goes back whole, the log line hides the address.
  logs_.clear();
  // The address has no @, so it is refused. The caller gets the address back in err, but the log
  // line may hold neither the address nor the code; it is searched for both instead of being
  // compared whole.
  EXPECT_FALSE(TOKMail::EnvoyerCodeRecuperation(db_, "marie.dupont", "MDUPONT", "K7Q2-9XZ4", err, LogProc()));
  EXPECT_EQ(err, "Email destinataire invalide : marie.dupont");
  ASSERT_EQ(logs_.size(), 1u);
  EXPECT_EQ(logs_[0].op, "MOT_DE_PASSE_OUBLIE");
  EXPECT_EQ(logs_[0].res, "ECHEC");
  EXPECT_EQ(logs_[0].msg.find("marie.dupont"), std::string::npos) << logs_[0].msg;
  EXPECT_EQ(logs_[0].msg.find("K7Q2-9XZ4"), std::string::npos);
}

TEST_F(MailTest, LinkMailGreetsByAddressAndEncodesANonAsciiCompany) {
  SetCompany("Société Générale Côté Sud", "rapports@acme.test");
  const std::string link = "https://connect.example.test/session?id=abc&x=1";
  std::string err;
  // The name is blank, so the address, trimmed, takes its place in the greeting and in the
  // recipient's display name.
  ASSERT_TRUE(TOKMail::EnvoyerMailLienBridge(db_, " proprio@client.test ", "  ", link, err, LogProc())) << err;
  const auto mails = NewMails(1);
  ASSERT_EQ(mails.size(), 1u);
  const std::string societe = "Société Générale Côté Sud";
  EXPECT_EQ(mails[0].subject, "Lien d'autorisation bancaire - " + societe);
  EXPECT_EQ(mails[0].body,
            "Bonjour proprio@client.test,\r\n\r\n"
            "Pour connecter ou renouveler l'autorisation de votre compte bancaire, merci de cliquer sur le lien "
            "securise ci-dessous :\r\n\r\n" +
                link +
                "\r\n\r\n"
                "Vous serez redirige vers l'interface Bridge afin de choisir votre banque et valider "
                "l'autorisation.\r\n\r\n"
                "Aucun identifiant bancaire n'est transmis a " +
                societe +
                ".\r\n"
                "L'autorisation sert uniquement a permettre la connexion bancaire demandee.\r\n\r\n"
                "Ce lien est personnel. Ne le transmettez pas a une autre personne.\r\n\r\n"
                "Message envoye automatiquement par " +
                societe +
                ".\r\nMerci de ne pas repondre a cet email.\r\n\r\n"
                "Cordialement,\r\n" +
                societe);
  EXPECT_EQ(mails[0].from_mailboxes, (Mailboxes{{societe + " - Ne pas repondre", "robot@quorvane.test"}}));
  EXPECT_EQ(mails[0].to_mailboxes, (Mailboxes{{"proprio@client.test", "proprio@client.test"}}));
  // The raw headers carry only ASCII: the names went through RFC 2047.
  const std::string rawHead = mails[0].raw.substr(0, mails[0].raw.find("\r\n\r\n"));
  // Read as unsigned char so that a byte outside ASCII counts as 128 or more, whatever the sign of
  // char on the platform.
  for (unsigned char c : rawHead) ASSERT_LT(c, 0x80u);
  EXPECT_NE(rawHead.find("=?UTF-8?B?"), std::string::npos);
  EXPECT_EQ(logs_,
            (std::vector<LogLine>{{"MAIL_BRIDGE", "Lien Bridge envoye a proprio@client.test", "OK", "Uokmail"}}));

  // A stored signature replaces the default one; a given name is the greeting.
  dm_->Db().exec("INSERT INTO T_PARAMETRES_SMTP (signature) VALUES ('L''equipe ACME')");
  // The name is given with blanks around it, and the greeting checked below has them trimmed.
  ASSERT_TRUE(TOKMail::EnvoyerMailLienBridge(db_, "proprio@client.test", " Jean Martin ", link, err, LogProc()))
      << err;
  // Asks for two because the first mail of this test is counted too; the new one is at index 1.
  const auto second = NewMails(2);
  ASSERT_EQ(second.size(), 2u);
  // Searching backwards from position 0 can match only at the very start, so 0 means that the body
  // begins with this text.
  EXPECT_EQ(second[1].body.rfind("Bonjour Jean Martin,\r\n", 0), 0u);
  // The signature must be the last thing in the body: the comparison takes exactly as many
  // characters from the end as this text has.
  const std::string end = "\r\n\r\nL'equipe ACME";
  ASSERT_GE(second[1].body.size(), end.size());
  EXPECT_EQ(second[1].body.substr(second[1].body.size() - end.size()), end);
}

// A very long company name (stored before the window kept it to its column) still sends:
// header lines are folded before blanks, and a word too long for any line travels encoded.
TEST_F(MailTest, AVeryLongCompanyNameIsFoldedIntoShortHeaderLines) {
  // The phrase has 23 characters, so 66 copies are needed to pass 1500: 1518 characters, and 1517
  // once the last blank is trimmed. It can be folded at its blanks, unlike the run of 1200 X tried
  // after it.
  std::string words;
  while (words.size() < 1500) words += "Societe Dupont et Fils ";
  words = Trim(words);
  for (const std::string& name : {words, std::string(1200, 'X')}) {
    SCOPED_TRACE(name.substr(0, 10));
    SetCompany(name, "rapports@acme.test");
    std::string err;
    ASSERT_TRUE(TOKMail::EnvoyerMailLienBridge(db_, "proprio@client.test", "", "https://connect.example.test/s",
                                               err, LogProc()))
        << err;
    const auto mails = NewMails(1);
    ASSERT_EQ(mails.size(), 1u);
    // Moves the baseline past this mail, so that the next turn can again ask for one mail and read
    // it at index 0.
    received_ += 1;
    const std::string rawHead = mails[0].raw.substr(0, mails[0].raw.find("\r\n\r\n"));
    // Split takes a single character, so each CR LF becomes LF first. A line may have 78
    // characters, except the Content-Type line, which is held only to the 998 that the mail format
    // allows at most.
    for (const std::string& line : Split(ReplaceAll(rawHead, "\r\n", "\n"), '\n'))
      EXPECT_LE(line.size(), line.rfind("Content-Type:", 0) == 0 ? 998u : 78u) << line;
    // For the name without blanks, only the sending and the line lengths are checked.
    if (name == words) {
      EXPECT_EQ(mails[0].subject, "Lien d'autorisation bancaire - " + name);
      EXPECT_EQ(mails[0].from_mailboxes, (Mailboxes{{name + " - Ne pas repondre", "robot@quorvane.test"}}));
    }
  }
}

// The company name and the recipient's name both carry line breaks followed by text shaped like a
// header. The breaks must vanish so that the text stays inside its own value: no new header, and
// no recipient added to the envelope.
TEST_F(MailTest, HeaderInjectionInTheCompanyNameCreatesNoHeader) {
  SetCompany("ACME\r\nBcc: intrus@evil.test\r\nX-Injecte: oui", "rapports@acme.test");
  std::string err;
  ASSERT_TRUE(TOKMail::EnvoyerMailLienBridge(db_, "proprio@client.test", "Jean\nCc: autre@evil.test",
                                             "https://connect.example.test/s", err, LogProc()))
      << err;
  const auto mails = NewMails(1);
  ASSERT_EQ(mails.size(), 1u);
  const ReceivedMail& m = mails[0];
  // Header names are compared in lower case, as mail headers do not depend on case.
  for (const std::string& h : m.header_names) {
    EXPECT_NE(LowerAscii(h), "bcc");
    EXPECT_NE(LowerAscii(h), "cc");
    EXPECT_NE(LowerAscii(h), "x-injecte");
  }
  EXPECT_EQ(m.rcpt_tos, std::vector<std::string>{"proprio@client.test"});
  // Line breaks are removed and not replaced by a blank, so ACME and Bcc run together in one
  // harmless-looking but single value.
  EXPECT_EQ(m.subject, "Lien d'autorisation bancaire - ACMEBcc: intrus@evil.testX-Injecte: oui");
  EXPECT_EQ(m.subject.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(m.from_mailboxes,
            (Mailboxes{{"ACMEBcc: intrus@evil.testX-Injecte: oui - Ne pas repondre", "robot@quorvane.test"}}));
  EXPECT_EQ(m.to_mailboxes, (Mailboxes{{"JeanCc: autre@evil.test", "proprio@client.test"}}));
}

TEST_F(MailTest, AttachmentAndCopyTravelThroughMime) {
  const auto file = folder_.path() / "releve.ofx";
  {
    // The inner block closes the stream, so the whole content is on disk before the mail service
    // reads the file.
    std::ofstream out(file, std::ios::binary);
    // The length is given because the text holds a zero byte, at which a plain literal would end:
    // 13 characters, CR LF, then three bytes make 18. These bytes show that the attachment is
    // carried as binary data.
    out << std::string("OFXHEADER:100\r\n\x00\x01\xff", 18);
  }
  std::string err;
  ASSERT_TRUE(TOKMail::EnvoyerEmailChilkatSimple("ACME Conseil", "compta@client.test", "", "Releve", "Ci-joint.", err,
                                                 "archive@acme.test", file.string()))
      << err;
  const auto mails = NewMails(1);
  ASSERT_EQ(mails.size(), 1u);
  // The copy goes to a second recipient of the envelope and is also listed in the To header under
  // its own display name, so the first recipient can see it.
  EXPECT_EQ(mails[0].rcpt_tos, (std::vector<std::string>{"compta@client.test", "archive@acme.test"}));
  EXPECT_EQ(mails[0].to_mailboxes, (Mailboxes{{"compta@client.test", "compta@client.test"},
                                              {"Traitement automatique Quorvane", "archive@acme.test"}}));
  EXPECT_EQ(mails[0].body, "Ci-joint.");
  ASSERT_EQ(mails[0].attachments.size(), 1u);
  EXPECT_EQ(mails[0].attachments[0].filename, "releve.ofx");
  EXPECT_EQ(mails[0].attachments[0].content_type, "application/octet-stream");
  // Compared with the file on disk byte for byte, which covers the zero byte, the byte above 127
  // and the line end.
  EXPECT_EQ(mails[0].attachments[0].data, test::ReadFile(file));

  // A copy to the recipient itself is not added; a missing file stops before connecting.
  EXPECT_FALSE(TOKMail::EnvoyerEmailChilkatSimple("ACME Conseil", "compta@client.test", "", "Releve", "x", err,
                                                  "COMPTA@client.test", (folder_.path() / "absent.ofx").string()));
  EXPECT_EQ(err, "Piece jointe introuvable : " + (folder_.path() / "absent.ofx").string());
}

TEST_F(MailTest, SilentServerEndsInTimeWithEchec) {
  test::SilentTcpServer silent;
  // Works on a copy of the current settings and changes the port alone, so the refusal can come
  // only from the peer that never answers.
  InstallationSettings s = Installation();
  s.SmtpPort = silent.port();
  SetInstallation(s);
  // Set before the send, which would otherwise wait for the normal limits and hold up the suite.
  SetSmtpTimeoutsForTests(2, 2);
  std::string err;
  EXPECT_FALSE(TOKMail::EnvoyerRapportSynchronisation(db_, true, 1, QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)),
                                                      QDateTime(QDate(2025, 1, 2), QTime(3, 5, 5)),
                                                      "COMMANDE synchro", "", err, LogProc()));
  // The exact words are left open; what counts is that there is an error and that the log line
  // below repeats it whole.
  EXPECT_NE(err, "");
  // A failed command report is logged under RAPPORT_SYNC.
  ASSERT_EQ(logs_.size(), 1u);
  EXPECT_EQ(logs_[0].op, "RAPPORT_SYNC");
  EXPECT_EQ(logs_[0].msg, "Erreur envoi rapport de synchronisation : " + err);
  EXPECT_EQ(logs_[0].res, "ECHEC");
  EXPECT_EQ(logs_[0].src, "Uokmail");
}

TEST_F(MailTest, RefusalsBeforeAnyConnection) {
  const InstallationSettings good = Installation();
  struct SettingsCase {
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*change)(InstallationSettings&);
    std::string error;
  } settingsCases[] = {
      {[](InstallationSettings& s) { s.SmtpHost = "  "; }, "SMTP_FIXE_HOST vide"},
      {[](InstallationSettings& s) { s.SmtpUser = ""; }, "SMTP_FIXE_USER vide"},
      {[](InstallationSettings& s) { s.SmtpUser = "robot"; }, "SMTP_FIXE_USER doit etre une adresse complete"},
      {[](InstallationSettings& s) { s.SmtpPasswordScrambled = ""; },
       "Mot de passe SMTP vide (SMTP_FIXE_PASSWORD_CRYPTE invalide ?)"},
      {[](InstallationSettings& s) { s.SmtpFrom = ""; }, "SMTP_FIXE_FROM vide"},
      {[](InstallationSettings& s) { s.SmtpFrom = "robot.quorvane.test"; }, "SMTP_FIXE_FROM invalide"},
  };
  std::string err;
  for (const SettingsCase& c : settingsCases) {
    // Each case starts again from the good settings, so exactly one value is wrong at a time and
    // the error can be tied to it.
    InstallationSettings s = good;
    c.change(s);
    SetInstallation(s);
    EXPECT_FALSE(TOKMail::SMTPConstantesOK(err));
    EXPECT_EQ(err, c.error);
    logs_.clear();
    EXPECT_FALSE(TOKMail::VerifierSMTPPret(db_, err, LogProc()));
    EXPECT_EQ(logs_, (std::vector<LogLine>{{"PARAM_MAIL", "Constantes SMTP invalides : " + c.error, "ECHEC",
                                            "Uokmail"}}));
  }
  // The good settings must be back before the checks that follow, or those would stop at the last
  // broken value and not at the address or link they test.
  SetInstallation(good);
  EXPECT_TRUE(TOKMail::SMTPConstantesOK(err));
  logs_.clear();
  EXPECT_TRUE(TOKMail::VerifierSMTPPret(db_, err, LogProc()));
  EXPECT_EQ(logs_, (std::vector<LogLine>{{"PARAM_MAIL",
                                          "SMTP fixe et societe emettrice verifies avant creation du lien Bridge : "
                                          "ACME Conseil",
                                          "OK", "Uokmail"}}));

  EXPECT_FALSE(TOKMail::EnvoyerEmailChilkatSimple("ACME", " bob ", "", "s", "b", err));
  // The message quotes the address as it was given, blanks included: one of the two blanks after
  // the colon belongs to the input, and so does the one at the end.
  EXPECT_EQ(err, "Email destinataire invalide :  bob ");
  EXPECT_FALSE(TOKMail::EnvoyerEmailChilkatSimple("ACME", "  ", "", "s", "b", err));
  EXPECT_EQ(err, "Email destinataire vide");
  EXPECT_FALSE(TOKMail::EnvoyerEmailChilkatSimple("  ", "bob@x.test", "", "s", "b", err));
  EXPECT_EQ(err, "Societe emettrice non renseignee");

  // The refusals about the link use a valid address, so that the address check does not answer
  // first. Each refusal leaves one log line with the same text as err.
  struct LinkCase {
    std::string email, link, error;
  } linkCases[] = {
      {" ", "https://l", "Email client vide"},
      {"proprio", "https://l", "Email client invalide : proprio"},
      {"proprio@client.test", "  ", "Lien Bridge vide"},
      {"proprio@client.test", "http://evil.example/phish", "Lien Bridge refuse : le lien n'est pas une adresse https://"},
      {"proprio@client.test", "javascript:alert(1)", "Lien Bridge refuse : le lien n'est pas une adresse https://"},
      {"proprio@client.test", "https://evil.example/x\r\n\r\nAppelez le 0800 000 000",
       "Lien Bridge refuse : le lien contient un saut de ligne ou un caractere de controle"},
      {"proprio@client.test", "https://evil.example/a b", "Lien Bridge refuse : le lien contient un blanc"},
      {"proprio@client.test", "https:///x", "Lien Bridge refuse : le lien n'a pas d'hote"},
  };
  for (const LinkCase& c : linkCases) {
    logs_.clear();
    EXPECT_FALSE(TOKMail::EnvoyerMailLienBridge(db_, c.email, "", c.link, err, LogProc()));
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(logs_, (std::vector<LogLine>{{"MAIL_BRIDGE", c.error, "ECHEC", "Uokmail"}}));
  }

  // Reports without a report address or without a company row are not errors.
  SetCompany("ACME Conseil", "   ");
  logs_.clear();
  err = "stale";
  // Returns false with an empty err: no mail left, yet nothing failed. A caller must look at err,
  // not at the result alone, to tell this from a failed send.
  EXPECT_FALSE(TOKMail::EnvoyerRapportSynchronisation(db_, true, 0, QDateTime(), QDateTime(), "", "", err, LogProc()));
  EXPECT_EQ(err, "");
  EXPECT_EQ(logs_, (std::vector<LogLine>{{"RAPPORT_SYNC", "Rapport non envoye : email societe non renseigne", "INFO",
                                          "Uokmail"}}));
  // From here on SetCompany would have no row to update.
  dm_->Db().exec("DELETE FROM T_IDENTIFICATION_SOCIETE");
  logs_.clear();
  EXPECT_FALSE(TOKMail::EnvoyerRapportSynchronisation(db_, true, 0, QDateTime(), QDateTime(), "", "", err, LogProc()));
  EXPECT_EQ(err, "");
  EXPECT_EQ(logs_, (std::vector<LogLine>{{"RAPPORT_SYNC", "Rapport non envoye : identification societe absente",
                                          "INFO", "Uokmail"}}));
  logs_.clear();
  // A null database is a real error, unlike the two cases before it: err is filled and the line is
  // logged as ECHEC, not INFO.
  EXPECT_FALSE(TOKMail::EnvoyerRapportSynchronisation(nullptr, true, 0, QDateTime(), QDateTime(), "", "", err,
                                                      LogProc()));
  EXPECT_EQ(err, "Base SQLite non connectee");
  EXPECT_EQ(logs_, (std::vector<LogLine>{{"RAPPORT_SYNC", "Base SQLite non connectee", "ECHEC", "Uokmail"}}));
  // The server has as many mails as at the start of the test, so none of the calls above delivered
  // anything.
  EXPECT_EQ(smtp_->Messages().size(), received_);
}

TEST_F(MailTest, LinkMailOpensTheCompanyWindowWhenTheNameIsMissing) {
  // The placeholder counts as no name at all, even with blanks around it and a full stop after it.
  SetCompany("  a renseigner.  ", "rapports@acme.test");
  std::string err;
  EXPECT_FALSE(TOKMail::EnvoyerMailLienBridge(db_, "proprio@client.test", "", "https://l", err, LogProc()));
  EXPECT_EQ(logs_, (std::vector<LogLine>{{"MAIL_BRIDGE",
                                          "Societe emettrice non renseignee : Assurez vous que la societe emettrice "
                                          "ait sa raison sociale et son couriel (email)",
                                          "ECHEC", "Uokmail"}}));

  int shown = 0;
  // Stands in for the company window: it fills in the name and returns true. The service must then
  // read the row again, since the mail below carries the new name.
  TIdentificationSociete::SetFenetreSociete([&](SQLite::Database& db) {
    ++shown;
    db.exec("UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = 'Nouvelle Societe'");
    return true;
  });
  logs_.clear();
  const bool ok = TOKMail::EnvoyerMailLienBridge(db_, "proprio@client.test", "", "https://l", err, LogProc());
  // Taken out before the assertion on ok. A failed assertion leaves the test at once, and the
  // callback, which refers to the local counter shown, would stay installed after that counter is
  // gone.
  TIdentificationSociete::SetFenetreSociete(nullptr);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(shown, 1);
  const auto mails = NewMails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "Lien d'autorisation bancaire - Nouvelle Societe");
}

// Transport rules: no clear-text fallback, certificate checked, login checked.
TEST(SmtpTransport, RefusesPlainServersUntrustedCertificatesAndWrongLogins) {
  // The server of the first case offers no STARTTLS; the second one is used for the certificate
  // and login cases and for the final good send.
  SmtpServerFixture plain(SmtpServerFixture::Options{false});
  SmtpServerFixture secure;
  SmtpMessage message;
  message.from = {"ACME", secure.options().user};
  message.to = {{"", "dest@client.test"}};
  message.subject = "Essai";
  message.body = "Corps";
  struct Case {
    const char* what;
    SmtpServer server;
    // The server the case talks to, which must have received nothing after the refusal.
    const SmtpServerFixture* peer;
  } cases[] = {
      {"no STARTTLS", {"127.0.0.1", plain.port(), plain.options().user, plain.options().password,
                       test::TestCaFile().string()}, &plain},
      {"untrusted certificate", {"127.0.0.1", secure.port(), secure.options().user, secure.options().password, ""},
       &secure},
      {"wrong password", {"127.0.0.1", secure.port(), secure.options().user, "mauvais-secret-42",
                          test::TestCaFile().string()}, &secure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    EXPECT_FALSE(SmtpSend(c.server, message, err));
    EXPECT_NE(err, "");
    // The error text goes to callers and logs, so the password of the attempt must not be in it.
    EXPECT_EQ(err.find(c.server.password), std::string::npos) << err;
    EXPECT_TRUE(c.peer->Messages().empty());
  }
  // Nobody listening: the server is named in French, libcurl's text after it.
  {
    std::string err;
    // Port 1 on loopback is expected to have no listener, which makes the connection itself fail.
    EXPECT_FALSE(SmtpSend({"127.0.0.1", 1, "u", "p", test::TestCaFile().string()}, message, err));
    EXPECT_EQ(err.rfind("Envoi SMTP impossible : Connexion au serveur 127.0.0.1:1 impossible : ", 0), 0u) << err;
    EXPECT_NE(err.find("Failed to connect"), std::string::npos) << err;
  }
  std::string err;
  // The counterpart of the refusals: the same message passes once STARTTLS, certificate and
  // password are right, so it was not the message that was refused.
  EXPECT_TRUE(SmtpSend({"127.0.0.1", secure.port(), secure.options().user, secure.options().password,
                        test::TestCaFile().string()},
                       message, err))
      << err;
  // Exactly one mail, which also shows that the two refused attempts on this server left nothing
  // behind.
  EXPECT_EQ(secure.WaitForMessages(1).size(), 1u);
}

TEST(SmtpTransport, HeaderValuesAreCleanedAndEncoded) {
  // The literals are split because a hex escape takes as many hex digits as follow: without the
  // break, the d after 7f would belong to the escape. C2 85 is a control character in UTF-8 and
  // goes as a whole, while C3 A9 is a letter and stays.
  EXPECT_EQ(SmtpCleanHeaderValue("a\r\nb\tc\x7f" "d\xc2\x85" "e\xc3\xa9"), "abcde\xc3\xa9");
  EXPECT_EQ(SmtpEncodeHeaderText("Rapport - SUCCES"), "Rapport - SUCCES");
  EXPECT_EQ(SmtpEncodeHeaderText("\xc3\xa9t\xc3\xa9"), "=?UTF-8?B?w6l0w6k=?=");
  // The comma and the quotes would have a meaning of their own in an address header, so the name
  // is quoted and its inner quotes are escaped.
  EXPECT_EQ(SmtpFormatMailbox({"Dupont, \"Jean\"", "j@x.test"}), "\"Dupont, \\\"Jean\\\"\" <j@x.test>");
  EXPECT_EQ(SmtpFormatMailbox({"", "j@x.test"}), "<j@x.test>");
  // Long non-ASCII texts become several words of at most 75 characters, never cutting a character.
  std::string accents;
  // Forty letters of two bytes make 80 bytes, or 108 characters in base64, which is too much for a
  // single encoded word.
  for (int i = 0; i < 40; ++i) accents += "\xc3\xa9";
  const std::string encoded = SmtpEncodeHeaderText(accents);
  for (const std::string& line : Split(ReplaceAll(encoded, "\r\n ", "\n"), '\n')) {
    EXPECT_LE(line.size(), 75u);
    EXPECT_EQ(line.rfind("=?UTF-8?B?", 0), 0u);
    // Removes the ten characters of the prefix and the two of the closing mark, leaving the base64
    // text.
    const std::string b64 = line.substr(10, line.size() - 12);
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(b64));
    // Each letter takes two bytes, so an odd count would mean that a letter was cut between two
    // words.
    EXPECT_EQ(bytes.size() % 2, 0) << line;
  }
  // Folding only inserts line breaks before blanks; unfolded, the line is the same.
  std::string longLine = "Subject: ";
  for (int i = 0; i < 30; ++i) longLine += "mot" + std::to_string(i) + " ";
  const std::string folded = SmtpFoldHeader(longLine);
  EXPECT_EQ(ReplaceAll(folded, "\r\n", ""), longLine);
  // Makes sure that the line was really folded; the comparison above would also hold if it came
  // back untouched.
  EXPECT_NE(folded.find("\r\n "), std::string::npos);
  for (const std::string& line : Split(ReplaceAll(folded, "\r\n", "\n"), '\n')) EXPECT_LE(line.size(), 78u);
  EXPECT_EQ(SmtpFoldHeader("Subject: court"), "Subject: court");
  // Plain ASCII, yet encoded: seventy characters without a blank offer no place to fold, whereas
  // encoded words can be split.
  EXPECT_EQ(SmtpEncodeHeaderText(std::string(70, 'A')).rfind("=?UTF-8?B?", 0), 0u);

  // Usable means one @ with something on each side and no blank, line break or angle bracket. A
  // domain without a dot is accepted.
  struct AddressCase {
    const char* address;
    bool usable;
  } addresses[] = {{"a@b.c", true}, {"a@b", true},    {"", false},          {"@b.c", false},
                   {"a@", false},   {"a@b@c", false}, {"a b@c.d", false},   {"a@b.c>\r\nRCPT", false},
                   {"<a@b.c>", false}};
  for (const AddressCase& c : addresses) EXPECT_EQ(SmtpAddressUsable(c.address), c.usable) << c.address;
}

TEST(LinkForm, OnlyASingleLineHttpsAddressWithAHostIsAccepted) {
  // The accepted forms include a scheme in capitals, a port, an IPv6 address in brackets, a host
  // of one letter without a path, and a fragment.
  for (const std::string ok : {"https://connect.example.test/session?id=abc&x=1", "HTTPS://Connect.Example:8443/p",
                               "https://[::1]:8443/x", "https://l", "https://bridge.example/s#frag"}) {
    // Filled beforehand to prove that an accepted link empties the reason.
    std::string raison = "stale";
    EXPECT_TRUE(TOKMail::LienBridgeValide(ok, raison)) << ok << " -> " << raison;
    EXPECT_EQ(raison, "");
  }
  // Each link gets one reason, so the order of the checks shows: a leading blank is reported as a
  // blank, not as a wrong scheme. Port 99999 is above the highest port, 65535, and a colon with no
  // number after it is refused as well. The last link has 2058 characters and is refused for its
  // length alone.
  struct Case {
    std::string link, raison;
  } refused[] = {
      {"", "lien vide"},
      {" https://l", "le lien contient un blanc"},
      {"https://l\x7f", "le lien contient un saut de ligne ou un caractere de controle"},
      {"ftp://files.example/x", "le lien n'est pas une adresse https://"},
      {"https:/l", "le lien n'est pas une adresse https://"},
      {"https://:443/x", "le lien n'a pas d'hote"},
      {"https://user:pw@bank.example/", "le lien contient des identifiants avant l'hote"},
      {"https://host:99999/", "hote du lien invalide"},
      {"https://host:/", "hote du lien invalide"},
      {"https://-host/", "hote du lien invalide"},
      {"https://a..b/", "hote du lien invalide"},
      {"https://[::1/", "hote du lien invalide"},
      {"https://h\xc3\xb4te.example/", "le lien contient un caractere non ASCII"},
      {"https://l/" + std::string(2048, 'a'), "lien trop long"},
  };
  for (const Case& c : refused) {
    std::string raison;
    EXPECT_FALSE(TOKMail::LienBridgeValide(c.link, raison)) << c.link;
    EXPECT_EQ(raison, c.raison) << c.link;
  }
}

} // namespace
} // namespace qv
