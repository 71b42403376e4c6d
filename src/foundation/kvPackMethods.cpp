/*
 * Passes bytes unchanged through a pair of streams and finds stream classes by name in two
 * registries. Each of the two streams counts its own position from where the underlying stream
 * stood at construction, and moves that stream only when a read or write finds it elsewhere. The
 * registries hold wrapper objects, and a lookup answers a pointer into the wrapper, so it is good
 * only until PackMethodsDone. PackMethodsInit has to run before anything is registered.
 */
#include "foundation/kvPackMethods.h"

#include <algorithm>

#include "foundation/kvStrings.h"

namespace qel {

static constexpr const char* kUnitName = "kvPackMethods";

// ---- TUnpackStream --------------------------------------------------------------------------------

void TUnpackStream::Progress() {
  if (ProgressMethod) ProgressMethod(this);
}

int64_t TUnpackStream::GetSize() { return DeclaredSize; }

// The declared size is fixed at construction, so a new size is ignored without an error.
void TUnpackStream::SetSize(int64_t) {}

int32_t TUnpackStream::WriteBytes(std::span<const uint8_t>, int32_t, int32_t) {
  throw EUnpackError("Cannot write to read-only stream");
}

// ---- TRestoreStream -------------------------------------------------------------------------------

TRestoreStream::TRestoreStream(TStream* source, int64_t size) : TUnpackStream(size), Source(source) {
  QEL_ASSERT(source != nullptr, "");
  StartPosition = source->GetPosition();
}

int64_t TRestoreStream::GetPosition() { return Position; }

void TRestoreStream::SetPosition(int64_t position) { Position = position; }

int32_t TRestoreStream::ReadBytes(std::span<uint8_t> buffer, int32_t offset, int32_t count) {
  // With a start of 100 and a Position of 20 the read happens at 120. Comparing on every read lets
  // others move the source between two reads.
  int64_t at = StartPosition + Position;
  if (Source->GetPosition() != at) Source->SetPosition(at);
  // A negative result counts as nothing read, so Position never moves backwards here.
  int32_t got = std::max(Source->ReadBytes(buffer, offset, count), 0);
  Position += got;
  // Runs after every read that returns, even one that got 0 bytes.
  Progress();
  return got;
}

// ---- TPackStream ----------------------------------------------------------------------------------

void TPackStream::Progress() {
  if (ProgressMethod) ProgressMethod(this);
}

int32_t TPackStream::ReadBytes(std::span<uint8_t>, int32_t, int32_t) { throw EPackError("Invalid Operation"); }

// ---- TStoreStream ---------------------------------------------------------------------------------

TStoreStream::TStoreStream(TStream* target, int32_t) : Target(target) {
  QEL_ASSERT(target != nullptr, "");
  StartPosition = target->GetPosition();
}

int64_t TStoreStream::GetPosition() { return Position; }

void TStoreStream::SetPosition(int64_t position) { Position = position; }

int64_t TStoreStream::GetSize() { return Size; }

void TStoreStream::SetSize(int64_t newSize) { Size = newSize; }

int32_t TStoreStream::WriteBytes(std::span<const uint8_t> buffer, int32_t offset, int32_t count) {
  int64_t at = StartPosition + Position;
  if (Target->GetPosition() != at) Target->SetPosition(at);
  int32_t written = std::max(Target->WriteBytes(buffer, offset, count), 0);
  Position += written;
  // Rewriting earlier bytes keeps the size: with Size 50 and Position 10, writing 5 bytes gives
  // Position 15 and Size still 50.
  Size = std::max(Size, Position);
  return written;
}

// ---- the registries -------------------------------------------------------------------------------

namespace {

// Written only by the unit's start and end steps.
TStringList* g_unpackMethods = nullptr;
TStringList* g_packMethods = nullptr;

TStringList* NewRegistry() {
  auto* list = new TStringList();
  list->SetIgnoreCase(true);
  return list;
}

template <class Wrapper>
const auto* FindMethod(TStringList* registry, UStringView name) {
  using Class = decltype(Wrapper::Class);
  const Class* found = nullptr;
  // Before the start step and after the end step there is no registry, and a lookup then answers
  // nil, where registering asserts.
  if (registry) {
    int32_t i = registry->IndexOf(name);
    if (auto* wrapper = As<Wrapper>(i >= 0 ? registry->GetObject(i) : nullptr)) found = &wrapper->Class;
  }
  return found;
}

template <class Wrapper, class Class>
void Register(TStringList* registry, UStringView name, Class cls) {
  QEL_ASSERT(registry != nullptr, "");
  // Detach gives up the reference without releasing it, so the wrapper lives on until
  // ReleaseRegistry frees it.
  registry->AddObject(name, MakeRef<Wrapper>(cls).Detach());
}

// Each wrapper is released after its entry is gone, from the last to the first.
void ReleaseRegistry(TStringList*& registry) {
  if (!registry) return;
  while (registry->GetCount() > 0) TRefObject::Free(registry->Extract(registry->GetCount() - 1));
  // The global is nil before the list is released, so a second call returns at the check above.
  TRefObject::Release(std::exchange(registry, nullptr));
}

}  // namespace

void RegisterUnpackMethod(UStringView name, TUnpackStreamClass cls) {
  Register<TUnpackClassWrapper>(g_unpackMethods, name, cls);
}

void RegisterPackMethod(UStringView name, TPackStreamClass cls) {
  Register<TPackClassWrapper>(g_packMethods, name, cls);
}

const TUnpackStreamClass* FindUnpackMethod(UStringView name) {
  return FindMethod<TUnpackClassWrapper>(g_unpackMethods, name);
}

const TPackStreamClass* FindPackMethod(UStringView name) { return FindMethod<TPackClassWrapper>(g_packMethods, name); }

void PackMethodsInit() {
  // The registries must exist before the two built-in names are added, because Register asserts on
  // nil.
  if (!g_unpackMethods) g_unpackMethods = NewRegistry();
  if (!g_packMethods) g_packMethods = NewRegistry();
  RegisterUnpackMethod(u"ReStore", TUnpackStreamClass::Of<TRestoreStream>());
  RegisterPackMethod(u"Store", TPackStreamClass::Of<TStoreStream>());
}

void PackMethodsDone() {
  ReleaseRegistry(g_unpackMethods);
  ReleaseRegistry(g_packMethods);
}

}  // namespace qel
