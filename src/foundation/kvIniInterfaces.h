// The writing side of the ini documents: something that writes itself (TTextWriter) and the
// savers it writes into, which turn text, raw bytes, indents and line ends into a UTF-8 buffer.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvUTF8.h"

namespace qel {

class TTextSaver;

class TTextWriter : public TRefObject {
  QEL_CLASS(TTextWriter, TRefObject)

  virtual void Save(TTextSaver& saver) = 0;
};

// Writes UTF-8 into Buffer, of which Capacity bytes are available and Used are written; Grow
// makes more room. Every line ends with CR LF. Not shared between threads.
class TTextSaver : public TRefObject {
  QEL_CLASS(TTextSaver, TRefObject)

  virtual void Grow() = 0;
  virtual void Finish() {}
  virtual void WriteObject(TTextWriter& writer);
  // The UTF-8 byte-order mark, for a saver that makes a file.
  virtual void WriteBOM();
  virtual void WriteIndent(int32_t n);
  // Units [start, start + count) of the text (start from 1, clamped) as UTF-8.
  virtual void WriteText(UStringView text, int64_t start, int64_t count);
  virtual void WriteLine(UStringView text);
  virtual void NewLine();
  // Bytes [start, start + count) of the data (start from 0, clamped), unchanged.
  virtual void WriteBytes(std::span<const uint8_t> data, int64_t start, int64_t count);

  TBytes Buffer;
  int32_t Used = 0;
  int32_t Capacity = 0;

 protected:
  // Finish runs first, so whatever a saver still holds reaches its target.
  void Dispose() override;
  // Appends data whole; the caller has made sure it fits.
  void Put(std::span<const uint8_t> data);
};

// Collects the text in memory: 4096 bytes at first, then doubled. After Finish, Buffer holds
// exactly the bytes written and the saver starts over empty.
class TBytesTextSaver : public TTextSaver {
  QEL_CLASS(TBytesTextSaver, TTextSaver)

  void Grow() override;
  void Finish() override;
};

}  // namespace qel
