/*
 * Guards Direct3D calls with one re-entrant lock, turns a list of parameter types into byte
 * offsets, and fills GPU buffers through memory mapped for writing. A buffer is created once from
 * its layout; after that a refill runs Map, the setters, then Unmap, and Bind hands the buffer to
 * the context. The setters find their target from the layout's offsets and the pointer Map stored,
 * so they need a mapped buffer. Ok stays 0 when creation fails, and Map and Unmap then answer
 * false.
 */
#include "render3d/DX11Buffers.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "foundation/zuExceptions.h"
#include "foundation/zuLog.h"

namespace qel {

namespace {
constexpr const char* kUnit = "DX11Buffers";
std::mutex g_dx11Lock;
// How often the calling thread holds the lock: a draw enters it again in every buffer and shader it
// binds, hundreds of times a frame, and only the outermost entry takes the mutex.
thread_local int32_t t_dx11Depth = 0;
}  // namespace

void DX11LockEnter() {
  // Two nested entries take the depth from 0 to 2 but lock once; a std::mutex must not be locked
  // again by the thread that holds it.
  if (t_dx11Depth++ == 0) g_dx11Lock.lock();
}

void DX11LockLeave() {
  // Each entry needs its own leave on the same thread: the depth runs 2, 1, 0, and other threads
  // get in only at 0.
  if (--t_dx11Depth == 0) g_dx11Lock.unlock();
}

// Reads the calling thread's own counter, so it needs no lock itself; DX11BuffersInit hands it to
// the device as the check.
bool DX11LockHeld() { return t_dx11Depth > 0; }

bool CheckDX11Result(HRESULT hr) {
  if (hr == 0) return false;
  // The xor flips the top bit alone: 0x80070057 becomes 0x00070057 and is logged as 458839.
  GetLog()->LogInt(u"DX11Error code= ", static_cast<int32_t>(static_cast<uint32_t>(hr) ^ 0x80000000u), u"");
  return true;
}

int32_t ParamTypeSize(TDXParamType type) {
  switch (type) {
    case dxpt_Float: return 4;
    case dxpt_Vector2: return 8;
    case dxpt_Vector3: return 12;
    case dxpt_Vector4: return 16;
    case dxpt_Matrix: return 64;
    case dxpt_Word: return 2;
  }
  AssertFailed(std::string_view(), kUnit, 200);
}

void MakeParamsList(TDXParamsList& list, std::span<const TDXParamType> types, std::span<const UString> names) {
  list = TDXParamsList{};
  list.Count = int32_t(types.size());
  // A running sum without padding: Vector3, Vector2 and Float get the offsets 0, 12 and 20, and
  // Size ends at 24.
  int32_t size = 0;
  for (size_t i = 0; i < types.size(); ++i) {
    list.Types.push_back(types[i]);
    if (i < names.size()) list.Names.push_back(names[i]);
    list.Offsets.push_back(size);
    size += ParamTypeSize(types[i]);
  }
  // With this closing offset GetParamAddress can subtract neighbouring offsets for the last
  // parameter too.
  list.Offsets.push_back(size);
  list.Size = size;
}

TVector4 MakeVector4(float x, float y, float z, float w) { return {x, y, z, w}; }

void TransposeMatrix(float dst[4][4], const float src[4][4]) {
  // Built aside so that dst may be the same matrix as src; in place, elements still to be read
  // would be overwritten.
  float t[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) t[i][j] = src[j][i];
  std::memcpy(dst, t, sizeof t);
}

void MultiplyMatrix(float dst[4][4], const float a[4][4], const float b[4][4]) {
  // Also built aside, so dst may be a or b.
  float t[4][4];
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += double(a[j][k]) * double(b[k][i]);
      t[j][i] = float(sum);
    }
  std::memcpy(dst, t, sizeof t);
}

// ---- buffers ----------------------------------------------------------------------------------------

TDXBuffer::TDXBuffer(TDXDevice* device, const TDXParamsList& layout, int32_t bindKind, int32_t count)
    : Layout(layout), BindKind(bindKind), ElementCount(std::max(count, 1)) {
  Device = device;
  // Multiplied in 64 bits, since the size times the count can pass the 32-bit range.
  const int64_t width = int64_t(Layout.Size) * ElementCount;
  // A layout without parameters has width 0 and gets no buffer. The margin of 64 keeps the
  // rounding below from passing INT32_MAX.
  if (!Device || !Device->D3DDevice || width <= 0 || width > INT32_MAX - 64) return;
  // For a constant buffer, 80 bytes become (79 / 64 + 1) * 64 = 128, while 64 stay 64 because of
  // the one subtracted.
  plat::gpu::BufferDesc desc;
  // Constant buffers come in whole 64-byte blocks.
  desc.ByteWidth = uint32_t(bindKind == 4 ? ((width - 1) / 64 + 1) * 64 : width);
  desc.Use = plat::gpu::Usage::Dynamic;
  desc.Bind = bindKind == 1 ? plat::gpu::kBindVertexBuffer
              : bindKind == 2 ? plat::gpu::kBindIndexBuffer
                              : plat::gpu::kBindConstantBuffer;
  DX11Lock lock;
  Ok = !CheckDX11Result(Device->D3DDevice->CreateBuffer(desc, Buffer));
}

void TDXBuffer::Dispose() {
  Ok = 0;
  // Gives up this object's share only; a shader built on the buffer holds another in
  // BufferInterfaces.
  Buffer.reset();
  inherited::Dispose();
}

bool TDXBuffer::Map() {
  DX11Lock lock;
  // A second Map before Unmap is refused, so the pointer in use is not replaced.
  if (!Ok || Mapped || !Device || !Device->ImmediateContext) return false;
  void* data;
  uint32_t row, depth;
  if (CheckDX11Result(Device->ImmediateContext->Map(Buffer.get(), 0, plat::gpu::MapKind::WriteDiscard, data, row, depth)))
    return false;
  Mapped = static_cast<uint8_t*>(data);
  return true;
}

bool TDXBuffer::Unmap(int32_t usedElements) {
  DX11Lock lock;
  if (!Ok || !Mapped || !Device || !Device->ImmediateContext) return false;
  // Three used elements of 24 bytes upload 72 bytes; UINT32_MAX asks for the whole buffer.
  const uint32_t bytes = usedElements < 0 ? UINT32_MAX : uint32_t(usedElements) * uint32_t(Layout.Size);
  Device->ImmediateContext->Unmap(Buffer.get(), 0, bytes);
  // From here until the next Map, GetParamAddress answers nil and 0.
  Mapped = nullptr;
  return true;
}

int32_t TDXBuffer::GetParamAddress(int32_t index, uint8_t*& p) {
  p = nullptr;
  if (!Mapped || index < 0 || index >= Layout.Count) return 0;
  p = Mapped + Layout.Offsets[size_t(index)];
  return Layout.Offsets[size_t(index) + 1] - Layout.Offsets[size_t(index)];
}

namespace {

// Where a typed setter may write: the parameter of that type, or an assertion.
uint8_t* TypedParam(TDXBuffer& b, int32_t index, TDXParamType type, const char* text, int line) {
  uint8_t* p;
  const int32_t size = b.GetParamAddress(index, p);
  // The size is tested first: it is 0 for an index out of range, which must not be used to read
  // Types.
  if (size <= 0 || b.Layout.Types[size_t(index)] != type) AssertFailed(std::string_view(text), kUnit, line);
  return p;
}

}  // namespace

void TDXConstantBuffer::SetMatrix(int32_t index, const float matrix[4][4], bool transpose) {
  uint8_t* p = TypedParam(*this, index, dxpt_Matrix, "TDXConstantBuffer.SetMatrix: Invalid Parameters", 350);
  float m[4][4];
  if (transpose)
    TransposeMatrix(m, matrix);
  else
    std::memcpy(m, matrix, sizeof m);
  std::memcpy(p, m, sizeof m);
}

void TDXConstantBuffer::SetFloat(int32_t index, float value) {
  // Copied as bytes because packed parameters need not be aligned: a Float after a Word starts at
  // byte 2.
  std::memcpy(TypedParam(*this, index, dxpt_Float, "", 359), &value, 4);
}
void TDXConstantBuffer::SetVector2(int32_t index, const float values[2]) {
  std::memcpy(TypedParam(*this, index, dxpt_Vector2, "", 368), values, 8);
}
void TDXConstantBuffer::SetVector3(int32_t index, const float values[3]) {
  std::memcpy(TypedParam(*this, index, dxpt_Vector3, "", 377), values, 12);
}
void TDXConstantBuffer::SetVector4(int32_t index, const float values[4]) {
  std::memcpy(TypedParam(*this, index, dxpt_Vector4, "", 386), values, 16);
}

void TDXVertexList::SetVector4Column(int32_t paramIndex, int32_t firstVertex, std::span<const TVector4> values,
                                     int32_t count) {
  if (!Mapped || paramIndex < 0 || paramIndex >= Layout.Count || Layout.Types[size_t(paramIndex)] != dxpt_Vector4 ||
      firstVertex < 0)
    return;
  // With 4 vertices, firstVertex 2, count 5 and 3 values, only 2 are written; a firstVertex past
  // the end gives a negative n and writes nothing.
  const int32_t n = std::min({count, int32_t(values.size()), ElementCount - firstVertex});
  if (n <= 0) return;
  // In a layout of Vector2 and Vector4 (24 bytes), the Vector4 of vertex 2 starts at 2 * 24 + 8 =
  // 56, and the next one lies 24 bytes further on.
  uint8_t* p = Mapped + size_t(firstVertex) * size_t(Layout.Size) + size_t(Layout.Offsets[size_t(paramIndex)]);
  for (int32_t i = 0; i < n; ++i, p += Layout.Size) std::memcpy(p, &values[size_t(i)], 16);
}

bool TDXVertexList::Bind() {
  DX11Lock lock;
  // The answer is true even when nothing was bound; Ok tells whether the buffer is usable.
  if (Ok && Device && Device->ImmediateContext)
    Device->ImmediateContext->IASetVertexBuffer(Buffer, uint32_t(Layout.Size), 0);
  return true;
}

namespace {
// One 2-byte parameter per element, matching the R16UInt format that TDXIndexList::Bind names.
TDXParamsList WordLayout() {
  TDXParamsList l;
  const TDXParamType t[] = {dxpt_Word};
  MakeParamsList(l, t);
  return l;
}
}  // namespace

TDXIndexList::TDXIndexList(TDXDevice* device, int32_t count) : TDXBuffer(device, WordLayout(), 2, count) {}

// first and count are in indices, not bytes; indices that would pass the buffer's end are dropped.
void TDXIndexList::SetIndices(int32_t first, std::span<const uint16_t> values, int32_t count) {
  if (!Ok || !Mapped || first < 0) return;
  const int32_t n = std::min({count, int32_t(values.size()), ElementCount - first});
  if (n > 0) std::memcpy(Mapped + size_t(first) * 2, values.data(), size_t(n) * 2);
}

bool TDXIndexList::Bind() {
  DX11Lock lock;
  if (Ok && Device && Device->ImmediateContext) {
    Device->ImmediateContext->IASetIndexBuffer(Buffer, plat::gpu::Format::R16UInt, 0);
    // The topology is set together with the indices, so a draw after this Bind reads them as
    // triangles, three at a time.
    Device->ImmediateContext->IASetTriangleList();
  }
  return true;
}

// Floating-point exceptions are masked from process start on this platform, so division by zero
// and invalid operations already give infinities and NaNs; the steps have nothing to change.
void DX11BuffersInit() { plat::gpu::SetDeviceLockCheck(&DX11LockHeld); }
void DX11BuffersDone() { plat::gpu::SetDeviceLockCheck(nullptr); }

}  // namespace qel
