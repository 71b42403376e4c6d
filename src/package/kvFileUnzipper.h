// Extracting a whole ZIP archive into a folder through the program's own file streams.
#pragma once

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvStream.h"

namespace qel {

// Where the archive's bytes come from: a stream its creator hands over, else the named file.
class TFileUnzipper : public TRefObject {
  QEL_CLASS(TFileUnzipper, TRefObject)

 public:
  explicit TFileUnzipper(Ref<TStream> archive = nullptr) : ArchiveStream(std::move(archive)) {}

  // The held stream (a new reference), or the named file opened for reading, sharing reads
  // (EFileOpenError when it does not open).
  virtual Ref<TStream> OpenArchive(const UString& name);

  Ref<TStream> ArchiveStream;

 protected:
  void Dispose() override;
};

// Extracts every entry of the archive into outputFolder (made when missing), with the refusals of
// TUnZipper::ExtractAllEntries. A nil unzipper reads the named file. Output files are created or
// truncated and opened unshared while they are written.
void UnzipArchiveFile(TFileUnzipper* unzipper, const UString& archiveName, const UString& outputFolder);

}  // namespace qel
