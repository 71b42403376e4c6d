// The system file dialogs over the desktop's file chooser program (zenity): open one or more
// files, save a file, pick a folder. The chooser is started from an argument vector, never a
// shell, so filter texts and names reach it literally. The dialogs are modal for their owner
// window, which takes no input meanwhile and which the chooser's window is placed over; the
// calling thread waits for the answer but keeps serving its messages through the pump the
// application installs, so windows go on drawing and posted events run. Where the chooser is
// missing or cannot start, a dialog answers "cancelled". UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/win.h"

namespace plat {

// The dialogs' option set: bit n stands for one Windows open-file-name flag.
constexpr int32_t kOfnReadOnly = 1 << 0;
constexpr int32_t kOfnOverwritePrompt = 1 << 1;
constexpr int32_t kOfnHideReadOnly = 1 << 2;
constexpr int32_t kOfnNoChangeDir = 1 << 3;
constexpr int32_t kOfnShowHelp = 1 << 4;
constexpr int32_t kOfnNoValidate = 1 << 5;
constexpr int32_t kOfnAllowMultiSelect = 1 << 6;
constexpr int32_t kOfnExtensionDifferent = 1 << 7;
constexpr int32_t kOfnPathMustExist = 1 << 8;
constexpr int32_t kOfnFileMustExist = 1 << 9;
constexpr int32_t kOfnCreatePrompt = 1 << 10;
constexpr int32_t kOfnShareAware = 1 << 11;
constexpr int32_t kOfnNoReadOnlyReturn = 1 << 12;
constexpr int32_t kOfnNoTestFileCreate = 1 << 13;
constexpr int32_t kOfnNoNetworkButton = 1 << 14;
constexpr int32_t kOfnNoLongNames = 1 << 15;
constexpr int32_t kOfnNoDereferenceLinks = 1 << 16;
constexpr int32_t kOfnEnableIncludeNotify = 1 << 17;
constexpr int32_t kOfnEnableSizing = 1 << 18;
constexpr int32_t kOfnDontAddToRecent = 1 << 19;
constexpr int32_t kOfnForceShowHidden = 1 << 20;
// Extra shell option of the open dialog: choose a folder instead of files.
constexpr uint32_t kFosPickFolders = 0x20;

enum class FileChooserMode { Open, Save, Folder };

// One question to the chooser. Texts are UTF-8.
struct FileChooserRequest {
  FileChooserMode Mode = FileChooserMode::Open;
  // Open mode only.
  bool Multiple = false;
  bool ConfirmOverwrite = false;
  std::string Title;
  std::string InitialDir;
  std::string FileName;
  // Pairs of caption and patterns, all separated by "|"; patterns separated by ";".
  std::string Filter;
  // 1-based: the pair shown first; any other value keeps the order.
  int32_t FilterIndex = 0;
  // The window the dialog is modal for; 0 for none. It takes no input while the chooser runs.
  WindowId Owner = 0;
  // The window system's id of the owner (SystemWindowId), which the chooser's window is put over.
  uint64_t OwnerSystemId = 0;
};

// The chooser's argument vector for a request, the program name first.
std::vector<std::string> FileChooserArguments(const FileChooserRequest& request);
// The chosen paths in the chooser's standard output; empty when it names none.
std::vector<std::string> ParseFileChooserAnswer(const std::string& output, bool multiple);
// False when the user cancelled or the chooser could not run; chosen holds the absolute paths.
// An exception of the runner reaches the caller.
bool RunFileChooser(const FileChooserRequest& request, std::vector<std::string>& chosen);

// Runs the chooser's argument vector and captures its standard output (RunProcessOutput by
// default). Tests put in a scripted chooser; nullptr restores the real one. Answers the runner
// it replaces.
using FileChooserRunner = bool (*)(const std::vector<std::string>& argv, std::string& output, uint32_t& exitCode);
FileChooserRunner SetFileChooserRunner(FileChooserRunner runner);

// While the chooser runs on a thread of its own, the calling thread calls the pump over and over:
// it serves the messages waiting and then waits at most maxMs for more (a message is posted when
// the chooser has answered). Without a pump the calling thread just waits. Answers the pump it
// replaces.
using FileChooserPump = void (*)(uint32_t maxMs);
FileChooserPump SetFileChooserPump(FileChooserPump pump);

// ---- the dialogs as the dialog objects call them ---------------------------------------------
// Each answers true when the user confirmed; files (when given) receives the chosen paths and
// fileName the first. The preview flag has no counterpart in the chooser.

// A name typed without an extension gets defaultExt, unless that would overwrite an existing file
// without the confirmation the options ask for.
bool VistaSaveFileDialog(WindowId owner, int32_t options, const std::string& filter, int32_t filterIndex,
                         const std::string& defaultExt, const std::string& initialDir,
                         std::vector<std::string>* files, std::string& fileName);
bool VistaOpenFileDialog(WindowId owner, int32_t options, uint32_t extraOptions, const std::string& filter,
                         int32_t filterIndex, const std::string& defaultExt, const std::string& initialDir,
                         std::vector<std::string>* files, bool preview, std::string& fileName);
bool XPSaveFileDialog(WindowId owner, int32_t options, const std::string& filter, int32_t filterIndex,
                      const std::string& defaultExt, const std::string& initialDir, std::vector<std::string>* files,
                      std::string& fileName);
bool XPOpenFileDialog(WindowId owner, int32_t options, const std::string& filter, int32_t filterIndex,
                      const std::string& defaultExt, const std::string& initialDir, bool preview,
                      std::vector<std::string>* files, std::string& fileName);
// The text is the title and the folder first shown; folder receives the chosen one.
bool BrowseForFolder(WindowId owner, const std::string& text, std::string& folder);

}  // namespace plat
