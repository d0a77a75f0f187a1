// "Smaller files (same look)": the window writes every variant and the
// preview with the second encoder, every size shown is the size of the file
// on disk, Save writes that file, and the choice outlives the window.
#include "appfixture.h"

#include "platform/menus.h"
#include "quality/scorejob.h"
#include "quality/tools.h"

#include <QAction>
#include <QLabel>
#include <QSettings>
#include <QTest>

namespace {

// The working bitmap written by the library at `quality` with `encoder`.
QByteArray Encoded(int quality, int encoder) {
    const std::string out = std::string(WorkFiles[WorkingBitmap]) + ".expected.jpg";
    ImageInfo info{};
    QzJpegOptions options{};
    options.Encoder = encoder;
    EXPECT_TRUE(_bmptoanys_ex(WorkFiles[WorkingBitmap], out.c_str(), &info, QZ_FORMAT_JPEG, quality, &options))
        << _qz_last_error();
    QFile file(QString::fromStdString(out));
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.remove();
    return bytes;
}

}  // namespace

class EncoderTest : public AppTest {
protected:
    QAction *Toggle() { return Form().findChild<QAction *>(QStringLiteral("SmallerFilesAction")); }
    QString ConfigFile() const { return QString::fromStdString((env_.config() / "QZ.conf").string()); }

    // Every variant, the preview, the captions and the status line are
    // those of `encoder`'s files.
    void ExpectWrittenWith(int encoder) {
        for (int i = 0; i < VariantCount; ++i) {
            const QByteArray bytes = Bytes(Work(i));
            EXPECT_EQ(bytes, Encoded(Qualities[i], encoder)) << "variant " << i;
            EXPECT_EQ(Form().Caption(i)->text(),
                      QStringLiteral("%1%  %2").arg(Qualities[i]).arg(bytes.size()));
        }
        const int quality = Form().TrackBar1->Position();
        const QByteArray preview = Bytes(Work(PreviewFile));
        EXPECT_EQ(preview, Encoded(quality, encoder));
        EXPECT_TRUE(Form().StatusBar1->SimpleText().endsWith(QStringLiteral("Filesize %1").arg(preview.size())))
            << Form().StatusBar1->SimpleText().toStdString();
    }
};

TEST_F(EncoderTest, TheToggleRewritesEveryFileShownAndSaveWritesTheOneLookedAt) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"));
    TForm1 &form = Form();
    form.OpenPicture(picture);
    ASSERT_NE(Toggle(), nullptr);
    EXPECT_FALSE(Toggle()->isChecked());  // off at a first start: the described files
    ExpectWrittenWith(QZ_ENCODER_STANDARD);
    const QByteArray standardPreview = Bytes(Work(PreviewFile));

    Toggle()->trigger();
    EXPECT_TRUE(Toggle()->isChecked());
    ExpectWrittenWith(QZ_ENCODER_SMALLER);
    EXPECT_LT(SizeOf(Work(PreviewFile)), standardPreview.size());
    EXPECT_TRUE(Messages().isEmpty()) << Messages().toStdString();

    // The slider and a new picture keep to it.
    form.TrackBar1->SetPosition(63);
    form.TrackBar1Change(form.TrackBar1);
    ExpectWrittenWith(QZ_ENCODER_SMALLER);
    QTRY_VERIFY_WITH_TIMEOUT(form.QualityTools()->Job()->Idle(), 60000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.StatusBar1->toolTip().contains(QStringLiteral("written by the smaller-files encoder")))
        << form.StatusBar1->toolTip().toStdString();

    const QString target = Folder("out") + QStringLiteral("/saved.jpg");
    Answer(true, target);
    form.saveitClick(nullptr);
    EXPECT_EQ(Bytes(target), Bytes(Work(PreviewFile)));

    // Off again: the standard files, byte for byte, and no encoder line.
    Toggle()->trigger();
    ExpectWrittenWith(QZ_ENCODER_STANDARD);
    QTRY_VERIFY_WITH_TIMEOUT(form.QualityTools()->Job()->Idle(), 60000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.StatusBar1->toolTip().contains(QStringLiteral("encoder")));
}

TEST_F(EncoderTest, TheChoiceIsKeptInTheSettingsAndOnlyOnceMade) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"), 96, 64);
    Form().close();
    DestroyForm();
    EXPECT_FALSE(QSettings(ConfigFile(), QSettings::IniFormat).contains(QStringLiteral("Vantrel/SmallerFiles")));

    Toggle()->trigger();  // before any picture: nothing to write yet
    EXPECT_TRUE(Messages().isEmpty()) << Messages().toStdString();
    Form().close();
    DestroyForm();
    EXPECT_EQ(QSettings(ConfigFile(), QSettings::IniFormat).value(QStringLiteral("Vantrel/SmallerFiles")).toString(),
              QStringLiteral("1"));

    EXPECT_TRUE(Toggle()->isChecked());
    Form().OpenPicture(picture);
    ExpectWrittenWith(QZ_ENCODER_SMALLER);
}
