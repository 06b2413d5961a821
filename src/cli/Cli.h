#pragma once

namespace tessaly::cli {

// Runs `tessaly compose` (argv[1]) to its end and returns the process's exit status. It creates its
// own application object, so main() calls it before any other exists.
int runCompose(int argc, char** argv);

} // namespace tessaly::cli
