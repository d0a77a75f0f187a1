// What the main window gains beyond its ladder, kept out of its unit: the
// scores in the tiles' and the status line's tooltips, what the source file
// was, find-a-quality (Ctrl+F and the view's context menu) and the blink
// comparison. The window calls the hooks below at the points they name.
#pragma once

#include "jpegquality.h"

#include <QObject>
#include <QString>
#include <cstdint>

class TBlink;
class TForm1;
class TScoreJob;

class TQualityTools : public QObject {
    Q_OBJECT
public:
    explicit TQualityTools(TForm1 *form);
    ~TQualityTools() override;

    // A picture was opened from this file (before its variants are written),
    // with what reading it noted ("profile ignored: ..."; empty if nothing).
    void SourceOpened(const QString &fileName, int format, const QString &readNote = QString());
    // The working bitmap is about to be written at the ladder's qualities:
    // the scores under way are stale.
    void VariantsChanging();
    // The preview was written at this quality and measured.
    void PreviewWritten(int quality);

    // Off: no scores are computed (a baseline for the benchmarks).
    void SetScoring(bool on) { FScoring = on; }

    TScoreJob *Job() const { return FJob; }
    TBlink *Blink() const { return FBlink; }
    // The status line's tooltip's second line ("source: ..."); empty before
    // a picture.
    QString SourceLine() const { return FSourceLine; }
    // What reading the picture noted, shown on the tooltip's last line.
    QString ReadNote() const { return FReadNote; }
    // The source file's size in bytes; 0 before a picture.
    int64_t SourceSize() const { return FSourceSize; }

private:
    void UpdateTip(int slot);
    TForm1 *FForm;
    TScoreJob *FJob;
    TBlink *FBlink;
    int64_t FSourceSize = 0;
    QString FSourceLine;
    QString FReadNote;
    int FPreviewQuality = 0;
    bool FVariantsPending = false;
    bool FScoring = true;
};
