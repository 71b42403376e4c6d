// Dynamic GPU buffers (constant, vertex, 16-bit index) laid out by a parameter list, the
// process-wide Direct3D lock, the result check that logs failures, and the matrix helpers.
//
// Threads: every device-context call of the Direct3D units runs under the Direct3D lock, a
// re-entrant process-wide mutex; map, write and unmap are the caller's sequence, under the lock.
// Debug builds check it in the device once a second thread uses it. Lock order: docs/threads.md.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "foundation/UString.h"
#include "render3d/DX11Classes.h"

namespace qel {

void DX11LockEnter();
void DX11LockLeave();
// Whether the calling thread holds the Direct3D lock.
bool DX11LockHeld();
// The Direct3D lock for the life of a scope.
struct DX11Lock {
  DX11Lock() { DX11LockEnter(); }
  ~DX11Lock() { DX11LockLeave(); }
  DX11Lock(const DX11Lock&) = delete;
  DX11Lock& operator=(const DX11Lock&) = delete;
};

// Any non-zero result is a failure: logged as "DX11Error code= " and the result with its top bit
// inverted, as a signed 32-bit number. Answers whether it failed.
bool CheckDX11Result(HRESULT hr);

enum TDXParamType : uint8_t { dxpt_Float, dxpt_Vector2, dxpt_Vector3, dxpt_Vector4, dxpt_Matrix, dxpt_Word };

// The layout of a constant buffer or of one vertex: parameters packed back to back.
struct TDXParamsList {
  std::vector<TDXParamType> Types;
  std::vector<UString> Names;    // may be shorter than Types
  std::vector<int32_t> Offsets;  // one more than Types: the last is the total size
  int32_t Count = 0;
  int32_t Size = 0;
};

int32_t ParamTypeSize(TDXParamType type);
void MakeParamsList(TDXParamsList& list, std::span<const TDXParamType> types, std::span<const UString> names = {});

struct TVector4 {
  float x, y, z, w;
};
TVector4 MakeVector4(float x, float y, float z, float w);
void TransposeMatrix(float dst[4][4], const float src[4][4]);
// dst = a x b for row vectors, summed in double precision.
void MultiplyMatrix(float dst[4][4], const float a[4][4], const float b[4][4]);

class TDXBuffer : public TDXResource {
  QEL_CLASS(TDXBuffer, TDXResource)
  TDXBuffer(TDXDevice* device, const TDXParamsList& layout, int32_t bindKind, int32_t count);

  TDXParamsList Layout;
  int32_t BindKind = 0;  // 1 vertex, 2 index, 4 constant
  int32_t ElementCount = 1;
  std::shared_ptr<plat::gpu::Buffer> Buffer;
  uint8_t* Mapped = nullptr;

  // Every map discards what the buffer held.
  bool Map();
  // Uploads the first usedElements elements; all of them when negative.
  bool Unmap(int32_t usedElements = -1);
  // The parameter's place in element 0 and its size; nil and 0 when not mapped or out of range.
  int32_t GetParamAddress(int32_t index, uint8_t*& p);
  bool Bind() override { return Ok != 0; }

 protected:
  void Dispose() override;
};

class TDXConstantBuffer : public TDXBuffer {
  QEL_CLASS(TDXConstantBuffer, TDXBuffer)
  TDXConstantBuffer(TDXDevice* device, const TDXParamsList& layout) : TDXBuffer(device, layout, 4, 1) {}
  // Each checks the parameter's type and raises an assertion on a mismatch, writing nothing.
  void SetMatrix(int32_t index, const float matrix[4][4], bool transpose);
  void SetFloat(int32_t index, float value);
  void SetVector2(int32_t index, const float values[2]);
  void SetVector3(int32_t index, const float values[3]);
  void SetVector4(int32_t index, const float values[4]);
};

class TDXVertexList : public TDXBuffer {
  QEL_CLASS(TDXVertexList, TDXBuffer)
  TDXVertexList(TDXDevice* device, const TDXParamsList& layout, int32_t count) : TDXBuffer(device, layout, 1, count) {}
  // Writes values into the parameter of vertices firstVertex onwards, up to the buffer's end.
  void SetVector4Column(int32_t paramIndex, int32_t firstVertex, std::span<const TVector4> values, int32_t count);
  bool Bind() override;
};

class TDXIndexList : public TDXBuffer {
  QEL_CLASS(TDXIndexList, TDXBuffer)
  TDXIndexList(TDXDevice* device, int32_t count);
  void SetIndices(int32_t first, std::span<const uint16_t> values, int32_t count);
  bool Bind() override;
};

void DX11BuffersInit();
void DX11BuffersDone();

}  // namespace qel
