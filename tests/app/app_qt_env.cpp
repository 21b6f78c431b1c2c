// The QApplication the window tests of this executable need, created once for the run.
#include <QApplication>
#include <gtest/gtest.h>

#include <memory>

namespace {

class AppQtEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "quorvane-app-tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) FApp = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { FApp.reset(); }

private:
  std::unique_ptr<QApplication> FApp;
};

[[maybe_unused]] ::testing::Environment* const gAppQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppQtEnvironment);

} // namespace
