// Exports killed at each step of a file's recording (a child process that dies there as
// under kill -9), then settled as the next start does: every file has its history row and
// its lines marked, no line is in two files, no temporary file is left.
#include "export/CardJournal.h"
#include "export/CsvExport.h"
#include "export/ExportSelection.h"
#include "export/ExportsEnCours.h"
#include "export/OfxExport.h"

#include "export/ExportFixture.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

class InterruptedExportTest : public ExportFixture {
protected:
  // Semer on an emptied store and export folder.
  void SemerAnouveau(const std::string& format) {
    db().exec("DELETE FROM T_ECRITURES; DELETE FROM T_EXPORTS");
    fs::remove_all(out("exports"));
    lignes_.clear();
    Semer(format);
  }
  // Two files of two lines each: two IBANs, or two card accounts for the journal.
  void Semer(const std::string& format) {
    const bool cartes = format == "journal";
    int k = 0;
    for (const long long compte : {1, 2}) {
      for (int i = 0; i < 2; ++i) {
        Ligne l;
        l.compte_id = compte;
        l.iban = (cartes ? "FR76CARTE" : "FR76COMPTE") + std::to_string(compte);
        l.amount = -10.0 - ++k;
        l.date = "2024-03-0" + std::to_string(k);
        l.id_bridge = "idb-" + std::to_string(k) + "-z";
        if (cartes) {
          l.account_type = "card";
          l.bank_name = "Banque Test / CARTE";
        }
        lignes_[Ajouter(l)] = l.id_bridge;
      }
    }
  }

  // What marks a line in a file of the format.
  std::string Trace(const std::string& format, long long id) {
    if (format == "csv") return ";" + lignes_[id] + ";";
    if (format == "ofx") return "<FITID>" + lignes_[id] + "</FITID>";
    return "\"CB-" + std::to_string(id) + "\"";
  }

  int Exporter(const std::string& format) {
    const bool cartes = format == "journal";
    ChargerExportEnMemTable(dm(), "", "", "", "", false, cartes ? "CARD" : "NOCARD");
    int fichiers = 0;
    if (format == "csv") return ExporterCSVCompte(dm(), "", Dossier(), "", "", "EXPORT", false);
    if (format == "ofx") return EcrireRelevesOFX(db(), dm().FDMemTableExport.rows, Dossier(), "EXPORT", "alice", fichiers);
    return ExporterComptableCartes(dm(), "CB", "5112", Dossier(), "EXPORT", fichiers);
  }

  std::string Dossier() const { return out("exports").string() + "/"; }
  fs::path Entrees() const { return folder_->datas() / "exports_en_cours"; }

  std::vector<fs::path> Visibles() {
    std::vector<fs::path> v;
    for (const auto& p : Files(out("exports")))
      if (p.filename().string()[0] != '.') v.push_back(p);
    return v;
  }
  std::size_t Temporaires() { return Files(out("exports")).size() - Visibles().size(); }
  long long Nombre(const std::string& sql) { return std::stoll(Rows(db(), sql)[0][0]); }

  // The unit of file, marks and history row, over everything written so far.
  void VerifierUnite(const std::string& format) {
    EXPECT_EQ(Temporaires(), 0u);
    EXPECT_TRUE(Files(Entrees()).empty());
    std::map<long long, int> fichiersParLigne;
    for (const fs::path& f : Visibles()) {
      const std::string texte = ReadFile(f);
      int dedans = 0;
      for (const auto& [id, idb] : lignes_)
        if (texte.find(Trace(format, id)) != std::string::npos) {
          ++fichiersParLigne[id];
          ++dedans;
        }
      const auto ligne = Rows(db(), "SELECT COUNT(*), MAX(nb_ecritures_exportees) FROM T_EXPORTS WHERE "
                                    "fichier_genere = '" + f.string() + "'");
      EXPECT_EQ(ligne[0][0], "1") << f;
      EXPECT_EQ(ligne[0][1], std::to_string(dedans)) << f;
    }
    // No history row without its file, no marked line outside a file, none in two.
    EXPECT_EQ(Nombre("SELECT COUNT(*) FROM T_EXPORTS"), static_cast<long long>(Visibles().size()));
    for (const auto& [id, idb] : lignes_) {
      const long long marques = Nombre("SELECT nb_exports FROM T_ECRITURES WHERE ecriture_id = " + std::to_string(id));
      EXPECT_EQ(marques, fichiersParLigne.count(id) ? 1 : 0) << idb;
      if (fichiersParLigne.count(id)) { EXPECT_EQ(fichiersParLigne[id], 1) << idb; }
    }
  }

  std::map<long long, std::string> lignes_;
};

TEST_F(InterruptedExportTest, AKillAtAnyStepIsFinishedOrUndoneAndTheNextExportWritesEachLineOnce) {
  struct Cas {
    std::string etape;
    int fichier;  // the file whose recording is killed
    bool valide;  // its marks and history row were committed
    bool place;   // it already has its name
  };
  const Cas cas[] = {{"entree", 1, false, false},     {"temporaire_cree", 1, false, false},
                     {"temporaire", 1, false, false}, {"marque", 1, false, false},
                     {"valide", 1, true, false},      {"place", 1, true, true},
                     {"temporaire#2", 2, false, false}, {"valide#2", 2, true, false}};
  for (const std::string format : {"csv", "ofx", "journal"}) {
    for (const Cas& c : cas) {
      SCOPED_TRACE(format + " " + c.etape);
      SemerAnouveau(format);

      const ChildResult r = RunChild(QUORVANE_EXPORT_CHILD, {format, Dossier(), "EXPORT", c.etape});
      ASSERT_TRUE(r.signaled && r.signal == SIGKILL) << r.exitStatus << " " << r.err;

      // Left as the kill found it: never a named file ahead of its commit.
      const long long faits = c.fichier - 1 + (c.valide ? 1 : 0);
      EXPECT_EQ(Nombre("SELECT COUNT(*) FROM T_EXPORTS"), faits);
      EXPECT_EQ(Visibles().size(), std::size_t(c.fichier - 1 + (c.place ? 1 : 0)));
      EXPECT_EQ(Temporaires(), std::size_t(c.etape == "entree" || c.place ? 0 : 1));
      EXPECT_EQ(Files(Entrees()).size(), 1u);

      const std::vector<std::string> reprise = ReprendreExportsInterrompus(db());
      EXPECT_EQ(Visibles().size(), std::size_t(faits));
      VerifierUnite(format);
      if (c.valide && !c.place) {
        ASSERT_EQ(reprise.size(), 1u);
        EXPECT_EQ(reprise[0].rfind("Export interrompu termine : fichier " + Dossier(), 0), 0u) << reprise[0];
      }
      EXPECT_TRUE(ReprendreExportsInterrompus(db()).empty()); // nothing left to settle

      EXPECT_EQ(Exporter(format), 4 - 2 * faits);
      EXPECT_EQ(Visibles().size(), 2u);
      VerifierUnite(format);
    }
  }
}

TEST_F(InterruptedExportTest, AFailureAtAnyStepLeavesNoHiddenFileAndTheNextExportWritesEachLineOnce) {
  struct Cas {
    std::string etape; // the step whose system call fails as on a full disk
    int fichier;       // the file whose recording fails
    bool valide;       // its marks and history row were committed
  };
  const Cas cas[] = {{"!droits", 1, false},     {"!ecriture", 1, false},   {"!ecriture#2", 2, false},
                     {"!fsync", 1, false},      {"!fermeture", 1, false},  {"!validation", 1, false},
                     {"!validation#2", 2, false}, {"!placement", 1, true}, {"!placement#2", 2, true}};
  for (const std::string format : {"csv", "ofx", "journal"}) {
    for (const Cas& c : cas) {
      SCOPED_TRACE(format + " " + c.etape);
      SemerAnouveau(format);

      const ChildResult r = RunChild(QUORVANE_EXPORT_CHILD, {format, Dossier(), "EXPORT", c.etape});
      ASSERT_TRUE(r.exited && r.exitStatus == 1) << r.exitStatus << " " << r.err;
      // The reason names the file asked for, never the temporary one.
      EXPECT_EQ(r.err.find(".quorvane-export-"), std::string::npos) << r.err;
      if (c.etape.rfind("!validation", 0) != 0) {
        EXPECT_NE(r.err.find(Dossier()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("plus de place disponible sur le disque"), std::string::npos) << r.err;
      }

      const long long faits = c.fichier - 1 + (c.valide ? 1 : 0);
      EXPECT_EQ(Nombre("SELECT COUNT(*) FROM T_EXPORTS"), faits);
      EXPECT_EQ(Visibles().size(), std::size_t(c.fichier - 1));
      if (!c.valide) {
        // Nothing committed: the failed file went at once, with its entry.
        EXPECT_EQ(Temporaires(), 0u);
        EXPECT_TRUE(Files(Entrees()).empty());
      } else {
        // Committed but not in place: the entry stays, and the next start puts the file there.
        EXPECT_EQ(Temporaires(), 1u);
        EXPECT_EQ(Files(Entrees()).size(), 1u);
      }
      ReprendreExportsInterrompus(db());
      EXPECT_EQ(Visibles().size(), std::size_t(faits));
      VerifierUnite(format);

      EXPECT_EQ(Exporter(format), 4 - 2 * faits);
      EXPECT_EQ(Visibles().size(), 2u);
      VerifierUnite(format);
    }
  }
}

TEST_F(InterruptedExportTest, AFullDiskLeavesNoHiddenFileBehind) {
  // A real full file system: a 64 KiB tmpfs mounted over the export folder in a mount
  // namespace of the child's own, where the system lets one be made.
  constexpr const char* kScript = "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 99; "
                                  "\"$2\" \"$3\" \"$1\" EXPORT; echo \"rc=$?\"; ls -A \"$1\"";
  // unshare itself may be refused (a chroot, a container): no namespace, nothing to test here.
  const ChildResult essai = RunChild("/usr/bin/unshare", {"-rm", "/bin/true"});
  if (!essai.exited || essai.exitStatus != 0) GTEST_SKIP() << "no mount namespace here: " << essai.err;
  for (const std::string format : {"csv", "ofx", "journal"}) {
    SCOPED_TRACE(format);
    db().exec("DELETE FROM T_ECRITURES; DELETE FROM T_EXPORTS");
    fs::remove_all(out("exports"));
    fs::create_directories(out("exports"));
    {
      SQLite::Transaction tx(db());
      for (int i = 0; i < 3000; ++i) {
        Ligne l;
        l.iban = format == "journal" ? "FR76CARTE1" : "FR76COMPTE1";
        l.description = "Libelle d'une ligne parmi beaucoup d'autres " + std::to_string(i);
        l.provider = l.description;
        if (format == "journal") {
          l.account_type = "card";
          l.bank_name = "Banque Test / CARTE";
        }
        Ajouter(l);
      }
      tx.commit();
    }
    const ChildResult r = RunChild("/usr/bin/unshare", {"-rm", "/bin/sh", "-c", kScript, "sh", out("exports").string(),
                                                        QUORVANE_EXPORT_CHILD, format});
    if (r.exited && r.exitStatus == 99) GTEST_SKIP() << "no mount namespace here: " << r.err;
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << " " << r.err;
    // The export failed on the full disk, and the folder is left empty: no hidden file.
    EXPECT_EQ(r.out, "rc=1\n");
    EXPECT_NE(r.err.find("plus de place disponible sur le disque"), std::string::npos) << r.err;
    EXPECT_TRUE(Files(Entrees()).empty());
    EXPECT_EQ(Nombre("SELECT COUNT(*) FROM T_EXPORTS"), 0);
    EXPECT_EQ(Nombre("SELECT COUNT(*) FROM T_ECRITURES WHERE nb_exports > 0"), 0);
  }
}

TEST_F(InterruptedExportTest, AnExportStillRunningInAnotherProcessIsLeftAlone) {
  Semer("ofx");
  // A live export holds its entry: the recovery of another instance must not touch it.
  TExportEnCours enCours(db(), Dossier());
  fs::create_directories(out("exports"));
  std::ofstream(enCours.Temporaire()) << "contenu";
  EXPECT_TRUE(ReprendreExportsInterrompus(db()).empty());
  EXPECT_TRUE(fs::exists(enCours.Temporaire()));
  // Nor does an export run meanwhile by another process.
  const ChildResult r = RunChild(QUORVANE_EXPORT_CHILD, {"ofx", Dossier(), "EXPORT"});
  EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.err;
  EXPECT_EQ(r.out, "4\n");
  EXPECT_TRUE(fs::exists(enCours.Temporaire()));
  EXPECT_EQ(Files(Entrees()).size(), 1u);
}

} // namespace
} // namespace qv::test
