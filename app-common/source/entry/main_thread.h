// Running work on the main thread (the thread that owns the window, its events and rendering).
//
// Any thread may hand a task to the main thread. Tasks run there one at a time, in the order they were
// handed over, whenever the main loop takes its next turn; handing one over wakes the loop even while it
// waits for events or for the next frame.
//
// The main loop (or a test standing in for it) owns the queue through the second group of functions:
// it opens the queue on its own thread, runs the tasks every turn, announces the end of the program and
// finally closes the queue.
#pragma once
#include <functional>

namespace entry {

using MainThreadTask = std::function<void()>;

// Queues `task` behind every task handed over before it and returns at once. False when no main loop
// accepts tasks (none was opened, or it has closed); the task is then dropped without running.
bool runOnMainThreadAsync(MainThreadTask task);

// Runs `task` on the main thread and waits until it has run. Called on the main thread it runs inline.
// Fails at once (false, the task not run) when no main loop accepts tasks or the program is ending, so
// a caller never waits for a main thread that is shutting down.
bool runOnMainThreadSync(const MainThreadTask& task);

// True on the thread that opened the queue, while it is open.
bool isMainThread();

// --- The main loop's side ---

// The calling thread becomes the main thread and tasks are accepted. `wake` is called (on the handing
// thread, outside any lock) after each task is queued, to wake the loop; it may be empty.
void openMainThreadTasks(std::function<void()> wake);

// Main thread: runs the tasks queued so far, oldest first, and returns how many ran. Tasks queued while
// these run wait for the next call. An exception thrown by a task is caught and traced.
int runMainThreadTasks();

// Announces the end: from now on synchronous hand-overs fail at once. Asynchronous ones are still
// accepted and run by later calls of runMainThreadTasks, so the application's last window operations
// are not lost.
void beginMainThreadEnding();

// True after beginMainThreadEnding (until the next open).
bool isMainThreadEnding();

// Main thread: runs what is still queued, then refuses every later hand-over.
void closeMainThreadTasks();

} // namespace entry
