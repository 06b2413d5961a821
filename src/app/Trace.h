#pragma once

#include <QString>

namespace tessaly {

// A test hook: with TESSALY_TRACE_ACTIVATIONS=1 in the environment, the program writes one line to
// stderr for each step of activation routing that a test must see from outside:
//   "instance KEY"                  this process now holds KEY
//   "launch ACTION ARGUMENTS"       App::launch handled a launch; ACTION is "open" (LastFile handed to
//                                   the desktop), "navigate" (window shown) or "activate"
void traceActivation(const QString& line);

} // namespace tessaly
