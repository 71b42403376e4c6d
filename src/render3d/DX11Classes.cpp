/*
 * Keeps the GPU device with its context and packs GLSL text into tagged byte containers.
 * DX11ClassesInit fills the built-in shader globals through MakeShaderCode; they are empty before
 * it and after DX11ClassesDone.
 */
#include "render3d/DX11Classes.h"

#include <cstring>
#include <vector>

#include "render3d/ShaderSources.h"

namespace qel {

TDXDevice2::TDXDevice2(std::shared_ptr<plat::gpu::Device> device, uint32_t featureLevel) {
  D3DDevice = std::move(device);
  // Refers to a context that belongs to the device, so Dispose clears it before letting the device
  // go.
  ImmediateContext = D3DDevice ? &D3DDevice->ImmediateContext() : nullptr;
  FeatureLevel = featureLevel;
}

void TDXDevice2::Dispose() {
  ImmediateContext = nullptr;
  D3DDevice.reset();
  inherited::Dispose();
}

TByteString MakeShaderCode(char stage, std::string_view glsl, std::span<const uint8_t> samplerMap) {
  std::vector<uint8_t> bytes(kShaderCodeMagic, kShaderCodeMagic + 4);
  bytes.push_back(uint8_t(stage));
  // The count is a single byte, so map entries beyond 255 are dropped. With two entries the GLSL
  // starts at byte 4 + 1 + 1 + 2 = 8.
  bytes.push_back(uint8_t(std::min<size_t>(samplerMap.size(), 255)));
  bytes.insert(bytes.end(), samplerMap.begin(), samplerMap.begin() + bytes.back());
  bytes.insert(bytes.end(), glsl.begin(), glsl.end());
  return TByteString(std::span<const uint8_t>(bytes));
}

bool IsShaderCode(const TByteString& code) {
  // The length is tested first so that the comparison does not read past a shorter string; nothing
  // after the magic is checked.
  return code.Length() >= 4 && std::memcmp(code.Data(), kShaderCodeMagic, 4) == 0;
}

TByteString DXVSProjection, DXVSViewport, DXPSTexture, DXPSTextureColorPremul, DXPSTextureAlphaPremul,
    DXPSTextureColorPremulB, DXPSTextureColor, DXPSTextureAlpha, DXPSTextureColorB, DXPSColor;

void DX11ClassesInit() {
  DXVSProjection = MakeShaderCode('V', kGlsl_vs_projection);
  DXVSViewport = MakeShaderCode('V', kGlsl_vs_viewport);
  DXPSTexture = MakeShaderCode('P', kGlsl_ps_texture);
  DXPSTextureColorPremul = MakeShaderCode('P', kGlsl_ps_texture_color_premul);
  DXPSTextureAlphaPremul = MakeShaderCode('P', kGlsl_ps_texture_alpha_premul);
  // Reuses a container already built, so that one must be assigned first.
  DXPSTextureColorPremulB = DXPSTextureColorPremul;
  DXPSTextureColor = MakeShaderCode('P', kGlsl_ps_texture_color);
  DXPSTextureAlpha = MakeShaderCode('P', kGlsl_ps_texture_alpha);
  DXPSTextureColorB = DXPSTextureColor;
  DXPSColor = MakeShaderCode('P', kGlsl_ps_color);
}

void DX11ClassesDone() {
  for (TByteString* s : {&DXVSProjection, &DXVSViewport, &DXPSTexture, &DXPSTextureColorPremul, &DXPSTextureAlphaPremul,
                         &DXPSTextureColorPremulB, &DXPSTextureColor, &DXPSTextureAlpha, &DXPSTextureColorB, &DXPSColor})
    *s = TByteString();
}

}  // namespace qel
