// The skinned navigation bar: a row of buttons on a background made of a grid of tiled texture
// cells, everything described by a skin (an ini document of the show). It draws itself into one
// 32-bit bitmap, follows hover and press from the pointer events the panel passes on, and reports
// a click by the button's position in ButtonIds.
//
// Only the UI thread touches a bar.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "player/NavBarSkin.h"

namespace qel {

// Button states; no operation of the player disables a button, but a disabled one stays so and
// takes no pointer events.
constexpr uint8_t kNavNormal = 0, kNavHover = 1, kNavPressed = 2, kNavDisabled = 3;

struct TNavCell {
  Ref<TSysBitmap> Texture;  // nil when the skin's picture is missing
  TRect Source{0, 0, 0, 0};
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
};

struct TNavObject {
  uint8_t State = kNavNormal;
  // Per state: the face, the face shown while the show does not play (play buttons only) and the
  // background, each with its rectangle in the texture.
  Ref<TSysBitmap> Face[4], PlayFace[4], Background[4];
  TRect FaceRect[4]{}, PlayFaceRect[4]{}, BackgroundRect[4]{};
  int32_t X = 0, Y = 0, Width = 0, Height = 0, Space = 0, ShiftPressed = 0;
  bool GrayNormal = false, GrayDisabled = false, PlayButton = false;

  TRect Bounds() const { return {X, Y, X + Width, Y + Height}; }
};

class TNavBar : public TCustomNavBar {
  QEL_CLASS(TNavBar, TCustomNavBar)
 public:
  TNavBar();

  void Load(TIniFile* skin, const UString& folder) override;
  void SetButtons(const std::vector<int32_t>& ids) override;
  void MouseEvent(int32_t button, uint32_t shift, int32_t x, int32_t y, int32_t kind) override;
  void SetPosition(double time) override;
  void SetVolume(double) override {}
  void SetWidth(int32_t) override {}
  void SetHeight(int32_t) override {}
  void SetScale(double) override {}

  // The seven names a skin's "Action-" sections may carry, sorted.
  static const std::vector<UString>& KnownNames();

  Ref<TIniFile> Skin;
  UString SkinFolder;
  int32_t Columns = 0, Rows = 0;
  int32_t ObjectsColumn = 1, ObjectsRow = 1;
  TRect Margins{0, 0, 0, 0};  // around the buttons inside their cell
  // Row-major: (row - 1) * Columns + column - 1.
  std::vector<TNavCell> Cells;
  std::vector<TNavObject> Objects;
  int32_t TotalWidth = 0, TotalHeight = 0;
  TRect Dirty{0, 0, 0, 0};
  bool LastPlaying = true, FirstUpdate = true;
  int32_t PressedIndex = -1;
  bool Pressing = false, Hovering = false;
  bool Loaded = false;

 protected:
  void Dispose() override;

 private:
  enum class TTextureKind { Plain, Gray, GrayFaded };
  struct TCacheItem {
    Ref<TSysBitmap> Bitmap;
    std::map<std::string, Ref<TSysBitmap>> Derived;
  };

  // The texture of a file name (cached by its lower-cased name); grey kinds answer a derived copy
  // of the rectangle, whose rectangle then becomes (0, 0, width, height).
  Ref<TSysBitmap> GetTexture(const UString& fileName, TRect& rect, TTextureKind kind);
  void ReadObject(int32_t index, const UString& name);
  void Layout();
  TNavCell& CellAt(int32_t column, int32_t row) { return Cells[size_t((row - 1) * Columns + column - 1)]; }
  void Invalidate(const TRect& rect);
  void Repaint();
  void SetObjectState(TNavObject& object, uint8_t state);
  void HandleMove(uint32_t shift, int32_t x, int32_t y);
  bool Inside(int32_t x, int32_t y) const { return x >= 0 && x < TotalWidth && y >= 0 && y < TotalHeight; }

  std::map<UString, TCacheItem> cache_;
};

}  // namespace qel
