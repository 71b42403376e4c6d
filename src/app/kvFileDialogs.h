// Choosing files and folders. The requests (open, save, folder) carry what the program asks and
// what the user chose; the platform layer makes them through three factory hooks and runs the
// dialog objects TOpenDialog and TSaveDialog below, which call the system dialogs, keep the
// process's current folder as it was and count the native modal loops while they run.
// UI thread only.
#pragma once

#include <cstdint>

#include "app/kvFormServices.h"
#include "app/winHooks.h"
#include "foundation/SysObj.h"
#include "foundation/UString.h"
#include "foundation/kvStrings.h"
#include "platform/win/filechooser.h"

namespace qel {

// Option bits of the requests.
constexpr int32_t kOpenDialogMultiSelect = 1;
constexpr int32_t kSaveDialogOverwritePrompt = 1;

class TFrameFormOpenDialog : public TRefObject {
  QEL_CLASS(TFrameFormOpenDialog, TRefObject)
  TFrameFormOpenDialog(TFormServices* services, TFrameControl* ownerControl);

  // Clears Files and runs DoExecute; true when it confirmed and chose at least one file.
  // FileName is then the first file, otherwise empty.
  bool Execute();
  virtual bool DoExecute(TFrameControl* ownerControl) = 0;

  Ref<TFormServices> Services;
  TFrameControl* OwnerControl;
  Ref<TStringList> Files;
  int32_t Options = 0;
  UString FileName;
  UString InitialDir;
  UString Filter;
  int32_t FilterIndex = 0;
  // The window the dialog is modal for, where the services lead to none (a window made without
  // form services); 0 for none.
  TWindowHandle OwnerWindow = 0;
};

class TFrameFormSaveDialog : public TRefObject {
  QEL_CLASS(TFrameFormSaveDialog, TRefObject)
  TFrameFormSaveDialog(TFormServices* services, TFrameControl* ownerControl);

  virtual bool DoExecute(TFrameControl* ownerControl) = 0;

  Ref<TFormServices> Services;
  TFrameControl* OwnerControl;
  UString FileName;
  int32_t Options = 0;
  UString Filter;
  int32_t FilterIndex = 0;
  UString InitialDir;
  UString DefaultExt;
};

class TFrameFormFolderDialog : public TRefObject {
  QEL_CLASS(TFrameFormFolderDialog, TRefObject)
  TFrameFormFolderDialog(TFormServices* services, TFrameControl* ownerControl);

  virtual bool DoExecute(TFrameControl* ownerControl) = 0;

  Ref<TFormServices> Services;
  TFrameControl* OwnerControl;
  // The folder first shown; the chosen one after a confirmed dialog.
  UString Folder;
};

// Make a request of the platform's kind; nil until the platform layer installs them at start-up.
using TAllocOpenDialogFunc = Ref<TFrameFormOpenDialog> (*)(TFormServices* services);
using TAllocSaveDialogFunc = Ref<TFrameFormSaveDialog> (*)(TFormServices* services);
using TAllocFolderDialogFunc = Ref<TFrameFormFolderDialog> (*)(TFormServices* services);
extern TAllocOpenDialogFunc AllocOpenDialogFunc;
extern TAllocSaveDialogFunc AllocSaveDialogFunc;
extern TAllocFolderDialogFunc AllocFolderDialogFunc;

class TCommonDialog : public TRefObject {
  QEL_CLASS(TCommonDialog, TRefObject)
  // Without an owner the dialog has none: the application here keeps no hidden window.
  explicit TCommonDialog(TWindowHandle owner = 0);

  // Raises NativeModalCount while DoExecute runs, however it ends.
  bool Execute();
  virtual bool DoExecute() = 0;

  TWindowHandle Owner;
};

class TSaveDialog : public TCommonDialog {
  QEL_CLASS(TSaveDialog, TCommonDialog)
  explicit TSaveDialog(TWindowHandle owner = 0);

  IStringList* GetFileList() { return Files.get(); }
  // Runs the system save dialog; the current folder is put back afterwards.
  bool DoExecute() override;

  // The plat::kOfn... bits.
  int32_t Options = plat::kOfnHideReadOnly | plat::kOfnEnableSizing;
  UString InitialDir;
  UString FileName;
  UString DefaultExt;
  int32_t FilterIndex = 0;
  // Pairs of caption and patterns: "Shows|*.qel|All Files|*.*".
  UString Filter;
  Ref<TStringList> Files;
};

class TOpenDialog : public TSaveDialog {
  QEL_CLASS(TOpenDialog, TSaveDialog)
  using TSaveDialog::TSaveDialog;

  // Runs the system open dialog, or the folder chooser with FolderMode; the current folder is
  // put back afterwards.
  bool DoExecute() override;

  uint8_t Preview = 0;
  uint8_t FolderMode = 0;
};

// Windows versions from Vista on take the shell's item dialogs.
constexpr int32_t kShellDialogVersionClass = 10;

}  // namespace qel
