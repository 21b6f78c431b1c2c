// The windows on a 1024x768 screen: the offscreen platform is given that screen before the
// application starts, whatever platform the caller named.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QUORVANE_TEST_DATA "/screen-1024x768.json");
  static int qtArgc = 1;
  static char name[] = "quorvane-small-screen-tests";
  static char* qtArgv[] = {name, nullptr};
  QApplication app(qtArgc, qtArgv);
  return RUN_ALL_TESTS();
}
