// Account owners: the save rules of the edit panel, the chosen owner, the link log, and the
// window driven through its buttons.
#include "ModalDriver.h"
#include "ReviewFixture.h"

#include "platform/Text.h"
#include "store/IdentificationSociete.h"
#include "windows/UBridgeProprietaires.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

namespace qv::test {
namespace {

// Checks how TProprietairesComptes saves and chooses an owner, and what TFormBridgeProprietaires
// hands back to its caller. The first tests set the edit fields directly, after Init has proposed
// a name and an address and Ouvrir has loaded the list, then compare the result with
// T_PROPRIETAIRES_COMPTES. Saving and choosing are linked, since Selectionner may write the panel
// before it returns an owner. The last test follows the same path through the window's buttons,
// with steps queued on a ModalDriver.
class OwnersTest : public ReviewFixture {
protected:
  // The fixed telephone and observation make it visible when a save overwrites them. Returns the
  // new row's id.
  long long Proprietaire(const std::string& nom, const std::string& email, int actif = 1) {
    SQLite::Statement q(db(), "INSERT INTO T_PROPRIETAIRES_COMPTES (nom, email, telephone, observation, actif) "
                              "VALUES (:n, :e, '0102', 'obs', :a)");
    q.bind(":n", nom);
    q.bind(":e", email);
    q.bind(":a", actif);
    q.exec();
    return db().getLastInsertRowid();
  }
  // NULL columns read as empty strings, and ordering by id gives the rows in the order of their
  // creation.
  RowsT Tous() {
    return Rows(db(), "SELECT proprietaire_id, nom, email, COALESCE(telephone,''), COALESCE(observation,''), actif, "
                      "COALESCE(user_creation,''), COALESCE(user_modification,'') FROM T_PROPRIETAIRES_COMPTES "
                      "ORDER BY proprietaire_id");
  }
  SQLite::Database* cnx() { return ConnectionOf(dm()); }
};

// One owner, one address, whatever its case: a new panel or an edited owner that takes
// another listed owner's address is refused with the duplicate message, nothing written.
TEST_F(OwnersTest, AnAddressKnownInAnotherCaseIsRefusedAndNothingIsWritten) {
  const long long alice = Proprietaire("Alice", "alice@client.test");
  const long long bob = Proprietaire("Bob", "bob@client.test");
  const RowsT avant = Tous();
  struct Case {
    const char* what;
    long long charge; // 0: "Nouveau"
    const char* email;
  } cases[] = {
      {"new owner, address in another case", 0, "Alice@CLIENT.test"},
      {"new owner, same address with blanks", 0, "  alice@client.test "},
      {"edited owner, another's address in another case", bob, "ALICE@client.TEST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TProprietairesComptes p(cnx(), prompts_);
    p.Init("", "");
    ASSERT_TRUE(p.Ouvrir());
    if (c.charge) {
      p.FLigneCourante = 1; // Bob, listed after Alice
      p.ChargerCourant();
      ASSERT_EQ(p.FCurrentId, bob);
    } else {
      p.ViderEdition();
    }
    p.FNom = "Nouveau nom";
    p.FEmail = c.email;
    prompts_.Clear();
    p.Enregistrer();
    ASSERT_EQ(prompts_.shown.size(), 1u);
    EXPECT_EQ(prompts_.shown[0].text, "Cet email est deja celui du proprietaire d'un autre compte : " + Trim(c.email));
    EXPECT_EQ(prompts_.shown[0].kind, ui::PromptKind::Warning);
    EXPECT_FALSE(p.Selectionner()); // the same refusal from the other button
    EXPECT_EQ(Tous(), avant);
    EXPECT_EQ(p.FSelected.ProprietaireId, 0);
  }
  // The owner's own address in another case is still its own.
  TProprietairesComptes p(cnx(), prompts_);
  p.Init("", "");
  ASSERT_TRUE(p.Ouvrir());
  p.ChargerCourant(); // Alice
  p.FEmail = "ALICE@client.test";
  p.Enregistrer();
  EXPECT_EQ(prompts_.LastText(), "Proprietaire du compte bancaire enregistre.");
  EXPECT_EQ(p.FSelected.ProprietaireId, alice);
  // The rule holds in the database too, whatever writes there.
  EXPECT_THROW(Proprietaire("Autre", " Bob@Client.Test"), SQLite::Exception);
}

TEST_F(OwnersTest, SelectingRightAfterOpeningSavesThePanelAsItStands) {
  const long long id = Proprietaire("Ancien", "client@acme.test");
  Proprietaire("Retire", "retire@acme.test", 0);
  TProprietairesComptes p(cnx(), prompts_);
  p.Init(" ACME ", " client@acme.test ");
  ASSERT_TRUE(p.Ouvrir());
  EXPECT_EQ(p.Liste().size(), 1u); // inactive owners are not listed
  EXPECT_EQ(p.FNom, "ACME");
  // A listed owner already has the default address: it is chosen from the list, never rewritten.
  EXPECT_EQ(p.FLigneCourante, 0);
  EXPECT_FALSE(p.Selectionner());
  EXPECT_EQ(prompts_.LastText(), "Cet email est deja celui du proprietaire d'un autre compte : client@acme.test");
  EXPECT_EQ(Tous().at(0), (std::vector<std::string>{std::to_string(id), "Ancien", "client@acme.test", "0102", "obs",
                                                    "1", "", ""}));
  p.ViderEdition();
  EXPECT_TRUE(p.Selectionner());
  EXPECT_EQ(p.FSelected.ProprietaireId, id);

  // An unknown address creates an owner; an inactive owner's address brings it back.
  TProprietairesComptes n(cnx(), prompts_);
  n.Init("Nouvelle", "@");
  ASSERT_TRUE(n.Ouvrir());
  EXPECT_TRUE(n.Selectionner()); // a lone at sign passes
  EXPECT_EQ(n.FSelected.Email, "@");
  EXPECT_GT(n.FSelected.ProprietaireId, id);
  TProprietairesComptes r(cnx(), prompts_);
  r.Init("Revenu", "RETIRE@acme.test");
  ASSERT_TRUE(r.Ouvrir());
  EXPECT_TRUE(r.Selectionner());
  EXPECT_EQ(Rows(db(), "SELECT nom, actif FROM T_PROPRIETAIRES_COMPTES WHERE lower(email) = 'retire@acme.test'"),
            (RowsT{{"Revenu", "1"}}));
}

TEST_F(OwnersTest, ValidationAndAnEmptyList) {
  TProprietairesComptes p(cnx(), prompts_);
  p.Init("", "");
  ASSERT_TRUE(p.Ouvrir());
  // The panel is blank and the list has no row to fall back on, so the check of the name refuses.
  EXPECT_FALSE(p.Selectionner());
  EXPECT_EQ(prompts_.LastText(), "Le nom du client ou de la societe est obligatoire.");
  p.FNom = "ACME";
  // The name is now valid, so these cases reach the address check: empty, only spaces, and without
  // an at sign.
  for (const char* email : {"", "   ", "sans-arobase"}) {
    p.FEmail = email;
    EXPECT_FALSE(p.SauverCourant());
    EXPECT_EQ(prompts_.LastText(), "Email obligatoire et valide.");
  }
  EXPECT_TRUE(Tous().empty());
}

TEST_F(OwnersTest, TheListOnlyMovesUntilADoubleClickAndAConflictKeepsTheChoice) {
  const long long a = Proprietaire("Alpha", "a@x.test");
  Proprietaire("Beta", "b@x.test");
  TProprietairesComptes p(cnx(), prompts_);
  p.Init("", "");
  ASSERT_TRUE(p.Ouvrir());
  // Moving the current row loads nothing; the panel is filled only by ChargerCourant.
  p.FLigneCourante = 1;
  EXPECT_TRUE(p.FNom.empty());
  p.ChargerCourant();
  EXPECT_EQ(p.FNom, "Beta");
  // Giving the loaded owner another owner's address is refused by the unique index, in French.
  p.FEmail = "a@x.test";
  // Beta is loaded, so the save is tied to its id and does not switch to Alpha by address. The
  // refusal arrives as an exception, not as a prompt.
  try {
    p.SauverCourant();
    ADD_FAILURE() << "the unique index should refuse the address";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Cet email est deja celui du proprietaire d'un autre compte : a@x.test");
  }
  EXPECT_EQ(p.FSelected.ProprietaireId, 0);
  // Unties the panel from Beta; otherwise the next save would still be aimed at that owner.
  p.ViderEdition();
  EXPECT_EQ(p.FCurrentId, 0);
  p.FLigneCourante = 0;
  EXPECT_TRUE(p.Selectionner()); // blank panel: the current row is taken first
  EXPECT_EQ(p.FSelected.ProprietaireId, a);
}

TEST_F(OwnersTest, EveryMailedLinkIsRecorded) {
  TFormBridgeProprietaires::JournaliserLien(nullptr, 1, "n", "e", "l", "j", "OK", "m"); // nothing, no error
  // A link whose mail failed is recorded too, with its message and the JSON as received.
  TFormBridgeProprietaires::JournaliserLien(cnx(), 7, "ACME", "c@acme.test", "https://x/s", "{\"url\":1}", "ECHEC",
                                            "mail refuse");
  EXPECT_EQ(Rows(db(), "SELECT proprietaire_id, nom, email, lien_bridge, json_reponse, date_envoi, heure_envoi, "
                       "resultat, message FROM T_ENVOIS_LIENS_BRIDGE"),
            (RowsT{{"7", "ACME", "c@acme.test", "https://x/s", "{\"url\":1}", "2024-05-20", "14:30:05", "ECHEC",
                    "mail refuse"}}));
}

TEST_F(OwnersTest, TheWindowReturnsTheChosenOwnerOrNothingWhenCancelled) {
  Proprietaire("Alpha", "a@x.test");
  // One driver serves both openings below: its first step answers the first call, its second step
  // the next.
  ModalDriver driver;
  driver.Then<TFormBridgeProprietaires>([](TFormBridgeProprietaires* f) {
    EXPECT_EQ(f->EditNom->text().toStdString(), "ACME");
    f->EditTelephone->setText("0600");
    // This save outlasts the cancel: ACME is in the list when the window opens again.
    f->BtnEnregistrer->click();            // saved, window stays open
    f->BtnAnnuler->click();                // then cancelled
  });
  driver.Then<TFormBridgeProprietaires>([](TFormBridgeProprietaires* f) {
    f->DBGrid1->setCurrentCell(0, 0);
    f->BtnNouveau->click();
    f->BtnSelectionner->click();           // blank panel: the list's current row
  });
  long long id = -1;
  // Filled on purpose, to show that cancelling resets all three results.
  std::string nom = "x", email = "x";
  EXPECT_FALSE(TFormBridgeProprietaires::SelectionnerProprietaire(cnx(), id, nom, email, "ACME", "c@acme.test",
                                                                  &prompts_));
  EXPECT_EQ(id, 0);
  EXPECT_EQ(nom, "");
  EXPECT_EQ(email, "");
  EXPECT_EQ(prompts_.LastText(), "Proprietaire du compte bancaire enregistre.");
  EXPECT_TRUE(TFormBridgeProprietaires::SelectionnerProprietaire(cnx(), id, nom, email, "", "", &prompts_));
  EXPECT_TRUE(driver.Done());
  EXPECT_TRUE(driver.unexpected.empty());
  EXPECT_EQ(nom, "ACME"); // listed first (ordered by name)
  EXPECT_EQ(email, "c@acme.test");

  // Without a connection the call reports the problem and returns false.
  EXPECT_FALSE(TFormBridgeProprietaires::SelectionnerProprietaire(nullptr, id, nom, email, "", "", &prompts_));
  EXPECT_EQ(prompts_.LastText(), "Base SQLite non connectee. Impossible de lire les proprietaires de comptes.");
}

} // namespace
} // namespace qv::test
