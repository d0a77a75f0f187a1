/*
 * Holds the out-of-line parts of TWorkingPicture. The constructor makes it a named child of the
 * window, which is how Of finds it again. PublishOpened records facts about the new source and
 * reads its camera data before signalling, so listeners read current values. Camera data is asked
 * of TCameraData at the picture's present size, so a crop gets segments cleaned for its new size.
 */
#include "picture/picture.h"

#include "picture/source.h"
#include "platform/files.h"
#include "platform/stdctrls.h"
#include "batch/report.h"

#include <QStringList>
#include <QWidget>
#include <utility>

TWorkingPicture::TWorkingPicture(const TPictureView &view, const TPictureData &data, TPictureRequests requests,
                                 const QString &programName)
    : QObject(view.Window), FView(view), FData(data), FRequests(std::move(requests)), FProgramName(programName) {
    setObjectName(QStringLiteral("WorkingPicture"));
}

TWorkingPicture::~TWorkingPicture() = default;

// Only a direct child with this exact name matches, so a nested widget or a null window gives
// null.
TWorkingPicture *TWorkingPicture::Of(const QWidget *window) {
    return window ? window->findChild<TWorkingPicture *>(QStringLiteral("WorkingPicture"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

int TWorkingPicture::SliderQuality() const { return FView.Slider->Position(); }

void TWorkingPicture::PublishOpened(const QString &fileName, int format, const QString &readNote) {
    FSourceIsJpeg = format == QZ_FORMAT_JPEG;
    FSourceFile = fileName;
    FReadNote = readNote;
    FOpenedWidth = Info().Width;
    FOpenedHeight = Info().Height;
    FCamera.Read(fileName);
    // The length is bounded by the array size, so a profile name filling the whole field without a
    // terminating zero is not read past its end.
    FConvertedProfile = QString::fromLatin1(Info().Profile, int(qstrnlen(Info().Profile, sizeof Info().Profile)));
    FSourceSize = FileSizeOf(fileName);
    // A negative size from the file query is stored as 0, the same as before any picture.
    if (FSourceSize < 0)
        FSourceSize = 0;
    // Only a JPEG source gets a quality estimate from its tables; other formats get a default
    // SourceQuality.
    const scoring::SourceQuality quality = format == QZ_FORMAT_JPEG
                                               ? scoring::estimateJpegQualityOfFile(NativeFileName(fileName).toStdString())
                                               : scoring::SourceQuality();
    FSourceLine = SourceText(QString::fromStdString(ladder::formatName(format)), quality, FSourceSize);
    emit PictureOpened();
}

const std::string &TWorkingPicture::CameraSegments() {
    // A function-level static, so a reference can still be returned when keeping is off.
    static const std::string none;
    return KeepCameraData() ? FCamera.Segments(Width(), Height()) : none;
}

QString TWorkingPicture::CameraLines() {
    QStringList lines;
    // Before a picture the width is 0 and no line is built.
    if (Width() == 0)
        return {};
    if (const QString camera = FCamera.Line(KeepCameraData(), Width(), Height()); !camera.isEmpty())
        lines << camera;
    if (!FConvertedProfile.isEmpty())
        lines << QStringLiteral("%1 profile converted to sRGB").arg(FConvertedProfile);
    return lines.join(QLatin1Char('\n'));
}

void TWorkingPicture::PublishSuggestion(int quality, const QString &text) {
    // Setting the same quality and text again emits nothing, so listeners redraw only on a real
    // change.
    if (quality == FSuggested && text == FSuggestion)
        return;
    FSuggested = quality;
    FSuggestion = text;
    emit SuggestionChanged();
}
