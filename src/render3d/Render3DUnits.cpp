/*
 * Gathers the start and end steps of the rendering units into one table for a caller to run.
 */
#include "foundation/Units.h"
#include "render3d/DX11Buffers.h"
#include "render3d/DX11Classes.h"
#include "render3d/DX11Wrapper.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/ShaderTables.h"
#include "render3d/kvDev3DDrawer.h"

namespace qel {

std::span<const UnitSteps> Render3DUnits() {
  // Static because the returned span only points at the rows, which must outlive the call.
  static const UnitSteps table[] = {
      {"DX11Buffers", DX11BuffersInit, DX11BuffersDone},
      {"DX11Classes", DX11ClassesInit, DX11ClassesDone},
      {"DX11Wrapper", DX11WrapperInit, DX11WrapperDone},
      {"Dev3DApp2", Dev3DApp2Init, Dev3DApp2Done},
      {"ShaderTables", ShaderTablesInit, ShaderTablesDone},
      {"kvDev3DDrawer", Dev3DDrawerInit, Dev3DDrawerDone},
  };
  return table;
}

}  // namespace qel
