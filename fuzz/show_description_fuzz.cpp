// Feeds arbitrary bytes as a show description to the readers of its file-access sections: the
// "FileMap" and "RotationState" lines, each line parser on the raw text, and lookups through the
// map that was built, which must end (cycles included) and give names the map holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "foundation/kvIni.h"
#include "package/kvQelShowLocator.h"

namespace {

using namespace qel;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::StartUnits(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UString text = Utf8ToU(std::string_view(reinterpret_cast<const char*>(data), size));
  UString name, target;
  if (ParseFileMapLine(text, name, target)) Check(!name.empty() && !target.empty());
  uint8_t code = ParseRotationLine(text, name);
  Check(code == 0 || code == 1 || code == 3 || code == 6 || code == 8);

  auto description = MakeRef<TIniFile>();
  Ref<TMemoryStream> stream = fuzz::InputStream(data, size);
  description->LoadFromStream(*stream);
  auto source = MakeRef<TMappedFileSource>();
  ReadFileMap(source.get(), TIniList::FindSection(description.get(), u"FileMap"));
  ReadRotationState(source.get(), TIniList::FindSection(description.get(), u"RotationState"));

  TIniList* section = TIniList::FindSection(description.get(), u"FileMap");
  for (int32_t i = 0; section && i < section->Count(); ++i) {
    UString line = TIniItem::GetString(section->Item(i));
    if (!ParseFileMapLine(line, name, target)) continue;
    UString result;
    if (source->FollowFileMap(name, true, result)) Check(result.find(u'|') == UString::npos);
    TImageParams params;
    params.Name = name;
    params.Size = {3, 2};
    if (source->GetImageRotation(params)) Check(params.Size.X == 3 || params.Size.X == 2);
  }
  return 0;
}
