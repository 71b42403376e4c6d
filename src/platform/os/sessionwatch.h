// The login session's lock and unlock, as the login manager (logind) announces them on the system
// bus: the desktop switches of this platform.
#pragma once

namespace plat {

// Called on the watcher's own thread, once per lock or unlock.
using SessionSwitchCallback = void (*)();

// UI thread. Starts watching this process's login session (XDG_SESSION_ID's, else the one the
// login manager names for the process) for the Lock and Unlock signals, taken only from the owner
// of the login manager's bus name. The system bus (the address DBUS_SYSTEM_BUS_ADDRESS names, else
// the standard one) is reached on the watcher's own thread, each step within a time limit, so a
// bus that does not answer holds up nobody. True when the watcher started, or already runs.
bool StartSessionSwitchWatch(SessionSwitchCallback callback);
// UI thread. Whether the watcher is connected and listening (false while it connects, and for
// good once the bus or the session was not found).
bool SessionSwitchWatchRunning();
// UI thread. Stops the watcher and waits for its thread for a while (a watcher in the middle of a
// call to a bus that stopped answering is left to end on its own); nothing is called afterwards.
void StopSessionSwitchWatch();

}  // namespace plat
