// The stream side of the packed graphics container. This file sees the package's progress method
// (and not the bitmaps'), so it can check that decoding reports progress the way reading did.
#include "imaging/kvGfxPayload.h"

#include <gtest/gtest.h>

#include <string>

#include "imaging/DeflateTestBytes.h"
#include "foundation/kvInflate.h"
#include "foundation/kvStreamUtils.h"

namespace qel {
namespace {

std::string AllOf(TStream& s) {
  std::string out(size_t(s.GetSize()), '\0');
  s.SetPosition(0);
  s.Read({reinterpret_cast<uint8_t*>(out.data()), out.size()}, int32_t(out.size()));
  return out;
}

TEST(GfxPayload, PartialStreamSourcesPassTheirProgressToCopyAndInflation) {
  const std::string picture(5000, 'p');
  auto file = MakeRef<TStringStream>("header" + bmptest::RawDeflate(picture));
  auto window = MakeRef<TPartialStream>(file.get(), 0, file->GetSize());
  int calls = 0;
  auto count = [&calls](TRefObject*) { ++calls; };
  window->SetProgress(TStreamProgress::Callable(&count), 256);
  window->SetPosition(6);

  Ref<TStream> payload = CopyGfxPayload(*window);
  auto* copy = As<TPartialStream>(payload.get());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->ChunkSize(), 256);
  EXPECT_EQ(copy->ProgressMethod(), window->ProgressMethod());

  Ref<TStream> inflated = InflateGfxPayload(*payload, 5000);
  ASSERT_TRUE(As<TPartialStream>(inflated.get()));
  calls = 0;
  EXPECT_EQ(AllOf(*inflated), picture);
  EXPECT_GT(calls, 0);
}

TEST(GfxPayload, PlainSourcesGiveMemoryCopiesAndTheBoundHolds) {
  auto file = MakeRef<TStringStream>(bmptest::RawDeflate(std::string(5000, 'q')));
  Ref<TStream> payload = CopyGfxPayload(*file);
  ASSERT_TRUE(payload);
  EXPECT_FALSE(As<TPartialStream>(payload.get()));
  EXPECT_THROW(InflateGfxPayload(*payload, 4999), EZDecompressionError);
  EXPECT_EQ(InflateGfxPayload(*payload, 5000)->GetSize(), 5000);
}

}  // namespace
}  // namespace qel
