// Shader objects over the GPU device: vertex shaders with their input layout, pixel shaders with
// the blend and sampler states of a draw, the drawing state that pairs them, and shader code read
// from source files in a configured folder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "render3d/DX11Buffers.h"

namespace qel {

using TByteDynArray = std::vector<uint8_t>;

struct TShadersCode {
  uint8_t Ok = 0;
  TByteDynArray VertexCode;
  TByteDynArray PixelCode;
};

// One texture stage of a draw.
struct TSamplerDesc {
  std::shared_ptr<plat::gpu::ShaderResourceView> Resource;
  uint8_t Linear = 0;
  uint8_t AddressU = 0, AddressV = 0;  // 0 wrap, 1 clamp, 2 mirror
  float LodBias = 0;
  uint8_t Anisotropic = 0;
};

class TDXShaderParams : public TDXResource {
  QEL_CLASS(TDXShaderParams, TDXResource)
  // Takes a reference to each constant buffer.
  TDXShaderParams(TDXDevice* device, std::span<TDXConstantBuffer* const> buffers);
  int32_t BufferCount = 0;
  std::vector<Ref<TDXConstantBuffer>> Buffers;
  std::vector<std::shared_ptr<plat::gpu::Buffer>> BufferInterfaces;
  virtual bool IsValid() { return Ok != 0; }

 protected:
  void Dispose() override;
};

// The blend state and the samplers and views of one draw.
class TDXPixelShaderParams : public TRefObject {
  QEL_CLASS(TDXPixelShaderParams, TRefObject)
  TDXPixelShaderParams() = default;
  TDXPixelShaderParams(TDXDevice* device, uint8_t blendMode, std::span<const TSamplerDesc> samplers);
  std::vector<std::shared_ptr<plat::gpu::ShaderResourceView>> Resources;
  std::shared_ptr<plat::gpu::BlendState> BlendState;
  std::vector<std::shared_ptr<plat::gpu::SamplerState>> Samplers;

  // The settings of the next draw. A renderer keeps one of these for all its draws: the views
  // change every draw, but the blend state and a stage's sampler are asked of the device (a lock
  // and a search) only when the mode or that stage's description differs from the last draw's.
  void Update(TDXDevice* device, uint8_t blendMode, std::span<const TSamplerDesc> samplers);

 private:
  struct TSamplerKey {
    uint8_t Linear, AddressU, AddressV, Anisotropic;
    float LodBias;
    bool operator==(const TSamplerKey&) const = default;
  };
  int32_t blendMode_ = -1;  // none yet
  std::vector<TSamplerKey> keys_;  // what Samplers were made for
};

class TDXPixelShader : public TDXShaderParams {
  QEL_CLASS(TDXPixelShader, TDXShaderParams)
  TDXPixelShader(TDXDevice* device, const TByteDynArray& code, std::span<TDXConstantBuffer* const> buffers);
  std::shared_ptr<plat::gpu::PixelShader> Shader;
  TDXPixelShaderParams* Params = nullptr;  // not owned
  bool Bind() override;
};

class TDXVertexShader : public TDXShaderParams {
  QEL_CLASS(TDXVertexShader, TDXShaderParams)
  TDXVertexShader(TDXDevice* device, const TDXParamsList& layout, const TByteDynArray& code,
                  std::span<TDXConstantBuffer* const> buffers);
  std::shared_ptr<plat::gpu::VertexShader> Shader;
  std::vector<plat::gpu::InputElement> LayoutDesc;
  TDXParamsList Layout;
  std::shared_ptr<plat::gpu::InputLayout> InputLayout;
  bool Bind() override;
};

class TDXDrawingState : public TRefObject {
  QEL_CLASS(TDXDrawingState, TRefObject)
  TDXDrawingState(Ref<TDXVertexShader> vertexShader, Ref<TDXPixelShader> pixelShader);
  uint8_t Ok = 0;
  Ref<TDXPixelShader> PixelShader;
  Ref<TDXVertexShader> VertexShader;
  bool Apply(TDXPixelShaderParams* params);
};

// Nil unless the code is good and both shaders could be made.
Ref<TDXDrawingState> CreateDrawingState(TDXDevice* device, const TDXParamsList& layout, const TShadersCode& code,
                                        std::span<TDXConstantBuffer* const> vertexBuffers,
                                        std::span<TDXConstantBuffer* const> pixelBuffers);

// Shader sources are read only from this folder, an absolute path set by configuration; empty
// (the default) reads none.
extern UString ShaderSourceFolder;

// The code of one stage from a GLSL file: the text with entryPoint as its main function and
// QEL_VERTEX_SHADER or QEL_PIXEL_SHADER defined by the profile ("vs_4_0", "ps_4_0"). Failures
// log "Shader compiled Error: " and the reason.
HRESULT CompileShaderFile(const UString& fileName, const std::string& entryPoint, const std::string& profile,
                          TByteDynArray& code);
// Without pixelFile both stages come from vertexFile.
void CompileShaders(TShadersCode& code, const UString& vertexFile, const UString* pixelFile,
                    const std::string& vertexEntry, const std::string& pixelEntry);
void ShadersCodeFromBytecode(TShadersCode& code, std::span<const uint8_t> pixelCode, std::span<const uint8_t> vertexCode);

}  // namespace qel
