// The device holder every GPU object keeps, the base of buffers and shader objects, and the
// renderer's ten built-in shaders in our shader container.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/SysObj.h"
#include "foundation/kvByteString.h"
#include "platform/gpu/gpu.h"

namespace qel {

using HRESULT = plat::gpu::HRESULT;

// The device and its immediate context.
class TDXDevice : public TRefObject {
  QEL_CLASS(TDXDevice, TRefObject)
  std::shared_ptr<plat::gpu::Device> D3DDevice;
  plat::gpu::Context* ImmediateContext = nullptr;
  uint32_t FeatureLevel = 0;
};

class TDXDevice2 : public TDXDevice {
  QEL_CLASS(TDXDevice2, TDXDevice)
  TDXDevice2(std::shared_ptr<plat::gpu::Device> device, uint32_t featureLevel);

 protected:
  void Dispose() override;
};

class TDXResource : public TRefObject {
  QEL_CLASS(TDXResource, TRefObject)
  TDXDevice* Device = nullptr;  // not owned
  uint8_t Ok = 0;
  virtual bool Bind() = 0;
};

// The start of every piece of shader code in our container.
inline constexpr char kShaderCodeMagic[4] = {'Q', 'E', 'L', 'G'};
// A container: the magic, the stage ('V' vertex, 'P' pixel), the map from texture slot to sampler
// slot (empty: slot i samples with sampler i) and the GLSL source.
TByteString MakeShaderCode(char stage, std::string_view glsl, std::span<const uint8_t> samplerMap = {});
bool IsShaderCode(const TByteString& code);

extern TByteString DXVSProjection;
extern TByteString DXVSViewport;
extern TByteString DXPSTexture;
extern TByteString DXPSTextureColorPremul;
extern TByteString DXPSTextureAlphaPremul;
extern TByteString DXPSTextureColorPremulB;
extern TByteString DXPSTextureColor;
extern TByteString DXPSTextureAlpha;
extern TByteString DXPSTextureColorB;
extern TByteString DXPSColor;

void DX11ClassesInit();
void DX11ClassesDone();

}  // namespace qel
