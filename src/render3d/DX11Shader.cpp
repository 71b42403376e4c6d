/*
 * Builds shader objects from code containers, binds them with their buffers, blend state, samplers
 * and textures, and makes such containers from source files. CompileShaders fills a TShadersCode
 * from files, ShadersCodeFromBytecode from ready bytes; CreateDrawingState turns it into a vertex
 * and pixel shader pair, and Apply binds that pair for a draw. TDXPixelShaderParams carries the
 * state that goes with a draw and remembers the settings behind it, so that Update creates new
 * states only on a change. A shader that cannot be created leaves Ok at 0, and CreateDrawingState
 * then returns null.
 */
#include "render3d/DX11Shader.h"

#include "foundation/zuExceptions.h"
#include "foundation/zuFileStream.h"
#include "foundation/zuLog.h"

namespace qel {

namespace {
constexpr const char* kUnit = "DX11Shader";

plat::gpu::Format ElementFormat(TDXParamType t) {
  switch (t) {
    case dxpt_Float: return plat::gpu::Format::R32Float;
    case dxpt_Vector2: return plat::gpu::Format::R32G32Float;
    case dxpt_Vector3: return plat::gpu::Format::R32G32B32Float;
    case dxpt_Vector4: return plat::gpu::Format::R32G32B32A32Float;
    // Matrices and words have no vertex element format here, so a vertex layout that contains one
    // ends in this assertion.
    default: AssertFailed(std::string_view(), kUnit, 258);
  }
}
}  // namespace

// Must be an absolute path before CompileShaderFile can find anything; while it is empty, every
// file counts as not found.
UString ShaderSourceFolder;

// ---- shader objects ---------------------------------------------------------------------------------

TDXShaderParams::TDXShaderParams(TDXDevice* device, std::span<TDXConstantBuffer* const> buffers) {
  Device = device;
  BufferCount = int32_t(buffers.size());
  for (TDXConstantBuffer* b : buffers) {
    // The reference keeps the constant buffer alive as long as the shader that binds it.
    Buffers.push_back(Ref<TDXConstantBuffer>::Share(b));
    // A null buffer keeps its place in the list, because the position is the slot number Bind
    // uses: the third entry goes to slot 2.
    BufferInterfaces.push_back(b ? b->Buffer : nullptr);
  }
}

void TDXShaderParams::Dispose() {
  Buffers.clear();
  BufferInterfaces.clear();
  inherited::Dispose();
}

TDXPixelShader::TDXPixelShader(TDXDevice* device, const TByteDynArray& code, std::span<TDXConstantBuffer* const> buffers)
    : TDXShaderParams(device, buffers) {
  if (!device || !device->D3DDevice) return;
  Ok = !CheckDX11Result(device->D3DDevice->CreatePixelShader(code.data(), code.size(), Shader));
}

TDXVertexShader::TDXVertexShader(TDXDevice* device, const TDXParamsList& layout, const TByteDynArray& code,
                                 std::span<TDXConstantBuffer* const> buffers)
    : TDXShaderParams(device, buffers), Layout(layout) {
  for (int32_t i = 0; i < layout.Count; ++i) {
    std::string name;
    // Semantic names are 8-bit: the low byte of each unit.
    if (size_t(i) < layout.Names.size())
      for (char16_t c : layout.Names[size_t(i)]) name += char(c & 0xFF);
    // The offsets are those of the layout, so the vertex list drawn with this shader must be laid
    // out the same way. A parameter without a name gets an empty semantic name.
    LayoutDesc.push_back({name, ElementFormat(layout.Types[size_t(i)]), uint32_t(layout.Offsets[size_t(i)])});
  }
  if (!device || !device->D3DDevice) return;
  if (CheckDX11Result(device->D3DDevice->CreateVertexShader(code.data(), code.size(), Shader))) return;
  // Without elements there is no input layout, and a vertex shader without one is not usable.
  if (!LayoutDesc.empty() &&
      CheckDX11Result(device->D3DDevice->CreateInputLayout(LayoutDesc, code.data(), code.size(), InputLayout)))
    InputLayout.reset();
  Ok = InputLayout != nullptr;
  // The shader is dropped along with the missing layout, so no half-built object remains.
  if (!Ok) Shader.reset();
}

bool TDXVertexShader::Bind() {
  DX11Lock lock;
  if (Ok && Device && Device->ImmediateContext) {
    plat::gpu::Context& c = *Device->ImmediateContext;
    if (!BufferInterfaces.empty()) c.VSSetConstantBuffers(0, BufferInterfaces);
    c.IASetInputLayout(InputLayout);
    c.VSSetShader(Shader);
  }
  return Ok != 0;
}

bool TDXPixelShader::Bind() {
  DX11Lock lock;
  if (Ok && Device && Device->ImmediateContext) {
    plat::gpu::Context& c = *Device->ImmediateContext;
    if (!BufferInterfaces.empty()) c.PSSetConstantBuffers(0, BufferInterfaces);
    c.PSSetShader(Shader);
    // Without Params the blend state, samplers and textures of the previous draw stay bound.
    if (Params) {
      c.OMSetBlendState(Params->BlendState);
      c.PSSetSamplers(0, Params->Samplers);
      c.PSSetShaderResources(0, Params->Resources);
    }
  }
  return Ok != 0;
}

TDXPixelShaderParams::TDXPixelShaderParams(TDXDevice* device, uint8_t blendMode, std::span<const TSamplerDesc> samplers) {
  Update(device, blendMode, samplers);
}

void TDXPixelShaderParams::Update(TDXDevice* device, uint8_t blendMode, std::span<const TSamplerDesc> samplers) {
  using namespace plat::gpu;
  Resources.resize(samplers.size());
  // Textures are taken over on every call, even without a device; only the states below are
  // cached.
  for (size_t i = 0; i < samplers.size(); ++i) Resources[i] = samplers[i].Resource;
  if (!device || !device->D3DDevice) {
    // Nothing was asked of a device: the next draw on one asks for everything.
    blendMode_ = -1;
    keys_.clear();
    BlendState.reset();
    Samplers.clear();
    return;
  }
  // blendMode_ is recorded after the state exists, so a failed creation is tried again by the next
  // Update with that mode.
  if (blendMode_ != blendMode || !BlendState) {
    BlendDesc b;
    // Mode 0 takes straight alpha: colour 0.8 at alpha 0.5 over 0.2 gives 0.8 * 0.5 + 0.2 * 0.5 =
    // 0.5. Mode 1 takes colour already multiplied by alpha: 0.4 + 0.2 * 0.5 = 0.5. Any other mode
    // replaces the destination.
    switch (blendMode) {
      case 0: b = {true, Blend::SrcAlpha, Blend::InvSrcAlpha, Blend::One, Blend::InvSrcAlpha, 0xF}; break;
      case 1: b = {true, Blend::One, Blend::InvSrcAlpha, Blend::One, Blend::InvSrcAlpha, 0xF}; break;
      default: b = {true, Blend::One, Blend::Zero, Blend::One, Blend::Zero, 0xF}; break;
    }
    if (device->D3DDevice->CreateBlendState(b, BlendState) != kS_OK) AssertFailed(std::string_view(), kUnit, 365);
    blendMode_ = blendMode;
  }
  // Keys of dropped slots go with their samplers: after 3 samplers, then 1, then 3 again, slots 1
  // and 2 are created anew.
  if (keys_.size() > samplers.size()) keys_.resize(samplers.size());
  Samplers.resize(samplers.size());
  for (size_t i = 0; i < samplers.size(); ++i) {
    const TSamplerDesc& s = samplers[i];
    // The key holds what the sampler state is made from; the texture is not part of it, so
    // changing only the texture creates no sampler.
    const TSamplerKey key{s.Linear, s.AddressU, s.AddressV, s.Anisotropic, s.LodBias};
    if (i < keys_.size() && keys_[i] == key && Samplers[i]) continue;
    SamplerDesc d;
    // Point filtering wins when Linear is off, even if Anisotropic is set.
    d.Filt = !s.Linear ? Filter::Point : s.Anisotropic ? Filter::Anisotropic : Filter::Linear;
    auto address = [](uint8_t a) { return a == 1 ? Address::Clamp : a == 2 ? Address::Mirror : Address::Wrap; };
    d.U = address(s.AddressU);
    // There is no separate setting for the third coordinate; it follows V.
    d.V = d.W = address(s.AddressV);
    d.LodBias = s.LodBias;
    d.MaxAnisotropy = s.Anisotropic ? 4 : 1;
    if (device->D3DDevice->CreateSamplerState(d, Samplers[i]) != kS_OK) AssertFailed(std::string_view(), kUnit, 395);
    // Slots are visited in order, so a slot without a key is the next one to append and keys_
    // stays in step with Samplers.
    if (i < keys_.size())
      keys_[i] = key;
    else
      keys_.push_back(key);
  }
}

TDXDrawingState::TDXDrawingState(Ref<TDXVertexShader> vertexShader, Ref<TDXPixelShader> pixelShader)
    : PixelShader(std::move(pixelShader)), VertexShader(std::move(vertexShader)) {
  // Tests the members, not the arguments, which have been moved from by now.
  Ok = PixelShader && VertexShader && PixelShader->IsValid() && VertexShader->IsValid();
}

bool TDXDrawingState::Apply(TDXPixelShaderParams* params) {
  // When the vertex shader does not bind, the pixel shader is left untouched and the caller must
  // not draw.
  if (!Ok || !VertexShader->Bind()) return false;
  // Has to precede Bind, which reads Params; a pixel shader shared by several states thus gets the
  // parameters of the state being applied.
  PixelShader->Params = params;
  return PixelShader->Bind();
}

Ref<TDXDrawingState> CreateDrawingState(TDXDevice* device, const TDXParamsList& layout, const TShadersCode& code,
                                        std::span<TDXConstantBuffer* const> vertexBuffers,
                                        std::span<TDXConstantBuffer* const> pixelBuffers) {
  if (!code.Ok) return nullptr;
  auto vs = MakeRef<TDXVertexShader>(device, layout, code.VertexCode, vertexBuffers);
  if (!vs->IsValid()) return nullptr;
  auto ps = MakeRef<TDXPixelShader>(device, code.PixelCode, pixelBuffers);
  if (!ps->IsValid()) {
    // The device's log is read right after the failed creation, before another shader can replace
    // it.
    if (device && device->D3DDevice && !device->D3DDevice->LastShaderLog.empty())
      GetLog()->WriteLine(u"Shader compiled Error: " + Utf8ToU(device->D3DDevice->LastShaderLog));
    return nullptr;
  }
  return MakeRef<TDXDrawingState>(std::move(vs), std::move(ps));
}

// ---- source files -------------------------------------------------------------------------------------

namespace {

// A bare file name in the configured absolute folder; anything else names no file.
bool SourcePath(const UString& fileName, UString& path) {
  // On refusal path is left as it was; CompileShaderFile starts with an empty one and recognises
  // the refusal by that.
  if (ShaderSourceFolder.empty() || ShaderSourceFolder[0] != u'/') return false;
  if (fileName.empty() || fileName.find_first_of(u"/\\") != UString::npos || fileName == u"." || fileName == u"..")
    return false;
  path = ShaderSourceFolder;
  if (path.back() != u'/') path += u'/';
  path += fileName;
  return true;
}

bool ReadSource(const UString& path, std::string& text) {
  try {
    auto f = MakeRef<TFileStream>(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    const int64_t size = f->GetSize();
    // At most 1 << 20 = 1048576 bytes are accepted, which also keeps the size within the int32_t
    // used for reading.
    if (size < 0 || size > (1 << 20)) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // A short read counts as failure, and text is set only from a complete file.
    if (f->Read(bytes, int32_t(size)) != int32_t(size)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
  } catch (const std::exception&) {
    // A file that cannot be opened or read is reported the same way as one of the wrong size, so
    // no exception leaves CompileShaderFile from here.
    return false;
  }
}

}  // namespace

// Wraps the source in a container without checking the GLSL; a mistake in it shows when a shader
// object is created from the code. On failure code is left empty.
HRESULT CompileShaderFile(const UString& fileName, const std::string& entryPoint, const std::string& profile,
                          TByteDynArray& code) {
  code.clear();
  UString path;
  std::string text;
  // The file name as given, once the folder is known; the name alone otherwise.
  const UString shown = SourcePath(fileName, path) ? path : fileName;
  if (path.empty() || !ReadSource(path, text)) {
    CheckDX11Result(plat::gpu::kE_INVALIDARG);
    GetLog()->WriteLine(u"Shader compiled Error: File not Found: \"" + shown + u"\"");
    return plat::gpu::kE_INVALIDARG;
  }
  // The prefix alone decides the stage: "vs_4_0" is a vertex shader, and any profile without "vs_"
  // at its start is a pixel shader.
  const bool vertex = profile.rfind("vs_", 0) == 0;
  std::string source = vertex ? "#define QEL_VERTEX_SHADER 1\n" : "#define QEL_PIXEL_SHADER 1\n";
  // GLSL starts at main, so another entry point is renamed by the preprocessor: "PSMain" adds
  // "#define PSMain main".
  if (!entryPoint.empty() && entryPoint != "main") source += "#define " + entryPoint + " main\n";
  // Restarts the line count, so that messages about the source are not shifted by the defines put
  // before it.
  source += "#line 1\n" + text;
  TByteString c = MakeShaderCode(vertex ? 'V' : 'P', source);
  code.assign(c.Data(), c.Data() + c.Length());
  return plat::gpu::kS_OK;
}

void CompileShaders(TShadersCode& code, const UString& vertexFile, const UString* pixelFile,
                    const std::string& vertexEntry, const std::string& pixelEntry) {
  code = TShadersCode{};
  HRESULT hr = CompileShaderFile(vertexFile, vertexEntry, "vs_4_0", code.VertexCode);
  // Without a pixel file both stages come from the vertex file, which can tell them apart by the
  // define put in front. A negative HRESULT means failure, so the second file is not tried after
  // one.
  if (hr >= 0) hr = CompileShaderFile(pixelFile ? *pixelFile : vertexFile, pixelEntry, "ps_4_0", code.PixelCode);
  if (hr < 0) {
    // Clears the vertex code as well when only the pixel file failed, so a caller never gets half
    // a pair.
    code.VertexCode.clear();
    code.PixelCode.clear();
    return;
  }
  code.Ok = 1;
}

// The pixel code comes first among the arguments, unlike in CompileShaders. The bytes are copied
// unchecked and Ok is set even for empty spans.
void ShadersCodeFromBytecode(TShadersCode& code, std::span<const uint8_t> pixelCode, std::span<const uint8_t> vertexCode) {
  code.Ok = 1;
  code.PixelCode.assign(pixelCode.begin(), pixelCode.end());
  code.VertexCode.assign(vertexCode.begin(), vertexCode.end());
}

}  // namespace qel
