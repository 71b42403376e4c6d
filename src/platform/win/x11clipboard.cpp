#include "platform/win/x11clipboard.h"

#include "platform/win/x11connection.h"

#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace plat::x11clip {

std::atomic<size_t> ReadLimit{kMaxReadBytes};

namespace {

using Clock = std::chrono::steady_clock;

// How long a read waits for each answer of the owner, and how long a transfer in pieces that the
// reader stopped taking is kept.
constexpr auto kAnswerWait = std::chrono::milliseconds(1000);
constexpr auto kStaleTransfer = std::chrono::seconds(10);
// A transfer in pieces ends within this, however steadily its owner keeps sending.
constexpr auto kTransferLimit = std::chrono::seconds(10);

using x11conn::Connection;

struct Atoms {
  Atom Clipboard, Targets, Timestamp, Incr, Stamp, Transfer;
  explicit Atoms(Display* d)
      : Clipboard(XInternAtom(d, "CLIPBOARD", False)), Targets(XInternAtom(d, "TARGETS", False)),
        Timestamp(XInternAtom(d, "TIMESTAMP", False)), Incr(XInternAtom(d, "INCR", False)),
        Stamp(XInternAtom(d, "LUMETRIX_STAMP", False)), Transfer(XInternAtom(d, "LUMETRIX_TRANSFER", False)) {}
};

// Waits for an event of the type on the window that pred accepts, up to the deadline. SDL's events
// are pumped meanwhile: when SDL's own window holds the selection (our text), SDL answers the
// request only from its event pump on this thread. What SDL takes waits in its queue.
template <class Pred>
bool WaitForEvent(Connection& c, Window w, int type, XEvent& ev, Clock::time_point deadline, Pred pred) {
  Display* d = c.get();
  for (;;) {
    if (c.Lost()) return false;
    while (XCheckTypedWindowEvent(d, w, type, &ev))
      if (pred(ev)) return true;
    SDL_PumpEvents();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, int(std::min<long long>(left, 50)));
  }
}

// A server time for the window, from the change of a property (ICCCM: never CurrentTime).
Time ServerTime(Connection& c, Window w, Atom property) {
  XChangeProperty(c.get(), w, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent ev;
  const bool got = WaitForEvent(c, w, PropertyNotify, ev, Clock::now() + kAnswerWait,
                                [&](const XEvent& e) { return e.xproperty.atom == property; });
  return got ? ev.xproperty.time : CurrentTime;
}

// ---- owning the selection -------------------------------------------------------------------------

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

class Owner {
 public:
  static std::unique_ptr<Owner> Open() {
    std::unique_ptr<Connection> c = Connection::Open();
    if (!c) return nullptr;
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return nullptr;
    return std::unique_ptr<Owner>(new Owner(std::move(c), wake));
  }

  ~Owner() {
    stop_.store(true);
    Wake();
    thread_.join();
    if (!connection_->Lost()) XDestroyWindow(display_, window_);
    connection_.reset();
    close(wake_);
  }

  bool Lost() const { return connection_->Lost(); }

  // Takes the formats' bytes unless the connection turns out to be lost first.
  bool Offer(std::vector<ClipboardFormat>& formats) {
    std::lock_guard guard(lock_);
    const Time time = ServerTime(*connection_, window_, atoms_.Stamp);
    if (connection_->Lost()) return false;
    formats_.clear();
    for (ClipboardFormat& f : formats)
      formats_.push_back({XInternAtom(display_, f.Type.c_str(), False),
                          std::make_shared<const std::vector<uint8_t>>(std::move(f.Bytes))});
    time_ = time;
    XSetSelectionOwner(display_, atoms_.Clipboard, window_, time);
    owning_ = XGetSelectionOwner(display_, atoms_.Clipboard) == window_;
    if (!owning_) formats_.clear();
    // Events read meanwhile wait in Xlib's queue, where the thread's poll cannot see them.
    Wake();
    return owning_;
  }

  // The bytes of our own offer while we still own the selection.
  bool Copy(std::span<const std::string_view> types, std::string& type, std::vector<uint8_t>& bytes) {
    std::lock_guard guard(lock_);
    if (!owning_ || XGetSelectionOwner(display_, atoms_.Clipboard) != window_) return false;
    for (std::string_view t : types)
      for (const Format& f : formats_) {
        char* name = XGetAtomName(display_, f.Target);
        const bool same = name && t == name;
        if (name) XFree(name);
        if (!same) continue;
        type = std::string(t);
        bytes = *f.Data;
        return true;
      }
    return false;
  }

  uint64_t Window() const { return window_; }

 private:
  struct Format {
    Atom Target;
    Bytes Data;
  };
  // A transfer in pieces (INCR): the next piece goes when the requestor deletes the last one.
  struct Transfer {
    ::Window Requestor;
    Atom Property, Target;
    Bytes Data;
    size_t Offset;
    Clock::time_point LastStep;
  };

  Owner(std::unique_ptr<Connection> c, int wake)
      : connection_(std::move(c)), display_(connection_->get()), wake_(wake), atoms_(display_) {
    Display* d = display_;
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                            CWEventMask, &attributes);
    // Pieces stay well under the request limit, whatever the server allows.
    const long limit = XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
    chunk_ = size_t(std::clamp<long>(limit * 4 - 1024, 4096, 256 * 1024));
    XFlush(d);
    thread_ = std::thread([this] { Run(); });
  }

  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
  }

  // The serving thread: answers requests and feeds transfers until stopped.
  void Run() {
    const int xfd = ConnectionNumber(display_);
    while (!stop_.load() && !connection_->Lost()) {
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_, POLLIN, 0}};
      poll(fds, 2, 1000);
      if (fds[1].revents & POLLIN) {
        uint64_t drained;
        [[maybe_unused]] ssize_t n = read(wake_, &drained, sizeof drained);
      }
      if (connection_->Lost()) break;
      std::lock_guard guard(lock_);
      while (XPending(display_)) {
        XEvent ev;
        XNextEvent(display_, &ev);
        if (ev.type == SelectionRequest) Answer(ev.xselectionrequest);
        else if (ev.type == SelectionClear && ev.xselectionclear.selection == atoms_.Clipboard) Lose();
        else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) Continue(ev.xproperty);
      }
      const auto now = Clock::now();
      std::erase_if(transfers_, [now](const Transfer& t) { return now - t.LastStep > kStaleTransfer; });
      XFlush(display_);
    }
  }

  void Lose() {
    owning_ = false;
    formats_.clear();
  }

  const Format* Find(Atom target) const {
    for (const Format& f : formats_)
      if (f.Target == target) return &f;
    return nullptr;
  }

  void Answer(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display_;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    // Old clients name no property: the target's name is used.
    const Atom property = req.property != None ? req.property : req.target;
    const bool ours = owning_ && req.selection == atoms_.Clipboard && req.owner == window_ &&
                      (req.time == CurrentTime || req.time >= time_);
    const unsigned long mark = connection_->Mark();
    if (ours) {
      if (req.target == atoms_.Targets) {
        std::vector<Atom> targets = {atoms_.Targets, atoms_.Timestamp};
        for (const Format& f : formats_) targets.push_back(f.Target);
        XChangeProperty(display_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(targets.data()), int(targets.size()));
        reply.property = property;
      } else if (req.target == atoms_.Timestamp) {
        const long time = long(time_);
        XChangeProperty(display_, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        reply.property = property;
      } else if (const Format* f = Find(req.target)) {
        const std::vector<uint8_t>& data = *f->Data;
        if (data.size() <= chunk_) {
          XChangeProperty(display_, req.requestor, property, req.target, 8, PropModeReplace, data.data(),
                          int(data.size()));
        } else {
          XSelectInput(display_, req.requestor, PropertyChangeMask);
          const long size = long(data.size());
          XChangeProperty(display_, req.requestor, property, atoms_.Incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          transfers_.push_back({req.requestor, property, req.target, f->Data, 0, Clock::now()});
        }
        reply.property = property;
      }
    }
    // Data that did not arrive (the requestor's window went, the server had no room) is refused.
    if (reply.property != None && connection_->FailedSince(mark)) {
      reply.property = None;
      std::erase_if(transfers_, [&](const Transfer& t) { return t.Requestor == req.requestor && t.Property == property; });
    }
    XSendEvent(display_, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  }

  void Continue(const XPropertyEvent& ev) {
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->Requestor != ev.window || it->Property != ev.atom) continue;
      const size_t size = it->Data->size();
      const size_t n = std::min(chunk_, size - it->Offset);
      // The last piece is the empty one. A piece that did not arrive ends the transfer.
      const unsigned long mark = connection_->Mark();
      XChangeProperty(display_, it->Requestor, it->Property, it->Target, 8, PropModeReplace,
                      it->Data->data() + it->Offset, int(n));
      if (connection_->FailedSince(mark)) {
        transfers_.erase(it);
      } else if (n == 0) {
        XSelectInput(display_, it->Requestor, NoEventMask);
        transfers_.erase(it);
      } else {
        it->Offset += n;
        it->LastStep = Clock::now();
      }
      return;
    }
  }

  std::unique_ptr<Connection> connection_;
  Display* display_;
  int wake_;
  Atoms atoms_;
  ::Window window_ = 0;
  size_t chunk_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  // Guards the connection and everything below; the thread holds it while it handles events.
  std::mutex lock_;
  std::vector<Format> formats_;
  Time time_ = CurrentTime;
  bool owning_ = false;
  std::vector<Transfer> transfers_;
};

// ---- reading another owner's data ---------------------------------------------------------------------

class Reader {
 public:
  static std::unique_ptr<Reader> Open() {
    std::unique_ptr<Connection> c = Connection::Open();
    return c ? std::unique_ptr<Reader>(new Reader(std::move(c))) : nullptr;
  }
  ~Reader() {
    if (!connection_->Lost()) XDestroyWindow(display_, window_);
  }

  bool Lost() const { return connection_->Lost(); }

  uint64_t CurrentOwner() { return XGetSelectionOwner(display_, atoms_.Clipboard); }

  bool Read(std::span<const std::string_view> types, std::string& type, std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> raw;
    Atom rawType = None;
    if (!Convert(atoms_.Targets, rawType, raw) || rawType != XA_ATOM) return false;
    std::vector<Atom> offered(raw.size() / sizeof(Atom));
    std::memcpy(offered.data(), raw.data(), offered.size() * sizeof(Atom));
    for (std::string_view t : types) {
      const Atom target = XInternAtom(display_, std::string(t).c_str(), False);
      if (std::find(offered.begin(), offered.end(), target) == offered.end()) continue;
      if (!Convert(target, rawType, raw)) return false;
      type = std::string(t);
      bytes = std::move(raw);
      return true;
    }
    return false;
  }

 private:
  explicit Reader(std::unique_ptr<Connection> c)
      : connection_(std::move(c)), display_(connection_->get()), atoms_(display_) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWEventMask, &attributes);
  }

  enum class Taken { Data, Missing, Refused };

  // Takes the transfer property and deletes it (which asks an INCR owner for the next piece).
  // Items of format 32 arrive as longs; they are handed on in that layout.
  Taken TakeProperty(Atom& type, std::vector<uint8_t>& out) {
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const size_t limit = ReadLimit.load();
    if (XGetWindowProperty(display_, window_, atoms_.Transfer, 0, long(limit / 4 + 1), True, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success)
      return Taken::Refused;
    if (type == None) {
      if (data) XFree(data);
      return Taken::Missing;
    }
    const size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    const size_t n = size_t(count) * unit;
    const bool fits = after == 0 && out.size() + n <= limit;
    if (fits && data) out.insert(out.end(), data, data + n);
    if (data) XFree(data);
    return fits ? Taken::Data : Taken::Refused;
  }

  bool Convert(Atom target, Atom& type, std::vector<uint8_t>& out) {
    out.clear();
    type = None;
    XEvent ev;
    // Notices of earlier reads must not be taken for this one's.
    while (XCheckTypedWindowEvent(display_, window_, PropertyNotify, &ev)) {
    }
    XDeleteProperty(display_, window_, atoms_.Transfer);
    // A time of the server's own, which owners put in their answers: the answer to a read that
    // gave up before it came carries an earlier one and is passed over, or every read after it
    // would take the answer of the one before.
    const Time time = ServerTime(*connection_, window_, atoms_.Stamp);
    XConvertSelection(display_, atoms_.Clipboard, target, atoms_.Transfer, window_, time);
    const auto answers = [&](const XEvent& e) {
      const XSelectionEvent& n = e.xselection;
      return n.requestor == window_ && n.selection == atoms_.Clipboard && n.target == target &&
             (n.property == atoms_.Transfer || n.property == None) && (n.time == time || n.time == CurrentTime);
    };
    if (!WaitForEvent(*connection_, window_, SelectionNotify, ev, Clock::now() + kAnswerWait, answers)) return false;
    if (ev.xselection.property == None) return false;
    if (TakeProperty(type, out) != Taken::Data) return false;
    if (type != atoms_.Incr) return true;
    // In pieces: each new value is one piece, the empty one ends the transfer. The size the owner
    // announces is only a hint, but one beyond the limit is refused at once.
    if (out.size() >= sizeof(long) && size_t(*reinterpret_cast<const long*>(out.data())) > ReadLimit.load()) return false;
    out.clear();
    const auto end = Clock::now() + kTransferLimit;
    for (;;) {
      const auto newPiece = [&](const XEvent& e) {
        return e.xproperty.atom == atoms_.Transfer && e.xproperty.state == PropertyNewValue;
      };
      if (!WaitForEvent(*connection_, window_, PropertyNotify, ev, std::min(end, Clock::now() + kAnswerWait), newPiece))
        return false;
      const size_t before = out.size();
      // A notice may be older than the piece it finds (the INCR value's own, or one whose piece an
      // earlier notice already took): a missing property is no piece, and no end either.
      switch (TakeProperty(type, out)) {
        case Taken::Missing:
          continue;
        case Taken::Refused:
          return false;
        case Taken::Data:
          if (out.size() == before) return true;
      }
    }
  }

  std::unique_ptr<Connection> connection_;
  Display* display_;
  Atoms atoms_;
  ::Window window_ = 0;
};

// ---- watching the owner -----------------------------------------------------------------------------

// The server's notices of each new owner of the selection, on a connection of their own.
class OwnerWatch {
 public:
  static std::unique_ptr<OwnerWatch> Open() {
    std::unique_ptr<Connection> c = Connection::Open();
    int eventBase = 0, errorBase = 0;
    if (!c || !XFixesQueryExtension(c->get(), &eventBase, &errorBase)) return nullptr;
    return std::unique_ptr<OwnerWatch>(new OwnerWatch(std::move(c), eventBase));
  }

  bool Lost() const { return connection_->Lost(); }

  int Take() {
    // Whatever the server made before now is then in the queue.
    XSync(display_, False);
    int changes = 0;
    while (XPending(display_)) {
      XEvent ev;
      XNextEvent(display_, &ev);
      if (ev.type == eventBase_ + XFixesSelectionNotify) ++changes;
    }
    return connection_->Lost() ? -1 : changes;
  }

 private:
  OwnerWatch(std::unique_ptr<Connection> c, int eventBase)
      : connection_(std::move(c)), display_(connection_->get()), eventBase_(eventBase) {
    XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), XInternAtom(display_, "CLIPBOARD", False),
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(display_, False);
  }

  std::unique_ptr<Connection> connection_;
  Display* display_;
  int eventBase_;
};

// UI thread only.
std::unique_ptr<OwnerWatch> g_watch;
bool g_watchTried = false;
std::unique_ptr<Owner> g_owner;
std::unique_ptr<Reader> g_reader;

// A connection the server dropped is replaced by a new one at the next use.
Reader* TheReader() {
  if (g_reader && g_reader->Lost()) g_reader.reset();
  if (!g_reader) g_reader = Reader::Open();
  return g_reader.get();
}

}  // namespace

bool Offer(std::vector<ClipboardFormat> formats) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (g_owner && g_owner->Lost()) g_owner.reset();
    if (!g_owner) g_owner = Owner::Open();
    if (!g_owner) return false;
    // A connection the server dropped since the last use is found lost on this first round trip.
    if (g_owner->Offer(formats)) return true;
    if (!g_owner->Lost()) return false;
  }
  return false;
}

bool Read(std::span<const std::string_view> types, std::string& type, std::vector<uint8_t>& bytes) {
  type.clear();
  bytes.clear();
  if (g_owner && g_owner->Lost()) g_owner.reset();
  if (g_owner && g_owner->Copy(types, type, bytes)) return true;
  Reader* reader = TheReader();
  if (!reader) return false;
  const uint64_t owner = reader->CurrentOwner();
  // Nobody to ask; and our own connection no longer owns it, so its answer is not ours to wait for.
  if (owner == 0 || (g_owner && owner == g_owner->Window())) return false;
  return reader->Read(types, type, bytes);
}

uint64_t CurrentOwner() {
  Reader* reader = TheReader();
  return reader ? reader->CurrentOwner() : 0;
}

int TakeOwnerChanges() {
  if (g_watch && g_watch->Lost()) {
    g_watch.reset();
    g_watchTried = false;
  }
  // A server without the extension is asked once per start of the window system.
  if (!g_watch && !g_watchTried) {
    g_watchTried = true;
    g_watch = OwnerWatch::Open();
    // Changes before the watch began are not its to tell.
    if (g_watch) return 0;
  }
  return g_watch ? g_watch->Take() : -1;
}

void GuardAgainstGoneRequestors() { x11conn::InstallErrorHandler(); }

void Shutdown() {
  g_watch.reset();
  g_watchTried = false;
  g_owner.reset();
  g_reader.reset();
}

}  // namespace plat::x11clip
