/*
 * Wraps Linux file calls in functions that show failure in their return value and leave the reason
 * in errno, which is why cleanup paths save errno around close. Entry functions take paths, while
 * open files are plain descriptors carried as int64_t and range-checked before they are narrowed
 * to int. Sharing rests on flock: OpenFile takes a lock that lasts as long as the open file, and
 * DeleteFile probes for such a lock before unlinking. The locks are advisory, so they bind only
 * programs that take them too.
 */
#include "platform/os/files.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace plat {

// Has the same value as kErrorNoMoreFiles, so a caller cannot tell the two apart by comparing
// codes; a missing path is ENOENT instead.
const int kErrorFileNotFound = ENODATA;
const int kErrorPathNotFound = ENOENT;
const int kErrorAccessDenied = EACCES;
const int kErrorNoMoreFiles = ENODATA;
const int kErrorSharingViolation = EBUSY;
const int kErrorWriteFault = EIO;

void SetLastError(int code) { errno = code; }

namespace {

// tv_nsec counts forward even before 1970: tv_sec -1 with tv_nsec 500000000 gives -500000000.
int64_t NsOf(const statx_timestamp& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// STATX_BTIME is only a request; whether a birth time came back has to be read from stx_mask, as
// FillTimes does.
bool StatxOf(const std::string& path, bool follow, struct statx& sx) {
  return statx(AT_FDCWD, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0;
}

// Names beginning with "." are the hidden ones here; "." and ".." themselves are not.
bool IsHiddenName(const std::string& path) {
  // Trailing slashes are skipped first, so "/home/.cache/" is judged by ".cache"; an empty path or
  // one made of slashes alone has no name and is not hidden.
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return false;
  size_t slash = path.rfind('/', end);
  std::string_view name(path.data() + (slash == std::string::npos ? 0 : slash + 1),
                        end - (slash == std::string::npos ? 0 : slash + 1) + 1);
  return name.size() > 0 && name[0] == '.' && name != "." && name != "..";
}

void FillTimes(const struct statx& sx, EntryInfo& info) {
  info.LastAccessTime = NsOf(sx.stx_atime);
  info.LastWriteTime = NsOf(sx.stx_mtime);
  info.CreationTime = (sx.stx_mask & STATX_BTIME) ? NsOf(sx.stx_btime) : info.LastWriteTime;
}

enum class LockResult { Taken, Conflict };

// File systems without whole-file locks let every open through rather than none.
LockResult TryLock(int fd, int op) {
  // LOCK_NB turns a held lock into EWOULDBLOCK instead of a wait; a signal only causes another
  // try.
  while (flock(fd, op | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? LockResult::Conflict : LockResult::Taken;
  }
  return LockResult::Taken;
}

// The one flock mode that keeps the sharing rules: shared locks coexist, an exclusive lock
// coexists with nothing.
int LockFor(uint32_t access, uint32_t share) {
  // Reading while sharing reads gives LOCK_SH, writing while sharing only reads gives LOCK_EX, and
  // writing while sharing both gives LOCK_SH.
  bool sharesAll = (share & (kShareRead | kShareWrite)) == (kShareRead | kShareWrite);
  bool readerSharingReads = !(access & kAccessWrite) && (share & kShareRead);
  return sharesAll || readerSharingReads ? LOCK_SH : LOCK_EX;
}

}  // namespace

// ---- entries ----------------------------------------------------------------------------------

bool GetEntryInfo(const std::string& path, EntryInfo& info) {
  // The entry itself is examined first, because only that shows whether it is a link; a link is
  // then followed and the target supplies everything but the reparse bit and the name.
  struct statx own;
  if (!StatxOf(path, false, own)) return false;
  info = EntryInfo{};
  uint32_t attributes = 0;
  const struct statx* described = &own;
  struct statx target;
  if (S_ISLNK(own.stx_mode)) {
    attributes |= kAttrReparsePoint;
    // The target cannot be reached: the call still succeeds, with the link's own times and a size
    // of 0.
    if (!StatxOf(path, true, target)) {
      FillTimes(own, info);
      info.Attributes = attributes;
      return true;
    }
    described = &target;
  }
  bool folder = S_ISDIR(described->stx_mode);
  if (folder) attributes |= kAttrDirectory;
  // Looks at the owner's write bit alone, not at whether this process could write.
  if (!(described->stx_mode & S_IWUSR)) attributes |= kAttrReadOnly;
  if (IsHiddenName(path)) attributes |= kAttrHidden;
  // kAttrNormal stands only by itself, so it is used when no other bit was set.
  info.Attributes = attributes ? attributes : kAttrNormal;
  info.Size = folder ? 0 : static_cast<int64_t>(described->stx_size);
  FillTimes(*described, info);
  return true;
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool SetReadOnly(const std::string& path, bool readOnly) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  // chmod follows links, so going on would change the target's mode.
  if (S_ISLNK(st.st_mode)) return true;
  mode_t mode = st.st_mode & 07777;
  // Setting takes write permission from everyone, clearing gives it back to the owner only: 0664
  // becomes 0444 and then 0644.
  mode_t wanted = readOnly ? mode & ~mode_t(0222) : mode | S_IWUSR;
  // Skipping a needless chmod lets the call succeed on another user's file that is already as
  // wanted.
  return wanted == mode || chmod(path.c_str(), wanted) == 0;
}

bool MakeDirectory(const std::string& path, uint32_t mode) { return mkdir(path.c_str(), mode) == 0; }

uint32_t CurrentUserId() { return static_cast<uint32_t>(geteuid()); }

bool MakePrivateFolder(const std::string& path) {
  // An existing entry is accepted for now; the checks below decide whether it will do.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // Checked through the opened folder, so that nothing can be swapped in between the check and
  // the change of its mode.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link or a non-folder at this path is reported as access denied, like a folder of another
    // owner.
    if (errno == ELOOP || errno == ENOTDIR) errno = kErrorAccessDenied;
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok && st.st_uid != geteuid()) {
    errno = kErrorAccessDenied;
    ok = false;
  }
  // Needed for a new folder too, since the umask may have removed owner bits from the mode given
  // to mkdir.
  if (ok && (st.st_mode & 0777) != 0700) ok = fchmod(fd, 0700) == 0;
  int err = errno;
  close(fd);
  errno = err;
  return ok;
}

bool RemoveDirectory(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  // rmdir refuses a link even when it points to a folder, so the link is unlinked.
  if (S_ISLNK(st.st_mode)) return unlink(path.c_str()) == 0;
  return rmdir(path.c_str()) == 0;
}

bool DeleteFile(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    // Holding the exclusive lock while unlinking is what makes an open file undeletable. A file
    // we may not read cannot be checked and is deleted as the folder allows.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      // A flock belongs to the open file, not the process, so a file this same process holds open
      // through OpenFile conflicts as well.
      if (TryLock(fd, LOCK_EX) == LockResult::Conflict) {
        close(fd);
        errno = kErrorSharingViolation;
        return false;
      }
      int rc = unlink(path.c_str());
      int err = errno;
      close(fd);
      errno = err;
      return rc == 0;
    }
  }
  // Reached by links, pipes, sockets and devices, and by regular files that could not be opened
  // for the check.
  return unlink(path.c_str()) == 0;
}

bool MoveFile(const std::string& from, const std::string& to, bool replaceExisting) {
  if (replaceExisting) return rename(from.c_str(), to.c_str()) == 0;
  // The kernel checks and renames in one step, so a target created meanwhile is not overwritten.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system that cannot refuse atomically: check first.
  if (EntryExists(to)) {
    errno = EEXIST;
    return false;
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

bool ReadLink(const std::string& path, std::string& target) {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    // readlink neither terminates the text nor reports that it was cut, so a full buffer counts as
    // too small: a 256-byte target is read again with 512.
    if (static_cast<size_t>(n) < buf.size()) {
      target.assign(buf.data(), static_cast<size_t>(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

bool GetCurrentDirectory(std::string& path) {
  std::vector<char> buf(512);
  while (!getcwd(buf.data(), buf.size())) {
    // ERANGE means only that the buffer is too small; path is left alone on other failures.
    if (errno != ERANGE) return false;
    buf.resize(buf.size() * 2);
  }
  path = buf.data();
  return true;
}

bool SetCurrentDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

// ---- listing ----------------------------------------------------------------------------------

struct DirReader::Impl {
  DIR* dir = nullptr;
};

DirReader::DirReader() : impl_(std::make_unique<Impl>()) {}

DirReader::~DirReader() {
  if (impl_->dir) closedir(impl_->dir);
}

bool DirReader::Open(const std::string& folder) {
  // A reader can be reused. If the new open fails, dir is null and Next answers EBADF.
  if (impl_->dir) closedir(impl_->dir);
  impl_->dir = opendir(folder.c_str());
  if (impl_->dir) return true;
  if (errno == ENOENT || errno == ENOTDIR) errno = kErrorPathNotFound;
  else if (errno == EPERM) errno = kErrorAccessDenied;
  return false;
}

bool DirReader::Next(std::string& name) {
  if (!impl_->dir) {
    errno = EBADF;
    return false;
  }
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end, so
    // errno must be zero before each call.
    errno = 0;
    dirent* entry = readdir(impl_->dir);
    if (!entry) {
      if (errno == 0) errno = kErrorNoMoreFiles;
      return false;
    }
    std::string_view n = entry->d_name;
    if (n == "." || n == "..") continue;
    name.assign(n);
    return true;
  }
}

// ---- open files -------------------------------------------------------------------------------

int64_t OpenFile(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition) {
  bool reads = access & kAccessRead, writes = access & kAccessWrite;
  // Non-blocking while opening: a named pipe without a writer must not hang the open.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY);
  // Truncation waits until the lock is held; O_TRUNC would empty the file during open, before a
  // conflict could be noticed.
  bool truncate = false;
  switch (disposition) {
    case kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: flags |= O_CREAT; truncate = true; break;
    case kOpenExisting: break;
    case kOpenAlways: flags |= O_CREAT; break;
    case kTruncateExisting: truncate = true; break;
    default: errno = EINVAL; return -1;
  }
  int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) return -1;
  // Takes the code by value, so close cannot disturb it, and fd by reference, so it closes the
  // descriptor in use even after the move below.
  auto fail = [&fd](int err) -> int64_t {
    close(fd);
    errno = err;
    return -1;
  };
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) return fail(EINVAL);
  // Non-blocking mode was for the open alone; later reads and writes of a device should wait.
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return fail(errno);
  // Descriptors 0 to 2 belong to the standard streams even while those are closed.
  if (fd < 3) {
    // Picks the lowest free number from 3 up. The duplicate refers to the same open file, so
    // closing the first one loses nothing.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return fail(errno);
    close(fd);
    fd = moved;
  }
  // An open with access 0 takes no lock, so it can succeed while another holds the file
  // exclusively.
  if (access != 0 && S_ISREG(st.st_mode) && TryLock(fd, LockFor(access, share)) == LockResult::Conflict)
    return fail(kErrorSharingViolation);
  if (truncate && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) return fail(errno);
  return fd;
}

bool CloseFile(int64_t fd) {
  if (fd < 0 || fd > INT32_MAX) {
    errno = EBADF;
    return false;
  }
  // Linux releases the descriptor even when close reports EINTR.
  return close(static_cast<int>(fd)) == 0 || errno == EINTR;
}

int64_t FileSize(int64_t fd) {
  struct stat st;
  if (fd < 0 || fd > INT32_MAX) {
    errno = EBADF;
    return -1;
  }
  if (fstat(static_cast<int>(fd), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t SeekFile(int64_t fd, int64_t distance, uint32_t method) {
  static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (method > 2 || fd < 0 || fd > INT32_MAX) {
    errno = method > 2 ? EINVAL : EBADF;
    return -1;
  }
  off_t r = lseek(static_cast<int>(fd), static_cast<off_t>(distance), kWhence[method]);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

bool TruncateFile(int64_t fd) {
  // Moving by 0 from the current position just reads it. A position past the end makes ftruncate
  // extend the file with zeros.
  int64_t position = SeekFile(fd, 0, 1);
  return position >= 0 && ftruncate(static_cast<int>(fd), static_cast<off_t>(position)) == 0;
}

bool ReadFile(int64_t fd, void* buffer, int32_t count, int32_t& done) {
  done = 0;
  if (fd < 0 || fd > INT32_MAX) {
    errno = EBADF;
    return false;
  }
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = read(static_cast<int>(fd), p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The end of the file is a success with a short count: asking for 100 bytes with 40 left
    // returns true and done 40. Callers must look at done.
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return true;
}

bool WriteFile(int64_t fd, const void* buffer, int32_t count, int32_t& done) {
  done = 0;
  if (fd < 0 || fd > INT32_MAX) {
    errno = EBADF;
    return false;
  }
  const auto* p = static_cast<const char*>(buffer);
  // A partial write is followed by another, which either goes on or names the reason it cannot.
  while (done < count) {
    // If the disk takes 60 of 100 bytes, the next round fails with the system's reason, leaving
    // done at 60.
    ssize_t n = write(static_cast<int>(fd), p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = kErrorWriteFault;
      return false;
    }
    done += static_cast<int32_t>(n);
  }
  return true;
}

std::string ModuleFileName(void* module) {
  if (!module) return ExecutablePath();
  link_map* map = nullptr;
  // module must be a handle as dlopen gives it; dlinfo finds the loader's record, which holds the
  // path.
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
  return map->l_name;
}

int64_t SetFileSizeLimit(int64_t bytes) {
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return -1;
  int64_t previous = limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<int64_t>(limit.rlim_cur);
  // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG. It stays
  // ignored after the cap is lifted.
  signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit moves, so the process can raise it again up to the hard limit without
  // privileges.
  limit.rlim_cur = bytes < 0 ? limit.rlim_max : static_cast<rlim_t>(bytes);
  setrlimit(RLIMIT_FSIZE, &limit);
  return previous;
}

uint32_t GetDriveType(const std::string& root) {
  struct stat self {}, parent {};
  if (root.empty() || stat(root.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return kDriveNoRootDir;
  // Appending "/.." also works for "/", where it leads back to the root itself.
  if (stat((root + "/..").c_str(), &parent) != 0) return kDriveNoRootDir;
  // A mount point lies on another device than its parent; "/" is its own parent.
  const bool mountPoint = self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
  return mountPoint ? kDriveFixed : kDriveNoRootDir;
}

}  // namespace plat
