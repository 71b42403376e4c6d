#include "player/kvQelStartup.h"

#include "foundation/kvLog.h"
#include "foundation/zuLog.h"
#include "media/SysFFMpegLoader.h"
#include "imaging/kvImageLoaders.h"
#include "player/kvQelEngine2.h"

namespace qel {

void RegisterStillImageLoaders() {
  // The registry tries its loaders in order: a second registration would never be reached.
  if (ImageExtensionRegistered(u"picture.webp")) return;
  RegisterFFMpegImageLoader({u"tif", u"tiff", u"webp"});
}

void SetupLogging(const TPlayerOptions& options) {
  Ref<TLog> log;
  if (options.FileLog)
    log = MakeRef<TFileLog>(StateLogFileName());
  else if (options.Log)
    log = MakeRef<TStdLog>();
  if (log) {
    log->ShowTime = true;
    SetLog(std::move(log));
    GetLog()->WriteHeader();
    // The engine's lines are of the same run: one log tells the whole story in order.
    EngineLog()->OutputProc = [](const UString& line) { GetLog()->WriteLine(line); };
  }
  SetupColorManagement(options);
}

}  // namespace qel
