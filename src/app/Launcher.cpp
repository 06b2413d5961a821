#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

// The program is two parts, each linked against only what it needs: the compose command, and the
// window with everything else. Loading the window's libraries for a headless run cost a tenth of a
// second and memory the render's workers could use. This front door loads no library of its own and
// hands its arguments, unchanged, to the part that runs them.

namespace {

// Where the program runs from; /proc/self/exe names the file even when started through a link.
std::filesystem::path programFolder()
{
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : exe.parent_path();
}

// Beside this program in a build tree; else where the installation puts the parts, found from this
// program's folder (so that a relocated installation works), then at the configured path.
std::filesystem::path partPath(const char* part)
{
    const std::filesystem::path folder = programFolder();
    for (const std::filesystem::path& candidate : {folder / part, folder / TESSALY_PARTS_DIR_FROM_BINDIR / part}) {
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.lexically_normal();
        }
    }
    return std::filesystem::path(TESSALY_INSTALLED_PARTS_DIR) / part;
}

} // namespace

int main(int argc, char** argv)
{
    const bool compose = argc >= 2 && std::strcmp(argv[1], "compose") == 0;
    const std::filesystem::path part = partPath(compose ? "tessaly-compose" : "tessaly-window");
    ::execv(part.c_str(), argv);
    const int error = errno;
    std::fprintf(stderr, "tessaly: cannot run %s: %s\n", part.c_str(), std::strerror(error));
    // As shells report a command they cannot find or cannot run.
    return error == ENOENT ? 127 : 126;
}
