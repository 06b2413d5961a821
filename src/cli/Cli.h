#pragma once

namespace tessaly::cli {

// Runs a headless command ("compose" or "demo", in argv[1]) to its end and returns the process's exit
// status. It creates its own application object, so main() calls it before any other exists.
int run(int argc, char** argv);

} // namespace tessaly::cli
