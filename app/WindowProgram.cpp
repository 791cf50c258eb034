/*
 * Finds the window program from the place of the running executable and puts it in this process's
 * stead. The candidates are tried in order, the one beside this program first, and argv is passed
 * on as it came.
 */
#include "app/WindowProgram.h"

#include "app/PrintLine.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace {

// Beside this program in a build; in an installation, the package's own folder under lib/.
constexpr const char* kBeside = "tarvik-windows";
constexpr const char* kInstalled = "../lib/tarvik/tarvik-windows";

std::filesystem::path OwnFolder() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self.parent_path();
}

} // namespace

QString WindowProgramPath() {
    const std::filesystem::path folder = OwnFolder();
    for (const char* relative : {kBeside, kInstalled}) {
        // From /usr/bin the second candidate becomes /usr/lib/tarvik/tarvik-windows, without the
        // "..".
        const std::filesystem::path candidate = (folder / relative).lexically_normal();
        if (::access(candidate.c_str(), X_OK) == 0)
            return QString::fromStdString(candidate.string());
    }
    // Neither can be executed: a path is returned all the same, so that execv fails on it and the
    // message can name it.
    return QString::fromStdString((folder / kBeside).string());
}

int ExecWindowProgram(char** argv) {
    const QString path = WindowProgramPath();
    const QByteArray file = QFile::encodeName(path);
    ::execv(file.constData(), argv);
    // Copied at once, as building the message may change errno.
    const int error = errno;
    PrintLine(stderr, QStringLiteral("tarvik: cannot start the windows (%1): %2")
                          .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    return 2;
}
