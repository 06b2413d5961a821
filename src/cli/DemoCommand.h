#pragma once

namespace tessaly::cli {

// Runs `tessaly demo` (argv[1]) to its end and returns the process's exit status: serves the bundled
// lecture on loopback and composes it. It creates its own application object, so main() calls it
// before any other exists.
int runDemo(int argc, char** argv);

} // namespace tessaly::cli
