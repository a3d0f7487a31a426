#include "file.h"

#include "application.h"
#include "exception.h"
#include "system.h"

#include <QDir>
#include <QRegExp>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace qel {

namespace {

const QRegExp &pathSeparators()
{
    static const QRegExp re(QStringLiteral("[\\\\/]"));
    return re;
}

const QRegExp &partSeparators()
{
    static const QRegExp re(QStringLiteral("[\\\\:;/]"));
    return re;
}

QString fromUtf8(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

char File::separator()
{
    const QChar sep = QDir::separator();
    return sep.unicode() < 0x80 ? char(sep.unicode()) : 0;
}

std::string File::addTrailingSeparator(const char *path, char separator)
{
    if (!path || !*path)
        return std::string(1, separator);
    std::string result(path);
    if (result.back() != separator)
        result += separator;
    return result;
}

std::string File::addTrailingSeparator(const std::string &path, char separator)
{
    return addTrailingSeparator(path.c_str(), separator);
}

std::string File::addTrailingSeparator(const char *path)
{
    return addTrailingSeparator(path, separator());
}

std::string File::addTrailingSeparator(const std::string &path)
{
    return addTrailingSeparator(path.c_str(), separator());
}

std::string File::removeTrailingSeparator(const char *path)
{
    if (!path || !*path)
        return std::string();
    std::string result(path);
    if (result.back() == '/' || result.back() == '\\')
        result.pop_back();
    return result;
}

std::string File::removeTrailingSeparator(const std::string &path)
{
    return removeTrailingSeparator(path.c_str());
}

std::string File::directory(const char *path)
{
    if (!path)
        return std::string();
    const QString text = fromUtf8(path);
    // A bare file name lives in the current folder; a lone separator would be the root.
    if (text.indexOf(partSeparators()) < 0)
        return std::string(".") + separator();
    const int last = text.lastIndexOf(pathSeparators());
    const QChar sep = last >= 1 ? text.at(last) : QChar(separator());
    return (text.section(partSeparators(), 0, -2) + sep).toStdString();
}

std::string File::directory(const std::string &path)
{
    return directory(path.c_str());
}

std::string File::fileName(const char *path)
{
    if (!path)
        return std::string();
    return fromUtf8(path).section(partSeparators(), -1).toStdString();
}

std::string File::fileName(const std::string &path)
{
    return fileName(path.c_str());
}

std::string File::extension(const char *path)
{
    const std::string name = fileName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string File::extension(const std::string &path)
{
    return extension(path.c_str());
}

bool File::exists(const char *path)
{
    if (!path || !*path)
        return false;
    struct stat st;
    if (stat(path, &st) == 0)
        return !S_ISDIR(st.st_mode);
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG)
        return false;
    throw SystemException(std::string("Error checking if file \"") + path
                              + "\" exists: " + System::errorText(error),
                          ErrorCode::System);
}

bool File::exists(const std::string &path)
{
    return exists(path.c_str());
}

bool File::setCurrentDir(const char *path)
{
    if (!path || !*path || !QDir::setCurrent(fromUtf8(path)))
        throw FileException("Error setting current application path", ErrorCode::File);
    return true;
}

bool File::setCurrentDir(const std::string &path)
{
    return setCurrentDir(path.c_str());
}

std::string File::currentDir()
{
    // getcwd allocates a buffer of the length the path needs.
    char *cwd = getcwd(nullptr, 0);
    if (!cwd)
        throw SystemException("Error getting current directory: " + System::lastErrorText(),
                              ErrorCode::System);
    const std::string result(cwd);
    free(cwd);
    return addTrailingSeparator(result);
}

} // namespace qel
