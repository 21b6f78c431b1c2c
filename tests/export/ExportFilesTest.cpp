/*
 * Tests the pieces the exports are built from: cleaning of cells and names, encoding to
 * Windows-1252, the choice of folder, and the recording of an export. The central rule is that the
 * file, the marks on T_ECRITURES and the row in T_EXPORTS stand or fall together. Triggers and
 * constraints make the database fail at chosen moments, and the tests then check that folder and
 * tables are as they were before. Names already taken are never overwritten; the next free name is
 * used and recorded instead.
 */
#include "export/ExportFiles.h"
#include "export/ExportsEnCours.h"
#include "ExportFixture.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// The five helpers share one signature, so a single table can run them all. OfxText escapes an
// ampersand even where the text already looks escaped, and SafeFilePart never returns an empty
// name: blanks alone give compte.
TEST(ExportHelpers, TextForms) {
  struct Case {
    std::string (*fn)(const std::string&);
    std::string in, out;
  };
  const Case cases[] = {
      {CsvCell, "a\"b", "\"a\"\"b\""},
      {CsvCell, "", "\"\""},
      {CsvCell, "x;y", "\"x;y\""},
      {OfxText, "A&B<C", "A&amp;B&lt;C"},
      {OfxText, "&amp; >", "&amp;amp; &gt;"},
      {OfxText, "é ' \"", "é ' \""},
      {SafeFilePart, "   ", "compte"},
      {SafeFilePart, "", "compte"},
      {SafeFilePart, " FR76 1234/5 ", "FR76_1234_5"},
      {SafeFilePart, "a\"*:<>?\\|b", "a________b"},
      {SafeFilePart, "../x\ty\nz", ".._x_y_z"},
      {SafeFilePart, "Société€", "Société€"},
      {CsvPlainCell, "a;b\r\nc", "a b  c"},
      {AvecDelimiteur, "/tmp/x", "/tmp/x/"},
      {AvecDelimiteur, "/tmp/x/", "/tmp/x/"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.in), c.out) << c.in;
}

// A leading =, +, -, @ or double quote gets an apostrophe in front, even after blanks. A control
// character becomes a space, and at the start of the text it brings the apostrophe too. The two
// functions differ only on the semicolon, which CsvPlainCell turns into a space because its result
// is not quoted.
TEST(ExportHelpers, TextCellsReadAsText) {
  struct Case {
    std::string in, texte, plain; // CelluleTexte, CsvPlainCell
  };
  const Case cases[] = {
      {"=1+1", "'=1+1", "'=1+1"},
      {"+33 1 23", "'+33 1 23", "'+33 1 23"},
      {"-12", "'-12", "'-12"},
      {"@SUM(A1)", "'@SUM(A1)", "'@SUM(A1)"},
      {"\"a\";b", "'\"a\";b", "'\"a\" b"},
      {"\tx", "' x", "' x"},
      {"\rx", "' x", "' x"},
      {"\x07=x", "' =x", "' =x"},
      {"  -x", "'  -x", "'  -x"},
      {std::string("a\0b\x1B\x7F\x1F", 6), "a b   ", "a b   "},
      {"12-03 = 4 @ x", "12-03 = 4 @ x", "12-03 = 4 @ x"},
      {"", "", ""},
      {"   ", "   ", "   "},
      {"Société €", "Société €", "Société €"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CelluleTexte(c.in), c.texte) << c.in;
    EXPECT_EQ(CsvPlainCell(c.in), c.plain) << c.in;
  }
}

// In Windows-1252 é is the byte E9 and the euro sign is 80. Every line ends with CR LF, the last
// and the empty ones included.
TEST(ExportHelpers, EncodesWindows1252WithCrLfAndNoBom) {
  const std::string bytes = EncoderLignesAnsi({"é€", "", "last"});
  EXPECT_EQ(bytes, std::string("\xE9\x80\r\n\r\nlast\r\n"));
  // A character the code page does not have becomes a question mark instead of stopping the
  // export.
  EXPECT_EQ(EncoderLignesAnsi({"漢"}), "?\r\n");
}

class ExportFilesTest : public ExportFixture {};

TEST_F(ExportFilesTest, SauverAnsiCreatesFolderAndWritesBytes) {
  const fs::path p = out("a/b/c.txt");
  SauverAnsi({"Crédit", "x"}, p.string());
  // The literal is split after E9 because the d that follows is a hexadecimal digit and would be
  // read as part of the escape.
  EXPECT_EQ(ReadFile(p), "Cr\xE9" "dit\r\nx\r\n");
  // The path uses the file just written as if it were a folder, so creating the parent has to
  // fail.
  EXPECT_THROW(SauverAnsi({"x"}, (out("a/b/c.txt") / "under-a-file.txt").string()), std::exception);
}

// A null database, an empty column, a folder that cannot be created and a missing company row all
// lead to the same default, so a caller always gets a path that ends with a slash.
TEST_F(ExportFilesTest, CompanyFolderOrDefault) {
  const std::string def = (folder_->datas() / "releves").string() + "/";
  EXPECT_EQ(RepertoireExportSociete(nullptr), def);
  EXPECT_EQ(RepertoireExportSociete(&db()), def); // empty column

  const fs::path wanted = out("exports/societe");
  SQLite::Statement q(db(), "UPDATE T_IDENTIFICATION_SOCIETE SET repertoire_export = :r");
  // The blanks around the path are trimmed before it is used.
  q.bind(":r", "  " + wanted.string() + "  ");
  q.exec();
  EXPECT_EQ(RepertoireExportSociete(&db()), wanted.string() + "/");
  // Asking for the folder also creates it, missing parents included.
  EXPECT_TRUE(fs::is_directory(wanted));

  // A folder that cannot be created (its parent is a file) gives the default.
  std::ofstream(out("plain-file")) << "x";
  // SQLite refuses new values on a statement that has run until it is reset.
  q.reset();
  q.bind(":r", (out("plain-file") / "sub").string());
  q.exec();
  EXPECT_EQ(RepertoireExportSociete(&db()), def);

  db().exec("DELETE FROM T_IDENTIFICATION_SOCIETE");
  EXPECT_EQ(RepertoireExportSociete(&db()), def);
}

// Date, time and user of a line belong to its first export and are filled once; the format and the
// counter follow the latest one. T_EXPORTS gets a row for each call.
TEST_F(ExportFilesTest, MarksKeepTheFirstExportAndCountEveryExport) {
  Compte("FR76A");
  const long long a = Ajouter({.iban = "FR76A"});
  // Blank or empty values count as no earlier export, so this line takes alice like an unmarked
  // one.
  const long long b = Ajouter({.iban = "FR76A", .date_export = " ", .heure_export = "", .user_export = "  "});
  const long long untouched = Ajouter({.iban = "FR76A"});

  EXPECT_EQ(MarquerEcrituresExportees(&db(), {std::to_string(a), std::to_string(b)}, 1, "FR76A", "ofx", "EXPORT",
                                      "/x/f1.ofx", "2024-03-01", "2024-03-31", "alice", 12.5, 100),
            2);
  // One hour later the history shows 15:30:05 for the second call, while the line keeps 14:30:05.
  AdvanceFixedNow(3600);
  // The type is cut to 20 characters, which leaves REEXPORT-AVEC-UN-TEX, and the format is stored
  // in capitals.
  EXPECT_EQ(MarquerEcrituresExportees(&db(), {std::to_string(a)}, 1, "FR76A", "csv-compta-cb",
                                      "REEXPORT-AVEC-UN-TEXTE-TROP-LONG", "/x/f2.csv", "", "", "bob", 0, 0),
            1);

  EXPECT_EQ(Rows(db(), "SELECT ecriture_id, date_export, heure_export, user_export, format_dernier_export, nb_exports "
                       "FROM T_ECRITURES ORDER BY ecriture_id"),
            (std::vector<std::vector<std::string>>{
                {std::to_string(a), "2024-05-20", "14:30:05", "alice", "CSV-COMPTA-CB", "2"},
                {std::to_string(b), "2024-05-20", "14:30:05", "alice", "OFX", "1"},
                {std::to_string(untouched), "<NULL>", "<NULL>", "<NULL>", "<NULL>", "0"}}));
  EXPECT_EQ(Rows(db(), "SELECT compte_id, date_export, heure_export, user_export, format_export, iban, "
                       "date_debut_export, date_fin_export, nb_ecritures_exportees, total_debit_exporte, "
                       "total_credit_exporte, fichier_genere, type_export FROM T_EXPORTS ORDER BY export_id"),
            (std::vector<std::vector<std::string>>{
                {"1", "2024-05-20", "14:30:05", "alice", "OFX", "FR76A", "2024-03-01", "2024-03-31", "2", "12.5",
                 "100.0", "/x/f1.ofx", "EXPORT"},
                {"1", "2024-05-20", "15:30:05", "bob", "CSV-COMPTA-CB", "FR76A", "", "", "1", "0.0", "0.0",
                 "/x/f2.csv", "REEXPORT-AVEC-UN-TEX"}}));
}

TEST_F(ExportFilesTest, MarkingCountsRowsChangedAndSkipsNonIds) {
  const long long a = Ajouter({});
  // Nothing at all for an empty list.
  EXPECT_EQ(MarquerEcrituresExportees(&db(), {}, 1, "X", "OFX", "EXPORT", "f", "", "", "u", 0, 0), 0);
  EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_EXPORTS")[0][0], "0");
  // Entries that are not ids above 0, or ids of no line, mark nothing: the row says 0.
  EXPECT_EQ(MarquerEcrituresExportees(&db(), {"0", "-3", "abc", "", "999999"}, 1, "X", "OFX", "EXPORT", "f", "", "",
                                      "u", 0, 0),
            0);
  // The count comes from the lines really changed, not from the five entries passed in.
  EXPECT_EQ(Rows(db(), "SELECT nb_ecritures_exportees FROM T_EXPORTS")[0][0], "0");
  EXPECT_EQ(Rows(db(), "SELECT nb_exports FROM T_ECRITURES WHERE ecriture_id = " + std::to_string(a))[0][0], "0");
  EXPECT_THROW(MarquerEcrituresExportees(nullptr, {"1"}, 1, "X", "OFX", "EXPORT", "f", "", "", "u", 0, 0),
               std::runtime_error);
  // The first call checks the type of the exception and this one its text, which EXPECT_THROW
  // cannot show.
  try {
    MarquerEcrituresExportees(nullptr, {"1"}, 1, "X", "OFX", "EXPORT", "f", "", "", "u", 0, 0);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Base SQLite non connectee");
  }
}

// The trigger strikes on the second line, when the first has already been marked. That first mark
// must be undone as well.
TEST_F(ExportFilesTest, FailedMarkingLeavesNothing) {
  const long long a = Ajouter({}), b = Ajouter({});
  db().exec("CREATE TRIGGER test_panne BEFORE UPDATE OF nb_exports ON T_ECRITURES WHEN OLD.ecriture_id = " +
            std::to_string(b) + " BEGIN SELECT RAISE(ABORT, 'panne'); END");
  EXPECT_THROW(MarquerEcrituresExportees(&db(), {std::to_string(a), std::to_string(b)}, 1, "X", "OFX", "EXPORT", "f",
                                         "", "", "u", 0, 0),
               SQLite::Exception);
  EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_ECRITURES WHERE nb_exports > 0 OR date_export IS NOT NULL")[0][0], "0");
  EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_EXPORTS")[0][0], "0");
}

// The steps build on each other: one successful export leaves one file, one mark and one row, and
// every later failure must leave exactly these.
TEST_F(ExportFilesTest, FileAndRecordsAreOneUnit) {
  const long long a = Ajouter({});
  const fs::path dir = out("unit");
  fs::create_directories(dir);
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // export looks for a free name.
  std::ofstream(dir / "f.txt") << "older";

  // A taken name gets a suffix; the older file is left as it was.
  int marked = -1;
  const std::string p1 = EnregistrerFichierMarque(db(), {"l1"}, dir.string() + "/", "f", ".txt", {std::to_string(a)}, 1,
                                                  "X", "OFX", "EXPORT", "", "", "u", 0, 0, &marked);
  EXPECT_EQ(p1, (dir / "f_2.txt").string());
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(ReadFile(dir / "f.txt"), "older");
  EXPECT_EQ(ReadFile(p1), "l1\r\n");
  EXPECT_EQ(Rows(db(), "SELECT fichier_genere FROM T_EXPORTS")[0][0], p1);
  // A folder outside the program's data gets the user's usual mode; the data folder stays private.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(p1.c_str(), &st), 0);
  // With a usual mask of 022, for example, the file gets 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
  const std::string inData = EnregistrerFichierMarque(db(), {"l0"}, (folder_->datas() / "releves").string() + "/", "p",
                                                      ".txt", {}, 1, "X", "OFX", "EXPORT", "", "", "u", 0, 0);
  ASSERT_EQ(::stat(inData.c_str(), &st), 0);
  // In the data folder the file is for its owner alone, whatever the mask is.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::remove(inData);
  // Clears the row of the file just removed, so that the counts below can expect a single row.
  db().exec("DELETE FROM T_EXPORTS WHERE fichier_genere LIKE '%p.txt'");

  // A recording that fails leaves no file, no mark of this call, no history row.
  HistoriqueEnPanne(db());
  EXPECT_THROW(EnregistrerFichierMarque(db(), {"l2"}, dir.string() + "/", "g", ".txt", {std::to_string(a)}, 1, "X",
                                        "OFX", "REEXPORT", "", "", "u", 0, 0),
               SQLite::Exception);
  EXPECT_EQ(Files(dir), (std::vector<fs::path>{dir / "f.txt", dir / "f_2.txt"}));
  // Still 1 from the first call: the mark made before the history row failed was rolled back.
  EXPECT_EQ(Rows(db(), "SELECT nb_exports FROM T_ECRITURES")[0][0], "1");
  EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_EXPORTS")[0][0], "1");

  // A commit that fails (a deferred constraint) after the file took its name removes it again.
  db().exec("DROP TRIGGER test_panne_historique");
  // SQLite does not enforce foreign keys by default. The setting has no effect inside a
  // transaction, so it must be made before the export opens one.
  db().exec("PRAGMA foreign_keys = ON");
  db().exec("CREATE TABLE test_parent (id INTEGER PRIMARY KEY)");
  // A deferred reference is checked at commit only. The value 42 has no parent, so the insert
  // succeeds and the commit is what fails.
  db().exec("CREATE TABLE test_enfant (pid INTEGER REFERENCES test_parent (id) DEFERRABLE INITIALLY DEFERRED)");
  db().exec("CREATE TRIGGER test_commit_refuse AFTER INSERT ON T_EXPORTS BEGIN INSERT INTO test_enfant VALUES (42); END");
  try {
    EnregistrerFichierMarque(db(), {"l3"}, dir.string() + "/", "h", ".txt", {std::to_string(a)}, 1, "X", "OFX",
                             "REEXPORT", "", "", "u", 0, 0);
    ADD_FAILURE() << "the commit should fail";
  } catch (const SQLite::Exception& e) {
    // Proves that the deferred constraint stopped the call, not some earlier error.
    EXPECT_NE(std::string(e.what()).find("FOREIGN KEY"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Files(dir), (std::vector<fs::path>{dir / "f.txt", dir / "f_2.txt"}));
  EXPECT_EQ(Rows(db(), "SELECT nb_exports FROM T_ECRITURES")[0][0], "1");
  EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_EXPORTS")[0][0], "1");
  // After a commit refused for a deferred key SQLite keeps the transaction open. Autocommit is
  // back only if the export rolled it back.
  EXPECT_TRUE(db().getHandle() && sqlite3_get_autocommit(db().getHandle()) != 0); // nothing left open
}

// The name is free when the export chooses it and taken before the file can be put there. The
// intruder must survive, and the history must follow the file to its new name.
TEST_F(ExportFilesTest, ANameTakenAfterTheCommitMovesTheFileAndItsRowToTheNextName) {
  const long long a = Ajouter({});
  const fs::path dir = out("pris");
  const std::string path =
      EnregistrerFichierExport(db(), {"l1"}, dir.string() + "/", "f", ".txt", [&](const std::string& AFichier) {
        // The callback does the recording and is told the path chosen so far. History row and mark
        // share one stamp, so they cannot differ by a second.
        THistoriqueExport h;
        h.stamp = Now();
        h.fichier_genere = AFichier;
        InsererHistoriqueExport(db(), h);
        MarquerLignes(db(), {std::to_string(a)}, h.stamp, "u", "OFX");
        std::ofstream(AFichier) << "venu entre-temps"; // taken before the file can take its name
      });
  EXPECT_EQ(path, (dir / "f_2.txt").string());
  EXPECT_EQ(ReadFile(dir / "f.txt"), "venu entre-temps");
  EXPECT_EQ(ReadFile(path), "l1\r\n");
  // The callback recorded f.txt; the row was corrected once the file had to move on to f_2.txt.
  EXPECT_EQ(Rows(db(), "SELECT fichier_genere FROM T_EXPORTS")[0][0], path);
  // Just the intruder and the export: no temporary file stays behind.
  EXPECT_EQ(Files(dir).size(), 2u);
}

TEST_F(ExportFilesTest, ARelativeFolderIsRecordedAsAFullPath) {
  const fs::path avant = fs::current_path();
  // The current folder belongs to the whole process. It is put back on the normal path and in the
  // catch block, or later tests would resolve their relative paths from here.
  fs::current_path(folder_->path());
  std::string path;
  try {
    path = EnregistrerFichierMarque(db(), {"l"}, "relatif/", "f", ".txt", {"1"}, 1, "X", "OFX", "REEXPORT", "", "",
                                    "u", 0, 0);
  } catch (...) {
    fs::current_path(avant);
    throw;
  }
  fs::current_path(avant);
  // The folder is resolved at the time of the export, so the recorded path still leads to the file
  // after the current folder has changed.
  EXPECT_EQ(path, (folder_->path() / "relatif" / "f.txt").string());
  EXPECT_EQ(Rows(db(), "SELECT fichier_genere FROM T_EXPORTS")[0][0], path);
}

// Known error codes get a French reason with the system's own text in brackets; one without a
// translation, such as EIO, shows the system text alone.
TEST(ExportFileErrors, FrenchReasonThenTheSystemText) {
  struct Cas {
    int err;
    std::string raison;
  };
  const Cas cas[] = {
      {EACCES, "acces refuse (droits insuffisants sur le dossier ou le fichier) (Permission denied)"},
      {ENOSPC, "plus de place disponible sur le disque (No space left on device)"},
      {ENOENT, "dossier introuvable (No such file or directory)"},
      {EROFS, "support en lecture seule (Read-only file system)"},
      {EIO, "Input/output error"},
  };
  for (const auto& c : cas) {
    try {
      // Must always throw; the line after it reports a failure if it returns.
      ErreurFichier("Creation impossible du fichier", "/d/releve.ofx", c.err);
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Creation impossible du fichier /d/releve.ofx : " + c.raison);
    }
  }
}

// The message gives the final name the user would look for, not that of a working file. A parent
// that is a file is reported as a folder not found, with a system text of its own.
TEST_F(ExportFilesTest, AFailedWriteNamesTheFileAskedFor) {
  // The folder cannot exist: its parent is a file.
  std::ofstream(out("plain-file")) << "x";
  const std::string dossier = (out("plain-file") / "sub").string() + "/";
  try {
    EnregistrerFichierMarque(db(), {"l"}, dossier, "releve_FR76", ".ofx", {"1"}, 1, "X", "OFX", "EXPORT", "", "", "u",
                             0, 0);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Creation impossible du fichier " + dossier +
                                         "releve_FR76.ofx : dossier introuvable (Not a directory)");
  }
  EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_EXPORTS")[0][0], "0");
  // The folder of exports under way must be empty again, so the failed attempt leaves nothing to
  // pick up later.
  EXPECT_TRUE(Files(folder_->datas() / "exports_en_cours").empty());
}

TEST(ExportHelpers, LinesHandedOnInPiecesEncodeAsTheWhole) {
  // Non-ASCII texts, some at the end of a line, one invalid byte: pieces end only where
  // converting them apart gives the same bytes.
  std::vector<std::string> lignes;
  // The tests run in order, so a number divisible by both 7 and 11, such as 77, takes the first
  // text. The bytes C3 and F0 each begin a character that the line never completes.
  for (int i = 0; i < 6000; ++i)
    lignes.push_back(i % 7 == 0    ? std::string("fin accentuée é")
                     : i % 11 == 0 ? std::string("octets \xC3") // cut characters at the line end
                     : i % 13 == 0 ? std::string("\xF0")
                                   : "ligne " + std::to_string(i) + " € 漢");
  std::string morceaux;
  int nb = 0;
  TLignesAnsi l([&](const std::string& AOctets) {
    morceaux += AOctets;
    ++nb;
  });
  for (const auto& s : lignes) l.Ajouter(s);
  // Hands on what is still held back; without it the last piece would be missing from the
  // comparison.
  l.Terminer();
  // With a single piece the comparison below would prove nothing about where pieces are cut.
  EXPECT_GT(nb, 1);
  EXPECT_EQ(morceaux, EncoderLignesAnsi(lignes));
}

// The first line is 65533 letters, one lead byte and CR LF, exactly 65536 bytes or 64 KB. Were the
// CR LF taken as the rest of the cut character, the two lines would run together.
TEST(ExportHelpers, APieceEndingAfterACutCharacterKeepsItsLineEnd) {
  // The first line fills a piece exactly and ends with the lead byte of a cut character.
  const std::vector<std::string> lignes = {std::string(64 * 1024 - 3, 'x') + "\xF0", "suite"};
  std::vector<std::string> morceaux;
  TLignesAnsi l([&](const std::string& AOctets) { morceaux.push_back(AOctets); });
  for (const auto& s : lignes) l.Ajouter(s);
  l.Terminer();
  // Stops here if the count is wrong, as the next checks index both pieces.
  ASSERT_EQ(morceaux.size(), 2u);
  // The lone lead byte becomes one question mark and the line end after it stays whole.
  EXPECT_EQ(morceaux[0], std::string(64 * 1024 - 3, 'x') + "?\r\n");
  EXPECT_EQ(morceaux[1], "suite\r\n");
  EXPECT_EQ(morceaux[0] + morceaux[1], EncoderLignesAnsi(lignes));
}

} // namespace
} // namespace qv::test
