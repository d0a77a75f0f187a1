#include "picture/picture.h"

#include "picture/source.h"
#include "platform/files.h"
#include "platform/stdctrls.h"
#include "report.h"

#include <QWidget>
#include <utility>

TWorkingPicture::TWorkingPicture(const TPictureView &view, const TPictureData &data, TPictureRequests requests,
                                 const QString &programName)
    : QObject(view.Window), FView(view), FData(data), FRequests(std::move(requests)), FProgramName(programName) {
    setObjectName(QStringLiteral("WorkingPicture"));
}

TWorkingPicture::~TWorkingPicture() = default;

TWorkingPicture *TWorkingPicture::Of(const QWidget *window) {
    return window ? window->findChild<TWorkingPicture *>(QStringLiteral("WorkingPicture"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

int TWorkingPicture::SliderQuality() const { return FView.Slider->Position(); }

void TWorkingPicture::PublishOpened(const QString &fileName, int format, const QString &readNote) {
    FSourceFile = fileName;
    FReadNote = readNote;
    FOpenedWidth = Info().Width;
    FOpenedHeight = Info().Height;
    FSourceSize = FileSizeOf(fileName);
    if (FSourceSize < 0)
        FSourceSize = 0;
    const scoring::SourceQuality quality = format == QZ_FORMAT_JPEG
                                               ? scoring::estimateJpegQualityOfFile(NativeFileName(fileName).toStdString())
                                               : scoring::SourceQuality();
    FSourceLine = SourceText(QString::fromStdString(ladder::formatName(format)), quality, FSourceSize);
    emit PictureOpened();
}

void TWorkingPicture::PublishSuggestion(int quality, const QString &text) {
    if (quality == FSuggested && text == FSuggestion)
        return;
    FSuggested = quality;
    FSuggestion = text;
    emit SuggestionChanged();
}
