#pragma once
// The interactive road of the main block: splash, data module, main window (with the
// login), first show and the event loop.
namespace qv {

class TDataModule1;
struct TFenetresAnnexes;
namespace ui {
class Prompts;
}

// Returns the process exit status.
int RunInteractive(int argc, char** argv);

// The program's own windows that the main window opens.
TFenetresAnnexes FenetresAnnexesQuorvane(TDataModule1& ADm, ui::Prompts& APrompts);

} // namespace qv
