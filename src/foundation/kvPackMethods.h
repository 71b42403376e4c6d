// Pack and unpack methods: stream classes that turn written bytes into stored ones and stored
// bytes back into readable ones, and the two registries that find a method's class by its name.
// The package reader picks its streams by pack-method number and does not consult them.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/kvStream.h"
#include "foundation/kvStreamUtils.h"

namespace qel {

QEL_EXCEPTION_CLASS(EPackError, TCommonException);
QEL_EXCEPTION_CLASS(EUnpackError, TCommonException);

// ---- unpack methods -------------------------------------------------------------------------------

// Read-only stream of a declared size over stored bytes. Not locked.
class TUnpackStream : public TStream {
  QEL_CLASS(TUnpackStream, TStream)

 public:
  explicit TUnpackStream(int64_t size) : DeclaredSize(size) {}

  void SetProgress(TStreamProgress method) { ProgressMethod = method; }
  virtual void Progress();

  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;
  // Always EUnpackError "Cannot write to read-only stream".
  int32_t WriteBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

 protected:
  int64_t DeclaredSize;
  TStreamProgress ProgressMethod;
};

// The unpack method "ReStore": the stored bytes as they are, read from where the source stood
// when the stream was made. Reads are not cut at the declared size. Not locked.
class TRestoreStream : public TUnpackStream {
  QEL_CLASS(TRestoreStream, TUnpackStream)

 public:
  // A nil source is an assertion failure. The source stays the caller's.
  TRestoreStream(TStream* source, int64_t size);

  int64_t GetPosition() override;
  // Any value is taken; the source is moved only by the next read.
  void SetPosition(int64_t position) override;
  int32_t ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;

 private:
  TStream* Source;
  int64_t Position = 0;
  int64_t StartPosition;
};

// A class reference with its virtual constructor: how a registry makes a stream of the class
// registered under a name, over a source (unpacking) or target (packing) and one argument.
template <class Base, class Arg>
struct TStreamClass {
  const ClassInfo* Info = nullptr;
  Ref<Base> (*Create)(TStream* stream, Arg arg) = nullptr;

  template <class T>
  static TStreamClass Of() {
    return {&T::StaticClassInfo(), [](TStream* stream, Arg arg) -> Ref<Base> { return MakeRef<T>(stream, arg); }};
  }
};

// What a registry holds for each name: a class record is no object, so it travels in one.
template <class C>
class TClassWrapper : public TRefObject {
  QEL_CLASS(TClassWrapper, TRefObject)

 public:
  explicit TClassWrapper(C cls) : Class(cls) {}

  const C Class;
};

// Created with (source, declared size).
using TUnpackStreamClass = TStreamClass<TUnpackStream, int64_t>;
using TUnpackClassWrapper = TClassWrapper<TUnpackStreamClass>;

// ---- pack methods ---------------------------------------------------------------------------------

// Write-only stream that turns written bytes into stored ones. Not locked.
class TPackStream : public TStream {
  QEL_CLASS(TPackStream, TStream)

 public:
  void SetProgress(TStreamProgress method) { ProgressMethod = method; }
  virtual void Progress();

  // Always EPackError "Invalid Operation".
  int32_t ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;

 protected:
  TStreamProgress ProgressMethod;
};

// The pack method "Store": written bytes go to the target unchanged, from where the target stood
// when the stream was made. Not locked.
class TStoreStream : public TPackStream {
  QEL_CLASS(TStoreStream, TPackStream)

 public:
  // The level means nothing to storing. A nil target is an assertion failure. The target stays
  // the caller's.
  TStoreStream(TStream* target, int32_t level);

  int64_t GetPosition() override;
  // Any value is taken; the target is moved only by the next write.
  void SetPosition(int64_t position) override;
  // The furthest position written, or the last size set.
  int64_t GetSize() override;
  // Records the size; the target is not touched.
  void SetSize(int64_t newSize) override;
  int32_t WriteBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;

 private:
  TStream* Target;
  int64_t Position = 0;
  int64_t StartPosition;
  int64_t Size = 0;
};

// Created with (target, level).
using TPackStreamClass = TStreamClass<TPackStream, int32_t>;
using TPackClassWrapper = TClassWrapper<TPackStreamClass>;

// ---- the registries -------------------------------------------------------------------------------

// Names compare ignoring case. Registering is for unit start only (an assertion failure before
// this unit has started); lookups take no lock and may run on any thread afterwards. A name
// registered twice is found with its first class.
void RegisterUnpackMethod(UStringView name, TUnpackStreamClass cls);
void RegisterPackMethod(UStringView name, TPackStreamClass cls);
// Nil for a name nobody registered.
const TUnpackStreamClass* FindUnpackMethod(UStringView name);
const TPackStreamClass* FindPackMethod(UStringView name);

// Start step: both registries with "ReStore" and "Store". End step: the unpack wrappers are
// released from the last to the first, then both registries.
void PackMethodsInit();
void PackMethodsDone();

}  // namespace qel
