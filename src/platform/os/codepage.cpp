#include "platform/os/codepage.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace plat {

static_assert(std::endian::native == std::endian::little, "UTF-16 units are handed to iconv as UTF-16LE");

namespace {

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts in[0, n) onto the end of out. On a byte it cannot convert it stops and answers the
  // errno (EILSEQ or EINVAL) with `used` telling how far it got; 0 when everything converted.
  int Run(const char* in, size_t n, std::string& out, size_t& used) {
    char* src = const_cast<char*>(in);
    size_t left = n;
    int err = 0;
    for (;;) {
      size_t start = out.size();
      size_t room = std::max<size_t>(left * 4, 64);
      out.resize(start + room);
      char* dst = out.data() + start;
      size_t dstLeft = room;
      size_t rc = src ? iconv(cd_, &src, &left, &dst, &dstLeft) : iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
      err = rc == static_cast<size_t>(-1) ? errno : 0;
      out.resize(start + room - dstLeft);
      if (err != E2BIG) break;
    }
    used = n - left;
    return err;
  }

  // Writes the shift sequence that returns a stateful character set to its initial state.
  void Finish(std::string& out) {
    size_t used;
    Run(nullptr, 0, out, used);
  }

 private:
  iconv_t cd_;
};

}  // namespace

bool CharsetToUtf16(const char* charset, std::string_view bytes, std::u16string& out) {
  Converter cv("UTF-16LE", charset);
  if (!cv.ok()) return false;
  std::string wide;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t used;
    int err = cv.Run(bytes.data() + pos, bytes.size() - pos, wide, used);
    pos += used;
    if (err == 0) break;
    wide.append("\xFD\xFF", 2);  // U+FFFD, little-endian
    if (err == EILSEQ) {
      ++pos;
    } else {
      break;  // EINVAL: an incomplete sequence ends the input
    }
  }
  out.resize(wide.size() / 2);
  std::memcpy(out.data(), wide.data(), out.size() * 2);
  return true;
}

bool Utf16ToCharset(const char* charset, std::u16string_view text, std::string& out) {
  Converter cv(charset, "UTF-16LE");
  if (!cv.ok()) return false;
  std::string result;
  const char* bytes = reinterpret_cast<const char*>(text.data());
  size_t n = text.size() * 2;
  size_t pos = 0;
  while (pos < n) {
    size_t used;
    int err = cv.Run(bytes + pos, n - pos, result, used);
    pos += used;
    if (err == 0) break;
    // The unit at pos (a whole pair when it is one) has no form in the set.
    size_t unit = pos / 2;
    bool pair = unit + 1 < text.size() && text[unit] >= 0xD800 && text[unit] <= 0xDBFF &&
                text[unit + 1] >= 0xDC00 && text[unit + 1] <= 0xDFFF;
    size_t ignored;
    cv.Run(reinterpret_cast<const char*>(u"?"), 2, result, ignored);
    pos += pair ? 4 : 2;
  }
  cv.Finish(result);
  out = std::move(result);
  return true;
}

}  // namespace plat
