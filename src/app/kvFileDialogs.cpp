/*
 * Carries a file or folder choice from the program's fields to the system dialog and back.
 * TCommonDialog::Execute counts the modal run and calls DoExecute, which copies the texts to
 * UTF-8, picks the system dialog by Windows version and folder mode, and delivers the result to
 * the fields. Callers should enter through Execute, since DoExecute alone leaves NativeModalCount
 * unraised.
 */
#include "app/kvFileDialogs.h"

#include <string>
#include <vector>

#include "app/winApplication.h"
#include "foundation/kvSysLocale.h"
#include "foundation/zuFileUtils.h"

namespace qel {

TAllocOpenDialogFunc AllocOpenDialogFunc = nullptr;
TAllocSaveDialogFunc AllocSaveDialogFunc = nullptr;
TAllocFolderDialogFunc AllocFolderDialogFunc = nullptr;

namespace {

// The system dialogs may move the process into the folders the user browses; whatever they do,
// relative names elsewhere in the program keep their meaning.
class CurrentFolderKeeper {
 public:
  CurrentFolderKeeper() : folder_(GetCurrentDirPath(true)) {}
  ~CurrentFolderKeeper() {
    // Empty means that no folder was obtained, so there is none to go back to.
    if (!folder_.empty()) SetCurrentDirPath(folder_);
  }
  CurrentFolderKeeper(const CurrentFolderKeeper&) = delete;
  CurrentFolderKeeper& operator=(const CurrentFolderKeeper&) = delete;

 private:
  UString folder_;
};

bool ShellDialogs() { return GetWindowsVersionClass() >= kShellDialogVersionClass; }

// The dialog's texts at the platform boundary, and its chosen files back into the list.
struct DialogTexts {
  explicit DialogTexts(const TSaveDialog& d)
      : Filter(UToUtf8(d.Filter)),
        DefaultExt(UToUtf8(d.DefaultExt)),
        InitialDir(UToUtf8(d.InitialDir)),
        FileName(UToUtf8(d.FileName)) {}

  void Deliver(TSaveDialog& d, bool confirmed) const {
    // A cancelled dialog leaves the FileName and Files of the dialog object as they are at this
    // point.
    if (!confirmed) return;
    d.FileName = Utf8ToU(FileName);
    d.Files->Clear();
    for (const std::string& f : Files) d.Files->Add(Utf8ToU(f));
  }

  std::string Filter, DefaultExt, InitialDir, FileName;
  std::vector<std::string> Files;
};

}  // namespace

TFrameFormOpenDialog::TFrameFormOpenDialog(TFormServices* services, TFrameControl* ownerControl)
    : Services(Ref<TFormServices>::Share(services)), OwnerControl(ownerControl), Files(MakeRef<TStringList>()) {}

bool TFrameFormOpenDialog::Execute() {
  // Cleared first, so that files of an earlier run can't pass for a choice of this one.
  Files->Clear();
  bool result = DoExecute(OwnerControl) && Files->GetCount() > 0;
  FileName = result ? Files->GetString(0) : UString();
  return result;
}

TFrameFormSaveDialog::TFrameFormSaveDialog(TFormServices* services, TFrameControl* ownerControl)
    : Services(Ref<TFormServices>::Share(services)), OwnerControl(ownerControl) {}

TFrameFormFolderDialog::TFrameFormFolderDialog(TFormServices* services, TFrameControl* ownerControl)
    : Services(Ref<TFormServices>::Share(services)), OwnerControl(ownerControl) {}

TCommonDialog::TCommonDialog(TWindowHandle owner) : Owner(owner) {}

bool TCommonDialog::Execute() {
  NativeModalCount.fetch_add(1);
  // The destructor pairs the decrement with the increment above even when DoExecute throws.
  struct Lower {
    ~Lower() { NativeModalCount.fetch_sub(1); }
  } lower;
  return DoExecute();
}

TSaveDialog::TSaveDialog(TWindowHandle owner) : TCommonDialog(owner), Files(MakeRef<TStringList>()) {}

bool TSaveDialog::DoExecute() {
  // Declared first and so destroyed last: the folder is put back after the result has been
  // delivered, or when an exception leaves the method.
  CurrentFolderKeeper keeper;
  DialogTexts t(*this);
  // Points into t, so it is good only until this method returns.
  std::vector<std::string>* files = &t.Files;
  bool confirmed =
      ShellDialogs()
          ? plat::VistaSaveFileDialog(Owner, Options, t.Filter, FilterIndex, t.DefaultExt, t.InitialDir, files,
                                      t.FileName)
          : plat::XPSaveFileDialog(Owner, Options, t.Filter, FilterIndex, t.DefaultExt, t.InitialDir, files,
                                   t.FileName);
  t.Deliver(*this, confirmed);
  return confirmed;
}

bool TOpenDialog::DoExecute() {
  CurrentFolderKeeper keeper;
  DialogTexts t(*this);
  std::vector<std::string>* files = &t.Files;
  bool confirmed;
  if (ShellDialogs()) {
    // The shell's open dialog also chooses folders, by an extra flag; the older system needs the
    // separate call below.
    confirmed = plat::VistaOpenFileDialog(Owner, Options, FolderMode ? plat::kFosPickFolders : 0, t.Filter,
                                          FilterIndex, t.DefaultExt, t.InitialDir, files, Preview != 0, t.FileName);
  } else if (FolderMode) {
    // The field is cleared along with the copy, so cancelling this chooser leaves FileName empty,
    // while the other two branches keep the earlier name on cancel.
    t.FileName.clear();
    FileName.clear();
    confirmed = plat::BrowseForFolder(Owner, t.InitialDir, t.FileName);
    // The chooser yields a single path in FileName; putting it into the list too lets callers read
    // Files in either mode.
    if (confirmed) t.Files.assign(1, t.FileName);
  } else {
    confirmed = plat::XPOpenFileDialog(Owner, Options, t.Filter, FilterIndex, t.DefaultExt, t.InitialDir,
                                       Preview != 0, files, t.FileName);
  }
  t.Deliver(*this, confirmed);
  return confirmed;
}

}  // namespace qel
