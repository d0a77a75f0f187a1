// Find a quality: a file-size budget, an SSIM floor and/or a Butteraugli
// ceiling, and the quality that meets them (quality/qualitysearch.h), with
// a progress bar and Cancel in its dialog. The answer moves the slider as a
// user's move would, and the dialog then says what was found ("Found: q62
// (184,311 bytes, SSIM 0.9871)") until it is closed; when no quality meets
// the target it says so and the target can be changed.
#pragma once

#include "quality/qualitysearch.h"
#include "scoring/search.h"

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QWidget;
class TWorkingPicture;

// The dialog over a main window. True when it found a quality and moved
// the slider there; false when the user cancelled or closed it without.
bool FindQuality(QWidget *window);

// Applies a target to a main window's picture as the dialog's OK does,
// waiting for the search with the window's events running.
void FindQuality(QWidget *window, const scoring::Target &target);

class TFindQualityDialog : public QDialog {
    Q_OBJECT
public:
    // Over a main window; without one, OK only checks the fields.
    explicit TFindQualityDialog(QWidget *window);
    ~TFindQualityDialog() override;
    QLineEdit *SizeEdit;      // "200K", "1.5M", "150,000"
    QLineEdit *SsimEdit;      // "0.95"
    QLineEdit *DistanceEdit;  // "1.0"
    QProgressBar *Progress;
    // What the fields lack, "Searching...", then how the search ended
    // ("Found: q62 (184,311 bytes, SSIM 0.9871)").
    QLabel *Outcome;
    // The target the fields give, or false with the reason.
    bool ReadTarget(scoring::Target &target, QString &why) const;
    // OK starts the search; while it runs the dialog says what it tries
    // ("q72: distance 1.7, aiming below 1.5"). Found, the slider moves at
    // once and the dialog stays with the answer (and "Keep the original"
    // when the opened JPEG is smaller), its fields open: OK searches again
    // for another target, Close ends. Not found, it says why.
    void accept() override;
    // Cancel, Esc, Close or the close box: a search under way stops. After
    // an answer was applied the dialog ends as accepted: the slider moved.
    void reject() override;
    // The search under way or ended; null before OK.
    TQualitySearch *Search() const { return FSearch; }
    // A quality was found and the slider moved there.
    bool Found() const { return FFound; }

private:
    void Ended();
    void SetSearching(bool searching);

    TWorkingPicture *FPicture;
    QDialogButtonBox *FButtons;
    TQualitySearch *FSearch = nullptr;
    bool FFound = false;
};
