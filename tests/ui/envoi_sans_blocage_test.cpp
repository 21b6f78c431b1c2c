// Mail from a window: the send runs on a worker thread while the event loop keeps turning,
// a box and the wait cursor say what is under way, and a send given up returns cleanly.
#include "ui/EnvoiSansBlocage.h"

#include "support/SmtpServerFixture.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

namespace qv {
namespace {

SmtpMessage Message(const std::string& from) {
  SmtpMessage m;
  m.from = {"ACME", from};
  m.to = {{"", "dest@client.test"}};
  m.subject = "Essai";
  m.body = "Corps";
  return m;
}

// Counts the event loop's turns while a send is under way and what the user sees then.
struct Observateur {
  QTimer timer;
  int tours = 0;
  int toursAvecBoite = 0;
  std::string libelle;
  bool sablier = false;
  std::function<void(QDialog*)> pendant;
  Observateur() {
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      ++tours;
      auto* boite = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!boite || boite->objectName() != QLatin1String(ui::kNomBoiteEnvoi)) return;
      ++toursAvecBoite;
      if (const auto* l = boite->findChild<QLabel*>(QStringLiteral("LabelEnvoi"))) libelle = l->text().toStdString();
      sablier = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
      if (pendant) pendant(boite);
    });
    timer.start();
  }
};

TEST(EnvoiSansBlocage, ASilentServerLeavesTheLoopTurningAndFailsInFrench) {
  test::SilentTcpServer silent;
  SetSmtpConnectTimeoutMsForTests(300);
  ui::EnvoiSansBlocage installe;
  Observateur obs;
  std::string erreur;
  const bool ok = SmtpSendWaiting("Envoi du rapport...", {"127.0.0.1", silent.port(), "u@x.test", "secret", ""},
                                  Message("u@x.test"), erreur);
  ClearSmtpTimeoutsForTests();
  EXPECT_FALSE(ok);
  EXPECT_EQ(erreur.rfind("Envoi SMTP impossible : Le serveur 127.0.0.1:" + std::to_string(silent.port()) + " n'a pas répondu à temps", 0), 0u)
      << erreur;
  EXPECT_GT(obs.toursAvecBoite, 0); // the window's loop kept turning during the send
  EXPECT_EQ(obs.libelle, "Envoi du rapport...");
  EXPECT_TRUE(obs.sablier);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr); // restored after
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(EnvoiSansBlocage, ALoopLeftBeforeTheEndGivesTheSendUpAndReturns) {
  test::SilentTcpServer silent; // the default 30 s connect time-out stays
  ui::EnvoiSansBlocage installe;
  Observateur obs;
  // The box's loop ends as when the program closes under it.
  obs.pendant = [](QDialog* boite) { boite->done(QDialog::Rejected); };
  std::string erreur;
  EXPECT_FALSE(SmtpSendWaiting("Envoi du rapport...", {"127.0.0.1", silent.port(), "u@x.test", "secret", ""},
                               Message("u@x.test"), erreur));
  EXPECT_EQ(erreur, "Envoi SMTP impossible : envoi abandonne a la fermeture");
}

TEST(EnvoiSansBlocage, AMailThatLeavesArrivesWhole) {
  test::SmtpServerFixture server;
  ui::EnvoiSansBlocage installe;
  Observateur obs;
  std::string erreur;
  EXPECT_TRUE(SmtpSendWaiting("Envoi du message...",
                              {"127.0.0.1", server.port(), server.options().user, server.options().password,
                               test::TestCaFile().string()},
                              Message(server.options().user), erreur))
      << erreur;
  const auto mails = server.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "Essai");
  EXPECT_EQ(mails[0].body, "Corps");
}

TEST(EnvoiSansBlocage, WithoutAWaiterTheSendStaysOnTheCallersThread) {
  test::SilentTcpServer silent;
  SetSmtpConnectTimeoutMsForTests(100);
  Observateur obs;
  std::string erreur;
  EXPECT_FALSE(SmtpSendWaiting("Envoi du rapport...", {"127.0.0.1", silent.port(), "u@x.test", "secret", ""},
                               Message("u@x.test"), erreur));
  ClearSmtpTimeoutsForTests();
  EXPECT_EQ(obs.tours, 0); // command runs: no loop, no box
}

} // namespace
} // namespace qv
