#include "platform/win/x11connection.h"

#include <X11/Xproto.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace plat::x11conn {

namespace {

// The connections open now; the error handler runs on whichever thread reads the error.
std::mutex g_lock;
std::vector<Connection*> g_open;
// Never destroyed, so that what it holds stays reachable to the end.
std::vector<Display*>* const g_dead = new std::vector<Display*>;
// Set by whichever thread opens a connection; read by the one that reads an error.
std::atomic<XErrorHandler> g_previousHandler{nullptr};
std::atomic<XIOErrorHandler> g_previousIOHandler{nullptr};

// Xlib's own handler of a lost connection ends the process whatever exit handler the connection
// has; ours lets a connection of ours go quietly and passes any other on.
int OnIOError(Display* display) {
  {
    std::lock_guard guard(g_lock);
    for (Connection* c : g_open)
      if (c->get() == display) return 0;
  }
  const XIOErrorHandler previous = g_previousIOHandler.load();
  return previous ? previous(display) : 0;
}

}  // namespace

int OnError(Display* display, XErrorEvent* error) {
  {
    std::lock_guard guard(g_lock);
    for (Connection* c : g_open)
      if (c->display_ == display) {
        c->failed_.store(error->serial);
        // A requestor that left before its answer is an everyday event; anything else is ours.
        const bool goneRequestor = error->error_code == BadWindow &&
                                   (error->request_code == X_ChangeProperty || error->request_code == X_SendEvent ||
                                    error->request_code == X_ChangeWindowAttributes);
        if (!goneRequestor)
          std::fprintf(stderr, "x11: request %d failed with error %d\n", int(error->request_code),
                       int(error->error_code));
        return 0;
      }
  }
  // An answer of SDL's (which serves the text it owns) to a window that went away.
  const bool answerToGoneWindow =
      error->error_code == BadWindow && (error->request_code == X_ChangeProperty || error->request_code == X_SendEvent);
  if (answerToGoneWindow) return 0;
  // SDL puts its own handler in front of whatever it finds each time its X11 driver starts, and
  // passes errors on to it: after a restart the two handlers would pass an error round forever.
  static thread_local bool passing = false;
  const XErrorHandler previous = g_previousHandler.load();
  if (passing || !previous) return 0;
  passing = true;
  const int result = previous(display, error);
  passing = false;
  return result;
}

void OnLost(Display*, void* connection) { static_cast<Connection*>(connection)->lost_.store(true); }

void InstallErrorHandler() {
  const XErrorHandler previous = XSetErrorHandler(&OnError);
  if (previous != &OnError) g_previousHandler.store(previous);
  const XIOErrorHandler previousIO = XSetIOErrorHandler(&OnIOError);
  if (previousIO != &OnIOError) g_previousIOHandler.store(previousIO);
}

std::unique_ptr<Connection> Connection::Open() {
  InstallErrorHandler();
  Display* d = XOpenDisplay(nullptr);
  return d ? std::unique_ptr<Connection>(new Connection(d)) : nullptr;
}

Connection::Connection(Display* d) : display_(d) {
  XSetIOErrorExitHandler(d, &OnLost, this);
  std::lock_guard guard(g_lock);
  g_open.push_back(this);
}

Connection::~Connection() {
  // Registered until closed, so that an error still arriving while it closes is ours; Xlib is never
  // called with the registry's lock held (the error handler takes it under Xlib's own lock).
  if (lost_.load()) {
    // Closing a lost connection waits for a reply that never comes. Its descriptor goes; the
    // little that Xlib holds for it stays, where a leak check sees it kept.
    close(ConnectionNumber(display_));
  } else {
    XCloseDisplay(display_);
  }
  std::lock_guard guard(g_lock);
  std::erase(g_open, this);
  if (lost_.load()) g_dead->push_back(display_);
}

bool Connection::Lost() const {
  if (lost_.load()) return true;
  pollfd p{ConnectionNumber(display_), 0, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) lost_.store(true);
  return lost_.load();
}

unsigned long Connection::Mark() const { return NextRequest(display_); }

bool Connection::FailedSince(unsigned long mark) {
  XSync(display_, False);
  return lost_.load() || failed_.load() >= mark;
}

}  // namespace plat::x11conn
