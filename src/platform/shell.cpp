// The shell's requests: documents and addresses through QDesktopServices,
// programs through QProcess without a shell, so no name is ever parsed as a
// command line or as a URL.
#include "platform/shell.h"

#include "platform/shelllink.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStorageInfo>
#include <QUrl>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool GRecording = false;
QList<TShellRequest> GRecorded;
int GIconLookups = 0;

// Mounts whose permission bits are made up by the driver or the server, not
// stored with the file: every file may show as executable there.
bool KeepsNoUnixModes(const QString &type) {
    static const QStringList types = {
        QStringLiteral("vfat"),  QStringLiteral("msdos"), QStringLiteral("umsdos"), QStringLiteral("fat"),
        QStringLiteral("exfat"), QStringLiteral("ntfs"),  QStringLiteral("ntfs3"),
        // ntfs-3g and exfat-fuse mount as FUSE block devices
        QStringLiteral("fuseblk"), QStringLiteral("fuse.ntfs-3g"), QStringLiteral("fuse.exfat"),
        QStringLiteral("cifs"), QStringLiteral("smb3"), QStringLiteral("smbfs"),
        // optical discs without Rock Ridge give every file one mode
        QStringLiteral("iso9660"), QStringLiteral("udf"),
    };
    return types.contains(type.toLower());
}

bool Handled(const TShellRequest &request) {
    if (!GRecording)
        return false;
    GRecorded.append(request);
    return true;
}

} // namespace

bool CountsAsProgram(bool executable, const QString &fileSystemType, const QByteArray &head) {
    if (!executable || KeepsNoUnixModes(fileSystemType))
        return false;
    return head.startsWith("\x7f" "ELF") || head.startsWith("#!");
}

bool IsProgramFile(const QString &fileName) {
    const QByteArray local = QFile::encodeName(fileName);
    struct stat st {};
    if (fileName.isEmpty() || stat(local.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const bool executable = access(local.constData(), X_OK) == 0;
    if (!executable)
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4);
    return CountsAsProgram(executable, QString::fromUtf8(QStorageInfo(fileName).fileSystemType()), head);
}

bool ShellOpenFile(const QString &fileName, const QString &folder) {
    if (fileName.isEmpty())
        return false;
    const QFileInfo info(fileName);
    if (!info.exists())
        return false;
    // An absolute path: QProcess would look a bare name up in PATH.
    const QString path = info.absoluteFilePath();
    if (IsProgramFile(path)) {
        if (Handled({TShellAction::StartProgram, path, folder}))
            return true;
        return QProcess::startDetached(path, {}, folder);
    }
    if (Handled({TShellAction::OpenDocument, path, QString()}))
        return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

namespace {

// Wine's folder of drive links ("c:" -> ../drive_c), or "" without one.
std::string DriveRoot() {
    QString prefix = qEnvironmentVariable("WINEPREFIX");
    if (prefix.isEmpty())
        prefix = QDir::homePath() + QStringLiteral("/.wine");
    const QString root = prefix + QStringLiteral("/dosdevices");
    return QFileInfo(root).isDir() ? root.toStdString() : std::string();
}

} // namespace

bool ResolveShellLink(const QString &linkFile, QString &targetPath, QString &workingDir) {
    targetPath.clear();
    workingDir.clear();
    const QFileInfo info(linkFile);
    QFile file(linkFile);
    if (!info.isFile() || info.size() > qint64(MaxShellLinkSize) || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.read(qint64(MaxShellLinkSize) + 1);
    TShellLink link;
    if (!ReadShellLink(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()), link))
        return false;
    const std::string base = info.absolutePath().toStdString();
    const std::string drives = DriveRoot();
    for (const std::string &candidate : {link.LocalTarget(), link.RelativePath}) {
        const std::optional<std::string> mapped = MapWindowsPath(candidate, base, drives);
        if (mapped && QFileInfo::exists(QString::fromStdString(*mapped))) {
            targetPath = QString::fromStdString(*mapped);
            break;
        }
    }
    if (targetPath.isEmpty())
        return false;
    if (const std::optional<std::string> dir = MapWindowsPath(link.WorkingDir, base, drives))
        if (QFileInfo(QString::fromStdString(*dir)).isDir())
            workingDir = QString::fromStdString(*dir);
    return true;
}

bool ShellOpenAddress(const QString &address) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.isLocalFile() ||
        url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
        return false;
    if (Handled({TShellAction::OpenAddress, address, QString()}))
        return true;
    return QDesktopServices::openUrl(url);
}

QIcon ExtractAssociatedIcon(const QString &fileName) {
    ++GIconLookups;
    if (fileName.isEmpty())
        return QIcon();
    const QFileInfo info(fileName);
    // Content is read only from regular files: a FIFO or device would block
    // or never end.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(
        info, info.isFile() ? QMimeDatabase::MatchDefault : QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    QFileIconProvider provider;
    if (icon.isNull() && info.exists())
        icon = provider.icon(info);
    if (icon.isNull())
        icon = provider.icon(QFileIconProvider::File);
    return icon;
}

int AssociatedIconLookups() { return GIconLookups; }

void StartRecordingShellRequests() { GRecording = true; }
void StopRecordingShellRequests() { GRecording = false; }
const QList<TShellRequest> &RecordedShellRequests() { return GRecorded; }
void ClearRecordedShellRequests() { GRecorded.clear(); }
