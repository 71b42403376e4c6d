/*
 * Connects the ZIP reader to a replaceable byte source: the reader asks for its archive through an
 * event, which a held stream or a disk file answers.
 */
#include "package/kvFileUnzipper.h"

#include "foundation/zuFileStream.h"
#include "package/kvUnZipper.h"

namespace qel {

Ref<TStream> TFileUnzipper::OpenArchive(const UString& name) {
  if (ArchiveStream) return ArchiveStream;
  return MakeRef<TFileStream>(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

void TFileUnzipper::Dispose() {
  ArchiveStream = nullptr;
  inherited::Dispose();
}

void UnzipArchiveFile(TFileUnzipper* unzipper, const UString& archiveName, const UString& outputFolder) {
  // Keeps the source alive through the extraction, since the event is given a bare pointer.
  Ref<TFileUnzipper> source = unzipper ? Ref<TFileUnzipper>::Share(unzipper) : MakeRef<TFileUnzipper>();
  TUnZipper reader;
  reader.OnOpenArchive = TZipOpenArchiveEvent::Method<&TFileUnzipper::OpenArchive>(source.get());
  reader.SetArchiveName(archiveName);
  reader.SetOutputFolder(outputFolder);
  reader.ExtractAllEntries();
}

}  // namespace qel
