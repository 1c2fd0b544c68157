#pragma once

#include <functional>
#include <string>

// The save and open panels: zenity's file chooser (kdialog's when zenity is not installed), started
// without a shell from the main thread while the calling thread waits for its answer (the main loop goes
// on serving the window meanwhile). Both return the empty text when the user cancels, when no dialog
// program is installed, when the main thread takes no more work (the program is ending), and when the
// program starts ending or the wait check (below) says to leave while the panel is open: the panel's
// program is then ended at once. Call them from a thread other than the main thread.

// Asks where to save, suggesting the given file name in the user's home folder; returns the chosen path.
std::string ShowSaveFileDialog(const std::string& suggestedName);

// Asks for one existing file (not a folder), starting in the user's home folder; returns its path.
std::string ShowOpenFileDialog();

// Runs a task on the main thread and returns after it ran; false when it could not run there.
using FileDialogHandOver = std::function<bool(const std::function<void()>&)>;

// Replaces how the panels reach the main thread (tests use this instead of a window); an empty
// function restores the default, the main-thread task queue.
void SetFileDialogHandOver(FileDialogHandOver handOver);

// The suggested name as it is handed to the dialog: every '/' and control character becomes '_', so
// the name stays one file name inside the home folder.
std::string CleanSuggestedFileName(const std::string& name);

// Asked on the waiting thread about every 50 ms while a panel is open, and once more after it answered:
// false ends the panel (its program is killed) and the call gives the empty text. The application uses
// it to take the user's request to leave (a quit key, the window's close) while it waits. An empty
// function (the default) removes the check.
using FileDialogWaitCheck = std::function<bool()>;
void SetFileDialogWaitCheck(FileDialogWaitCheck check);
