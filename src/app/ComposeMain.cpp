#include <cstdio>
#include <cstring>

#include "Version.h"
#include "cli/Cli.h"
#include "platform/core/ProcessMemory.h"

using namespace tessaly;

// The compose command on its own: none of the window's libraries (Qt Widgets, QCoro's D-Bus module) nor the demo's
// server are loaded, which leaves their memory to the render and their start-up time to the user.
int main(int argc, char** argv)
{
    tuneProcessMemory();
    if (argc < 2 || std::strcmp(argv[1], "compose") != 0) {
        std::fprintf(stderr, "%s: this part runs only as `%s compose ...`\n", kProgramName, kProgramName);
        return 2;
    }
    return cli::runCompose(argc, argv);
}
