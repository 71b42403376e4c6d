// A GL context of the benchmark's own, beside the renderer's, for the plain-GL side of a ratio:
// an EGL surfaceless core 3.3 context and the program the renderer's quads are drawn with.
#pragma once

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <string>

#include "render3d/ShaderSources.h"

namespace qel::bench {

struct PlainGLContext {
  EGLDisplay Dpy = EGL_NO_DISPLAY;
  EGLContext Ctx = EGL_NO_CONTEXT;
  EGLContext Previous = EGL_NO_CONTEXT;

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
