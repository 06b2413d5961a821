#pragma once

class QObject;

namespace tessaly {

// Makes the window's process end its runs before it ends, so that no run's files stay behind: closing
// the last window during a run stops the run, and the process ends once the run has removed its files
// (a run keeps the event loop until then). SIGINT, SIGTERM and SIGHUP stop the run the same way and
// then end the process with 128 + the signal's number; a second one ends it at once (StopSignals).
// Called on the UI thread once the application object exists. Returns what does it, owned by the
// application object; deleting it undoes it.
QObject* stopRunsBeforeExit();

} // namespace tessaly
