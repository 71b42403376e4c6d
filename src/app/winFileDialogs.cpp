#include "app/winFileDialogs.h"

#include <exception>

namespace qel {

namespace {

TFrameControl* RootOf(TFormServices* services) { return services ? services->Control : nullptr; }

}  // namespace

bool TWinOpenDialog::DoExecute(TFrameControl*) {
  auto dialog = MakeRef<TOpenDialog>();
  dialog->Options = plat::kOfnEnableSizing | plat::kOfnNoChangeDir |
                    ((Options & kOpenDialogMultiSelect) ? plat::kOfnAllowMultiSelect : 0);
  dialog->FileName = FileName;
  dialog->InitialDir = InitialDir;
  dialog->Filter = Filter;
  dialog->FilterIndex = FilterIndex;
  bool confirmed = RunDialog(*dialog);
  Files->Assign(static_cast<IStringList*>(dialog->Files.get()));
  return confirmed;
}

bool TWinSaveDialog::DoExecute(TFrameControl*) {
  auto dialog = MakeRef<TSaveDialog>();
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
  auto dialog = MakeRef<TOpenDialog>();
  dialog->FolderMode = 1;
  dialog->Options = 0;
  dialog->InitialDir = Folder;
  try {
    if (!RunDialog(*dialog)) return false;
  } catch (const std::exception&) {
    return false;
  }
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
}

void WinFileDialogsDone() {
  AllocOpenDialogFunc = nullptr;
  AllocSaveDialogFunc = nullptr;
  AllocFolderDialogFunc = nullptr;
}

}  // namespace qel
