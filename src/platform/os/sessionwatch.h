// The login session's lock and unlock, as the login manager (logind) announces them on the system
// bus: the desktop switches of this platform.
#pragma once

namespace plat {

// Called on the watcher's own thread, once per lock or unlock.
using SessionSwitchCallback = void (*)();

// UI thread. Starts watching this process's login session (XDG_SESSION_ID's, else the one the
// login manager names for the process) for the Lock and Unlock signals, taken only from the owner
// of the login manager's bus name. False, with nothing started, without a system bus (the
// address DBUS_SYSTEM_BUS_ADDRESS names, else the standard one) or a session; true when already
// watching.
bool StartSessionSwitchWatch(SessionSwitchCallback callback);
// UI thread. Stops the watcher and waits for its thread; nothing is called afterwards.
void StopSessionSwitchWatch();

}  // namespace plat
