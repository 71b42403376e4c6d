#include "player/CustomNavBar.h"

namespace qel {

TNavBarFactory NavBarFactory = nullptr;

void TCustomNavBar::SetButtons(const std::vector<int32_t>& ids) { ButtonIds = ids; }

void TCustomNavBar::Dispose() {
  // A bar that outlives its panel must not call into it.
  OnFirstImageChanged = nullptr;
  OnSecondImageChanged = nullptr;
  OnButtonClicked = nullptr;
  IsPlaying = nullptr;
  LoadImage = nullptr;
  GetDuration = nullptr;
  Seek = nullptr;
  ChangeVolume = nullptr;
  TogglePause = nullptr;
  PointerInUpperHalf = nullptr;
  FirstImage.reset();
  SecondImage.reset();
  inherited::Dispose();
}

}  // namespace qel
