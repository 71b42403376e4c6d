// What the window stand-in asks of the X server directly, past SDL: whether windows can show
// per-pixel alpha (a 32-bit TrueColor visual and a running compositor), and the screen's colour
// profile. The questions share a connection of their own to the server SDL uses (DISPLAY), kept
// until Shutdown; internal to the stand-in; UI thread only, but for RootIccProfile, which opens a
// short connection of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat::x11win {

// The id of the default screen's 32-bit TrueColor visual, whose fourth byte a compositor takes
// as alpha; 0 when there is no such visual or no server.
uint64_t ArgbVisualId();
// The default screen root window's _ICC_PROFILE property (8-bit items): the profile a colour
// manager publishes for the screen. Empty when missing, empty, of another format, longer than
// maxBytes, or when there is no server.
std::string RootIccProfile(size_t maxBytes);
// Whether a compositing manager runs on the default screen (it owns _NET_WM_CM_S<screen>).
bool CompositorRunning();
// Where the pointer is on the default screen, asked of the server itself over a connection kept
// for it (it is asked many times a second); false without a server.
bool PointerPosition(int32_t& x, int32_t& y);
// A round trip on the connection SDL keeps for the window (an SDL_Window*): every event the
// server made for it before now is then in SDL's reach. False when the window is not an X11 one.
bool SyncWindowConnection(void* sdlWindow);
// Sets the window's WM_WINDOW_ROLE (an SDL_Window*; UTF-8), or removes it when empty; false when
// the window is not an X11 one.
bool SetWindowRole(void* sdlWindow, const std::string& role);
// The X server's id of the window (an SDL_Window*); 0 when it is not an X11 one.
uint64_t WindowXid(void* sdlWindow);
// Closes the kept connection (the window system is going).
void Shutdown();

}  // namespace plat::x11win
