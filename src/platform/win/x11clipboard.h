// The X11 side of the clipboard for data SDL cannot carry (pictures): the CLIPBOARD selection owned
// by a window of our own on a connection of our own, served by a thread so that other programs get
// their data while the UI thread is busy, and read from other owners on a second connection.
// Internal to the window stand-in; every function is for the UI thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/win.h"

namespace plat::x11clip {

// The most bytes a read takes from another owner (announced or sent); more is refused rather
// than held in memory. 256 MiB; tests lower it rather than send that much.
inline constexpr size_t kMaxReadBytes = size_t{256} << 20;
extern std::atomic<size_t> ReadLimit;

// Takes the selection with the formats; false without an X display or when the server refused.
bool Offer(std::vector<ClipboardFormat> formats);
// The first of the types the selection offers, with its bytes; false when none came in time.
bool Read(std::span<const std::string_view> types, std::string& type, std::vector<uint8_t>& bytes);
// The window owning the selection now (0: none, or no X display).
uint64_t CurrentOwner();
// How many times the selection changed hands (any program, ours too) since the last call, as the
// server told; -1 when it cannot tell (no X display, or a server without XFixes).
int TakeOwnerChanges();
// Keeps the process alive when an event sent to a window finds it gone: a program that asked for
// the selection and went away before its answer, or a window of ours that SDL's wake-up of a
// waiting thread was sent to as it closed (Xlib's default is to end the process on the error).
void GuardAgainstGoneRequestors();
// Stops the serving thread and closes both connections (the window system is going).
void Shutdown();

}  // namespace plat::x11clip
