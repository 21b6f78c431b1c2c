#pragma once
// The interactive road of the main block: splash, data module, main window (with the
// login), first show and the event loop.
#include <functional>

namespace qv {

class TDataModule1;
struct TFenetresAnnexes;
namespace ui {
class Prompts;
}

// Creates the data module; when the database or the settings file cannot be used, or the
// service's settings are not filled in yet, says why on standard error and in a box (after
// AAvantMessage, which hides the splash) and gives false: the run ends there.
bool CreerModuleDonnees(TDataModule1& ADm, ui::Prompts& APrompts, const std::function<void()>& AAvantMessage = {});

// Returns the process exit status.
int RunInteractive(int argc, char** argv);

// The program's own windows that the main window opens.
TFenetresAnnexes FenetresAnnexesQuorvane(TDataModule1& ADm, ui::Prompts& APrompts);

} // namespace qv
