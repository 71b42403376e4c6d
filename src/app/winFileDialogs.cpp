/*
 * Runs the file requests through dialog objects. Each DoExecute creates a dialog owned by the
 * window of the services' form, copies the request's fields in, calls RunDialog and takes the
 * result back. WinFileDialogsInit sets the three creators and the pump that keeps messages served
 * while a chooser is open; WinFileDialogsDone clears the same four.
 */
#include "app/winFileDialogs.h"

#include <exception>

#include "app/kvApplication.h"
#include "app/kvDrawFormServices.h"
#include "app/kvForms.h"
#include "foundation/kvTime.h"
#include "platform/win/filechooser.h"

namespace qel {

namespace {

TFrameControl* RootOf(TFormServices* services) { return services ? services->Control : nullptr; }

// The window of the services' form, when it has one on screen; else the fallback.
TWindowHandle OwnerWindowOf(TFormServices* services, TWindowHandle fallback = 0) {
  TServiceForm* form = FormOfServices(services);
  // GetHandle may make a window that does not exist yet, so the form must be visible before it is
  // asked.
  if (form && form->Visible && form->Controller()) return TWindowHandle(form->Controller()->GetHandle());
  return fallback;
}

// The chooser's wait serves the UI thread's messages as a system's modal dialog does: windows go on
// drawing, posted events and timers run.
void ServeMessages(uint32_t maxMs) {
  TApplication* app = GetApplication();
  // Without an application there is no queue to serve; sleeping keeps the chooser's wait from
  // spinning.
  if (!app) return SleepMs(maxMs);
  app->ProcessAllMessages();
  app->WaitForMessage(maxMs);
}

}  // namespace

bool TWinOpenDialog::DoExecute(TFrameControl*) {
  auto dialog = MakeRef<TOpenDialog>(OwnerWindowOf(Services.get(), OwnerWindow));
  dialog->Options = plat::kOfnEnableSizing | plat::kOfnNoChangeDir |
                    ((Options & kOpenDialogMultiSelect) ? plat::kOfnAllowMultiSelect : 0);
  dialog->FileName = FileName;
  dialog->InitialDir = InitialDir;
  dialog->Filter = Filter;
  dialog->FilterIndex = FilterIndex;
  bool confirmed = RunDialog(*dialog);
  // The files are copied whatever the answer, so callers must go by the returned value. An
  // exception from the dialog passes through here, unlike in the save and folder requests.
  Files->Assign(static_cast<IStringList*>(dialog->Files.get()));
  return confirmed;
}

bool TWinSaveDialog::DoExecute(TFrameControl*) {
  auto dialog = MakeRef<TSaveDialog>(OwnerWindowOf(Services.get()));
  // Added to the options the dialog starts with, not put in their place.
  if (Options & kSaveDialogOverwritePrompt) dialog->Options |= plat::kOfnOverwritePrompt;
  dialog->FileName = FileName;
  dialog->InitialDir = InitialDir;
  dialog->Filter = Filter;
  dialog->FilterIndex = FilterIndex;
  dialog->DefaultExt = DefaultExt;
  // A chooser that fails on the way is an answer the caller can act on: nothing chosen.
  try {
    if (!RunDialog(*dialog)) return false;
  } catch (const std::exception&) {
    return false;
  }
  FileName = dialog->FileName;
  return true;
}

bool TWinFolderDialog::DoExecute(TFrameControl*) {
  auto dialog = MakeRef<TOpenDialog>(OwnerWindowOf(Services.get()));
  dialog->FolderMode = 1;
  dialog->Options = 0;
  dialog->InitialDir = Folder;
  try {
    if (!RunDialog(*dialog)) return false;
  } catch (const std::exception&) {
    return false;
  }
  // In folder mode the chosen folder comes back as the file name; on cancel or failure Folder
  // keeps its value.
  Folder = dialog->FileName;
  return true;
}

Ref<TFrameFormOpenDialog> NewWinOpenDialog(TFormServices* services) {
  return MakeRef<TWinOpenDialog>(services, RootOf(services));
}

Ref<TFrameFormSaveDialog> NewWinSaveDialog(TFormServices* services) {
  return MakeRef<TWinSaveDialog>(services, RootOf(services));
}

Ref<TFrameFormFolderDialog> NewWinFolderDialog(TFormServices* services) {
  return MakeRef<TWinFolderDialog>(services, RootOf(services));
}

void WinFileDialogsInit() {
  AllocOpenDialogFunc = &NewWinOpenDialog;
  AllocSaveDialogFunc = &NewWinSaveDialog;
  AllocFolderDialogFunc = &NewWinFolderDialog;
  plat::SetFileChooserPump(&ServeMessages);
}

void WinFileDialogsDone() {
  AllocOpenDialogFunc = nullptr;
  AllocSaveDialogFunc = nullptr;
  AllocFolderDialogFunc = nullptr;
  plat::SetFileChooserPump(nullptr);
}

}  // namespace qel
