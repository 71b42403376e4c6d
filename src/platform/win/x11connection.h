// A connection of the window stand-in's own to the X server (DISPLAY), past SDL's. Xlib would end
// the process when the server goes away and, by default, on any failed request; here a lost
// connection is a flag its user looks at (and then opens a new one), and a failed request is
// recorded for the code that sent it. Internal to the stand-in.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <memory>

namespace plat::x11conn {

class Connection {
 public:
  // Nullptr without a server.
  static std::unique_ptr<Connection> Open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* get() const { return display_; }
  // The server went away (or closed this connection): nothing sent on it arrives any more. Seen on
  // the socket itself, before a call of Xlib's runs into it: Xlib's way out of a lost connection
  // through a handler that returns unlocks its display twice.
  bool Lost() const;
  // The serial of the next request; FailedSince tells whether one sent from here on failed.
  unsigned long Mark() const;
  // Makes a round trip, so that every error of the requests sent so far has arrived.
  bool FailedSince(unsigned long mark);

 private:
  explicit Connection(Display* d);
  friend int OnError(Display*, XErrorEvent*);
  friend void OnLost(Display*, void*);

  Display* display_;
  mutable std::atomic<bool> lost_{false};
  // The serial of the last failed request (0: none yet).
  std::atomic<unsigned long> failed_{0};
};

// Puts our error handler in front of Xlib's (again, after SDL's X11 driver put back the one it
// found): errors on our connections are recorded, an answer of SDL's to a window that went away
// ends nothing, and the rest goes on to the handler that was there.
void InstallErrorHandler();

}  // namespace plat::x11conn
