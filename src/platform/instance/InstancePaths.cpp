#include "platform/instance/InstancePaths.h"

#include <cerrno>
#include <cstring>

#include <QCryptographicHash>

#include <sys/stat.h>
#include <unistd.h>

#include "Version.h"
#include "platform/core/Error.h"
#include "platform/core/SystemError.h"

namespace tessaly {

namespace {

// Another user who could create or replace our sockets could pose as the owner of a key, so the folder
// must be ours alone; we refuse a folder that is not, rather than loosen anything.
void ensurePrivateFolder(const std::filesystem::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throwSystemError(QStringLiteral("creating the folder for instance sockets"), folder, errno);
    }
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        throwSystemError(QStringLiteral("reading the folder for instance sockets"), folder, errno);
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
        throw IOError("refusing to use " + folder.string() +
                      " for instance sockets: it is not a folder that only this user can enter");
    }
}

std::filesystem::path instanceFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    std::filesystem::path folder;
    if (!runtime.isEmpty() && runtime.startsWith(u'/')) {
        folder = std::filesystem::path(runtime.toStdString()) / kProgramName;
    } else {
        folder = std::filesystem::path("/tmp") / (std::string(kProgramName) + "-" + std::to_string(::geteuid()));
    }
    ensurePrivateFolder(folder);
    return folder;
}

std::string hashOf(const QString& key)
{
    // The UTF-16 code units themselves, so that keys differing only in unpaired surrogates stay apart.
    const QByteArrayView units(reinterpret_cast<const char*>(key.utf16()), key.size() * 2);
    return QCryptographicHash::hash(units, QCryptographicHash::Sha256).toHex().left(32).toStdString();
}

} // namespace

std::filesystem::path instanceSocketPath(const QString& key)
{
    return instanceFolder() / (hashOf(key) + ".socket");
}

std::filesystem::path instanceLockPath(const QString& key)
{
    return instanceFolder() / (hashOf(key) + ".lock");
}

} // namespace tessaly
