/*
 * Exercises the account rules of TOxbSecurityUsers: password hashes, the password policy, first
 * administrator, login lock-out and recovery codes. The first two tests call the static functions
 * alone; the others work on a real store from SecurityStore and check three things together,
 * namely the returned text, the T_USERS row and the log. Time limits are tested by fixing the
 * clock and moving it on. EnMemeTemps runs the same attempt on many connections at once, to show
 * that the limits on tries hold between desks as well as within one.
 */
#include "support/TestSupport.h"

#include "platform/Clock.h"
#include "platform/Text.h"
#include "store/OxbSecurityUsers.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace qv::test {
namespace {

using S = TOxbSecurityUsers;

// An independent digest to check against, in lower-case hex. The case matters, because HashInterne
// feeds the lower-case form into its next round and returns upper case.
std::string Sha(const std::string& s) {
  return QCryptographicHash::hash(QByteArray::fromStdString(s), QCryptographicHash::Sha256).toHex().toStdString();
}

TEST(PasswordHash, FormatVerificationAndIterations) {
  // One round hashes "SALT|pw". Each further round puts the previous hex digest in front, so round
  // two hashes digest + "|SALT|pw".
  EXPECT_EQ(S::HashInterne("pw", "SALT", 1), UpperAscii(Sha("SALT|pw")));
  EXPECT_EQ(S::HashInterne("pw", "SALT", 2), UpperAscii(Sha(Sha("SALT|pw") + "|SALT|pw")));
  // A stored hash has four fields parted by '$': the tag, the number of rounds, the salt and the
  // digest. The rounds and the salt travel with the hash, so verification needs nothing but the
  // password.
  const std::string h = S::CreerHashMotDePasse("secret12");
  const auto f = Split(h, '$');
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0], "OXBSHA256");
  EXPECT_EQ(f[1], "30000");
  EXPECT_EQ(f[2].size(), 32u);
  EXPECT_EQ(f[3].size(), 64u);
  EXPECT_TRUE(S::VerifierHashMotDePasse("secret12", h));
  // Passwords are not trimmed, unlike logins and recovery codes: a trailing space makes another
  // password.
  EXPECT_FALSE(S::VerifierHashMotDePasse("secret12 ", h));
  // The tag and the digest may be in either case. The salt is passed on unchanged, as it is part
  // of the hashed text.
  EXPECT_TRUE(S::VerifierHashMotDePasse("secret12", "oxbsha256$" + f[1] + "$" + f[2] + "$" + LowerAscii(f[3])));
  // The digest for 999 rounds is correct, so the refusal comes from the lower limit on rounds;
  // 1000 is the first count accepted.
  const std::string d999 = S::HashInterne("pw", "S", 999);
  EXPECT_FALSE(S::VerifierHashMotDePasse("pw", "OXBSHA256$999$S$" + d999));
  EXPECT_TRUE(S::VerifierHashMotDePasse("pw", "OXBSHA256$1000$S$" + S::HashInterne("pw", "S", 1000)));
  EXPECT_FALSE(S::VerifierHashMotDePasse("pw", "OXBSHA256$500001$S$X"));
  // The first four fields are valid on their own. The fifth one alone makes the text refused.
  EXPECT_FALSE(S::VerifierHashMotDePasse("pw", "OXBSHA256$1000$S$" + S::HashInterne("pw", "S", 1000) + "$x"));
  EXPECT_FALSE(S::VerifierHashMotDePasse("pw", ""));
  EXPECT_NE(S::NouveauSel(), S::NouveauSel());
  // The code is text, not a number, so leading zeros are part of it: it has six characters
  // whatever the value.
  const std::string code = S::NouveauCode();
  EXPECT_EQ(code.size(), 6u);
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
}

TEST(PasswordPolicy, MessagesAndMasking) {
  std::string err;
  // Seven characters with letters and digits fail on length; the next one has eight but no digit.
  EXPECT_FALSE(S::MotDePasseValide("abc1234", err));
  EXPECT_EQ(err, "Le mot de passe doit contenir au moins 8 caracteres.");
  EXPECT_FALSE(S::MotDePasseValide("abcdefgh", err));
  EXPECT_EQ(err, "Le mot de passe doit contenir au moins une lettre et un chiffre.");
  // The length is enough whether counted as 8 characters or as 14 UTF-8 bytes, and there are
  // digits. The refusal shows that é does not count as the required letter.
  EXPECT_FALSE(S::MotDePasseValide("éééééé12", err));
  EXPECT_TRUE(S::MotDePasseValide("abcdefg1", err));
  // The first letter and the domain stay readable. With nothing before the @ there is no letter to
  // show, and the address counts as not given.
  EXPECT_EQ(S::MasquerEmail("jean@ex.fr"), "j***@ex.fr");
  EXPECT_EQ(S::MasquerEmail("@ex.fr"), "email non renseigne");
}

// Gives each test its own seeded store. db is a plain pointer to the connection owned by dm and is
// valid only as long as dm lives.
class SecurityStore : public ::testing::Test {
protected:
  void SetUp() override {
    dm = OpenStore(folder);
    db = &dm->Db();
  }
  TempProgramFolder folder;
  std::unique_ptr<TDataModule1> dm;
  SQLite::Database* db = nullptr;
};

TEST_F(SecurityStore, SeedAdminIsSecuredAndProtected) {
  // The seed ADMIN row exists but has no password, so a first administrator is still needed.
  EXPECT_TRUE(S::AdministrateurInitialRequis(db));
  std::string err;
  // The login is trimmed and matched without regard to case, so " admin " takes up the seed row
  // ADMIN. The query below finds one row, not two.
  ASSERT_TRUE(S::CreerAdministrateurInitial(db, " admin ", "Chef", "chef@ex.fr", "motdepasse1", err)) << err;
  EXPECT_FALSE(S::AdministrateurInitialRequis(db));
  EXPECT_EQ(Rows(*db, "SELECT user_login, admin_initial, niveau_acces FROM T_USERS"),
            (std::vector<std::vector<std::string>>{{"ADMIN", "1", "9"}}));
  EXPECT_THROW(db->exec("DELETE FROM T_USERS WHERE user_login='ADMIN'"), SQLite::Exception);
  EXPECT_THROW(db->exec("UPDATE T_USERS SET admin_initial=0"), SQLite::Exception);
  // NULL needs its own check: in SQL a comparison with NULL is neither true nor false, so a guard
  // written as a simple comparison would let it through.
  EXPECT_THROW(db->exec("UPDATE T_USERS SET admin_initial=NULL"), SQLite::Exception);
  try {
    db->exec("DELETE FROM T_USERS");
  } catch (const SQLite::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Administrateur initial protege"), std::string::npos);
  }
  // An address without a dot after the @ is refused. The message also shows the order of checks:
  // the address is judged before the presence of an administrator.
  EXPECT_FALSE(S::CreerAdministrateurInitial(db, "X", "Y", "x@y", "motdepasse1", err));
  EXPECT_EQ(err, "Une adresse email valide est obligatoire.");
}

TEST_F(SecurityStore, LockOutAfterFiveFailuresThenAcceptedAfterTenMinutes) {
  // Fixed at 10:00 so that the end of the lock, ten minutes later, can be compared as the text
  // 10:10.
  FixedClock clock(QDateTime(QDate(2026, 2, 2), QTime(10, 0, 0)));
  std::string err;
  ASSERT_TRUE(S::CreerAdministrateurInitial(db, "ADMIN", "Chef", "chef@ex.fr", "motdepasse1", err));
  TOxbUtilisateur u;
  // Four failures are counted but do not lock. err keeps the text of the fourth one.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(S::Authentifier(db, "admin", "faux", u, err));
  EXPECT_EQ(err, "Utilisateur ou mot de passe incorrect.");
  EXPECT_EQ(Rows(*db, "SELECT failed_attempts FROM T_USERS")[0][0], "4");
  // The fifth failure sets the lock and puts the counter back to 0, so the count starts afresh
  // once the lock ends.
  EXPECT_FALSE(S::Authentifier(db, "admin", "faux", u, err));
  EXPECT_EQ(Rows(*db, "SELECT failed_attempts FROM T_USERS")[0][0], "0");
  // The right password does not help during the lock.
  EXPECT_FALSE(S::Authentifier(db, "admin", "motdepasse1", u, err));
  EXPECT_EQ(err, "Compte temporairement bloque. Reessayez apres 10:10.");
  // 601 seconds is one second past the ten minutes, which avoids testing the exact limit.
  AdvanceFixedNow(601);
  ASSERT_TRUE(S::Authentifier(db, " Admin ", "motdepasse1", u, err)) << err;
  EXPECT_EQ(u.Login, "ADMIN");
  EXPECT_EQ(u.Niveau, 9);
  EXPECT_EQ(u.Droits, "ADMIN");
  // Newest line first. The success is logged under the stored login ADMIN, while the blocked try
  // keeps the login as typed.
  EXPECT_EQ(Rows(*db, "SELECT operation, resultat, user_login, user_niveau, source FROM T_LOG_OPERATIONS "
                      "WHERE operation='CONNEXION' ORDER BY log_id DESC LIMIT 2"),
            (std::vector<std::vector<std::string>>{{"CONNEXION", "OK", "ADMIN", "0", "OxbSecurityUsers"},
                                                   {"CONNEXION", "BLOQUE", "admin", "0", "OxbSecurityUsers"}}));
  // Unknown or disabled users change nothing.
  db->exec("INSERT INTO T_USERS (user_login, user_actif) VALUES ('OFF', 0)");
  // The snapshot is taken after the OFF row is added, so the comparison shows that a failed login
  // on either name touches no counter and no lock.
  const auto before = Rows(*db, "SELECT * FROM T_USERS");
  EXPECT_FALSE(S::Authentifier(db, "nobody", "x", u, err));
  EXPECT_FALSE(S::Authentifier(db, "off", "x", u, err));
  EXPECT_EQ(err, "Ce compte utilisateur est desactive.");
  EXPECT_EQ(Rows(*db, "SELECT * FROM T_USERS"), before);
}

TEST_F(SecurityStore, RecoveryCodeLifecycle) {
  FixedClock clock(QDateTime(QDate(2026, 2, 2), QTime(10, 0, 0)));
  std::string err, email, code;
  ASSERT_TRUE(S::CreerAdministrateurInitial(db, "ADMIN", "Chef", "chef@ex.fr", "motdepasse1", err));
  ASSERT_TRUE(S::CreerCodeRecuperation(db, "admin", email, code, err)) << err;
  EXPECT_EQ(email, "chef@ex.fr");
  // The code is random, so the wrong one is chosen to differ from it in every run.
  const std::string wrong = code == "000000" ? "111111" : "000000";
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(S::AppliquerCodeRecuperation(db, "admin", wrong, "nouveau123", err));
    EXPECT_EQ(err, "Code de recuperation incorrect.");
  }
  // The fourth try carries the right code and is still refused: after three wrong ones the limit
  // is checked before the code is compared.
  EXPECT_FALSE(S::AppliquerCodeRecuperation(db, "admin", code, "nouveau123", err));
  EXPECT_EQ(err, "Trop d'essais. Demandez un nouveau code.");
  // A new code brings a fresh set of tries. The spaces added around it in the next call are
  // trimmed.
  ASSERT_TRUE(S::CreerCodeRecuperation(db, "admin", email, code, err));
  ASSERT_TRUE(S::AppliquerCodeRecuperation(db, "admin", "  " + code + " ", "nouveau123", err)) << err;
  TOxbUtilisateur u;
  EXPECT_TRUE(S::Authentifier(db, "admin", "nouveau123", u, err));
  // A code works once. Using it again gives the same answer as having no code at all.
  EXPECT_FALSE(S::AppliquerCodeRecuperation(db, "admin", code, "nouveau123", err));
  EXPECT_EQ(err, "Le code est absent ou expire. Demandez un nouveau code.");
  ASSERT_TRUE(S::CreerCodeRecuperation(db, "admin", email, code, err));
  AdvanceFixedNow(601);
  EXPECT_FALSE(S::AppliquerCodeRecuperation(db, "admin", code, "nouveau123", err));
  EXPECT_EQ(err, "Le code est absent ou expire. Demandez un nouveau code.");
  // Neither the code nor the address appears in the log.
  for (const auto& r : Rows(*db, "SELECT message FROM T_LOG_OPERATIONS")) {
    EXPECT_EQ(r[0].find(code), std::string::npos);
    EXPECT_EQ(r[0].find("chef@ex.fr"), std::string::npos);
  }
}

// AEssais attempts started at the same moment, each on its own connection to the file, as
// from as many desks; the error text each one got, in order.
std::vector<std::string> EnMemeTemps(const std::string& AChemin, int AEssais,
                                     const std::function<void(SQLite::Database&, int, std::string&)>& AEssai) {
  // Sized before any thread starts: each thread writes its own element and the vector never grows,
  // so no lock is needed.
  std::vector<std::string> erreurs(static_cast<std::size_t>(AEssais));
  std::atomic<int> prets{0};
  std::vector<std::thread> postes;
  for (int i = 0; i < AEssais; ++i)
    postes.emplace_back([&, i] {
      // The connection is opened before the thread reports ready, so the time spent opening does
      // not spread the attempts out. The 20000 ms timeout makes a desk wait for another's write
      // instead of failing at once as busy.
      SQLite::Database c(AChemin, SQLite::OPEN_READWRITE, 20000);
      ++prets;
      while (prets.load() < AEssais) std::this_thread::yield();
      AEssai(c, i, erreurs[std::size_t(i)]);
    });
  // The threads hold references to erreurs and prets, so they must all have ended before this
  // function returns.
  for (auto& t : postes) t.join();
  return erreurs;
}

TEST_F(SecurityStore, SimultaneousWrongPasswordsEachCountAndTheFifthLocks) {
  std::string err;
  ASSERT_TRUE(S::CreerAdministrateurInitial(db, "ADMIN", "Chef", "chef@ex.fr", "motdepasse1", err));
  // Twelve desks at the same moment.
  constexpr int kEssais = 12;
  // Each desk tries a different wrong password, and each gets its own error text to be sorted out
  // below.
  const std::vector<std::string> erreurs =
      EnMemeTemps(db->getFilename(), kEssais, [](SQLite::Database& c, int i, std::string& e) {
        TOxbUtilisateur u;
        EXPECT_FALSE(S::Authentifier(&c, "admin", "faux" + std::to_string(i), u, e));
      });
  const auto incorrects = std::count(erreurs.begin(), erreurs.end(), "Utilisateur ou mot de passe incorrect.");
  const auto bloques = std::count_if(erreurs.begin(), erreurs.end(), [](const std::string& e) {
    // rfind from position 0 is a test of the beginning only. The clock is not fixed here, so the
    // time at the end of the message is not known.
    return e.rfind("Compte temporairement bloque. Reessayez apres ", 0) == 0;
  });
  // Of twelve tries, five are compared and seven meet the lock. Reading the counter and raising it
  // in separate steps could lose counts between desks and let more than five through.
  EXPECT_EQ(incorrects, 5) << "no password is looked at beyond the fifth";
  EXPECT_EQ(bloques, kEssais - 5);
  // The row ends as it does after five failures in sequence: counter at 0 and a lock set.
  EXPECT_EQ(Rows(*db, "SELECT failed_attempts, locked_until_num > 0 FROM T_USERS"),
            (std::vector<std::vector<std::string>>{{"0", "1"}}));
  TOxbUtilisateur u;
  EXPECT_FALSE(S::Authentifier(db, "admin", "motdepasse1", u, err)) << "locked, even with the right password";
  EXPECT_EQ(err.rfind("Compte temporairement bloque.", 0), 0u) << err;
  // Eight BLOQUE lines: the seven blocked desks plus the try with the right password just above.
  EXPECT_EQ(Rows(*db, "SELECT resultat, COUNT(*) FROM T_LOG_OPERATIONS WHERE operation='CONNEXION' GROUP BY resultat "
                      "ORDER BY resultat"),
            (std::vector<std::vector<std::string>>{{"BLOQUE", std::to_string(kEssais - 5 + 1)}, {"REFUSE", "5"}}));
}

TEST_F(SecurityStore, SimultaneousRecoveryCodesStopAtTheThirdTry) {
  std::string err, email, code;
  ASSERT_TRUE(S::CreerAdministrateurInitial(db, "ADMIN", "Chef", "chef@ex.fr", "motdepasse1", err));
  ASSERT_TRUE(S::CreerCodeRecuperation(db, "admin", email, code, err)) << err;
  constexpr int kEssais = 8;
  const std::string faux = code == "000000" ? "111111" : "000000";
  const std::vector<std::string> erreurs =
      EnMemeTemps(db->getFilename(), kEssais, [&faux](SQLite::Database& c, int, std::string& e) {
        EXPECT_FALSE(S::AppliquerCodeRecuperation(&c, "admin", faux, "nouveau123", e));
      });
  // Eight tries give three comparisons and five refusals for too many tries, the same limit as for
  // one desk.
  EXPECT_EQ(std::count(erreurs.begin(), erreurs.end(), "Code de recuperation incorrect."), 3);
  EXPECT_EQ(std::count(erreurs.begin(), erreurs.end(), "Trop d'essais. Demandez un nouveau code."), kEssais - 3);
  // The limit outlives the burst: the right code on another connection comes too late.
  EXPECT_FALSE(S::AppliquerCodeRecuperation(db, "admin", code, "nouveau123", err));
  EXPECT_EQ(err, "Trop d'essais. Demandez un nouveau code.");
}

TEST_F(SecurityStore, TheFirstStartWindowNeverTakesAnAccountOver) {
  std::string err;
  // "boss" made first administrator; the seed ADMIN row stays level 9 without a password.
  ASSERT_TRUE(S::CreerAdministrateurInitial(db, "boss", "Patron", "boss@ex.fr", "motdepasse1", err)) << err;
  EXPECT_EQ(Rows(*db, "SELECT user_login, niveau_acces, COALESCE(password_hash,'') = '' FROM T_USERS ORDER BY user_id"),
            (std::vector<std::vector<std::string>>{{"ADMIN", "9", "1"}, {"boss", "9", "0"}}));
  // Even with no administrator left who can log in, a database with a password is not new.
  db->exec("UPDATE T_USERS SET niveau_acces = 8 WHERE user_login = 'boss'");
  EXPECT_FALSE(S::AdministrateurInitialRequis(db));
  const auto avant = Rows(*db, "SELECT * FROM T_USERS ORDER BY user_id");
  // The login is recognised as boss despite the spaces and capitals. It belongs to someone, so
  // this message comes before the more general one below.
  EXPECT_FALSE(S::CreerAdministrateurInitial(db, " BOSS ", "Intrus", "intrus@ex.fr", "autrepasse2", err));
  EXPECT_EQ(err, "Ce login appartient deja a un utilisateur existant : il ne peut pas etre repris ici. "
                 "Connectez-vous avec son mot de passe ou utilisez \"Mot de passe oublie\".");
  // ADMIN itself has no password, yet cannot be claimed: one user with a password, here boss, is
  // enough to close the first start.
  EXPECT_FALSE(S::CreerAdministrateurInitial(db, "admin", "Intrus", "intrus@ex.fr", "autrepasse2", err));
  EXPECT_EQ(err, "Un utilisateur avec mot de passe existe deja : l'administrateur initial ne peut plus etre cree. "
                 "Connectez-vous avec un compte existant.");
  // Full rows are compared, so neither refused call changed a name, an address or a hash. The two
  // logins below confirm it from the user's side.
  EXPECT_EQ(Rows(*db, "SELECT * FROM T_USERS ORDER BY user_id"), avant);
  TOxbUtilisateur u;
  EXPECT_FALSE(S::Authentifier(db, "boss", "autrepasse2", u, err));
  EXPECT_TRUE(S::Authentifier(db, "boss", "motdepasse1", u, err)) << err;
}

} // namespace
} // namespace qv::test
