/*
 * Flags a form's controller for an OpenGL window; MakeWindow calls it before showing the form.
 */
#include "player/kvQelFormWindow.h"

#include "app/winForms.h"

namespace qel {

bool RequestGLWindow(TKvForm* form) {
  auto* controller = As<TWinFormController>(form->Controller());
  if (!controller) return false;
  controller->OpenGLWindow = true;
  return true;
}

}  // namespace qel
