// A show for the button tests: a file source holding text files by name (a skin's "btn.ini") and
// pictures from a table, with a slide host over it whose buttons folder is "/skins/". Every
// opened file name and every generated "Button: " face asked is recorded.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/kvStream.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvPixelFormat.h"
#include "package/kvFileAccessor.h"
#include "slides/kvQelSlideHost.h"

namespace qeltest {

class TButtonFiles : public qel::TFileSource {
  QEL_CLASS(TButtonFiles, qel::TFileSource)

 public:
  qel::Ref<qel::TStream> OpenStream(const qel::UString& name) override {
    std::lock_guard guard(Lock);
    Opened.push_back(name);
    auto it = Files.find(name);
    if (it == Files.end()) return nullptr;
    auto stream = qel::MakeRef<qel::TMemoryStream>();
    stream->WriteBytes(std::span(reinterpret_cast<const uint8_t*>(it->second.data()), it->second.size()), 0,
                       int32_t(it->second.size()));
    stream->SetPosition(0);
    return stream;
  }

  std::mutex Lock;
  std::map<qel::UString, std::string> Files;
  std::vector<qel::UString> Opened;
};

struct ButtonTestHost {
  ButtonTestHost() {
    Source = qel::MakeRef<TButtonFiles>();
    Handle = Source->AddGenerator(&FromTable, this);
    Accessor = qel::MakeRef<qel::TFileAccessor>(Source.get());
    Host = qel::MakeRef<qel::TQelSlideHost>(
        Accessor, u"/skins/", [] { return qel::TPoint{1920, 1080}; }, [](qel::UStringView) { return nullptr; },
        nullptr);
  }

  void AddPicture(const qel::UString& name, qel::Ref<qel::TSysBitmap> bitmap) {
    std::lock_guard guard(Source->Lock);
    Pictures[name] = std::move(bitmap);
  }
  void AddFile(const qel::UString& name, std::string text) { Source->Files[name] = std::move(text); }
  int32_t FacesAsked() {
    std::lock_guard guard(Source->Lock);
    return Faces;
  }

  static qel::Ref<qel::TImage> FromTable(void* data, qel::TFileSource*, const qel::UString& name) {
    auto* self = static_cast<ButtonTestHost*>(data);
    std::lock_guard guard(self->Source->Lock);
    if (qel::UStringView(name).starts_with(u"Button: ")) self->Faces++;
    auto it = self->Pictures.find(name);
    if (it == self->Pictures.end()) return nullptr;
    qel::Ref<qel::TSysBitmap> shared = it->second;
    return qel::ImageFromBitmap(qel::Ref<qel::TBitmap>(std::move(shared)), name);
  }

  std::map<qel::UString, qel::Ref<qel::TSysBitmap>> Pictures;
  int32_t Faces = 0;
  qel::Ref<TButtonFiles> Source;
  qel::Ref<qel::TCallbackHandle> Handle;
  qel::Ref<qel::TFileAccessor> Accessor;
  qel::Ref<qel::TQelSlideHost> Host;
};

// A W x H A8R8G8B8 skin picture whose pixel (x, y) holds x in blue and green (low and high byte),
// y in red and the tag in alpha, so that a test can tell where every face pixel came from.
inline qel::Ref<qel::TSysBitmap> TaggedPicture(int32_t w, int32_t h, uint8_t tag) {
  qel::Ref<qel::TSysBitmap> b = qel::CreateSysBitmap(w, h, qel::pfA8R8G8B8);
  for (int32_t y = 0; y < h; y++)
    for (int32_t x = 0; x < w; x++) b->Row32(y)[x] = {uint8_t(x & 255), uint8_t(x >> 8), uint8_t(y), tag};
  return b;
}

// A skin of 300 x 60 pictures: 20 columns on each side and 10 rows at top and bottom are the
// border; the centre starts at column 20.
inline std::string TinySkinIni(const std::string& textParams) {
  std::string ini;
  const char* sections[3] = {"NormalState", "HoverState", "ClickState"};
  const char* pictures[3] = {"normal.png", "hover.png", "click.png"};
  for (int s = 0; s < 3; s++) {
    const std::string p = pictures[s];
    ini += std::string("[") + sections[s] + "]\n" + "LeftTop=" + p + ",0,0,20,10\nTop=" + p + ",20,0,280,10\nRightTop=" +
           p + ",280,0,300,10\nRight=" + p + ",280,10,300,50\nRightBottom=" + p + ",280,50,300,60\nBottom=" + p +
           ",20,50,280,60\nLeftBottom=" + p + ",0,50,20,60\nLeft=" + p + ",0,10,20,50\nCenter=" + p +
           ",20,10,280,50\n";
  }
  return ini + "[TextParams]\n" + textParams;
}

// The tiny skin under the theme name, its pictures tagged 1, 2 and 3.
inline void AddTinySkin(ButtonTestHost& t, const std::string& theme, const std::string& textParams = "") {
  const qel::UString folder = u"/skins/" + qel::Utf8ToU(theme) + u"/";
  t.AddFile(folder + u"btn.ini", TinySkinIni(textParams));
  t.AddPicture(folder + u"normal.png", TaggedPicture(300, 60, 1));
  t.AddPicture(folder + u"hover.png", TaggedPicture(300, 60, 2));
  t.AddPicture(folder + u"click.png", TaggedPicture(300, 60, 3));
}

}  // namespace qeltest
