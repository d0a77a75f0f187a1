#include "findquality.h"

#include "Unit1.h"
#include "ladder.h"
#include "options.h"
#include "platform/cursor.h"
#include "platform/messages.h"
#include "pool.h"
#include "report.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <exception>

scoring::TargetResult SearchQuality(const scoring::Target &target, QString *sentence) {
    ladder::ThreadPool pool(ladder::ThreadPool::defaultWorkers());
    // The ladder reads the working bitmap as it reads any picture, into a
    // bitmap of its own beside it, and cleans up after itself.
    const std::string prefix = std::string(WorkFiles[WorkingBitmap]) + "-find";
    ladder::PictureLadder lad(pool, WorkFiles[WorkingBitmap], prefix, target.hasSsim());
    lad.open();
    ladder::PictureReport report;
    report.searched = true;
    report.target = target;
    report.result = lad.find(target);
    report.rungs = lad.rungs();
    if (sentence)
        *sentence = QString::fromStdString(ladder::targetSentence(report));
    return report.result;
}

void FindQuality(TForm1 *form, const scoring::Target &target) {
    scoring::TargetResult result;
    QString sentence;
    try {
        TBusyCursor busy;
        result = SearchQuality(target, &sentence);
    } catch (const std::exception &e) {
        MessageBox(form, QStringLiteral("Cannot search for a quality.\n%1").arg(QString::fromUtf8(e.what())), AppName,
                   MB_ICONERROR);
        return;
    }
    if (!result.quality) {
        MessageBox(form, QStringLiteral("No quality meets this.\n%1").arg(sentence), AppName, MB_ICONINFORMATION);
        return;
    }
    // As a user's move of the slider: the preview and the status line follow.
    form->TrackBar1->SetPosition(result.quality);
    form->TrackBar1Change(form->TrackBar1);
}

bool FindQuality(TForm1 *form) {
    if (form->ImageWidth() == 0) {
        MessageBox(form, QStringLiteral("Open a picture first."), AppName, MB_ICONINFORMATION);
        return false;
    }
    QPointer<TFindQualityDialog> dialog = new TFindQualityDialog(form);
    const bool ok = dialog->exec() == QDialog::Accepted;
    if (!dialog)
        return false;
    scoring::Target target;
    QString why;
    dialog->ReadTarget(target, why);
    delete dialog;
    if (ok)
        FindQuality(form, target);
    return ok;
}

TFindQualityDialog::TFindQualityDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FindQualityDialog"));
    setWindowTitle(QStringLiteral("Find a quality"));
    SizeEdit = new QLineEdit(this);
    SizeEdit->setObjectName(QStringLiteral("SizeEdit"));
    SizeEdit->setPlaceholderText(QStringLiteral("e.g. 200K, 1.5M or 150000"));
    SsimEdit = new QLineEdit(this);
    SsimEdit->setObjectName(QStringLiteral("SsimEdit"));
    SsimEdit->setPlaceholderText(QStringLiteral("e.g. 0.95"));
    FError = new QLabel(this);
    FError->setWordWrap(true);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Largest file size:"), SizeEdit);
    form->addRow(QStringLiteral("Lowest SSIM:"), SsimEdit);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("The highest quality within the size, the lowest that reaches the "
                                                "SSIM, or with both the lowest that reaches the SSIM within the size."),
                                 this));
    layout->itemAt(0)->widget()->setProperty("wordWrap", true);
    layout->addLayout(form);
    layout->addWidget(FError);
    layout->addWidget(buttons);
}

bool TFindQualityDialog::ReadTarget(scoring::Target &target, QString &why) const {
    target = scoring::Target();
    const QString size = SizeEdit->text().trimmed();
    const QString ssim = SsimEdit->text().trimmed();
    if (!size.isEmpty()) {
        const auto bytes = ladder::parseSize(size.toStdString());
        if (!bytes) {
            why = QStringLiteral("\"%1\" is no file size: give bytes, or a number with K or M.").arg(size);
            return false;
        }
        target.maxSize = *bytes;
    }
    if (!ssim.isEmpty()) {
        bool ok = false;
        const double value = ssim.toDouble(&ok);
        if (!ok || !(value > 0 && value <= 1)) {
            why = QStringLiteral("\"%1\" is no SSIM: give a number above 0 and at most 1.").arg(ssim);
            return false;
        }
        target.minSsim = value;
    }
    if (!target.any()) {
        why = QStringLiteral("Give a file size, a lowest SSIM, or both.");
        return false;
    }
    return true;
}

void TFindQualityDialog::accept() {
    scoring::Target target;
    QString why;
    if (!ReadTarget(target, why)) {
        FError->setText(why);
        return;
    }
    QDialog::accept();
}
