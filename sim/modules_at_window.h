#pragma once
// Which QuendaKit modules were in the process when the game created its window:
// a launcher must bring the DLL in before that moment.

namespace sim {

/// Notes which QuendaKit modules are loaded now; called right before the window exists.
void recordModulesAtWindow();

}  // namespace sim
