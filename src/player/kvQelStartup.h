// What a program that plays shows sets up once, before any show opens: the log the command line
// asks for, colour management, and the still-image loader for the pictures only FFmpeg decodes.
// The player and the review tool qelshot both start through here, so that the tool's frames show
// what the player shows. UI thread, before other threads run.
#pragma once

#include "player/kvQelCommandLine.h"

namespace qel {

// Registers the FFmpeg still-image loader for ".tif", ".tiff" and ".webp"; a second call adds
// nothing.
void RegisterStillImageLoaders();

// "filelog": the global log becomes a file named after the executable in the user's state folder
// (StateLogFileName); otherwise "log": the standard error. With either, the header is written, and
// the engine's diagnostic lines go into the same log. Then SetupColorManagement.
void SetupLogging(const TPlayerOptions& options);

}  // namespace qel
