// A GL context of the benchmark's own, beside the renderer's, for the plain-GL side of a ratio:
// an EGL surfaceless core 3.3 context and the program the renderer's quads are drawn with.
#pragma once

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdint>
#include <string>

#include "render3d/ShaderSources.h"

namespace qel::bench {

struct PlainGLContext {
  EGLDisplay Dpy = EGL_NO_DISPLAY;
  EGLContext Ctx = EGL_NO_CONTEXT;
  EGLContext Previous = EGL_NO_CONTEXT;
  GLuint Fbo = 0, Target = 0, Program = 0, Vao = 0, Vbo = 0, Ibo = 0, Ubo = 0;

  PlainGLContext() {
    Dpy = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    eglInitialize(Dpy, nullptr, nullptr);
    eglBindAPI(EGL_OPENGL_API);
    const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
                            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    Ctx = eglCreateContext(Dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
  }

  void Enter() {
    Previous = eglGetCurrentContext();
    eglMakeCurrent(Dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, Ctx);
  }
  // The renderer's context is current again, as its device expects.
  void Leave() { eglMakeCurrent(Dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, Previous); }

  // With the context entered: a w x h render target bound, the texture program in use with
  // pixel coordinates (row 0 at the top), the vertex layout of the renderer's vertices (three
  // vec4: position, texture coordinate, colour) and one quad's indices, straight alpha blending.
  void SetUpQuadTarget(int w, int h) {
    glGenTextures(1, &Target);
    glBindTexture(GL_TEXTURE_2D, Target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glGenFramebuffers(1, &Fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, Fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Target, 0);
    Program = LinkTextureProgram();
    glGenVertexArrays(1, &Vao);
    glBindVertexArray(Vao);
    glGenBuffers(1, &Vbo);
    glGenBuffers(1, &Ibo);
    glBindBuffer(GL_ARRAY_BUFFER, Vbo);
    for (GLuint i = 0; i < 3; ++i) {
      glEnableVertexAttribArray(i);
      glVertexAttribPointer(i, 4, GL_FLOAT, GL_FALSE, 48, reinterpret_cast<void*>(uintptr_t(i * 16)));
    }
    const uint16_t idx[6] = {0, 1, 2, 3, 4, 5};
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof idx, idx, GL_STATIC_DRAW);
    const float p[16] = {2.0f / w, 0, 0, -1, 0, -2.0f / h, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};  // transposed
    glGenBuffers(1, &Ubo);
    glBindBuffer(GL_UNIFORM_BUFFER, Ubo);
    glBufferData(GL_UNIFORM_BUFFER, sizeof p, p, GL_STATIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, Ubo);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glViewport(0, 0, w, h);
  }

  // With the context entered: a w x h texture of the BGRA pixels (none: left undefined), one level,
  // sampled with the filter; left bound.
  static GLuint PixelTexture(int w, int h, const void* pixels, GLint filter) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    return t;
  }

  // The renderer's projection vertex shader (row 0 at the top) with the plain texture shader;
  // attributes 0, 1, 2 are position, texture coordinate and colour, block 0 the matrix.
  static GLuint LinkTextureProgram() {
    auto compile = [](GLenum kind, const std::string& text) {
      GLuint s = glCreateShader(kind);
      const char* t = text.c_str();
      glShaderSource(s, 1, &t, nullptr);
      glCompileShader(s);
      return s;
    };
    const std::string vs = std::string("#version 330 core\n#define main vs_main\n") + kGlsl_vs_projection +
                           "\n#undef main\nvoid main() { vs_main(); gl_Position.y = -gl_Position.y; }\n";
    GLuint p = glCreateProgram();
    glAttachShader(p, compile(GL_VERTEX_SHADER, vs));
    glAttachShader(p, compile(GL_FRAGMENT_SHADER, std::string("#version 330 core\n") + kGlsl_ps_texture));
    glBindAttribLocation(p, 0, "POSITION");
    glBindAttribLocation(p, 1, "TEXCOORD");
    glBindAttribLocation(p, 2, "COLOR");
    glLinkProgram(p);
    glUniformBlockBinding(p, glGetUniformBlockIndex(p, "VSConst0"), 0);
    return p;
  }
};

}  // namespace qel::bench
