/*
 * Paints the skinned button bar of the player and turns mouse events on it into clicks. Load reads
 * the skin's grid of cells and the button names it offers. SetButtons then builds one object per
 * button, and Layout places cells and objects. Later changes of state go through SetObjectState,
 * which marks a part of the picture as dirty, and Repaint redraws just that part of FirstImage and
 * reports it to the panel. Load must come before SetButtons, because without a loaded skin the ids
 * are stored but nothing is laid out or painted.
 */
#include "player/NavBar2.h"

#include <algorithm>

#include "app/kvKeyInput.h"
#include "foundation/kvBaseUtils.h"
#include "foundation/kvStringUtils.h"
#include "foundation/zuExceptions.h"
#include "foundation/zuStringUtils.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/kvPixelFormat.h"
#include "imaging/zuLoadCallBack.h"
#include "slides/kvQelValues.h"

namespace qel {

constexpr const char* kUnitName = "NavBar2";

namespace {

constexpr UStringView kActionPrefix = u"Action-";
// In the order of the state values: a button's State indexes the picture arrays that ReadObject
// fills by these names.
const UStringView kStateNames[4] = {u"Normal", u"Hover", u"Pressed", u"Disabled"};

// Counts every code unit up to the space as blank, so tabs and other control characters are
// trimmed too.
bool IsBlank(char16_t c) { return c <= u' '; }

UString TrimBlanks(UStringView text) {
  size_t a = 0, b = text.size();
  while (a < b && IsBlank(text[a])) ++a;
  while (b > a && IsBlank(text[b - 1])) --b;
  return UString(text.substr(a, b - a));
}

// A skin list: split at commas outside double quotes (the quotes stay in the item), each item
// trimmed and read as a decimal number, notNumber where it is none.
std::vector<int32_t> ReadSkinList(TIniList* section, UStringView key, int32_t notNumber) {
  std::vector<int32_t> values;
  // A missing key gives an empty list, while a key that is present gives at least one item even
  // when its text is empty; ReadObject relies on the difference.
  TIniItem* item = TIniList::FindKey(section, key);
  if (!item) return values;
  const UString text = TIniItem::GetString(item);
  size_t start = 0;
  bool quoted = false;
  // Runs one step past the last character, so that the end of the text closes the last item, even
  // inside a quote left open. "5,,7" gives three items, the middle one empty.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      if (text[i] == u'"') quoted = !quoted;
      if (quoted || text[i] != u',') continue;
    }
    int32_t value = notNumber;
    // Set again on failure, so that the result does not depend on what a failed parse leaves in
    // value.
    if (!TryStrToDecimal32(TrimBlanks(UStringView(text).substr(start, i - start)), value)) value = notNumber;
    values.push_back(value);
    start = i + 1;
  }
  return values;
}

// x, y, w, h as a rectangle, the sizes capped.
TRect BoundsRect(const std::vector<int32_t>& v) {
  // The list must hold four values; the callers check that first. 10, 20, 30, 40 becomes the edges
  // 10, 20, 40, 60 when the cap leaves the sizes as they are.
  return {v[0], v[1], int32_t(int64_t(v[0]) + CapNavSize(v[2])), int32_t(int64_t(v[1]) + CapNavSize(v[3]))};
}

bool Meets(const TRect& a, const TRect& b) { return !RectIsEmpty(IntersectRects(a, b)); }

// An empty rectangle is passed over, not merged: joining {50, 5, 70, 25} with an empty {0, 0, 0,
// 0} by minimum and maximum would stretch it to the picture's corner.
TRect Unite(const TRect& a, const TRect& b) {
  if (RectIsEmpty(b)) return a;
  if (RectIsEmpty(a)) return b;
  return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right), std::max(a.Bottom, b.Bottom)};
}

// Blends the w x h block at (sx, sy) of the source onto (x, y), only inside clip, so that pixels
// outside the part being repainted are not blended twice.
void BlendClipped(TSysBitmap* target, int32_t x, int32_t y, int32_t w, int32_t h, TSysBitmap* source, int32_t sx,
                  int32_t sy, const TRect& clip) {
  if (!source) return;
  const TRect r = IntersectRects({x, y, x + w, y + h}, clip);
  if (RectIsEmpty(r)) return;
  // The source corner moves by as much as the clip cut off: with x 10, a clip starting at 14 and
  // sx 100, reading starts at 104.
  BlendBitmap32(target, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top, source, sx + r.Left - x, sy + r.Top - y);
}

}  // namespace

// Sorted once, on the first call, because Load looks names up with a binary search.
const std::vector<UString>& TNavBar::KnownNames() {
  static const std::vector<UString> names = [] {
    std::vector<UString> list{u"home", u"backward", u"forward", u"pause", u"print", u"help", u"exit"};
    std::sort(list.begin(), list.end());
    return list;
  }();
  return names;
}

TNavBar::TNavBar() = default;

void TNavBar::Dispose() {
  FirstImage = nullptr;
  // Cells and objects hold references to the same bitmaps as the cache, so all three are emptied
  // to let the pictures go.
  Cells.clear();
  Objects.clear();
  cache_.clear();
  Skin = nullptr;
  inherited::Dispose();
}

void TNavBar::Load(TIniFile* skin, const UString& folder) {
  Skin = Ref<TIniFile>::Share(skin);
  SkinFolder = folder;
  // Stays false until the whole skin has been read; until then SetButtons and Repaint do not work
  // on half-filled cells.
  Loaded = false;
  ButtonNames.clear();
  const TSectionList* sections = skin ? skin->Sections() : nullptr;
  for (int32_t i = 0; i < TObjectList::GetCount(sections); ++i) {
    const UString name = TrimBlanks(TIniItem::GetName(TSectionList::GetSection(sections, i)));
    // Also drops a section named just "Action-", which has no button name after the prefix.
    if (name.size() <= kActionPrefix.size()) continue;
    // The prefix matches in any case, but the name after it must match exactly: "ACTION-home" is
    // taken, "Action-Home" is not.
    if (LowerCaseStr(UStringView(name).substr(0, kActionPrefix.size())) != u"action-") continue;
    const UString rest = name.substr(kActionPrefix.size());
    // The order of the skin's sections decides a name's index here, and the ids given to
    // SetButtons are these indexes.
    if (std::binary_search(KnownNames().begin(), KnownNames().end(), rest)) ButtonNames.push_back(rest);
  }

  TIniList* common = TIniList::FindSection(skin, u"Common");
  // A missing count reads as 0 and gives an empty grid, which Layout turns into a bar of size 0
  // that is not painted.
  Columns = std::clamp(TIniItem::GetInt(TIniList::FindKey(common, u"ColsCount"), 0), 0, kMaxNavCells);
  Rows = std::clamp(TIniItem::GetInt(TIniList::FindKey(common, u"RowsCount"), 0), 0, kMaxNavCells);
  TIniList* withObjects = TIniList::FindSection(skin, u"CellWithObjects");
  Margins = {ReadNavSize(withObjects, u"LeftOffset"), ReadNavSize(withObjects, u"TopOffset"),
             ReadNavSize(withObjects, u"RightOffset"), ReadNavSize(withObjects, u"BottomOffset")};
  // An item that is no number counts as 1, the first column or row; a missing key gives no items
  // and fails the check below.
  const std::vector<int32_t> cell = ReadSkinList(withObjects, u"Cell", 1);
  QEL_ASSERT(cell.size() == 2, u"Incorrect number of parameters in field \"Cell\"");
  ObjectsColumn = cell[0];
  ObjectsRow = cell[1];
  // Outside the grid the buttons would have no cell to be laid out in.
  QEL_ASSERT(Columns == 0 || Rows == 0 || (ObjectsColumn >= 1 && ObjectsColumn <= Columns && ObjectsRow >= 1 &&
                                           ObjectsRow <= Rows),
             u"The cell of field \"Cell\" is outside the grid");

  Cells.assign(size_t(Columns * Rows), TNavCell{});
  for (int32_t col = 1; col <= Columns; ++col)
    for (int32_t row = 1; row <= Rows; ++row) {
      // Column first, both counted from 1: the second cell of the top row is "Cell(2:1)".
      const UString sectionName = u"Cell(" + IntToText(col) + u":" + IntToText(row) + u")";
      TIniList* section = TIniList::FindSection(skin, sectionName);
      const std::vector<int32_t> bounds = ReadSkinList(section, u"Bounds", 0);
      QEL_ASSERT(bounds.size() == 4, u"Incorrect number of parameters in field \"Bounds\" in [" + sectionName + u"]");
      TNavCell& c = CellAt(col, row);
      c.Source = BoundsRect(bounds);
      // A plain texture leaves c.Source untouched, so the width and height below are still those
      // of the skin's bounds. Layout later replaces them in the column and row that hold the
      // buttons.
      c.Texture = GetTexture(TIniList::ReadString(section, u"flnm_Texture", u""), c.Source, TTextureKind::Plain);
      c.Width = c.Source.Right - c.Source.Left;
      c.Height = c.Source.Bottom - c.Source.Top;
    }
  Loaded = true;
}

// Loads each file once, under its lower-cased name, and returns the whole bitmap for the plain
// kind. For the gray kinds it returns a smaller bitmap cut out of it, and changes rect to fit that
// one, so a caller must draw with the rectangle as it is after the call.
Ref<TSysBitmap> TNavBar::GetTexture(const UString& fileName, TRect& rect, TTextureKind kind) {
  if (fileName.empty()) return nullptr;
  const UString key = LowerCaseStr(fileName);
  auto it = cache_.find(key);
  if (it == cache_.end()) {
    QEL_ASSERT(LoadImage, u"The navigation bar has no image loader");
    TCacheItem item;
    item.Bitmap = LoadNavBarImage(*this, SkinFolder + fileName);
    // A load that gave no bitmap is stored as well, so the file is not asked for again.
    it = cache_.emplace(key, std::move(item)).first;
  }
  TCacheItem& item = it->second;
  if (kind == TTextureKind::Plain || !item.Bitmap) return item.Bitmap;
  // The part of the rectangle outside the bitmap is cut away; when nothing is left there is no
  // picture and rect stays as it was.
  const TRect r = IntersectRects(rect, item.Bitmap->BoundsRect());
  if (RectIsEmpty(r)) return nullptr;
  const std::string derivedKey = std::to_string(rect.Left) + std::to_string(rect.Top) + std::to_string(rect.Right) +
                                 std::to_string(rect.Bottom) + (kind == TTextureKind::Gray ? "G" : "D");
  // A reference to the cache's own slot, so the assignment below also stores the new bitmap.
  Ref<TSysBitmap>& derived = item.Derived[derivedKey];
  if (!derived) {
    derived = CreateDirectSysBitmap(r.Right - r.Left, r.Bottom - r.Top, pfA8R8G8B8);
    derived->CopyRect(derived->BoundsRect(), item.Bitmap.get(), {r.Left, r.Top}, 0);
    if (kind == TTextureKind::Gray)
      GrayscaleBitmap32(derived.get());
    else
      GrayscaleFadeBitmap32(derived.get());
  }
  // The cut-out starts at its own corner: {40, 0, 60, 20} in the file becomes {0, 0, 20, 20} here.
  rect = derived->BoundsRect();
  return derived;
}

void TNavBar::SetButtons(const std::vector<int32_t>& ids) {
  // The base keeps the ids even when no skin is loaded yet.
  inherited::SetButtons(ids);
  if (!Loaded) return;
  // The skin's Count limits the buttons: five ids with a Count of 3 give three objects, and a
  // negative Count gives none.
  const int32_t count = std::min<int64_t>(
      int64_t(ids.size()), std::max(0, IniReadInteger(Skin.get(), u"Objects", u"Count", 0)));
  Objects.assign(size_t(count), TNavObject{});
  for (int32_t i = 0; i < count; ++i) {
    const int32_t id = ids[size_t(i)];
    // An id outside ButtonNames is read with an empty name instead of indexing past the list.
    ReadObject(i, id >= 0 && size_t(id) < ButtonNames.size() ? ButtonNames[size_t(id)] : UString());
  }
  // Layout needs the sizes ReadObject has just set, and the dirty rectangle needs the totals
  // Layout computes.
  Layout();
  Dirty = {0, 0, TotalWidth, TotalHeight};
  Repaint();
}

// Joins two sections of the skin: "Object" plus the position from 1 holds what belongs to the
// place in the row (spacing, shift, graying), and "Action-" plus the name holds the pictures.
void TNavBar::ReadObject(int32_t index, const UString& name) {
  TNavObject& o = Objects[size_t(index)];
  TIniList* objectSection = TIniList::FindSection(Skin.get(), u"Object" + IntToText(index + 1));
  o.ShiftPressed = ReadNavSize(objectSection, u"ShiftPressed");
  o.GrayNormal = TIniList::ReadBool(objectSection, u"GrayNormal", false);
  o.GrayDisabled = TIniList::ReadBool(objectSection, u"GrayDisabled", false);
  o.Space = ReadNavSize(objectSection, u"Space");

  TIniList* action = TIniList::FindSection(Skin.get(), UString(kActionPrefix) + name);
  // A missing bounds key takes the fallback; a present one must have all four values.
  auto readBounds = [&](const UString& key, const TRect* fallback) {
    const std::vector<int32_t> v = ReadSkinList(action, key, 0);
    // Only a key that is really absent takes the fallback; one present with the wrong number of
    // values fails the check.
    if (v.empty() && fallback && !TIniList::FindKey(action, key)) return *fallback;
    QEL_ASSERT(v.size() == 4, u"Bounds should contains 4 values. For example: BtnTextureNormalBounds=0,0,20,20. But "
                              u"QEL found only " +
                                  IntToText(int32_t(v.size())) + u" values.");
    return BoundsRect(v);
  };
  auto readFile = [&](const UString& key, const UString& fallback) {
    const UString file = TIniList::ReadString(action, key, u"");
    return file.empty() ? fallback : file;
  };

  UString faceFiles[4], playFiles[4], backgroundFiles[4];
  faceFiles[0] = readFile(u"flnm_BtnTextureNormal", u"");
  backgroundFiles[0] = readFile(u"flnm_BgTextureNormal", u"");
  playFiles[0] = readFile(u"flnm_BtnTextureNormalPlay", u"");
  // A picture for the normal play face is what makes a button a play button.
  o.PlayButton = !playFiles[0].empty();
  // The normal state has no fallback, so both of its bounds are required; the other states fall
  // back on them.
  o.FaceRect[0] = readBounds(u"BtnTextureNormalBounds", nullptr);
  o.BackgroundRect[0] = readBounds(u"BgTextureNormalBounds", nullptr);
  for (int s = 1; s < 4; ++s) {
    const UString state(kStateNames[s]);
    o.FaceRect[s] = readBounds(u"BtnTexture" + state + u"Bounds", &o.FaceRect[0]);
    faceFiles[s] = readFile(u"flnm_BtnTexture" + state, faceFiles[0]);
    playFiles[s] = readFile(u"flnm_BtnTexture" + state + u"Play", playFiles[0]);
    o.BackgroundRect[s] = readBounds(u"BgTexture" + state + u"Bounds", &o.BackgroundRect[0]);
    backgroundFiles[s] = readFile(u"flnm_BgTexture" + state, backgroundFiles[0]);
  }
  // A loop of its own, after all bounds are read: GetTexture may rewrite FaceRect[0] to the
  // coordinates of a gray cut-out, and a state falling back on it after that would take the wrong
  // part of the file.
  for (int s = 0; s < 4; ++s) {
    TTextureKind kind = TTextureKind::Plain;
    if (s == kNavNormal && o.GrayNormal) kind = TTextureKind::Gray;
    if (s == kNavDisabled && o.GrayDisabled) kind = TTextureKind::GrayFaded;
    // Copied before the call below can change FaceRect, because the play face is cut from the same
    // bounds in its own file.
    o.PlayFaceRect[s] = o.FaceRect[s];
    o.Face[s] = GetTexture(faceFiles[s], o.FaceRect[s], kind);
    if (o.PlayButton) o.PlayFace[s] = GetTexture(playFiles[s], o.PlayFaceRect[s], kind);
    o.Background[s] = GetTexture(backgroundFiles[s], o.BackgroundRect[s], TTextureKind::Plain);
  }
  // The normal background sets the button's size for all states, for drawing as well as for hit
  // tests.
  o.Width = o.BackgroundRect[0].Right - o.BackgroundRect[0].Left;
  o.Height = o.BackgroundRect[0].Bottom - o.BackgroundRect[0].Top;
}

void TNavBar::Layout() {
  if (Columns == 0 || Rows == 0) {
    TotalWidth = TotalHeight = 0;
    return;
  }
  // Summed in 64 bits and capped afterwards. Margins of 5 and 5 with three buttons 40 wide and a
  // Space of 2 give 10 + 3 * 42 = 136; the space after the last button counts too.
  int64_t width = int64_t(Margins.Left) + Margins.Right, height = int64_t(Margins.Top) + Margins.Bottom;
  for (const TNavObject& o : Objects) width += int64_t(o.Width) + o.Space;
  // The first button's height stands for the whole row.
  if (!Objects.empty()) height += Objects[0].Height;
  const int32_t objectsWidth = int32_t(std::min<int64_t>(width, kMaxNavBarExtent));
  const int32_t objectsHeight = int32_t(std::min<int64_t>(height, kMaxNavBarExtent));
  // The whole column and the whole row take the new size, because the sums below read widths from
  // row 1 and heights from column 1 only.
  for (int32_t row = 1; row <= Rows; ++row) CellAt(ObjectsColumn, row).Width = objectsWidth;
  for (int32_t col = 1; col <= Columns; ++col) CellAt(col, ObjectsRow).Height = objectsHeight;

  // Columns 20, 136 and 20 wide start at 0, 20 and 156, for a total of 176.
  int64_t x = 0;
  for (int32_t col = 1; col <= Columns; ++col) {
    const int32_t left = int32_t(std::min<int64_t>(x, kMaxNavBarExtent));
    for (int32_t row = 1; row <= Rows; ++row) CellAt(col, row).X = left;
    x += CellAt(col, 1).Width;
  }
  int64_t y = 0;
  for (int32_t row = 1; row <= Rows; ++row) {
    const int32_t top = int32_t(std::min<int64_t>(y, kMaxNavBarExtent));
    for (int32_t col = 1; col <= Columns; ++col) CellAt(col, row).Y = top;
    y += CellAt(1, row).Height;
  }
  TotalWidth = int32_t(std::min<int64_t>(x, kMaxNavBarExtent));
  TotalHeight = int32_t(std::min<int64_t>(y, kMaxNavBarExtent));

  const TNavCell& home = CellAt(ObjectsColumn, ObjectsRow);
  int64_t objectX = int64_t(home.X) + Margins.Left;
  for (TNavObject& o : Objects) {
    o.Y = home.Y + Margins.Top;
    o.X = int32_t(std::min<int64_t>(objectX, kMaxNavBarExtent));
    objectX += int64_t(o.Width) + o.Space;
  }
}

// Only collects; nothing is drawn until Repaint, so several changes of state cost one painting.
void TNavBar::Invalidate(const TRect& rect) { Dirty = Unite(Dirty, rect); }

void TNavBar::Repaint() {
  if (!Loaded || RectIsEmpty(Dirty) || Cells.empty()) return;
  if (TotalWidth < 1 || TotalHeight < 1) return;
  // Between the steps the background loading policy may take the processor for a moment, so that
  // a bar repainted while a show plays leaves the loaders their share. Its stop answer is not
  // taken: the bar is the panel's picture and is always painted whole.
  auto betweenSteps = [] { (void)LoadCallBack(); };
  if (!FirstImage || FirstImage->Width != TotalWidth || FirstImage->Height != TotalHeight) {
    FirstImage = CreateDirectSysBitmap(TotalWidth, TotalHeight, pfA8R8G8B8);
    // A new bitmap holds nothing of the old picture, so all of it has to be painted.
    Dirty = FirstImage->BoundsRect();
  }
  TSysBitmap* image = FirstImage.get();
  const TRect dirty = IntersectRects(Dirty, image->BoundsRect());
  // Emptied before the painting, so that whatever a callback invalidates meanwhile is kept for the
  // next Repaint.
  Dirty = {0, 0, 0, 0};
  if (RectIsEmpty(dirty)) return;
  betweenSteps();
  SetBitmapAlphaRect(image, dirty, 0);
  betweenSteps();
  for (const TNavCell& c : Cells) {
    const TRect r{c.X, c.Y, c.X + c.Width, c.Y + c.Height};
    if (c.Texture && Meets(r, dirty)) TileBitmapClipped(image, c.Texture.get(), r, c.Source, dirty);
  }
  betweenSteps();
  // The play face shows while the show is not playing; without the callback the ordinary faces are
  // used.
  const bool showPlayFaces = IsPlaying && !IsPlaying();
  for (const TNavObject& o : Objects) {
    const TRect b = o.Bounds();
    // Widened by the shift, since a pressed face may reach past the button's right and bottom
    // edges.
    if (!Meets({b.Left, b.Top, b.Right + o.ShiftPressed, b.Bottom + o.ShiftPressed}, dirty)) continue;
    const int s = o.State;
    BlendClipped(image, o.X, o.Y, o.Width, o.Height, o.Background[s].get(), o.BackgroundRect[s].Left,
                 o.BackgroundRect[s].Top, dirty);
    const bool play = o.PlayButton && showPlayFaces;
    TSysBitmap* face = play ? o.PlayFace[s].get() : o.Face[s].get();
    const TRect& faceRect = play ? o.PlayFaceRect[s] : o.FaceRect[s];
    const int32_t fw = faceRect.Right - faceRect.Left, fh = faceRect.Bottom - faceRect.Top;
    const int32_t shift = s == kNavPressed ? o.ShiftPressed : 0;
    // The face is centred: 20 wide in a button of 40 it starts 10 in, or 11 when pressed with a
    // shift of 1.
    BlendClipped(image, o.X + (o.Width - fw) / 2 + shift, o.Y + (o.Height - fh) / 2 + shift, fw, fh, face,
                 faceRect.Left, faceRect.Top, dirty);
  }
  betweenSteps();
  // Whole turns change nothing and are skipped. Only the dirty part is adjusted, as the rest
  // already had its hue shifted when it was painted.
  if (Hue % 360 != 0) {
    AdjustHSL(image, dirty, Hue % 360, 0, 0);
    betweenSteps();
  }
  if (OnFirstImageChanged) OnFirstImageChanged(dirty);
}

void TNavBar::SetObjectState(TNavObject& object, uint8_t state) {
  // An unchanged state marks nothing dirty, so moving the mouse within one button does not repaint
  // the bar.
  if (object.State == state) return;
  TRect r = object.Bounds();
  // Wider both on entering and on leaving the pressed state: the shifted face must be drawn in the
  // one case and wiped in the other.
  if (object.State == kNavPressed || state == kNavPressed) {
    r.Right += object.ShiftPressed;
    r.Bottom += object.ShiftPressed;
  }
  object.State = state;
  Invalidate(r);
}

// While a press lasts, moves are followed off the bar too, so the pressed button comes up when the
// pointer leaves it and goes down again when it returns.
void TNavBar::HandleMove(uint32_t shift, int32_t x, int32_t y) {
  const bool inside = Inside(x, y);
  if (Pressing || inside) {
    // A press that began off the bar does not turn into one on it.
    if ((shift & uint32_t(kShiftLeft)) && !Pressing) return;
    Hovering = true;
    for (size_t i = 0; i < Objects.size(); ++i) {
      TNavObject& o = Objects[i];
      if (o.State == kNavDisabled) continue;
      const TRect b = o.Bounds();
      const bool hit = x >= b.Left && x < b.Right && y >= b.Top && y < b.Bottom;
      uint8_t state = kNavNormal;
      // During a press only the button it began on reacts, and the others do not light up.
      if (hit) state = !Pressing ? kNavHover : int32_t(i) == PressedIndex ? kNavPressed : kNavNormal;
      SetObjectState(o, state);
    }
    Repaint();
  } else if (Hovering) {
    for (TNavObject& o : Objects)
      if (o.State != kNavDisabled) SetObjectState(o, kNavNormal);
    Repaint();
  }
}

void TNavBar::MouseEvent(int32_t button, uint32_t shift, int32_t x, int32_t y, int32_t kind) {
  const bool inside = Inside(x, y);
  switch (kind) {
    case nmk_Down:
      if (button != 1 || !inside) return;
      Pressing = true;
      // Stays -1 for a press between the buttons, which then lights nothing and clicks nothing on
      // release.
      PressedIndex = -1;
      for (size_t i = 0; i < Objects.size(); ++i) {
        TNavObject& o = Objects[i];
        if (o.State == kNavDisabled) continue;
        const TRect b = o.Bounds();
        const bool hit = x >= b.Left && x < b.Right && y >= b.Top && y < b.Bottom;
        if (hit) PressedIndex = int32_t(i);
        SetObjectState(o, hit ? kNavPressed : kNavNormal);
      }
      Repaint();
      return;
    case nmk_Move:
      HandleMove(shift, x, y);
      return;
    case nmk_Up: {
      if (!inside && !Hovering) return;
      if (!inside) {
        Hovering = false;
        // Released off the bar: no button may stay drawn pressed or lit.
        for (TNavObject& o : Objects)
          if (o.State != kNavDisabled) SetObjectState(o, kNavNormal);
        Repaint();
      }
      // Any button's release off the bar clears the drawn states above, but only the left one ends
      // the press.
      if (button != 1) return;
      // The size is checked again because SetButtons may have replaced the objects since the
      // press.
      if (Pressing && PressedIndex >= 0 && size_t(PressedIndex) < Objects.size()) {
        const TNavObject& o = Objects[size_t(PressedIndex)];
        const TRect b = o.Bounds();
        // A click counts only when the release falls on the button where the press began. The
        // index is a position in the list given to SetButtons, not an id.
        if (o.State != kNavDisabled && x >= b.Left && x < b.Right && y >= b.Top && y < b.Bottom && OnButtonClicked)
          OnButtonClicked(PressedIndex);
      }
      Pressing = false;
      PressedIndex = -1;
      // The bit of the button just released is taken out, as HandleMove ignores a move with the
      // left button held and no press under way; the button under the pointer would not light up.
      HandleMove(shift & ~uint32_t(kShiftLeft), x, y);
      return;
    }
    default:
      QEL_ASSERT(false, u"Unknown mouse event kind");
  }
}

void TNavBar::SetPosition(double) {
  if (!IsPlaying) return;
  const bool playing = IsPlaying();
  // The time itself is not used; the call serves to notice that playing started or stopped. The
  // first call repaints whatever the answer, as there is no earlier one to compare with.
  if (FirstUpdate || playing != LastPlaying) {
    auto play = std::find_if(Objects.begin(), Objects.end(), [](const TNavObject& o) { return o.PlayButton; });
    if (play != Objects.end()) {
      Invalidate(play->Bounds());
      Repaint();
    }
  }
  FirstUpdate = false;
  LastPlaying = playing;
}

namespace {

TNavBarFactory g_previousFactory = nullptr;

// The kind is ignored, so every kind gets this bar unless a factory put in front answers first.
Ref<TCustomNavBar> CreateNavBar(const UString&) { return MakeRef<TNavBar>(); }

}  // namespace

void NavBarInit() {
  // Must run once per NavBarDone: a second run would store this unit's own factory as the previous
  // one.
  g_previousFactory = NavBarFactory;
  NavBarFactory = &CreateNavBar;
}

void NavBarDone() {
  // Puts the earlier factory back only while ours is the current one; another set since then
  // stays.
  if (NavBarFactory == &CreateNavBar) NavBarFactory = g_previousFactory;
  g_previousFactory = nullptr;
}

}  // namespace qel
