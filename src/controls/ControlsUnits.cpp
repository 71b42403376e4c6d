#include "app/kvDrawFormServices.h"
#include "controls/kvFrameComboBox.h"
#include "controls/kvFrameListTheme.h"
#include "controls/kvFrameMenuServices.h"
#include "controls/kvStdBevel.h"
#include "controls/kvStdFrameControls.h"
#include "controls/kvStyledButton.h"
#include "controls/kvStyledCheckBox.h"
#include "controls/kvStyledRadioButton.h"
#include "controls/kvStyledScrollBar.h"
#include "controls/kvStyledSpeedButton.h"
#include "controls/kvThemedTabControl.h"
#include "foundation/Units.h"

namespace qel {

std::span<const UnitSteps> ControlsUnits() {
  static const UnitSteps table[] = {
      {"kvStdFrameControls", StdFrameControlsInit, StdFrameControlsDone},
      {"kvStyledButton", StyledButtonInit, StyledButtonDone},
      {"kvStyledSpeedButton", StyledSpeedButtonInit, StyledSpeedButtonDone},
      {"kvStyledScrollBar", StyledScrollBarInit, StyledScrollBarDone},
      {"kvStyledCheckBox", StyledCheckBoxInit, StyledCheckBoxDone},
      {"kvStyledRadioButton", StyledRadioButtonInit, StyledRadioButtonDone},
      {"kvFrameListTheme", FrameListThemeInit, FrameListThemeDone},
      {"kvFrameMenuServices", FrameMenuServicesInit, FrameMenuServicesDone},
      {"kvFrameComboBox", FrameComboBoxInit, FrameComboBoxDone},
      {"kvStdBevel", StdBevelInit, StdBevelDone},
      {"kvThemedTabControl", ThemedTabControlInit, ThemedTabControlDone},
      // App's drawn forms are made of these controls: their factory goes in once every control's
      // hook is in and comes out before any is taken back, so it ends this room's steps rather
      // than app's.
      {"kvDrawFormServices", DrawFormServicesInit, DrawFormServicesDone},
  };
  return table;
}

}  // namespace qel
