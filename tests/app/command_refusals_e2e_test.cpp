// Refusals a careless or hostile environment meets, through the built program started as a
// child process: a database that is read-only, another program's, empty or damaged; a broken
// settings file; the help and version options; every command refusal said on standard error.
#include "support/AppTestData.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::AppInstallation;
using test::ChildResult;

using Args = std::vector<std::string>;

// The exact form of a message on standard error: prefix, text, one newline. Comparing the whole
// stream with it also proves that nothing else was written.
std::string Ligne(const std::string& AMessage) { return "Quorvane : " + AMessage + "\n"; }

// Truncates first, so writing an empty string leaves a file of zero bytes. Binary mode keeps line
// ends and NUL bytes as given.
void Ecrire(const fs::path& AFichier, const std::string& AOctets) {
  std::ofstream(AFichier, std::ios::binary | std::ios::trunc) << AOctets;
}

mode_t Mode(const fs::path& AFichier) {
  struct stat st {};
  ::stat(AFichier.c_str(), &st);
  // Drops the file-type bits, leaving permissions that compare directly with a chmod value such as
  // 0444.
  return st.st_mode & 07777;
}

// Gives each test its own seeded installation and starts the built program against it, so what a
// test breaks on disk does not reach the next one.
class CommandRefusalsTest : public ::testing::Test {
protected:
  void SetUp() override { inst.Seed(); }

  // Checks that the child ended by itself, neither by timeout nor by a signal, before a test
  // relies on its exit status. EXPECT is used because ASSERT cannot return from a function that
  // has a result.
  ChildResult Run(const Args& args, const std::map<std::string, std::optional<std::string>>& env = {}) {
    ChildResult r = test::RunChild(QUORVANE_BINARY, args, 120000, env);
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
    return r;
  }
  fs::path Base() const { return inst.folder.datas() / "VARIDAZ.db"; }
  fs::path Ini() const { return inst.folder.datas() / "installation.ini"; }
  Args Synchro() const { return {"synchro", test::kAppCode}; }
  // By default exports every account, with no date limit, into a folder inside the installation;
  // an empty ADossier selects that folder.
  Args Export(const std::string& AIban = "TOUS", const std::string& ADossier = {}) const {
    return {"export", test::kAppCode, AIban, "-", "-", "CSV",
            ADossier.empty() ? (inst.folder.path() / "sorties").string() : ADossier, "NON"};
  }

  AppInstallation inst;
};

// Both commands meet the same refusal but end differently: 1 for synchro and 255 for export. The
// mode and the bytes are compared after each run, so a program that made the file writable to get
// on with its work would fail here.
TEST_F(CommandRefusalsTest, AReadOnlyDatabaseIsNamedOnStandardErrorAndKeepsTheModeTheUserSet) {
  ASSERT_EQ(::chmod(Base().c_str(), 0444), 0);
  const std::string avant = test::ReadFile(Base());
  for (const auto& [args, status] : std::vector<std::pair<Args, int>>{{Synchro(), 1}, {Export(), 255}}) {
    SCOPED_TRACE(args[0]);
    const ChildResult r = Run(args);
    EXPECT_EQ(r.exitStatus, status);
    EXPECT_EQ(r.err, Ligne("Erreur au demarrage : La base de données " + Base().string() +
                           " est en lecture seule : Quorvane doit pouvoir l'écrire. Rendez ce fichier modifiable "
                           "par cet utilisateur, puis relancez Quorvane."));
    EXPECT_EQ(Mode(Base()), mode_t(0444));
    EXPECT_EQ(test::ReadFile(Base()), avant);
  }
  // Neither refusal sent a mail.
  EXPECT_TRUE(inst.smtp.WaitForMessages(1, 500).empty());
}

TEST_F(CommandRefusalsTest, AnotherApplicationsDatabaseIsRefusedAndLeftByteForByteWhileAnEmptyFileIsInitialised) {
  // The seeded database has to go first, or the table below would be added to it and the file
  // would still be recognised.
  fs::remove(Base());
  {
    // The inner block closes this connection before the file is read, so the bytes kept for
    // comparison are final.
    SQLite::Database autre(Base().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    autre.exec("CREATE TABLE clients (id INTEGER PRIMARY KEY, nom TEXT)");
    autre.exec("INSERT INTO clients (nom) VALUES ('Dupont')");
  }
  // Sets the mode outright, so the one expected later does not depend on the umask of the test
  // run.
  ASSERT_EQ(::chmod(Base().c_str(), 0644), 0);
  const std::string avant = test::ReadFile(Base());
  const ChildResult r = Run(Synchro());
  EXPECT_EQ(r.exitStatus, 1);
  // The message counts one table: clients is the only one, since a plain INTEGER PRIMARY KEY adds
  // no internal sequence table.
  EXPECT_EQ(r.err, Ligne("Erreur au demarrage : Le fichier " + Base().string() +
                         " est la base d'une autre application (1 table(s), aucune de Quorvane) : Quorvane ne l'a "
                         "pas modifié. Déplacez-le, puis relancez Quorvane pour créer sa base ou remettez à sa place "
                         "une copie de la base de Quorvane."));
  EXPECT_EQ(test::ReadFile(Base()), avant);
  EXPECT_EQ(Mode(Base()), mode_t(0644));

  // A zero-byte file holds nothing of anybody's: it becomes the program's database.
  Ecrire(Base(), "");
  const ChildResult vide = Run(Synchro());
  EXPECT_EQ(vide.exitStatus, 1); // a new database has no console code yet
  EXPECT_EQ(vide.err, Ligne("Commande refusee : Code de securite console absent ou invalide"));
  // The command was refused, yet both tables exist: the database is created before the code is
  // checked.
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('T_USERS', 'T_LOG_OPERATIONS')"), 2);
}

TEST_F(CommandRefusalsTest, ADamagedDatabaseIsNamedWithWhatToDoAndSQLitesTextAfter) {
  const std::string bon = test::ReadFile(Base());
  struct Cas {
    std::string nom, octets, sqlite;
  };
  // Two kinds of damage lead to two SQLite errors, and the message must end with the right one.
  std::string abime = bon.substr(0, 8192);
  // Starts at 100 to spare the SQLite file header: the file still passes for a database, but its
  // first page is unreadable. With the header gone too, the error would be the one of the second
  // case. The pattern varies with the position; at 100 it writes 0xA5 ^ 0x64 = 0xC1.
  for (std::size_t i = 100; i < 4096; ++i) abime[i] = char(0xA5 ^ i);
  const Cas cas[] = {
      {"pages ecrasees", abime, "database disk image is malformed"},
      {"pas une base", std::string(3000, 'x'), "file is not a database"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    Ecrire(Base(), c.octets);
    const ChildResult r = Run(Synchro());
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, Ligne("Erreur au demarrage : La base de données " + Base().string() +
                           " est endommagée : fermez Quorvane et remettez à sa place une copie de sauvegarde de ce "
                           "fichier : " + c.sqlite));
  }
}

TEST_F(CommandRefusalsTest, ABrokenSettingsFileIsNamedOnStandardErrorAndInTheLog) {
  const std::string bon = test::ReadFile(Ini());
  std::string utf16;
  for (const char c : bon) utf16 += std::string{c, '\0'};
  const std::string port = "SMTP_FIXE_PORT=" + std::to_string(inst.settings.SmtpPort);
  // replace would throw on a position that was not found, so the test stops here if the settings
  // lack this line.
  ASSERT_NE(bon.find(port), std::string::npos);
  // Changes the port in a copy and nothing else, so the refusal can only come from that value.
  const auto avecPort = [&](const std::string& AValeur) {
    std::string t = bon;
    return t.replace(t.find(port), port.size(), "SMTP_FIXE_PORT=" + AValeur);
  };
  struct Cas {
    std::string nom, octets, motif;
  };
  const std::string portRefuse = "SMTP_FIXE_PORT de [SMTP] doit etre un nombre de 1 a 65535";
  const Cas cas[] = {
      {"texte quelconque", "Ceci n'est pas un fichier de reglages\r\n", "ligne 1 : ni une section [...] ni une ligne cle=valeur"},
      {"binaire", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "ligne 2 : caractere de controle (fichier binaire ou UTF-16 sans marque ?)"},
      {"vide", "", "fichier vide"},
      {"UTF-16 sans marque", utf16, "ligne 1 : caractere de controle (fichier binaire ou UTF-16 sans marque ?)"},
      {"cle hors section", "ApiBaseUrl=https://x\r\n[Service]\r\n", "ligne 1 : cle=valeur avant toute section"},
      {"port lettres", avecPort("smtp"), portRefuse},
      {"port zero", avecPort("0"), portRefuse},
      {"port trop grand", avecPort("65536"), portRefuse},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    Ecrire(Ini(), c.octets);
    // Taken before the run, so that only the lines this run adds are read back.
    const long long from = inst.LastLogId();
    const ChildResult r = Run(Synchro());
    EXPECT_EQ(r.exitStatus, 1);
    const std::string texte = "datas/installation.ini illisible : " + c.motif;
    EXPECT_EQ(r.err, Ligne(texte));
    const auto log = inst.Log(from);
    // Exactly one line, asserted because the checks below index it.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].operation, "PROGRAMME");
    EXPECT_EQ(log[0].message, texte);
    EXPECT_EQ(log[0].resultat, "ECHEC");
    // Never taken for a first use: no terms of sale, no service user.
    EXPECT_EQ(test::ReadFile(Ini()), c.octets);
  }
  // Asked once after all the cases: none of the runs tried to create a user on the service.
  EXPECT_TRUE(inst.fake.RequestsTo("/v3/aggregation/users").empty());
}

TEST_F(CommandRefusalsTest, ASettingsFileSavedAsUtf16WithItsMarkIsRead) {
  const std::string bon = test::ReadFile(Ini());
  // Each text starts with its byte order mark, FF FE for little endian and FE FF for big endian.
  // The zero byte then follows or precedes each character to match.
  std::string le = "\xFF\xFE", be = "\xFE\xFF";
  for (const char c : bon) {
    le += std::string{c, '\0'};
    be += std::string{'\0', c};
  }
  for (const std::string& octets : {le, be}) {
    SCOPED_TRACE(octets[0] == '\xFF' ? "little endian" : "big endian");
    Ecrire(Ini(), octets);
    const ChildResult r = Run(Synchro());
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  // Counted after both runs on the same store, so lines stored a second time by the second run
  // would show here.
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_ECRITURES"), 7);
}

TEST_F(CommandRefusalsTest, HelpAndVersionPrintOnStandardOutputWithoutDisplayOrDatabase) {
  test::TempProgramFolder vide; // no datas folder: nothing may be created
  // Points the program at the empty folder instead of the seeded installation.
  const std::map<std::string, std::optional<std::string>> env = {{"QUORVANE_HOME", vide.path().string()}};
  // Help is also given after a command word, with no code: it comes before any check of the
  // command.
  for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"export", "--help"}, Args{"synchro", "-h"}}) {
    SCOPED_TRACE(args.back());
    const ChildResult r = Run(args, env);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    // rfind with position 0 matches only at the start, so nothing may be printed before the usage
    // text.
    EXPECT_EQ(r.out.rfind("Usage :\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("  quorvane synchro CODE "), std::string::npos);
    EXPECT_NE(r.out.find("  quorvane export CODE IBAN date_debut date_fin CSV|OFX repertoire OUI|NON\n"),
              std::string::npos);
  }
  const ChildResult v = Run({"--version"}, env);
  EXPECT_EQ(v.exitStatus, 0);
  EXPECT_EQ(v.out, "Quorvane 1.0.0\n");
  EXPECT_EQ(v.err, "");
  // Covers all the runs above: none of them created the data folder.
  EXPECT_FALSE(fs::exists(vide.datas()));
}

// Each refusal and failure of a command: its exit code as before, and the text of its log
// line on standard error, once.
TEST_F(CommandRefusalsTest, EveryRefusalOfACommandSaysWhyOnStandardErrorWithItsLogLine) {
  const std::string dossier = (inst.folder.path() / "sorties").string();
  const std::string controle = (inst.folder.path() / "controle").string();
  // Far longer than SQLite's default limit of 50000 bytes for a LIKE pattern. The refusal must
  // still be the ordinary "unknown account", quoting only the first 80 characters.
  std::string ibanGeant(100000, '7');
  struct Cas {
    std::string nom;
    Args args;
    int status;
    std::string raison;
  };
  // Adds a valid code, so these cases get past authentication and fail on a later argument.
  auto E = [&](std::vector<std::string> suite) {
    Args a{"export", test::kAppCode};
    a.insert(a.end(), suite.begin(), suite.end());
    return a;
  };
  // A refused synchro ends with 1; a refused export, or both commands together, ends with 255.
  const Cas cas[] = {
      {"code", {"synchro", "ZZ99ZZ99"}, 1, "Commande refusee : authentification console invalide"},
      {"deux commandes", {"synchro", test::kAppCode, "export", test::kAppCode}, 255,
       "Commande refusee : synchro et export ne peuvent pas etre demandes ensemble"},
      {"syntaxe", E({"TOUS"}), 255, "Syntaxe : quorvane.exe export CODE8 IBAN date_debut date_fin CSV|OFX repertoire OUI|NON"},
      {"iban", E({"FR76-É", "-", "-", "CSV", dossier, "NON"}), 255,
       "IBAN ou numero de compte invalide : utilisez uniquement lettres et chiffres"},
      {"date", E({"TOUS", "2026-02-31", "-", "CSV", dossier, "NON"}), 255,
       "Date de debut invalide. Formats acceptes : aaaa-mm-jj, jj/mm/aaaa ou -"},
      {"format", E({"TOUS", "-", "-", "PDF", dossier, "NON"}), 255, "Format invalide : utilisez CSV ou OFX"},
      {"dossier a saut de ligne", E({"TOUS", "-", "-", "CSV", controle + "\n", "NON"}), 255,
       "Le repertoire de destination contient un caractere de controle : corrigez le chemin"},
      {"dossier a tabulation", E({"TOUS", "-", "-", "CSV", "\t" + controle, "NON"}), 255,
       "Le repertoire de destination contient un caractere de controle : corrigez le chemin"},
      {"iban inconnu", E({"FR7699999999999", "-", "-", "CSV", dossier, "NON"}), 255,
       "IBAN ou numero de compte inconnu : FR7699999999999"},
      {"iban geant", E({ibanGeant, "-", "-", "CSV", dossier, "NON"}), 255,
       "IBAN ou numero de compte inconnu : " + std::string(80, '7') + "..."},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    const long long from = inst.LastLogId();
    const ChildResult r = Run(c.args);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.err, Ligne(c.raison));
    // The log must hold the same reason as standard error, searched only among the lines of this
    // run.
    EXPECT_TRUE(test::HasMessage(inst.Log(from), c.raison));
    // SQLite's own complaint about an oversized pattern must not reach the log in place of the
    // reason.
    EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_LOG_OPERATIONS WHERE message LIKE '%LIKE or GLOB%'"), 0);
  }
  // Control characters are not trimmed into another folder: nothing was created.
  EXPECT_FALSE(fs::exists(controle));

  // A synchronisation that fails says why too; a run that succeeds writes nothing there.
  inst.fake.Stop();
  const long long from = inst.LastLogId();
  const ChildResult echec = Run(Synchro());
  EXPECT_EQ(echec.exitStatus, 1);
  // Asserted before the text is cut: without the prefix and its newline the lengths below would be
  // meaningless.
  ASSERT_EQ(echec.err.rfind("Quorvane : ", 0), 0u) << echec.err;
  ASSERT_EQ(std::count(echec.err.begin(), echec.err.end(), '\n'), 1) << echec.err;
  // Removes the 11 characters of the prefix and the final newline, 12 in all: an output of 50
  // characters leaves a reason of 38.
  const std::string raison = echec.err.substr(11, echec.err.size() - 12);
  EXPECT_TRUE(test::HasMessage(inst.Log(from), raison)) << raison;
  // Only one word of the reason is fixed here; the match with the log above covers the rest.
  EXPECT_NE(raison.find("impossible"), std::string::npos) << raison;
}

// The counterpart of the refusals: a caller may take any text on standard error as a problem.
TEST_F(CommandRefusalsTest, ASuccessfulRunWritesNothingOnStandardError) {
  const ChildResult s = Run(Synchro());
  EXPECT_EQ(s.exitStatus, 0);
  EXPECT_EQ(s.err, "");
  const ChildResult e = Run(Export());
  // This export ends with 5 and not 0, so a non-zero status alone does not mean a refusal; the
  // silent error stream is what tells them apart.
  EXPECT_EQ(e.exitStatus, 5);
  EXPECT_EQ(e.err, "");
}

} // namespace
} // namespace qv
