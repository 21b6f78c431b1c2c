// The standard-error line of a command run and where help and version are honoured.
#include "app/AideCommande.h"
#include "app/LigneErreurCommande.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using Args = std::vector<std::string>;

// Noter keeps the first message that decides the failure and Ecrire writes it at most once. An OK
// result, side steps and the closing summary do not count, which is why Texte() is still empty
// after four calls.
TEST(LigneErreurCommande, TheFirstDecidingRefusalOrFailureIsWrittenOnceOnOneLine) {
  TLigneErreurCommande ligne;
  ligne.Noter("SYNCHRO", "Verrou global de synchronisation acquis", "OK");
  ligne.Noter("RAPPORT_SYNC", "Erreur envoi rapport de synchronisation : refus", "ECHEC"); // a side step
  ligne.Noter("EXPORT", "Reprise des exports interrompus impossible : x", "ECHEC");       // a side step
  ligne.Noter("PROGRAMME", "Fin du mode synchro : echec", "ECHEC");                       // a summary
  EXPECT_EQ(ligne.Texte(), "");
  ligne.Noter("SYNCHRO", "Synchronisation incomplete : compte A.\r\n2 ecriture(s)", "ECHEC");
  ligne.Noter("EXPORT_COMMANDE", "Format invalide : utilisez CSV ou OFX", "ECHEC");
  ::testing::internal::CaptureStderr();
  // The first failure wins over the later one about the format, the line break becomes two blanks,
  // one for each of its characters, and the second Ecrire prints nothing.
  ligne.Ecrire();
  ligne.Ecrire();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Quorvane : Synchronisation incomplete : compte A.  2 ecriture(s)\n");

  // A long answer quoted by the failure is cut where its log line is.
  TLigneErreurCommande longue;
  longue.Noter("TOKEN", "Erreur token Bridge HTTP 500 : " + std::string(1 << 20, 'x'), "ECHEC");
  ::testing::internal::CaptureStderr();
  longue.Ecrire();
  // The message is cut to 4000 characters, not counting the program name in front: its fixed
  // beginning takes 31, which leaves 3969 times x.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Quorvane : Erreur token Bridge HTTP 500 : " + std::string(4000 - 31, 'x') + "\n");

  TLigneErreurCommande sansRaison;
  ::testing::internal::CaptureStderr();
  sansRaison.Ecrire();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Quorvane : échec de la commande (voir le journal des opérations)\n");
}

TEST(AideCommande, HelpAndVersionAreHonouredWhereNoCommandArgumentStands) {
  struct Cas {
    Args args;
    bool aide, version;
  };
  // --help and --version count as options up to the place where the security code would stand;
  // after the code they are argument values. An unknown word such as x does not stop them. They
  // must be in lower case, although the keyword itself may be /SYNCHRO.
  const Cas cas[] = {
      {{"quorvane", "--help"}, true, false},
      {{"quorvane", "-h", "synchro", "AB12CD34"}, true, false},
      {{"quorvane", "--version"}, false, true},
      {{"quorvane", "x", "--version"}, false, true},
      {{"quorvane", "export", "--help"}, true, false},
      {{"quorvane", "/SYNCHRO", "-h"}, true, false},
      // The value of a command's argument stays that argument.
      {{"quorvane", "export", "AB12CD34", "TOUS", "-", "-", "CSV", "--help", "NON"}, false, false},
      {{"quorvane", "synchro", "AB12CD34", "--version"}, false, false},
      {{"quorvane", "--HELP"}, false, false},
      {{"quorvane"}, false, false},
  };
  for (const Cas& c : cas) {
    std::string texte;
    const bool demande = AideOuVersionDemandee(c.args, texte);
    EXPECT_EQ(demande, c.aide || c.version) << c.args.back();
    if (c.aide) {
      EXPECT_EQ(texte, TexteAideCommande());
    }
    if (c.version) {
      EXPECT_EQ(texte, TexteVersion());
    }
  }
  EXPECT_EQ(TexteVersion(), "Quorvane 1.0.0\n");
}

} // namespace
} // namespace qv
