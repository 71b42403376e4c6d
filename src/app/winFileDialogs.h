// The platform's file-dialog requests: each fills a dialog object with what the request asks,
// runs it and copies the answer back. The unit's start step installs their creators into the
// factory hooks. UI thread only.
#pragma once

#include "app/kvFileDialogs.h"

namespace qel {

class TWinOpenDialog : public TFrameFormOpenDialog {
  QEL_CLASS(TWinOpenDialog, TFrameFormOpenDialog)
  using TFrameFormOpenDialog::TFrameFormOpenDialog;
  bool DoExecute(TFrameControl* ownerControl) override;

 protected:
  // Runs the filled dialog.
  virtual bool RunDialog(TOpenDialog& dialog) { return dialog.Execute(); }
};

class TWinSaveDialog : public TFrameFormSaveDialog {
  QEL_CLASS(TWinSaveDialog, TFrameFormSaveDialog)
  using TFrameFormSaveDialog::TFrameFormSaveDialog;
  bool DoExecute(TFrameControl* ownerControl) override;

 protected:
  virtual bool RunDialog(TSaveDialog& dialog) { return dialog.Execute(); }
};

class TWinFolderDialog : public TFrameFormFolderDialog {
  QEL_CLASS(TWinFolderDialog, TFrameFormFolderDialog)
  using TFrameFormFolderDialog::TFrameFormFolderDialog;
  bool DoExecute(TFrameControl* ownerControl) override;

 protected:
  virtual bool RunDialog(TOpenDialog& dialog) { return dialog.Execute(); }
};

// The creators: the request gets the services and their root control (none for nil services).
Ref<TFrameFormOpenDialog> NewWinOpenDialog(TFormServices* services);
Ref<TFrameFormSaveDialog> NewWinSaveDialog(TFormServices* services);
Ref<TFrameFormFolderDialog> NewWinFolderDialog(TFormServices* services);

void WinFileDialogsInit();
void WinFileDialogsDone();

}  // namespace qel
