#include "platform/gpu/gpu.h"

#include <SDL2/SDL.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/os/leakcheck.h"

namespace plat::gpu {

// ---- windows ------------------------------------------------------------------------------------

namespace {

struct WindowEntry {
  SDL_Window* Sdl = nullptr;  // nil: a hidden window
  int X = 0, Y = 0, Width = 0, Height = 0;
};

std::mutex g_windowLock;
std::map<WindowHandle, WindowEntry> g_windows;
std::atomic<WindowHandle> g_nextWindow{1};

bool FindWindow(WindowHandle h, WindowEntry& out) {
  std::lock_guard<std::mutex> g(g_windowLock);
  auto it = g_windows.find(h);
  if (it == g_windows.end()) return false;
  out = it->second;
  return true;
}

}  // namespace

WindowHandle HandleOfSdlWindow(void* sdlWindow) {
  if (!sdlWindow) return 0;
  std::lock_guard<std::mutex> g(g_windowLock);
  for (auto& [h, e] : g_windows)
    if (e.Sdl == sdlWindow) return h;
  WindowHandle h = g_nextWindow++;
  g_windows[h].Sdl = static_cast<SDL_Window*>(sdlWindow);
  return h;
}

void ForgetWindow(WindowHandle window) {
  std::lock_guard<std::mutex> g(g_windowLock);
  g_windows.erase(window);
}

WindowHandle CreateHiddenWindow() {
  std::lock_guard<std::mutex> g(g_windowLock);
  WindowHandle h = g_nextWindow++;
  g_windows[h] = WindowEntry{};
  return h;
}

void SetHiddenWindowBounds(WindowHandle window, int x, int y, int width, int height) {
  std::lock_guard<std::mutex> g(g_windowLock);
  auto it = g_windows.find(window);
  if (it != g_windows.end() && !it->second.Sdl) it->second = WindowEntry{nullptr, x, y, width, height};
}

void DestroyHiddenWindow(WindowHandle window) { ForgetWindow(window); }

void* CreateSdlGlWindow(const char* title, int width, int height) {
  {
    // SDL's start opens the session bus libdbus keeps for the process (see win.cpp's VideoInit).
    LibraryLoadUnchecked unchecked;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  }
  SDL_Window* w = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  if (!w) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return w;
}

void DestroySdlGlWindow(void* sdlWindow) {
  if (!sdlWindow) return;
  {
    std::lock_guard<std::mutex> g(g_windowLock);
    for (auto it = g_windows.begin(); it != g_windows.end(); ++it)
      if (it->second.Sdl == sdlWindow) {
        g_windows.erase(it);
        break;
      }
  }
  SDL_DestroyWindow(static_cast<SDL_Window*>(sdlWindow));
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::vector<DisplayInfo> Displays() {
  std::vector<DisplayInfo> out;
  // A driver started by name (SDL_VideoInit) runs without the subsystem's init flag.
  if (!SDL_GetCurrentVideoDriver()) return out;
  for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
    SDL_Rect r;
    if (SDL_GetDisplayBounds(i, &r) != 0) continue;
    SDL_DisplayMode m{};
    SDL_GetCurrentDisplayMode(i, &m);
    out.push_back({r.x, r.y, r.w, r.h, m.refresh_rate, int(SDL_BITSPERPIXEL(m.format))});
  }
  return out;
}

// ---- share groups and per-thread contexts ------------------------------------------------------------

namespace {

std::atomic<uint64_t> g_coreSerial{1};

// What the calling thread has current, so that repeated calls skip the make-current.
struct ThreadCurrent {
  uint64_t Serial = 0;
  void* Ctx = nullptr;
  EGLDisplay Dpy = EGL_NO_DISPLAY;
  SDL_Window* Window = nullptr;
  bool Sdl = false;
  // The context's active texture unit as this unit last set it; 0 until then. Only this unit
  // changes it, and a context made current again starts unknown.
  GLenum ActiveUnit = 0;
};
thread_local ThreadCurrent t_current;

// The active texture unit, changed only when it is another: a draw that binds a tile's texture
// to unit 0 after the previous tile's needs no switch.
void SetActiveUnit(GLenum unit) {
  if (t_current.ActiveUnit == unit) return;
  glActiveTexture(unit);
  t_current.ActiveUnit = unit;
}

EGLDisplay SurfacelessDisplay() {
  static EGLDisplay dpy = [] {
    EGLDisplay d = EGL_NO_DISPLAY;
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
      d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major, minor;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) return EGL_NO_DISPLAY;
    return d;
  }();
  return dpy;
}

GLenum DrainErrors() {
  GLenum first = GL_NO_ERROR;
  for (GLenum e; (e = glGetError()) != GL_NO_ERROR;)
    if (first == GL_NO_ERROR) first = e;
  return first;
}

HRESULT ResultOf(GLenum error) {
  if (error == GL_NO_ERROR) return kS_OK;
  return error == GL_OUT_OF_MEMORY ? kE_OUTOFMEMORY : kE_INVALIDARG;
}

}  // namespace

struct Program {
  GLuint Name = 0;
};

struct Core : std::enable_shared_from_this<Core> {
  bool Sdl = false;
  EGLDisplay Dpy = EGL_NO_DISPLAY;
  EGLConfig Config = nullptr;
  EGLContext Main = EGL_NO_CONTEXT;
  SDL_Window* Window = nullptr;
  SDL_GLContext SdlMain = nullptr;
  // Contexts ready for worker threads: SDL ones made shared up front, and those threads that ended
  // let go of (made again, a context costs a show's loader several milliseconds before its first
  // picture).
  std::vector<void*> Spare;
  std::thread::id UiThread = std::this_thread::get_id();
  uint64_t Serial = g_coreSerial++;
  bool Robust = false;
  bool Lost = false;
  float MaxAnisotropy = 0;
  // Textures get their whole mip chain at once and keep it: a driver that sizes a texture from its
  // sampled levels otherwise copies all of it whenever they change, as they do while a picture's
  // mips are still on their way.
  bool ImmutableStorage = false;
  // The driver keeps 8-bit colour textures red first: our blue-first pixels go up with red and
  // blue swapped here, in a loop the compiler vectorises, instead of the driver's byte-by-byte
  // reordering (the software rasteriser took six times as long over a photo's tiles).
  bool UploadRedFirst = false;
  GLint MaxTextureSize = 0;
  uint64_t Budget = 0;
  std::atomic<uint64_t> NextShaderId{1};

  std::mutex Lock;  // workers, spares, pending deletions, fences, caches
  std::vector<void*> Workers;  // contexts handed to threads; each thread finds its own in t_workers
  // SDL contexts can be made shared only on the UI thread: a worker that takes the last spares
  // asks it for more.
  std::atomic<bool> SparesWanted{false};
  // Set once a second thread has used the device: from then on every entry must hold the
  // caller's device lock (checked in debug builds).
  std::atomic<bool> Shared{false};
  // Names that only a context can delete, left by threads that had none of their own (or by
  // frame buffers, which are not shared): the UI thread deletes them at its next use.
  struct PendingDeletions {
    std::vector<GLuint> Fbos, Textures, Buffers, Shaders, Programs;
    std::vector<GLsync> Syncs;
  } Pending;
  std::atomic<bool> HavePending{false};
  std::map<std::pair<uint64_t, uint64_t>, Program> Programs;
  std::vector<std::shared_ptr<BlendState>> Blends;
  std::vector<std::shared_ptr<SamplerState>> Samplers;
  std::vector<std::shared_ptr<RasterizerState>> Rasterizers;
  GLuint Vao = 0;
  bool DrawStateLost = false;  // GL state changed behind the immediate context's back

  ~Core();
  bool Bind();
  bool OnUiThread() const { return std::this_thread::get_id() == UiThread; }
  void* WorkerContext();
  void ReleaseWorker(void* ctx);
  void TopUpSpares();
  template <class Add>
  void DeleteLater(Add add) {
    std::lock_guard<std::mutex> g(Lock);
    add(Pending);
    HavePending.store(true);
  }
  void DeletePending();
};

namespace {

// The contexts a worker thread holds, one per device core: found without a lock on every call,
// and given back when the thread ends.
struct WorkerContexts {
  struct Entry {
    uint64_t Serial;
    std::weak_ptr<Core> Owner;
    void* Ctx;
  };
  std::vector<Entry> Held;
  bool Refused = false;  // reported once per thread
  // This thread made an SDL context current at some time: SDL keeps state for it.
  bool UsedSdl = false;

  void* Find(uint64_t serial) const {
    for (const Entry& e : Held)
      if (e.Serial == serial) return e.Ctx;
    return nullptr;
  }
  void Add(uint64_t serial, std::weak_ptr<Core> owner, void* ctx) {
    std::erase_if(Held, [](const Entry& e) { return e.Owner.expired(); });
    Held.push_back({serial, std::move(owner), ctx});
  }
  ~WorkerContexts();
};
thread_local WorkerContexts t_workers;

// Answers whether the calling thread holds the device lock of the layer above; unset, nothing is
// checked.
std::atomic<bool (*)()> g_deviceLockHeld{nullptr};

constexpr int kSpareContexts = 4;
constexpr size_t kLowSdlSpares = 2;

// A context shared with the UI thread's, made on the UI thread with its context current, which
// it stays afterwards.
SDL_GLContext MakeSharedSdlContext(SDL_Window* window, SDL_GLContext main) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  SDL_GL_MakeCurrent(window, main);
  SDL_GLContext c = SDL_GL_CreateContext(window);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  SDL_GL_MakeCurrent(window, main);
  return c;
}

EGLContext MakeEglContext(EGLDisplay dpy, EGLConfig config, EGLContext share, bool& robust) {
  eglBindAPI(EGL_OPENGL_API);
  const EGLint robustAttrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY, EGL_LOSE_CONTEXT_ON_RESET,
                                EGL_NONE};
  const EGLint plainAttrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext c = eglCreateContext(dpy, config, share, robustAttrs);
  robust = c != EGL_NO_CONTEXT;
  if (!robust) c = eglCreateContext(dpy, config, share, plainAttrs);
  return c;
}

}  // namespace

Core::~Core() {
  // Nobody else holds the core any more: no other thread can be inside it.
  Shared.store(false);
  // Samplers are the only names kept past their holders; they go with the share group's last
  // context below. A thread with one of ours current deletes them now; any other (a worker whose
  // contexts are already gone, holding the last reference) must not make a context just for that.
  if (!Samplers.empty() && t_current.Serial == Serial && Bind())
    for (auto& s : Samplers) {
      glDeleteSamplers(1, &s->Name);
      glDeleteSamplers(1, &s->SingleLevelName);
    }
  if (t_current.Serial == Serial) {
    if (Sdl)
      SDL_GL_MakeCurrent(Window, nullptr);
    else
      eglMakeCurrent(Dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    t_current = ThreadCurrent{};
  }
  // The context-local objects go with their contexts.
  if (Sdl) {
    for (void* ctx : Workers) SDL_GL_DeleteContext(ctx);
    for (void* c : Spare) SDL_GL_DeleteContext(c);
    if (SdlMain) SDL_GL_DeleteContext(SdlMain);
  } else if (Dpy != EGL_NO_DISPLAY) {
    for (void* ctx : Workers) eglDestroyContext(Dpy, ctx);
    for (void* ctx : Spare) eglDestroyContext(Dpy, ctx);
    if (Main != EGL_NO_CONTEXT) eglDestroyContext(Dpy, Main);
  }
}

namespace {
WorkerContexts::~WorkerContexts() { ReleaseThreadContexts(); }
}  // namespace

void ReleaseThreadContexts() {
  WorkerContexts& w = t_workers;
  std::vector<WorkerContexts::Entry> held;
  held.swap(w.Held);
  for (WorkerContexts::Entry& e : held)
    if (auto core = e.Owner.lock()) core->ReleaseWorker(e.Ctx);
  // A device that went before this thread deleted its contexts, but the one current here lives on
  // until no thread has it current: let go of it, or it is never freed.
  if (t_current.Ctx) {
    if (t_current.Sdl)
      SDL_GL_MakeCurrent(nullptr, nullptr);
    else
      eglMakeCurrent(t_current.Dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    t_current = ThreadCurrent{};
  }
  // SDL keeps per-thread state for a thread that made a context current, and frees it only for
  // threads it started itself.
  if (w.UsedSdl) SDL_TLSCleanup();
  w.UsedSdl = false;
}

void* Core::WorkerContext() {
  if (void* ctx = t_workers.Find(Serial)) return ctx;
  void* ctx = nullptr;
  {
    std::lock_guard<std::mutex> g(Lock);
    if (!Spare.empty()) {
      ctx = Spare.back();
      Spare.pop_back();
    }
    if (Sdl) {
      // Only a worker that leaves few spares asks for more: the UI thread makes them at its next
      // use, which is often the frame a show is waiting to see first.
      if (Spare.size() < kLowSdlSpares) SparesWanted.store(true);
    } else if (!ctx) {
      bool robust;
      ctx = MakeEglContext(Dpy, Config, Main, robust);
      if (ctx == EGL_NO_CONTEXT) ctx = nullptr;
    }
    if (ctx) Workers.push_back(ctx);
  }
  if (!ctx) {
    // Loud, once per thread: its work fails until the UI thread has made contexts again, and
    // what it releases meanwhile is deleted by the UI thread.
    if (!t_workers.Refused)
      std::fprintf(stderr, "gpu: no GL context for another thread using the device; its calls fail until one is free\n");
    t_workers.Refused = true;
    return nullptr;
  }
  Shared.store(true);
  t_workers.UsedSdl = t_workers.UsedSdl || Sdl;
  t_workers.Add(Serial, weak_from_this(), ctx);
  return ctx;
}

void Core::TopUpSpares() {
  SparesWanted.store(false);
  size_t have;
  {
    std::lock_guard<std::mutex> g(Lock);
    have = Spare.size();
  }
  for (; have < size_t(kSpareContexts); ++have) {
    SDL_GLContext c = MakeSharedSdlContext(Window, SdlMain);
    if (!c) break;
    std::lock_guard<std::mutex> g(Lock);
    Spare.push_back(c);
  }
}

void Core::DeletePending() {
  PendingDeletions p;
  {
    std::lock_guard<std::mutex> g(Lock);
    std::swap(p, Pending);
    HavePending.store(false);
  }
  if (!p.Fbos.empty()) glDeleteFramebuffers(GLsizei(p.Fbos.size()), p.Fbos.data());
  if (!p.Textures.empty()) glDeleteTextures(GLsizei(p.Textures.size()), p.Textures.data());
  if (!p.Buffers.empty()) glDeleteBuffers(GLsizei(p.Buffers.size()), p.Buffers.data());
  for (GLuint name : p.Programs) glDeleteProgram(name);
  for (GLuint name : p.Shaders) glDeleteShader(name);
  for (GLsync sync : p.Syncs) glDeleteSync(sync);
}

void Core::ReleaseWorker(void* ctx) {
  if (t_current.Ctx == ctx) {
    if (Sdl)
      SDL_GL_MakeCurrent(Window, nullptr);
    else
      eglMakeCurrent(Dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    t_current = ThreadCurrent{};
  }
  std::lock_guard<std::mutex> g(Lock);
  std::erase(Workers, ctx);
  if (Sdl || Spare.size() < size_t(kSpareContexts))
    Spare.push_back(ctx);
  else
    eglDestroyContext(Dpy, ctx);
}

bool Core::Bind() {
  const bool ui = OnUiThread();
  void* ctx = ui ? (Sdl ? SdlMain : Main) : WorkerContext();
  if (!ctx) return false;
#ifndef NDEBUG
  // Two threads inside one share group's GL at once corrupt the driver's state without a word;
  // the layer above serialises with its device lock, and here it is held to that.
  if (Shared.load(std::memory_order_relaxed))
    if (bool (*held)() = g_deviceLockHeld.load(std::memory_order_relaxed); held && !held()) {
      std::fprintf(stderr, "gpu: a device that several threads use was entered without the device lock\n");
      std::abort();
    }
#endif
  if (t_current.Serial == Serial && t_current.Ctx == ctx) {
    if (ui && HavePending.load()) DeletePending();
    if (ui && SparesWanted.load(std::memory_order_relaxed)) TopUpSpares();
    return true;
  }
  // A GLX and an EGL context are never current on one thread together.
  if (t_current.Ctx && t_current.Sdl != Sdl) {
    if (t_current.Sdl)
      SDL_GL_MakeCurrent(t_current.Window, nullptr);
    else
      eglMakeCurrent(t_current.Dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  bool ok = Sdl ? SDL_GL_MakeCurrent(Window, ctx) == 0 : eglMakeCurrent(Dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx);
  if (!ok) {
    t_current = ThreadCurrent{};
    return false;
  }
  t_current = ThreadCurrent{Serial, ctx, Dpy, Window, Sdl};
  return Bind();
}

namespace {

std::shared_ptr<Core> MakeEglCore() {
  EGLDisplay dpy = SurfacelessDisplay();
  if (dpy == EGL_NO_DISPLAY) return nullptr;
  auto core = std::make_shared<Core>();
  core->Dpy = dpy;
  EGLint count = 0;
  const EGLint attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  if (epoxy_has_egl_extension(dpy, "EGL_KHR_no_config_context"))
    core->Config = EGL_NO_CONFIG_KHR;
  else if (!eglChooseConfig(dpy, attrs, &core->Config, 1, &count) || count < 1)
    return nullptr;
  core->Main = MakeEglContext(dpy, core->Config, EGL_NO_CONTEXT, core->Robust);
  if (core->Main == EGL_NO_CONTEXT) return nullptr;
  return core;
}

std::shared_ptr<Core> MakeSdlCore(SDL_Window* window) {
  auto core = std::make_shared<Core>();
  core->Sdl = true;
  core->Window = window;
  if (t_current.Ctx && !t_current.Sdl) {
    eglMakeCurrent(t_current.Dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    t_current = ThreadCurrent{};
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_ROBUST_ACCESS_FLAG);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_LOSE_CONTEXT);
  core->SdlMain = SDL_GL_CreateContext(window);
  core->Robust = core->SdlMain != nullptr;
  if (!core->SdlMain) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_NO_NOTIFICATION);
    core->SdlMain = SDL_GL_CreateContext(window);
  }
  if (!core->SdlMain) return nullptr;
  // SDL shares only with the context current on the creating thread, so worker contexts are made
  // here, on the UI thread, and handed out later; the UI thread makes more as they are taken. Only
  // the few the first workers take are made now: each costs a driver context's making, and the
  // rest come while the first picture decodes.
  for (size_t i = 0; i < kLowSdlSpares; ++i)
    if (SDL_GLContext c = MakeSharedSdlContext(window, core->SdlMain)) core->Spare.push_back(c);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_NO_NOTIFICATION);
  SDL_GL_MakeCurrent(window, core->SdlMain);
  t_current = ThreadCurrent{core->Serial, core->SdlMain, EGL_NO_DISPLAY, window, true};
  return core;
}

void InitCore(Core& core) {
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &core.MaxTextureSize);
  if (epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic") ||
      epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic"))
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &core.MaxAnisotropy);
  core.ImmutableStorage = epoxy_is_desktop_gl()
                              ? epoxy_gl_version() >= 42 || epoxy_has_gl_extension("GL_ARB_texture_storage")
                              : epoxy_gl_version() >= 30;
  if (epoxy_is_desktop_gl() && (epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_ARB_internalformat_query2"))) {
    GLint order = 0;
    glGetInternalformativ(GL_TEXTURE_2D, GL_RGBA8, GL_TEXTURE_IMAGE_FORMAT, 1, &order);
    core.UploadRedFirst = order == GL_RGBA;
  }
  if (core.Robust && !(epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_robustness") ||
                       epoxy_has_gl_extension("GL_KHR_robustness")))
    core.Robust = false;
  glGenVertexArrays(1, &core.Vao);
  glBindVertexArray(core.Vao);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_DITHER);
  DrainErrors();
}

struct FormatInfo {
  GLenum Internal, Format, Type;
  int Bytes;
};

FormatInfo InfoOf(Format f) {
  switch (f) {
    case Format::R8: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1};
    // Blue in the high bits, as the surfaces of such textures are laid out.
    case Format::B5G6R5: return {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5_REV, 2};
    // Pixels travel as blue, green, red, alpha, like the 32-bit colour textures.
    case Format::R16G16B16A16: return {GL_RGBA16, GL_BGRA, GL_UNSIGNED_SHORT, 8};
    // The same texture as B8G8R8A8; only its uploads are red first.
    case Format::R8G8B8A8: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};
    default: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4};
  }
}

GLenum TargetOf(const Texture& t) { return t.Desc.Volume ? GL_TEXTURE_3D : GL_TEXTURE_2D; }

// A scratch unit for uploads, so that the draw state's units stay as they were.
constexpr GLenum kUploadUnit = GL_TEXTURE0 + 15;

GLuint FboOf(GLuint texture) {
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  return fbo;
}

// An upload made on a worker context is fenced; the UI context waits before it samples.
void WaitForUpload(Core& core, Texture& t) {
  if (!t.Fence) return;
  std::lock_guard<std::mutex> g(core.Lock);
  if (t.Fence) {
    glWaitSync(static_cast<GLsync>(t.Fence), 0, GL_TIMEOUT_IGNORED);
    glDeleteSync(static_cast<GLsync>(t.Fence));
    t.Fence = nullptr;
  }
}

}  // namespace

// ---- resources ------------------------------------------------------------------------------------

Resource::~Resource() = default;

Texture::~Texture() {
  if (!Owner) return;
  if (!Owner->Bind()) {
    // A thread without a context of its own: the UI thread deletes them.
    if (!Owner->OnUiThread())
      Owner->DeleteLater([&](Core::PendingDeletions& p) {
        if (Name) p.Textures.push_back(Name);
        if (Fence) p.Syncs.push_back(static_cast<GLsync>(Fence));
        if (ReadFbo) p.Fbos.push_back(ReadFbo);
      });
    return;
  }
  if (Name) glDeleteTextures(1, &Name);
  if (Fence) glDeleteSync(static_cast<GLsync>(Fence));
  if (ReadFbo) {
    if (Owner->OnUiThread())
      glDeleteFramebuffers(1, &ReadFbo);
    else
      Owner->DeleteLater([&](Core::PendingDeletions& p) { p.Fbos.push_back(ReadFbo); });
  }
}

Buffer::~Buffer() {
  if (!Name || !Owner) return;
  if (Owner->Bind())
    glDeleteBuffers(1, &Name);
  else if (!Owner->OnUiThread())
    Owner->DeleteLater([&](Core::PendingDeletions& p) { p.Buffers.push_back(Name); });
}

RenderTargetView::~RenderTargetView() {
  if (!Fbo || !Tex || !Tex->Owner) return;
  Core& core = *Tex->Owner;
  if (core.OnUiThread() && core.Bind())
    glDeleteFramebuffers(1, &Fbo);
  else
    core.DeleteLater([&](Core::PendingDeletions& p) { p.Fbos.push_back(Fbo); });
}

Shader::~Shader() {
  if (!Owner) return;
  const bool bound = Owner->Bind();
  if (!bound && Owner->OnUiThread()) return;
  // Without a context of its own the thread leaves the names to the UI thread.
  std::lock_guard<std::mutex> g(Owner->Lock);
  if (Name) {
    if (bound) glDeleteShader(Name);
    else Owner->Pending.Shaders.push_back(Name);
  }
  for (auto it = Owner->Programs.begin(); it != Owner->Programs.end();)
    if (it->first.first == Id || it->first.second == Id) {
      if (bound) glDeleteProgram(it->second.Name);
      else Owner->Pending.Programs.push_back(it->second.Name);
      it = Owner->Programs.erase(it);
    } else {
      ++it;
    }
  if (!bound) Owner->HavePending.store(true);
}

// ---- context state ----------------------------------------------------------------------------------

constexpr int kSlots = 8;
constexpr int kConstSlots = 4;
constexpr int kMaxAttribs = 16;

struct Context::State {
  std::shared_ptr<InputLayout> Layout;
  std::shared_ptr<Buffer> Vb, Ib;
  uint32_t Stride = 0, VbOffset = 0, IbOffset = 0;
  std::shared_ptr<Shader> Vs, Ps;
  std::shared_ptr<Buffer> VsCb[kConstSlots], PsCb[kConstSlots];
  std::shared_ptr<ShaderResourceView> Srv[kSlots];
  std::shared_ptr<SamplerState> Smp[kSlots];
  std::shared_ptr<BlendState> BlendSt;
  std::shared_ptr<RasterizerState> Raster;
  std::vector<std::shared_ptr<RenderTargetView>> Rtvs;
  Viewport Vp{0, 0, 0, 0, 0, 1};

  // What the UI context has applied; cleared whenever something else may have changed GL state.
  bool AttribsDirty = true, TargetsDirty = true, BlendDirty = true, RasterDirty = true, ViewportDirty = true;
  bool UbosDirty = true;
  // Units above every slot ever given a view or a sampler have nothing bound: a draw leaves them.
  int UnitsUsed = 0;
  GLuint AppliedProgram = 0, AppliedIb = 0;
  GLuint AppliedTex[kSlots] = {}, AppliedSampler[kSlots] = {}, AppliedUbo[2 * kConstSlots] = {};
  GLuint MrtFbo = 0;
  uint32_t EnabledAttribs = 0;
  uint64_t LinkedVs = 0, LinkedPs = 0;  // the shader ids AppliedProgram was linked from
};

Context::Context(Device& device) : state(std::make_unique<State>()), device_(device) {}

Context::~Context() {
  Core& core = *device_.core;
  if (!state->MrtFbo) return;
  if (core.OnUiThread() && core.Bind())
    glDeleteFramebuffers(1, &state->MrtFbo);
  else
    core.DeleteLater([&](Core::PendingDeletions& p) { p.Fbos.push_back(state->MrtFbo); });
}

namespace {
// A draw sets every slot it uses again, mostly to what it holds already; an assignment of the same
// pointer would still count it up and down.
template <class T>
bool Keep(std::shared_ptr<T>& slot, const std::shared_ptr<T>& value) {
  if (slot == value) return false;
  slot = value;
  return true;
}
}  // namespace

void Context::IASetInputLayout(const std::shared_ptr<InputLayout>& layout) {
  if (Keep(state->Layout, layout)) state->AttribsDirty = true;
}
void Context::IASetVertexBuffer(const std::shared_ptr<Buffer>& buffer, uint32_t stride, uint32_t offset) {
  if (Keep(state->Vb, buffer) || state->Stride != stride || state->VbOffset != offset) state->AttribsDirty = true;
  state->Stride = stride;
  state->VbOffset = offset;
}
void Context::IASetIndexBuffer(const std::shared_ptr<Buffer>& buffer, Format, uint32_t offset) {
  Keep(state->Ib, buffer);
  state->IbOffset = offset;
}
void Context::IASetTriangleList() {}
void Context::VSSetShader(const std::shared_ptr<VertexShader>& shader) { Keep(state->Vs, shader); }
void Context::PSSetShader(const std::shared_ptr<PixelShader>& shader) { Keep(state->Ps, shader); }
void Context::VSSetConstantBuffers(int start, const std::vector<std::shared_ptr<Buffer>>& buffers) {
  for (size_t i = 0; i < buffers.size() && start + int(i) < kConstSlots; ++i)
    if (Keep(state->VsCb[start + i], buffers[i])) state->UbosDirty = true;
}
void Context::PSSetConstantBuffers(int start, const std::vector<std::shared_ptr<Buffer>>& buffers) {
  for (size_t i = 0; i < buffers.size() && start + int(i) < kConstSlots; ++i)
    if (Keep(state->PsCb[start + i], buffers[i])) state->UbosDirty = true;
}
void Context::PSSetShaderResources(int start, const std::vector<std::shared_ptr<ShaderResourceView>>& views) {
  for (size_t i = 0; i < views.size() && start + int(i) < kSlots; ++i)
    if (Keep(state->Srv[start + i], views[i]) && views[i]) state->UnitsUsed = std::max(state->UnitsUsed, start + int(i) + 1);
}
void Context::PSSetSamplers(int start, const std::vector<std::shared_ptr<SamplerState>>& samplers) {
  for (size_t i = 0; i < samplers.size() && start + int(i) < kSlots; ++i)
    if (Keep(state->Smp[start + i], samplers[i]) && samplers[i])
      state->UnitsUsed = std::max(state->UnitsUsed, start + int(i) + 1);
}
void Context::OMSetBlendState(const std::shared_ptr<BlendState>& st) {
  if (Keep(state->BlendSt, st)) state->BlendDirty = true;
}
void Context::OMSetRenderTargets(const std::vector<std::shared_ptr<RenderTargetView>>& views) {
  state->Rtvs = views;
  state->TargetsDirty = true;
}
void Context::RSSetState(const std::shared_ptr<RasterizerState>& st) {
  if (st != state->Raster) state->RasterDirty = true;
  state->Raster = st;
}
void Context::RSSetViewport(const Viewport& vp) {
  state->Vp = vp;
  state->ViewportDirty = true;
}

void Context::ClearState() {
  GLuint mrt = state->MrtFbo;
  *state = State{};
  state->MrtFbo = mrt;
}

void Context::Flush() {
  if (device_.core->Bind()) glFlush();
}

namespace {

void EnsureFbo(RenderTargetView& v) {
  if (!v.Fbo && v.Tex) v.Fbo = FboOf(v.Tex->Name);
}

GLenum BlendOf(Blend b) {
  switch (b) {
    case Blend::Zero: return GL_ZERO;
    case Blend::One: return GL_ONE;
    case Blend::SrcAlpha: return GL_SRC_ALPHA;
    default: return GL_ONE_MINUS_SRC_ALPHA;
  }
}

// Fixed attribute locations by semantic, bound before every link.
const char* const kSemantics[] = {"POSITION", "TEXCOORD", "COLOR", "NORMAL", "TEXCOORD1", "TEXCOORD2", "TEXCOORD3", "TANGENT"};

int LocationOf(const std::string& semantic) {
  for (int i = 0; i < int(std::size(kSemantics)); ++i)
    if (semantic == kSemantics[i]) return i;
  return -1;
}

int ComponentsOf(Format f) {
  switch (f) {
    case Format::R32Float: return 1;
    case Format::R32G32Float: return 2;
    case Format::R32G32B32Float: return 3;
    default: return 4;
  }
}

GLuint LinkProgram(Core& core, Shader& vs, Shader& ps, std::string& log) {
  std::lock_guard<std::mutex> g(core.Lock);
  auto key = std::make_pair(vs.Id, ps.Id);
  auto it = core.Programs.find(key);
  if (it != core.Programs.end()) return it->second.Name;
  GLuint p = glCreateProgram();
  glAttachShader(p, vs.Name);
  glAttachShader(p, ps.Name);
  for (int i = 0; i < int(std::size(kSemantics)); ++i) glBindAttribLocation(p, i, kSemantics[i]);
  glBindFragDataLocation(p, 0, "SV_Target");
  glLinkProgram(p);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char text[2048] = {};
    glGetProgramInfoLog(p, sizeof text, nullptr, text);
    log = text;
    glDeleteProgram(p);
    core.Programs[key].Name = 0;
    return 0;
  }
  for (int i = 0; i < kConstSlots; ++i) {
    GLuint b = glGetUniformBlockIndex(p, ("VSConst" + std::to_string(i)).c_str());
    if (b != GL_INVALID_INDEX) glUniformBlockBinding(p, b, i);
    b = glGetUniformBlockIndex(p, ("PSConst" + std::to_string(i)).c_str());
    if (b != GL_INVALID_INDEX) glUniformBlockBinding(p, b, kConstSlots + i);
  }
  glUseProgram(p);
  for (int i = 0; i < kSlots; ++i) {
    GLint loc = glGetUniformLocation(p, ("tex" + std::to_string(i)).c_str());
    if (loc >= 0) glUniform1i(loc, i);
  }
  core.Programs[key].Name = p;
  return p;
}

}  // namespace

void Context::DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) {
  Core& core = *device_.core;
  State& s = *state;
  if (!s.Vs || !s.Ps || !s.Vb || !s.Ib || !s.Layout || !core.Bind()) return;
  if (core.DrawStateLost) {
    s.TargetsDirty = s.BlendDirty = s.RasterDirty = s.ViewportDirty = true;
    core.DrawStateLost = false;
  }
  if (s.Vs->Id != s.LinkedVs || s.Ps->Id != s.LinkedPs || !s.AppliedProgram) {
    GLuint program = LinkProgram(core, *s.Vs, *s.Ps, device_.LastShaderLog);
    if (!program) return;
    glUseProgram(program);
    s.AppliedProgram = program;
    s.LinkedVs = s.Vs->Id;
    s.LinkedPs = s.Ps->Id;
  }
  if (s.TargetsDirty) {
    GLuint fbo = 0;
    if (s.Rtvs.size() == 1 && s.Rtvs[0]) {
      EnsureFbo(*s.Rtvs[0]);
      fbo = s.Rtvs[0]->Fbo;
    } else if (!s.Rtvs.empty()) {
      if (!s.MrtFbo) glGenFramebuffers(1, &s.MrtFbo);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.MrtFbo);
      std::vector<GLenum> buffers;
      for (size_t i = 0; i < s.Rtvs.size(); ++i) {
        GLuint tex = s.Rtvs[i] && s.Rtvs[i]->Tex ? s.Rtvs[i]->Tex->Name : 0;
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), GL_TEXTURE_2D, tex, 0);
        buffers.push_back(GLenum(GL_COLOR_ATTACHMENT0 + i));
      }
      for (size_t i = s.Rtvs.size(); i < kSlots; ++i)
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), GL_TEXTURE_2D, 0, 0);
      glDrawBuffers(GLsizei(buffers.size()), buffers.data());
      fbo = s.MrtFbo;
    }
    if (!fbo) return;  // Direct3D draws nowhere without a target; the window is reached by Present
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    s.TargetsDirty = false;
  }
  if (s.ViewportDirty) {
    glViewport(GLint(s.Vp.X), GLint(s.Vp.Y), GLsizei(s.Vp.Width), GLsizei(s.Vp.Height));
    glDepthRange(s.Vp.MinDepth, s.Vp.MaxDepth);
    s.ViewportDirty = false;
  }
  if (s.BlendDirty) {
    BlendDesc b = s.BlendSt ? s.BlendSt->Desc : BlendDesc{};
    if (b.Enable) {
      glEnable(GL_BLEND);
      glBlendEquation(GL_FUNC_ADD);
      glBlendFuncSeparate(BlendOf(b.SrcColor), BlendOf(b.DestColor), BlendOf(b.SrcAlpha), BlendOf(b.DestAlpha));
    } else {
      glDisable(GL_BLEND);
    }
    glColorMask(b.WriteMask & 1, b.WriteMask & 2, b.WriteMask & 4, b.WriteMask & 8);
    s.BlendDirty = false;
  }
  if (s.RasterDirty) {
    RasterizerDesc r = s.Raster ? s.Raster->Desc : RasterizerDesc{Cull::Back};
    if (r.CullMode == Cull::None) {
      glDisable(GL_CULL_FACE);
    } else {
      glEnable(GL_CULL_FACE);
      glCullFace(r.CullMode == Cull::Front ? GL_FRONT : GL_BACK);
    }
    // Targets are stored upside down for GL, which turns the winding around.
    glFrontFace(r.FrontCounterClockwise ? GL_CW : GL_CCW);
    if (r.DepthClip) glDisable(GL_DEPTH_CLAMP); else glEnable(GL_DEPTH_CLAMP);
    glDisable(GL_SCISSOR_TEST);
    s.RasterDirty = false;
  }
  for (int i = 0; s.UbosDirty && i < 2 * kConstSlots; ++i) {
    const auto& b = i < kConstSlots ? s.VsCb[i] : s.PsCb[i - kConstSlots];
    GLuint name = b ? b->Name : 0;
    if (name != s.AppliedUbo[i]) {
      glBindBufferBase(GL_UNIFORM_BUFFER, i, name);
      s.AppliedUbo[i] = name;
    }
  }
  s.UbosDirty = false;
  const std::vector<uint8_t>& map = s.Ps->SamplerMap;
  for (int i = 0; i < s.UnitsUsed; ++i) {
    Texture* t = s.Srv[i] ? s.Srv[i]->Tex.get() : nullptr;
    if (t) WaitForUpload(core, *t);
    GLuint name = t ? t->Name : 0;
    if (name != s.AppliedTex[i]) {
      SetActiveUnit(GLenum(GL_TEXTURE0 + i));
      glBindTexture(t ? TargetOf(*t) : GL_TEXTURE_2D, name);
      s.AppliedTex[i] = name;
    }
    int slot = i < int(map.size()) ? map[i] : i;
    const SamplerState* st = slot < kSlots ? s.Smp[slot].get() : nullptr;
    GLuint sampler = !st ? 0 : t && t->Levels == 1 ? st->SingleLevelName : st->Name;
    if (sampler != s.AppliedSampler[i]) {
      glBindSampler(i, sampler);
      s.AppliedSampler[i] = sampler;
    }
  }
  if (s.AttribsDirty) {
    glBindBuffer(GL_ARRAY_BUFFER, s.Vb->Name);
    uint32_t enabled = 0;
    for (const InputElement& e : s.Layout->Elements) {
      int loc = LocationOf(e.Semantic);
      if (loc < 0) continue;
      enabled |= 1u << loc;
      glEnableVertexAttribArray(loc);
      glVertexAttribPointer(loc, ComponentsOf(e.Fmt), GL_FLOAT, GL_FALSE, GLsizei(s.Stride),
                            reinterpret_cast<void*>(uintptr_t(s.VbOffset + e.Offset)));
    }
    for (int loc = 0; loc < kMaxAttribs; ++loc)
      if ((s.EnabledAttribs & (1u << loc)) && !(enabled & (1u << loc))) glDisableVertexAttribArray(loc);
    s.EnabledAttribs = enabled;
    s.AttribsDirty = false;
  }
  if (s.Ib->Name != s.AppliedIb) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.Ib->Name);
    s.AppliedIb = s.Ib->Name;
  }
  glDrawElementsBaseVertex(GL_TRIANGLES, GLsizei(indexCount), GL_UNSIGNED_SHORT,
                           reinterpret_cast<void*>(uintptr_t(s.IbOffset + startIndex * 2)), baseVertex);
}

void Context::ClearRenderTargetView(const std::shared_ptr<RenderTargetView>& view, const float color[4]) {
  Core& core = *device_.core;
  if (!view || !view->Tex || !core.Bind()) return;
  EnsureFbo(*view);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, view->Fbo);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearBufferfv(GL_COLOR, 0, color);
  state->TargetsDirty = state->BlendDirty = state->RasterDirty = true;
}

HRESULT Context::Map(Resource* resource, int, MapKind kind, void*& data, uint32_t& rowPitch, uint32_t& depthPitch) {
  data = nullptr;
  rowPitch = depthPitch = 0;
  if (Buffer* b = resource ? resource->AsBuffer() : nullptr) {
    if (b->Mapped || kind != MapKind::WriteDiscard || b->Desc.Use != Usage::Dynamic) return kE_INVALIDARG;
    // Parts of a constant buffer that nothing writes read as zero.
    if (b->Desc.Bind & kBindConstantBuffer) std::memset(b->Shadow.data(), 0, b->Shadow.size());
    b->Mapped = true;
    data = b->Shadow.data();
    rowPitch = depthPitch = b->Desc.ByteWidth;
    return kS_OK;
  }
  Texture* t = resource ? resource->AsTexture() : nullptr;
  if (!t || t->Desc.Use != Usage::Staging || kind != MapKind::Read) return kE_INVALIDARG;
  data = t->Staging.data();
  rowPitch = uint32_t(t->StagingPitch);
  depthPitch = uint32_t(t->StagingPitch * t->Desc.Height);
  return kS_OK;
}

void Context::Unmap(Resource* resource, int, uint32_t writtenBytes) {
  Buffer* b = resource ? resource->AsBuffer() : nullptr;
  if (!b || !b->Mapped) return;
  b->Mapped = false;
  if (!device_.core->Bind()) return;
  // A new store each time: the GPU may still read the previous contents.
  glBindBuffer(GL_COPY_WRITE_BUFFER, b->Name);
  const size_t written = std::min<size_t>(writtenBytes, b->Shadow.size());
  if (written == b->Shadow.size()) {
    glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(written), b->Shadow.data(), GL_STREAM_DRAW);
    return;
  }
  glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(b->Shadow.size()), nullptr, GL_STREAM_DRAW);
  if (written > 0) glBufferSubData(GL_COPY_WRITE_BUFFER, 0, GLsizeiptr(written), b->Shadow.data());
}

void Context::SetSampledLevels(Texture& t, int count) {
  Core& core = *device_.core;
  if (t.Desc.Use == Usage::Staging || !core.Bind()) return;
  // The sampler stays the one of a mip-mapped texture, so that the levels it does sample are
  // filtered as they will be once the rest is there.
  SetActiveUnit(kUploadUnit);
  glBindTexture(TargetOf(t), t.Name);
  glTexParameteri(TargetOf(t), GL_TEXTURE_MAX_LEVEL, std::clamp(count, 1, t.Levels) - 1);
}

namespace {

// Up to kSwapBandPixels pixels at a time go through a buffer of the thread's own.
constexpr size_t kSwapBandPixels = size_t{64} << 10;

// Rows of blue, green, red, alpha pixels sent up to the bound 2D texture as red, green, blue,
// alpha, a band of rows at a time.
void UploadRedFirst(int level, const Box& box, int w, int h, const uint8_t* data, uint32_t rowPitch) {
  thread_local std::vector<uint32_t> band;
  const int rows = int(std::max<size_t>(1, kSwapBandPixels / size_t(w)));
  band.resize(size_t(w) * size_t(std::min(rows, h)));
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  for (int y = 0; y < h; y += rows) {
    const int n = std::min(rows, h - y);
    for (int r = 0; r < n; ++r) {
      const uint8_t* in = data + size_t(y + r) * rowPitch;
      uint32_t* out = band.data() + size_t(r) * size_t(w);
      for (int x = 0; x < w; ++x) {
        uint32_t v;
        std::memcpy(&v, in + size_t(x) * 4, 4);
        out[x] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      }
    }
    glTexSubImage2D(GL_TEXTURE_2D, level, box.Left, box.Top + y, w, n, GL_RGBA, GL_UNSIGNED_BYTE, band.data());
  }
}

}  // namespace

void Context::UpdateSubresource(Texture& t, int level, const Box& box, const void* data, uint32_t rowPitch,
                                uint32_t depthPitch) {
  const int w = box.Right - box.Left, h = box.Bottom - box.Top, d = std::max(1, box.Back - box.Front);
  if (w <= 0 || h <= 0 || !data) return;
  if (t.Desc.Use == Usage::Staging) {
    for (int y = 0; y < h && box.Top + y < t.Desc.Height; ++y)
      std::memcpy(t.Staging.data() + size_t(box.Top + y) * t.StagingPitch + size_t(box.Left) * 4,
                  static_cast<const uint8_t*>(data) + size_t(y) * rowPitch,
                  size_t(std::min(w, t.Desc.Width - box.Left)) * 4);
    return;
  }
  Core& core = *device_.core;
  if (!core.Bind()) return;
  FormatInfo f = InfoOf(t.Desc.Fmt);
  SetActiveUnit(kUploadUnit);
  glBindTexture(TargetOf(t), t.Name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(rowPitch / f.Bytes));
  if (t.Desc.Volume) {
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, depthPitch ? GLint(depthPitch / rowPitch) : h);
    glTexSubImage3D(GL_TEXTURE_3D, level, box.Left, box.Top, box.Front, w, h, d, f.Format, f.Type, data);
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
  } else if (core.UploadRedFirst && f.Format == GL_BGRA && f.Type == GL_UNSIGNED_BYTE) {
    UploadRedFirst(level, box, w, h, static_cast<const uint8_t*>(data), rowPitch);
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, level, box.Left, box.Top, w, h, f.Format, f.Type, data);
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (!core.OnUiThread()) {
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    std::lock_guard<std::mutex> g(core.Lock);
    if (t.Fence) glDeleteSync(static_cast<GLsync>(t.Fence));
    t.Fence = fence;
  }
}

void Context::CopyResource(Texture& dest, Texture& source) {
  Core& core = *device_.core;
  if (source.Desc.Use == Usage::Staging || source.Desc.Volume || !core.Bind()) return;
  WaitForUpload(core, source);
  GLuint fbo = source.ReadFbo;
  if (!fbo) {
    fbo = FboOf(source.Name);
    if (core.OnUiThread()) source.ReadFbo = fbo;
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  const int w = std::min(dest.Desc.Width, source.Desc.Width), h = std::min(dest.Desc.Height, source.Desc.Height);
  if (dest.Desc.Use == Usage::Staging) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, dest.StagingPitch / 4);
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, dest.Staging.data());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  } else if (!dest.Desc.Volume) {
    SetActiveUnit(kUploadUnit);
    glBindTexture(GL_TEXTURE_2D, dest.Name);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
  }
  if (fbo != source.ReadFbo) glDeleteFramebuffers(1, &fbo);
}

void Context::CopyRegion(Texture& dest, const Box& destBox, Texture& source, const Box& sourceBox) {
  Core& core = *device_.core;
  if (source.Desc.Use == Usage::Staging || dest.Desc.Use == Usage::Staging || source.Desc.Volume || dest.Desc.Volume ||
      !core.Bind())
    return;
  WaitForUpload(core, source);
  GLuint readFbo = source.ReadFbo;
  if (!readFbo) {
    readFbo = FboOf(source.Name);
    if (core.OnUiThread()) source.ReadFbo = readFbo;
  }
  GLuint drawFbo = 0;
  glGenFramebuffers(1, &drawFbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dest.Name, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
  const bool same = destBox.Right - destBox.Left == sourceBox.Right - sourceBox.Left &&
                    destBox.Bottom - destBox.Top == sourceBox.Bottom - sourceBox.Top;
  glBlitFramebuffer(sourceBox.Left, sourceBox.Top, sourceBox.Right, sourceBox.Bottom, destBox.Left, destBox.Top,
                    destBox.Right, destBox.Bottom, GL_COLOR_BUFFER_BIT, same ? GL_NEAREST : GL_LINEAR);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &drawFbo);
  if (readFbo != source.ReadFbo) glDeleteFramebuffers(1, &readFbo);
  // The draw framebuffer was ours for the copy: the render targets are bound again at the next draw.
  state->TargetsDirty = true;
}

// ---- device ---------------------------------------------------------------------------------------

Device::Device(std::shared_ptr<Core> c) : core(std::move(c)), context_(std::make_unique<Context>(*this)) {}
Device::~Device() { context_.reset(); }

Context& Device::ImmediateContext() { return *context_; }

HRESULT Device::CreateTexture(const TextureDesc& desc, std::shared_ptr<Texture>& out) {
  out.reset();
  const int depth = desc.Volume ? desc.Depth : 1;
  if (desc.Width < 1 || desc.Height < 1 || depth < 1) return kE_INVALIDARG;
  if (!core->Bind()) return kE_FAIL;
  if (core->Lost) return kDeviceRemoved;
  if (desc.Width > core->MaxTextureSize || desc.Height > core->MaxTextureSize) return kE_INVALIDARG;
  FormatInfo f = InfoOf(desc.Fmt);
  int levels = 1;
  if (desc.MipLevels == 0)
    for (int m = std::max(desc.Width, desc.Height); m > 1; m >>= 1) ++levels;
  else
    levels = std::max(1, desc.MipLevels);
  const uint64_t bytes = uint64_t(desc.Width) * uint64_t(desc.Height) * uint64_t(depth) * uint64_t(f.Bytes);
  if (core->Budget && bytes > core->Budget) return kE_OUTOFMEMORY;
  auto t = std::make_shared<Texture>();
  t->Owner = core;
  t->Desc = desc;
  t->Desc.Depth = depth;
  t->Levels = levels;
  if (desc.Use == Usage::Staging) {
    t->StagingPitch = desc.Width * 4;
    try {
      t->Staging.assign(size_t(bytes / f.Bytes) * 4, 0);
    } catch (const std::bad_alloc&) {
      return kE_OUTOFMEMORY;
    }
    out = t;
    return kS_OK;
  }
  DrainErrors();
  glGenTextures(1, &t->Name);
  const GLenum target = TargetOf(*t);
  SetActiveUnit(kUploadUnit);
  glBindTexture(target, t->Name);
  if (core->ImmutableStorage) {
    if (desc.Volume)
      glTexStorage3D(GL_TEXTURE_3D, levels, f.Internal, desc.Width, desc.Height, depth);
    else
      glTexStorage2D(GL_TEXTURE_2D, levels, f.Internal, desc.Width, desc.Height);
  } else {
    for (int l = 0; l < levels; ++l) {
      const int w = std::max(1, desc.Width >> l), h = std::max(1, desc.Height >> l);
      if (desc.Volume)
        glTexImage3D(GL_TEXTURE_3D, l, GLint(f.Internal), w, h, depth, 0, f.Format, f.Type, nullptr);
      else
        glTexImage2D(GL_TEXTURE_2D, l, GLint(f.Internal), w, h, 0, f.Format, f.Type, nullptr);
    }
  }
  // Complete with the levels it has, so that a texture without mips samples.
  glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, levels - 1);
  HRESULT hr = ResultOf(DrainErrors());
  if (hr != kS_OK) return hr;
  out = t;
  return kS_OK;
}

HRESULT Device::CreateShaderResourceView(const std::shared_ptr<Texture>& tex, std::shared_ptr<ShaderResourceView>& out) {
  out.reset();
  if (!tex || !tex->Name || !(tex->Desc.Bind & kBindShaderResource)) return kE_INVALIDARG;
  out = std::make_shared<ShaderResourceView>();
  out->Tex = tex;
  return kS_OK;
}

HRESULT Device::CreateRenderTargetView(const std::shared_ptr<Texture>& tex, std::shared_ptr<RenderTargetView>& out) {
  out.reset();
  if (!tex || !tex->Name || tex->Desc.Volume || !(tex->Desc.Bind & kBindRenderTarget)) return kE_INVALIDARG;
  out = std::make_shared<RenderTargetView>();
  out->Tex = tex;
  return kS_OK;
}

HRESULT Device::CreateBuffer(const BufferDesc& desc, std::shared_ptr<Buffer>& out) {
  out.reset();
  if (desc.ByteWidth == 0) return kE_INVALIDARG;
  if (!core->Bind()) return kE_FAIL;
  if (core->Budget && desc.ByteWidth > core->Budget) return kE_OUTOFMEMORY;
  auto b = std::make_shared<Buffer>();
  b->Owner = core;
  b->Desc = desc;
  try {
    b->Shadow.assign(desc.ByteWidth, 0);
  } catch (const std::bad_alloc&) {
    return kE_OUTOFMEMORY;
  }
  DrainErrors();
  glGenBuffers(1, &b->Name);
  glBindBuffer(GL_COPY_WRITE_BUFFER, b->Name);
  glBufferData(GL_COPY_WRITE_BUFFER, desc.ByteWidth, nullptr, GL_STREAM_DRAW);
  HRESULT hr = ResultOf(DrainErrors());
  if (hr != kS_OK) return hr;
  out = b;
  return kS_OK;
}

namespace {

// Equal descriptions share one state object, made on first request; the caller holds core.Lock.
template <class State, class Desc>
HRESULT SharedState(std::vector<std::shared_ptr<State>>& states, const Desc& desc, std::shared_ptr<State>& out) {
  for (auto& s : states)
    if (s->Desc == desc) return out = s, kS_OK;
  out = std::make_shared<State>(State{desc});
  states.push_back(out);
  return kS_OK;
}

}  // namespace

HRESULT Device::CreateBlendState(const BlendDesc& desc, std::shared_ptr<BlendState>& out) {
  std::lock_guard<std::mutex> g(core->Lock);
  return SharedState(core->Blends, desc, out);
}

HRESULT Device::CreateRasterizerState(const RasterizerDesc& desc, std::shared_ptr<RasterizerState>& out) {
  std::lock_guard<std::mutex> g(core->Lock);
  return SharedState(core->Rasterizers, desc, out);
}

HRESULT Device::CreateSamplerState(const SamplerDesc& desc, std::shared_ptr<SamplerState>& out) {
  out.reset();
  {
    std::lock_guard<std::mutex> g(core->Lock);
    for (auto& s : core->Samplers)
      if (s->Desc == desc) return out = s, kS_OK;
  }
  if (!core->Bind()) return kE_FAIL;
  auto s = std::make_shared<SamplerState>();
  s->Desc = desc;
  auto wrap = [](Address a) {
    return a == Address::Clamp ? GL_CLAMP_TO_EDGE : a == Address::Mirror ? GL_MIRRORED_REPEAT : GL_REPEAT;
  };
  const bool point = desc.Filt == Filter::Point;
  for (GLuint* name : {&s->Name, &s->SingleLevelName}) {
    glGenSamplers(1, name);
    // Sampling a texture of one level through a mip filter gives the same colours, slower.
    const GLint mip = point ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR, plain = point ? GL_NEAREST : GL_LINEAR;
    glSamplerParameteri(*name, GL_TEXTURE_MIN_FILTER, name == &s->Name ? mip : plain);
    glSamplerParameteri(*name, GL_TEXTURE_MAG_FILTER, plain);
    glSamplerParameteri(*name, GL_TEXTURE_WRAP_S, wrap(desc.U));
    glSamplerParameteri(*name, GL_TEXTURE_WRAP_T, wrap(desc.V));
    glSamplerParameteri(*name, GL_TEXTURE_WRAP_R, wrap(desc.W));
    glSamplerParameterf(*name, GL_TEXTURE_LOD_BIAS, desc.LodBias);
    glSamplerParameterf(*name, GL_TEXTURE_MIN_LOD, desc.MinLod);
    glSamplerParameterf(*name, GL_TEXTURE_MAX_LOD, desc.MaxLod);
    // Without the anisotropic extension an anisotropic sampler filters linearly.
    if (desc.Filt == Filter::Anisotropic && core->MaxAnisotropy >= 1)
      glSamplerParameterf(*name, GL_TEXTURE_MAX_ANISOTROPY,
                          std::min(core->MaxAnisotropy, float(std::max(1, desc.MaxAnisotropy))));
  }
  std::lock_guard<std::mutex> g(core->Lock);
  core->Samplers.push_back(s);
  out = s;
  return kS_OK;
}

namespace {

bool ParseContainer(const uint8_t* code, size_t size, char stage, std::vector<uint8_t>& map, std::string& source) {
  if (!code || size < 6 || std::memcmp(code, kShaderMagic, 4) != 0 || code[4] != uint8_t(stage)) return false;
  const size_t n = code[5];
  if (size < 6 + n) return false;
  map.assign(code + 6, code + 6 + n);
  source.assign(reinterpret_cast<const char*>(code) + 6 + n, size - 6 - n);
  return true;
}

HRESULT CompileStage(Device& device, const uint8_t* code, size_t size, char stage, std::shared_ptr<Shader>& out) {
  out.reset();
  std::vector<uint8_t> map;
  std::string body;
  if (!ParseContainer(code, size, stage, map, body)) return kE_INVALIDARG;
  if (!device.core->Bind()) return kE_FAIL;
  std::string source = "#version 330 core\n";
  if (stage == 'V')
    // Written for Direct3D's clip space; GL's differs in the sign of y and the range of depth.
    source += "#define main qel_stage_main\n#line 1\n" + body +
              "\n#undef main\nvoid main() {\n  qel_stage_main();\n  gl_Position.y = -gl_Position.y;\n"
              "  gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n}\n";
  else
    source += "#line 1\n" + body;
  GLuint name = glCreateShader(stage == 'V' ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  const char* text = source.c_str();
  glShaderSource(name, 1, &text, nullptr);
  glCompileShader(name);
  GLint ok = 0;
  glGetShaderiv(name, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(name, sizeof log, nullptr, log);
    device.LastShaderLog = log;
    glDeleteShader(name);
    return kE_INVALIDARG;
  }
  auto s = std::make_shared<Shader>();
  s->Owner = device.core;
  s->Name = name;
  s->Stage = stage;
  s->SamplerMap = std::move(map);
  s->Id = device.core->NextShaderId++;
  out = s;
  return kS_OK;
}

}  // namespace

HRESULT Device::CreateVertexShader(const uint8_t* code, size_t size, std::shared_ptr<VertexShader>& out) {
  return CompileStage(*this, code, size, 'V', out);
}

HRESULT Device::CreatePixelShader(const uint8_t* code, size_t size, std::shared_ptr<PixelShader>& out) {
  return CompileStage(*this, code, size, 'P', out);
}

HRESULT Device::CreateInputLayout(const std::vector<InputElement>& elements, const uint8_t* vsCode, size_t vsSize,
                                  std::shared_ptr<InputLayout>& out) {
  out.reset();
  std::vector<uint8_t> map;
  std::string body;
  if (elements.empty() || !ParseContainer(vsCode, vsSize, 'V', map, body)) return kE_INVALIDARG;
  for (const InputElement& e : elements)
    if (LocationOf(e.Semantic) < 0) return kE_INVALIDARG;
  out = std::make_shared<InputLayout>(InputLayout{elements});
  return kS_OK;
}

std::string Device::AdapterDescription() {
  if (!core->Bind()) return {};
  const char* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return r ? r : "";
}

uint32_t Device::AdapterVendorId() {
  if (!core->Bind()) return 0;
  const char* v = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
  std::string s = v ? v : "";
  // The PCI ids of the vendors whose drivers name themselves; software renderers have none.
  if (s.find("Intel") != std::string::npos) return 0x8086;
  if (s.find("AMD") != std::string::npos || s.find("ATI") != std::string::npos) return 0x1002;
  if (s.find("NVIDIA") != std::string::npos || s.find("nouveau") != std::string::npos) return 0x10DE;
  return 0;
}

HRESULT Device::GetDeviceRemovedReason() {
  if (!core->Lost && core->Robust && core->Bind() && glGetGraphicsResetStatus() != GL_NO_ERROR) core->Lost = true;
  return core->Lost ? kDeviceReset : kS_OK;
}

bool Device::HasAnisotropy() { return core->MaxAnisotropy >= 1; }
bool Device::UploadsRedFirst() const { return core->UploadRedFirst; }
void Device::SimulateDeviceLoss() { core->Lost = true; }
void Device::SetMemoryBudget(uint64_t bytes) { core->Budget = bytes; }

// ---- swap chain -------------------------------------------------------------------------------------

SwapChain::SwapChain(std::shared_ptr<Core> core, WindowHandle, int width, int height)
    : core_(std::move(core)), width_(width), height_(height) {}

SwapChain::~SwapChain() = default;

HRESULT SwapChain::GetBuffer(std::shared_ptr<Texture>& out) {
  if (!back_) {
    Device d(core_);
    TextureDesc desc;
    desc.Width = width_;
    desc.Height = height_;
    desc.Bind = kBindRenderTarget | kBindShaderResource;
    HRESULT hr = d.CreateTexture(desc, back_);
    if (hr != kS_OK) return out.reset(), hr;
  }
  out = back_;
  return kS_OK;
}

HRESULT SwapChain::ResizeBuffers(int width, int height) {
  if (width < 1 || height < 1) return kE_INVALIDARG;
  // The caller has let go of every view of the old buffers.
  if (back_ && back_.use_count() > 1) return kE_INVALIDARG;
  back_.reset();
  width_ = width;
  height_ = height;
  return kS_OK;
}

HRESULT SwapChain::Present(int syncInterval) {
  if (!core_->Bind()) return kE_FAIL;
  if (core_->Lost) return kDeviceReset;
  if (core_->Robust && glGetGraphicsResetStatus() != GL_NO_ERROR) {
    core_->Lost = true;
    return kDeviceReset;
  }
  if (!core_->Sdl || !back_) {
    glFlush();
    return kS_OK;
  }
  WaitForUpload(*core_, *back_);
  if (!back_->ReadFbo) back_->ReadFbo = FboOf(back_->Name);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, back_->ReadFbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(core_->Window, &w, &h);
  // Row 0 of the back buffer is the top of the picture; the window's row 0 is its bottom.
  glBlitFramebuffer(0, 0, width_, height_, 0, h, std::min(w, width_), h - std::min(h, height_), GL_COLOR_BUFFER_BIT,
                    GL_NEAREST);
  if (syncInterval != swapInterval_ && SDL_GL_SetSwapInterval(syncInterval) == 0) swapInterval_ = syncInterval;
  SDL_GL_SwapWindow(core_->Window);
  core_->DrawStateLost = true;
  return kS_OK;
}

// ---- creation -------------------------------------------------------------------------------------

void SetDeviceLockCheck(bool (*held)()) { g_deviceLockHeld.store(held); }

namespace {

// A GL driver builds every frame in memory it takes from the heap and frees when the frame is
// done; the software rasteriser takes megabytes a frame (a few tens of kilobytes of state for
// each texture a draw switches to). With the C library's default thresholds that memory went
// back to the kernel at the end of every frame and was faulted in again, zeroed, at the next:
// handing it back shrinks the address space under the rasteriser's threads, so every frame
// also paid a flush of every core's address translations. That was most of a frame's CPU
// time on the drawing thread, and it came and went with whatever the process had allocated
// before (the thresholds move with the blocks freed). Fixed thresholds keep the freed top of
// the heap for the next frame: blocks up to kHeapBlockLimit come from the heap, and up to
// kKeptHeapTop of free memory at its top stays in the process.
constexpr int kHeapBlockLimit = 32 << 20;
constexpr int kKeptHeapTop = 64 << 20;

void KeepFrameMemory() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
    mallopt(M_TRIM_THRESHOLD, kKeptHeapTop);
  });
}

}  // namespace

HRESULT CreateDeviceAndSwapChain(WindowHandle window, int width, int height, std::shared_ptr<Device>& device,
                                 std::shared_ptr<SwapChain>& swapChain) {
  device.reset();
  swapChain.reset();
  KeepFrameMemory();
  WindowEntry entry;
  if (window && !FindWindow(window, entry)) return kE_INVALIDARG;
  std::shared_ptr<Core> core = entry.Sdl ? MakeSdlCore(entry.Sdl) : MakeEglCore();
  if (!core || !core->Bind()) return kE_FAIL;
  if (epoxy_gl_version() < 33) return kE_FAIL;
  InitCore(*core);
  device = std::make_shared<Device>(core);
  if (window) swapChain = std::make_shared<SwapChain>(core, window, width, height);
  return kS_OK;
}

}  // namespace plat::gpu
