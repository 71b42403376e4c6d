/*
 * Tests streams that unpack from a source or pack into a target, and the lookup of their classes
 * by method name. A stream remembers where the underlying stream stood at creation and adds its
 * own position to that base for each transfer. Callers therefore have to position the source or
 * target before creating the stream, while later moves do no harm. The last test runs the whole
 * path from name to class to stream to data.
 */
#include <gtest/gtest.h>

#include "package/PackageTestSupport.h"
#include "foundation/kvInflate.h"
#include "foundation/kvPackMethods.h"

using namespace qel;
using namespace pkgtest;

namespace {

using PackMethodsTest = LeakCheckedTest;

TEST_F(PackMethodsTest, RestoreReadsTheSourceFromWhereItStood) {
  Bytes data = RandomBytes(300, 1);
  auto src = MakeRef<TProbeStream>(data);
  src->SetPosition(100);
  auto s = MakeRef<TRestoreStream>(src.get(), 50);
  EXPECT_EQ(s->GetSize(), 50);
  Bytes buf(10);
  ASSERT_EQ(s->Read(buf, 10), 10);
  EXPECT_EQ(buf, Bytes(data.begin() + 100, data.begin() + 110));
  // Someone else moving the source does not matter; the next read goes back to its place.
  src->SetPosition(0);
  ASSERT_EQ(s->Read(buf, 10), 10);
  EXPECT_EQ(buf, Bytes(data.begin() + 110, data.begin() + 120));
  EXPECT_EQ(s->GetPosition(), 20);
  // Positions are taken as they are, and reads are not cut at the declared size.
  s->SetPosition(60);
  EXPECT_EQ(s->GetPosition(), 60);
  Bytes rest = ReadToEnd(*s, {64});
  // Own position 60 on base 100 starts at byte 160. The read runs past the declared 50 bytes to
  // the end of the source at 300, so 140 bytes bring the position to 200.
  EXPECT_EQ(rest, Bytes(data.begin() + 160, data.end()));
  EXPECT_EQ(s->GetPosition(), 200);
}

TEST_F(PackMethodsTest, RestoreCallsProgressAfterEachRead) {
  auto src = MakeRef<TProbeStream>(RandomBytes(100, 2));
  auto s = MakeRef<TRestoreStream>(src.get(), 100);
  int calls = 0;
  auto count = [&](TRefObject* sender) {
    // The sender is the restoring stream, not the source it reads from.
    EXPECT_EQ(sender, s.get());
    ++calls;
  };
  s->SetProgress(TStreamProgress::Callable(&count));
  Bytes buf(30);
  s->Read(buf, 30);
  s->Read(buf, 30);
  EXPECT_EQ(calls, 2);
}

TEST_F(PackMethodsTest, UnpackStreamsAreReadOnlyAndPackStreamsWriteOnly) {
  auto src = MakeRef<TProbeStream>(RandomBytes(10, 3));
  auto restore = MakeRef<TRestoreStream>(src.get(), 10);
  Bytes buf(4);
  EXPECT_EQ(RaisedMessage<EUnpackError>([&] { restore->Write(buf, 4); }), "Cannot write to read-only stream");
  // Setting the size of an unpacking stream is ignored without an error, unlike writing to it.
  restore->SetSize(99);
  EXPECT_EQ(restore->GetSize(), 10);
  auto store = MakeRef<TStoreStream>(src.get(), 9);
  EXPECT_EQ(RaisedMessage<EPackError>([&] { store->Read(buf, 4); }), "Invalid Operation");
  EXPECT_THROW(MakeRef<TRestoreStream>(nullptr, 0), EAssertionFailed);
  EXPECT_THROW(MakeRef<TStoreStream>(nullptr, 0), EAssertionFailed);
}

TEST_F(PackMethodsTest, StoreWritesFromWhereTheTargetStoodAndKeepsTheLargestPosition) {
  auto target = MakeRef<TProbeStream>(Bytes(20, 0xEE));
  target->SetPosition(20);
  auto s = MakeRef<TStoreStream>(target.get(), 0);
  Bytes first = RandomBytes(16, 4), second = RandomBytes(4, 5);
  ASSERT_EQ(s->Write(first, 16), 16);
  EXPECT_EQ(s->GetSize(), 16);
  target->SetPosition(0);
  // Position 2 on base 20 puts the four bytes at 22 to 25, although the target itself was moved to
  // 0. They end at 6, below the 16 already reached, so the size stays 16.
  s->SetPosition(2);
  ASSERT_EQ(s->Write(second, 4), 4);
  EXPECT_EQ(s->GetPosition(), 6);
  EXPECT_EQ(s->GetSize(), 16);
  Bytes expected(20, 0xEE);
  expected.insert(expected.end(), first.begin(), first.end());
  std::copy(second.begin(), second.end(), expected.begin() + 22);
  EXPECT_EQ(target->Data, expected);
  // Changes just the size the stream reports; the target keeps its 20 + 16 = 36 bytes.
  s->SetSize(3);
  EXPECT_EQ(s->GetSize(), 3);
  EXPECT_EQ(target->Data.size(), 36u);
}

TEST_F(PackMethodsTest, RegisteredMethodsAreFoundByNameIgnoringCase) {
  for (const char16_t* name : {u"ReStore", u"restore", u"RESTORE"}) {
    const TUnpackStreamClass* cls = FindUnpackMethod(name);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->Info, &TRestoreStream::StaticClassInfo());
  }
  const TUnpackStreamClass* inflate = FindUnpackMethod(u"inflate");
  ASSERT_NE(inflate, nullptr);
  EXPECT_EQ(inflate->Info, &TPackInflateStream::StaticClassInfo());
  const TPackStreamClass* store = FindPackMethod(u"STORE");
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Info, &TStoreStream::StaticClassInfo());
  // Packing and unpacking names are registered separately, so a name known on one side is not
  // found on the other.
  EXPECT_EQ(FindUnpackMethod(u"Store"), nullptr);
  EXPECT_EQ(FindPackMethod(u"Inflate"), nullptr);
  EXPECT_EQ(FindUnpackMethod(u""), nullptr);
}

TEST_F(PackMethodsTest, MethodsAreMadeThroughTheirRegisteredClass) {
  Bytes plain = CompressibleBytes(70'000, 6);
  auto stored = MakeRef<TProbeStream>();
  Ref<TPackStream> packer = FindPackMethod(u"Store")->Create(stored.get(), 6);
  ASSERT_TRUE(packer->Is<TStoreStream>());
  packer->Write(plain, static_cast<int32_t>(plain.size()));
  EXPECT_EQ(stored->Data, plain);

  auto deflated = MakeRef<TProbeStream>(RawDeflate(plain));
  Ref<TUnpackStream> inflater =
      FindUnpackMethod(u"Inflate")->Create(deflated.get(), static_cast<int64_t>(plain.size()));
  ASSERT_TRUE(inflater->Is<TPackInflateStream>());
  EXPECT_EQ(inflater->GetSize(), static_cast<int64_t>(plain.size()));
  EXPECT_EQ(ReadToEnd(*inflater), plain);

  // Packing left the target at its end. Without going back before Create, the restoring stream
  // would take that end as its base and read nothing.
  stored->SetPosition(0);
  Ref<TUnpackStream> restorer = FindUnpackMethod(u"ReStore")->Create(stored.get(), static_cast<int64_t>(plain.size()));
  EXPECT_EQ(ReadToEnd(*restorer), plain);
}

}  // namespace
