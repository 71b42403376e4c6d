// The form layer's window side that the player asks for, kept apart from the player's input
// headers, whose shift-state names the form layer's key input also defines.
#pragma once

namespace qel {

class TKvForm;

// Asks for the form's window to be made for a GL swap chain; false when the form's controller
// cannot make one.
bool RequestGLWindow(TKvForm* form);

}  // namespace qel
