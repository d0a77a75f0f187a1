#include "platform/dynlib.h"

#include "platform/elfversion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <glob.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace {

QStringList GSearchPath;

// Debian's multiarch folder name for the machine we were built for.
const char *MultiarchTriplet()
{
#if defined(__x86_64__)
    return "x86_64-linux-gnu";
#elif defined(__aarch64__)
    return "aarch64-linux-gnu";
#elif defined(__i386__)
    return "i386-linux-gnu";
#elif defined(__arm__)
    return "arm-linux-gnueabihf";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64-linux-gnu";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return "powerpc64le-linux-gnu";
#elif defined(__s390x__)
    return "s390x-linux-gnu";
#else
    return "";
#endif
}

QString ExecutableFile()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString ExecutableFolder()
{
    const QString exe = ExecutableFile();
    return exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
}

// The folders searched, in order, before the system's own search.
QStringList SearchFolders()
{
    QStringList folders = GSearchPath;
    const QString exeFolder = ExecutableFolder();
    if (!exeFolder.isEmpty()) {
        folders << exeFolder;
        const QString triplet = QString::fromLatin1(MultiarchTriplet());
        if (!triplet.isEmpty())
            folders << QDir::cleanPath(exeFolder + QStringLiteral("/../lib/") + triplet);
        folders << QDir::cleanPath(exeFolder + QStringLiteral("/../lib"));
    }
    return folders;
}

// Folders of a colon-separated search list, $ORIGIN (or ${ORIGIN}) read as
// origin. Empty and relative entries, which the loader takes from the current
// folder, and entries with other tokens ($LIB, $PLATFORM) are left out: the
// current folder is no place to take a library from, and the tokens name no
// folder of ours.
QStringList SplitSearchList(const std::string &list, const QString &origin)
{
    QStringList folders;
    for (QString entry : QString::fromLocal8Bit(list.c_str()).split(QLatin1Char(':'))) {
        entry.replace(QStringLiteral("${ORIGIN}"), origin);
        entry.replace(QStringLiteral("$ORIGIN"), origin);
        if (!entry.startsWith(QLatin1Char('/')) || entry.contains(QLatin1Char('$')))
            continue;
        folders << entry;
    }
    return folders;
}

// The folders of ld.so.conf and the files it includes.
void ReadLoaderConfig(const QString &file, int depth, QStringList &folders)
{
    QFile config(file);
    if (depth > 8 || !config.open(QIODevice::ReadOnly))
        return;
    // The configuration is a few lines; a bigger file is no configuration.
    const QByteArray text = config.read(1 << 20);
    for (QString line : QString::fromLocal8Bit(text).split(QLatin1Char('\n'))) {
        line = line.section(QLatin1Char('#'), 0, 0).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("hwcap ")))
            continue;
        if (line.startsWith(QLatin1String("include "))) {
            QString pattern = line.mid(8).trimmed();
            if (!pattern.startsWith(QLatin1Char('/')))
                pattern = QFileInfo(file).absolutePath() + QLatin1Char('/') + pattern;
            glob_t found{};
            if (glob(pattern.toLocal8Bit().constData(), 0, nullptr, &found) == 0)
                for (size_t i = 0; i < found.gl_pathc; ++i)
                    ReadLoaderConfig(QString::fromLocal8Bit(found.gl_pathv[i]), depth + 1, folders);
            globfree(&found);
            continue;
        }
        for (const QString &folder : line.split(QRegularExpression(QStringLiteral("[\\s,:]+")), Qt::SkipEmptyParts))
            if (folder.startsWith(QLatin1Char('/')))
                folders << folder.section(QLatin1Char('='), 0, 0);
    }
}

// The loader's own folders, searched last.
QStringList SystemLibraryFolders()
{
    QStringList folders;
    ReadLoaderConfig(QStringLiteral("/etc/ld.so.conf"), 0, folders);
    const QString triplet = QString::fromLatin1(MultiarchTriplet());
    if (!triplet.isEmpty())
        folders << QStringLiteral("/lib/") + triplet << QStringLiteral("/usr/lib/") + triplet;
    if (sizeof(void *) == 8)
        folders << QStringLiteral("/lib64") << QStringLiteral("/usr/lib64");
    folders << QStringLiteral("/lib") << QStringLiteral("/usr/lib");
    return folders;
}

// A shared object the loader could map into this process.
bool IsLoadableLibrary(const QString &path)
{
    TElfFile file(path.toStdString());
    TElfKind kind;
    if (!file.IsOpen() || !ReadElfKind(file.Source(), kind))
        return false;
    const TElfKind own = OwnElfKind();
    return kind.Class == own.Class && kind.Encoding == own.Encoding && kind.Machine == own.Machine &&
           kind.Type == 3;
}

} // namespace

QString FindLibraryAsLoader(const QString &moduleName, const QString &programFile)
{
    const QString file = LibraryFileName(moduleName);
    if (file.isEmpty())
        return QString();
    if (file.contains(QLatin1Char('/')))
        return IsLoadableLibrary(file) ? QFileInfo(file).absoluteFilePath() : QString();

    const QString program = programFile.isEmpty() ? ExecutableFile() : programFile;
    const QString origin = program.isEmpty() ? QString() : QFileInfo(program).absolutePath();
    std::string runpath, rpath;
    {
        TElfFile elf(program.toStdString());
        if (!elf.IsOpen() || !ReadElfSearchPaths(elf.Source(), runpath, rpath))
            runpath.clear(), rpath.clear();
    }
    QStringList folders;
    if (runpath.empty())
        folders << SplitSearchList(rpath, origin);
    if (const char *env = getenv("LD_LIBRARY_PATH"))
        folders << SplitSearchList(env, origin);
    folders << SplitSearchList(runpath, origin);
    folders << SystemLibraryFolders();
    for (const QString &folder : folders) {
        const QString candidate = QDir::cleanPath(folder + QLatin1Char('/') + file);
        if (IsLoadableLibrary(candidate))
            return candidate;
    }
    return QString();
}

QString LibraryFileName(const QString &moduleName)
{
    QString name = moduleName;
    if (name.contains(QLatin1Char('/')))
        return name; // a path is taken as it is
    if (name.endsWith(QStringLiteral(".dll"), Qt::CaseInsensitive))
        name.chop(4);
    if (name.endsWith(QStringLiteral(".so")) || name.contains(QStringLiteral(".so.")))
        return name;
    // Module names are case-blind on the system the names come from; library
    // files here are lower case.
    name = name.toLower();
    if (!name.startsWith(QStringLiteral("lib")))
        name.prepend(QStringLiteral("lib"));
    return name + QStringLiteral(".so");
}

QString FindLibrary(const QString &moduleName)
{
    const QString file = LibraryFileName(moduleName);
    if (file.isEmpty())
        return QString();
    if (file.contains(QLatin1Char('/')))
        return QFileInfo(file).isFile() ? QFileInfo(file).absoluteFilePath() : QString();
    for (const QString &folder : SearchFolders()) {
        const QString candidate = folder + QLatin1Char('/') + file;
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    // The system's search: ask the loader where it found the file.
    void *handle = dlopen(file.toLocal8Bit().constData(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle)
        handle = dlopen(file.toLocal8Bit().constData(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        return QString();
    QString path;
    struct link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
        path = QString::fromLocal8Bit(map->l_name);
    dlclose(handle);
    return path;
}

HMODULE LoadLibrary(const char *moduleName)
{
    if (!moduleName || !*moduleName)
        return nullptr;
    const QString file = LibraryFileName(QString::fromLocal8Bit(moduleName));
    if (file.contains(QLatin1Char('/')))
        return dlopen(file.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    // The first file found is the one loaded, as the system the callers were
    // written for does; a later folder does not stand in for a broken one.
    for (const QString &folder : SearchFolders()) {
        const QString candidate = folder + QLatin1Char('/') + file;
        if (QFileInfo(candidate).isFile())
            return dlopen(candidate.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    }
    return dlopen(file.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
}

void *GetProcAddress(HMODULE module, const char *procName)
{
    if (!module || !procName)
        return nullptr;
    return dlsym(module, procName);
}

bool FreeLibrary(HMODULE module)
{
    return module && dlclose(module) == 0;
}

void SetLibrarySearchPath(const QStringList &folders)
{
    GSearchPath = folders;
}
