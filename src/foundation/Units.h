// Start and end steps of every unit, run from one ordered table per subsystem: start in table
// order, end in reverse. No unit registers itself from a static constructor.
#pragma once

#include <span>

namespace qel {

struct UnitSteps {
  const char* Name;
  void (*Init)();
  void (*Done)();
};

std::span<const UnitSteps> FoundationUnits();
std::span<const UnitSteps> ImagingUnits();
std::span<const UnitSteps> PackageUnits();
std::span<const UnitSteps> AppUnits();
std::span<const UnitSteps> ControlsUnits();
std::span<const UnitSteps> TextUnits();
std::span<const UnitSteps> Render3DUnits();
std::span<const UnitSteps> SlidesUnits();
std::span<const UnitSteps> EffectsUnits();
std::span<const UnitSteps> MediaUnits();
std::span<const UnitSteps> PlayerUnits();

// Every subsystem in order; running them twice without Done in between does nothing. Built in the
// top room (player), the only one that links every table; InitAllUnits hands DoneAllUnits to
// SetUnitsEnd, so that EndProcess runs the end steps from any room.
void InitAllUnits();
void DoneAllUnits();
using UnitsEndHook = void (*)();
void SetUnitsEnd(UnitsEndHook done);

// The exit code the process ends with.
void SetExitCode(int code);
int GetExitCode();
// Ends the process with the exit code through the normal exit path: the units' end steps run.
[[noreturn]] void EndProcess();
// Tests put a hook here that throws instead of ending; nullptr restores the real end.
using EndProcessHook = void (*)();
void SetEndProcessHook(EndProcessHook hook);

}  // namespace qel
