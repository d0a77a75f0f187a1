/*
 * Reads a picture's camera data, cleans it into JPEG segments for a given output size, describes
 * what was carried and kept for a tooltip, and puts the segments into a JPEG already written. Read
 * replaces the raw data and clears the cache, so the next Segments call cleans again. Line calls
 * Segments when keeping is on, so what it reports matches what the files get.
 */
#include "picture/camera.h"

#include "platform/files.h"

#include <QStringList>
#include <algorithm>

namespace {

// Below 1024 the exact count is shown; above, KB rounded to the nearest: 1536 bytes gives
// (1536+512)/1024 = 2 KB, and 1535 gives 1 KB.
QString Amount(size_t bytes) {
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    return QStringLiteral("%1 KB").arg((bytes + 512) / 1024);
}

}  // namespace

void TCameraData::Read(const QString &fileName) {
    FRaw = ladder::readMetadata(NativeFileName(fileName).toStdString());
    FSegments.clear();
    FCleaned = false;
}

// The result is cached per width and height, so repeated writes at one size clean the data only
// once.
const std::string &TCameraData::Segments(int width, int height) {
    // A crop changes the size the EXIF and XMP state, nothing else.
    if (!FCleaned || width != FWidth || height != FHeight) {
        // Cleared first, so FDropped lists only what this cleaning left out, not what an earlier
        // size dropped.
        FDropped = {};
        // Negative sizes are clamped to 0 before the unsigned conversion; with no raw data both
        // the segments and FDropped stay empty.
        FSegments = FRaw.empty() ? std::string()
                                 : ladder::jpegSegments(FRaw, false, uint32_t(std::max(width, 0)),
                                                        uint32_t(std::max(height, 0)), &FDropped);
        FCleaned = true;
        FWidth = width;
        FHeight = height;
    }
    return FSegments;
}

// With no camera data, the line is empty unless reading left a note, which is then shown alone.
QString TCameraData::Line(bool kept, int width, int height) {
    if (FRaw.empty())
        return FRaw.note.empty() ? QString() : QStringLiteral("camera data: ") + QString::fromStdString(FRaw.note);
    // Each part the source had, and whether the files carry it.
    const QString carried = kept ? QString::fromStdString(ladder::describeSegments(Segments(width, height))) : QString();
    QStringList parts, keptParts, leftOut, unreadable;
    const auto part = [&](const char *kind, const QString &text) {
        parts << text;
        // A part counts as kept when its kind appears as text in the description of the cleaned
        // segments.
        if (carried.contains(QLatin1String(kind)))
            keptParts << text;
        else if (kept && std::string(kind) == "XMP" && !FDropped.xmpPacket.empty())
            unreadable << text + QStringLiteral(" left out: the packet ") + QString::fromStdString(FDropped.xmpPacket);
        else
            leftOut << text;
    };
    if (!FRaw.exif.empty())
        part("EXIF", QStringLiteral("EXIF ") + Amount(FRaw.exif.size()));
    if (!FRaw.xmp.empty())
        part("XMP", QStringLiteral("XMP ") + Amount(FRaw.xmp.size()));
    if (!FRaw.iptc.empty())
        part("IPTC", QStringLiteral("IPTC ") + Amount(FRaw.iptc.size()));
    if (!FRaw.comments.empty()) {
        const int n = int(FRaw.comments.size());
        part("comment", n == 1 ? QStringLiteral("1 comment") : QStringLiteral("%1 comments").arg(n));
    }
    QString line = QStringLiteral("camera data: ");
    // With keeping off, every part is listed as not kept, and Segments is never called.
    if (!kept) {
        line += parts.join(QStringLiteral(", ")) + QStringLiteral(" (not kept: \"Keep camera data\" is off)");
    } else {
        QStringList said;
        if (!keptParts.isEmpty())
            said << keptParts.join(QStringLiteral(", ")) + QStringLiteral(" kept");
        if (!leftOut.isEmpty())
            said << leftOut.join(QStringLiteral(", ")) +
                        QStringLiteral(" left out (unreadable, too large, or nothing on the list)");
        // XMP left out because its packet was dropped gets its own clause with the reason, instead
        // of the general left-out wording.
        said << unreadable;
        if (const std::string dropped = FDropped.describe(); !dropped.empty())
            said << QStringLiteral("dropped: ") + QString::fromStdString(dropped);
        line += said.join(QStringLiteral("; "));
    }
    if (!FRaw.note.empty())
        line += QStringLiteral("; ") + QString::fromStdString(FRaw.note);
    return line;
}

bool InsertCameraData(const char *jpegFile, const std::string &segments, QString *reason) {
    // No segments means nothing to insert, and the file as written counts as success.
    if (segments.empty())
        return true;
    const std::string why = ladder::insertSegments(jpegFile, segments);
    if (why.empty())
        return true;
    // The reason is written only when the caller passed somewhere to put it.
    if (reason)
        *reason = QString::fromStdString(why);
    return false;
}
