// Find a quality: the quality that meets a file-size budget and/or an SSIM
// floor for the working bitmap, by the same search over the same encoder as
// `vantrel-ladder --target-size/--min-ssim`. The answer moves the slider as
// a user's move would; when no quality meets the target the window says so.
#pragma once

#include "search.h"

#include <QDialog>
#include <QString>

class QLineEdit;
class QLabel;
class TForm1;

// Searches the window's working bitmap; throws std::exception with the
// reason when the bitmap cannot be read or written.
scoring::TargetResult SearchQuality(const scoring::Target &target, QString *sentence = nullptr);

// The dialog, its answer applied: the slider moves, or a message says that
// no quality meets the target. False when the user cancelled.
bool FindQuality(TForm1 *form);

// Applies a target to the window as the dialog's OK does.
void FindQuality(TForm1 *form, const scoring::Target &target);

class TFindQualityDialog : public QDialog {
    Q_OBJECT
public:
    explicit TFindQualityDialog(QWidget *parent);
    QLineEdit *SizeEdit;  // "200K", "1.5M", "150000"
    QLineEdit *SsimEdit;  // "0.95"
    // The target the fields give, or false with the reason.
    bool ReadTarget(scoring::Target &target, QString &why) const;
    void accept() override;

private:
    QLabel *FError;
};
