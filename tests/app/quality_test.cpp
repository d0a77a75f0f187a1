// What the window tells beyond its ladder: the scores in the tooltips, the
// source file, find-a-quality and the blink comparison, in the real window.
#include "appfixture.h"
#include "xvfb.h"

#include "components/anyimage.h"
#include "components/dragshape.h"
#include "components/thumb.h"
#include "scoring/luma.h"
#include "platform/menus.h"
#include "quality/blink.h"
#include "quality/findquality.h"
#include "quality/scorejob.h"
#include "quality/tools.h"
#include "quality/verdict.h"
#include "picture/picture.h"
#include "scoring/ssim.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QScreen>
#include <QStandardPaths>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <jxl/butteraugli.h>

namespace {

// The four scores a test expects for one file, worked out without the window: SSIM and PSNR on
// luma, then Butteraugli's largest distance and its 3-norm. When libjxl gives no result the two
// distances stay 0, so the tooltip comparison fails instead of the test crashing.
struct Expected {
    double ssim, psnr, butteraugliMax, butteraugli3;
};

// The scores of a file against the working bitmap, computed here: the luma
// measures on their own, the distances by libjxl called directly.
Expected ScoresOf(const QString &file) {
    // The working bitmap is the reference side of every score; the file passed in is the side
    // being judged.
    const std::string bitmap = WorkFiles[WorkingBitmap];
    // SSIM and PSNR compare the luma planes only, so a change only in colour does not move these
    // two numbers.
    const scoring::LumaPlane a = scoring::readBitmapLuma(bitmap), b = scoring::decodeJpegLuma(file.toStdString());
    Expected e{scoring::ssim(a, b), scoring::psnr(a, b), 0, 0};
    const scoring::RgbImage ra = scoring::readBitmapRgb(bitmap), rb = scoring::decodeJpegRgb(file.toStdString());
    // A null memory manager makes libjxl use its default allocator.
    JxlButteraugliApi *api = JxlButteraugliApiCreate(nullptr);
    // Three 8-bit channels in native byte order and alignment 0, shared by both images. Width and
    // height come from the bitmap alone, so the decoded JPEG must have exactly its size.
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlButteraugliResult *result =
        JxlButteraugliCompute(api, uint32_t(ra.width), uint32_t(ra.height), &format, ra.pixels.data(),
                              ra.pixels.size(), &format, rb.pixels.data(), rb.pixels.size());
    // EXPECT_NE records the failure but goes on, so the result is checked again before it is read.
    EXPECT_NE(result, nullptr);
    if (result) {
        e.butteraugliMax = JxlButteraugliResultGetMaxDistance(result);
        // The distance at p-norm 3.0 is what the tooltip's second line calls the 3-norm.
        e.butteraugli3 = JxlButteraugliResultGetDistance(result, 3.0f);
        JxlButteraugliResultDestroy(result);
    }
    // The result is destroyed inside the branch before the API object, on every path, so nothing
    // from libjxl outlives this call.
    JxlButteraugliApiDestroy(api);
    return e;
}

// A fixed English locale puts commas between thousands whatever the machine's locale is, e.g.
// 12345 gives "12,345". The window's grouped numbers are compared against this form.
QString Grouped(qint64 n) { return QLocale(QLocale::English).toString(n); }

// The tooltip as a person should read it, written out here.
QString ExpectedTip(int quality, const QString &file, qint64 sourceSize, int width, int height) {
    // This is the file's size on disk, the same number the percentage and the bits per pixel are
    // worked out from.
    const qint64 size = QFileInfo(file).size();
    const Expected e = ScoresOf(file);
    // Worked example: 3,000 bytes from a 6,000-byte source at 160 by 120 gives "50.0 %" and 3000 *
    // 8 / 19200 = "1.250 bits per pixel".
    QString tip = QString::asprintf("q%d: %s bytes, %.1f %% of the source, %.3f bits per pixel, SSIM %.4f, "
                                    "PSNR %.1f dB, Butteraugli %.2f\nButteraugli 3-norm %.2f",
                                    quality, qPrintable(Grouped(size)), size * 100.0 / sourceSize,
                                    size * 8.0 / (double(width) * height), e.ssim, e.psnr, e.butteraugliMax,
                                    e.butteraugli3);
    // The verdict's bands, written out here.
    const char *verdict = e.butteraugliMax < 1.0   ? "looks the same (Butteraugli below 1.0)"
                          : e.butteraugliMax < 2.0 ? "nearly the same (Butteraugli 1.0 to 2.0)"
                          : e.butteraugliMax < 4.0 ? "slightly worse (Butteraugli 2.0 to 4.0)"
                                                   : "visibly worse (Butteraugli above 4.0)";
    // Each bound is strict, so a distance of exactly 1.0 reads "nearly the same" and exactly 4.0
    // reads "visibly worse", as the Verdict test below also checks.
    tip += QStringLiteral("\nverdict: ") + QString::fromLatin1(verdict);
    // Only a strictly larger file gets this line; a file the same size as the source does not.
    if (size > sourceSize)
        tip += QStringLiteral("\nlarger than the source file (%1 bytes)").arg(Grouped(sourceSize));
    return tip;
}

// The status line's tooltip: the preview's own, the suggestion, the source.
void ExpectStatusTip(const QString &actual, const QString &previewTip, const QString &sourceLine) {
    // The status tip must be the preview's tip, one suggestion line, then the source line. The
    // newline count, exactly one more than the prefix has, leaves no room for extra lines between
    // them.
    const QString start = previewTip + QStringLiteral("\nSuggested: q");
    EXPECT_TRUE(actual.startsWith(start)) << actual.toStdString() << "\n---\n" << start.toStdString();
    EXPECT_TRUE(actual.endsWith(QStringLiteral("\n") + sourceLine)) << actual.toStdString();
    EXPECT_EQ(actual.count(QLatin1Char('\n')), start.count(QLatin1Char('\n')) + 1) << actual.toStdString();
}

// Window tests for the quality tools, built on the app fixture that gives the form, its work files
// and the messages it recorded.
class QualityTest : public AppTest {
protected:
    // The form's quality tools hold the scoring job, the suggestion state and the blink that these
    // tests query.
    TQualityTools *Tools() { return Form().QualityTools(); }
    void WaitForScores() {
        // The wait runs in two stages, scoring first and then the suggestion, each allowed up to a
        // minute. QTRY spins the event loop while it polls, but notices posted just as the
        // condition turns true still need one more pass.
        QTRY_VERIFY_WITH_TIMEOUT(Tools()->Job()->Idle(), 60000);
        QCoreApplication::processEvents();  // the last Scored notices
        QTRY_VERIFY_WITH_TIMEOUT(!Tools()->SuggestionRunning(), 60000);
        QCoreApplication::processEvents();  // its Finished notice
    }
    void Open(const QString &picture) {
        Form().OpenPicture(picture);
    }
    // The fixture writes a PNG, which Qt then saves again as a JPEG at the given quality. The JPEG
    // goes in the same folder under the plain name, and its path is returned.
    QString MakeJpeg(const QString &name, int quality, int width = 160, int height = 120) {
        const QString png = MakePicture(name + QStringLiteral(".png"), width, height, "PNG");
        const QString jpeg = ExtractFileDir(png) + QLatin1Char('/') + name;
        EXPECT_TRUE(QImage(png).save(jpeg, "JPG", quality));
        return jpeg;
    }
};

// Each tile and caption must carry its file's full scores once scoring is done. A slider move must
// rescore only the preview.
TEST_F(QualityTest, TooltipsCarryEachFilesScoresOnceComputed) {
    const QString picture = MakeJpeg(QStringLiteral("photo.jpg"), 87);
    TForm1 &form = Form();
    Open(picture);
    // The window answers before the scores: they start as "computing...".
    const QString first = form.Thumb(0)->toolTip();
    // Only the opening of the tip is checked here, since the scores may still be on their way.
    EXPECT_TRUE(first.startsWith(QStringLiteral("q10: %1 bytes, ").arg(Grouped(VariantSizes[0])))) << first.toStdString();
    WaitForScores();
    const qint64 source = QFileInfo(picture).size();
    // The thumbnail and its caption must carry exactly the same text, built here from that tile's
    // own work file.
    for (int i = 0; i < VariantCount; ++i) {
        SCOPED_TRACE(i);
        const QString tip = ExpectedTip(Qualities[i], Work(i), source, 160, 120);
        EXPECT_EQ(form.Thumb(i)->toolTip(), tip);
        EXPECT_EQ(form.Caption(i)->toolTip(), tip);
    }
    // Just after opening, the preview is expected to be at q50, and the source line names the
    // opened JPEG's own quality.
    ExpectStatusTip(form.StatusBar1->toolTip(), ExpectedTip(50, Work(PreviewFile), source, 160, 120),
                    QStringLiteral("source: JPEG q87, %1 bytes").arg(Grouped(source)));

    // A slider step scores the new preview; the tiles keep theirs.
    const QString tile = form.Thumb(2)->toolTip();
    // The change handler is called directly after the position is set, the same way the other
    // slider tests here do it.
    form.TrackBar1->SetPosition(35);
    form.TrackBar1Change(form.TrackBar1);
    // At once it names the new quality; its scores may already be in or
    // still "computing...", as the scoring thread is quick on a small picture.
    EXPECT_TRUE(form.StatusBar1->toolTip().startsWith(QStringLiteral("q35: "))) << form.StatusBar1->toolTip().toStdString();
    WaitForScores();
    ExpectStatusTip(form.StatusBar1->toolTip(), ExpectedTip(35, Work(PreviewFile), source, 160, 120),
                    QStringLiteral("source: JPEG q87, %1 bytes").arg(Grouped(source)));
    // Tile 2's tip is compared with the one taken before the move, so rescoring must leave every
    // tile alone.
    EXPECT_EQ(form.Thumb(2)->toolTip(), tile);
    // Nothing during scoring may have raised a message to the user.
    EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
}

TEST(Verdict, BandsFromButteraugliElseSsim) {
    const struct {
        double distance, ssim;
        const char *text;
    } cases[] = {
        {0.99, NAN, "looks the same (Butteraugli below 1.0)"},
        {1.0, 0.999, "nearly the same (Butteraugli 1.0 to 2.0)"},  // the distance rules
        {3.99, NAN, "slightly worse (Butteraugli 2.0 to 4.0)"},
        {4.0, NAN, "visibly worse (Butteraugli above 4.0)"},
        {NAN, 0.995, "looks the same (SSIM 0.995 or more; Butteraugli not known)"},
        {NAN, 0.9849, "slightly worse (SSIM 0.95 to 0.985; Butteraugli not known)"},
        {NAN, 0.5, "visibly worse (SSIM below 0.95; Butteraugli not known)"},
        {NAN, NAN, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VerdictOf(c.distance, c.ssim).Text().toStdString(), c.text) << c.distance << " " << c.ssim;
}

// After scoring, the action named SuggestedQualityAction must be enabled and name the suggestion.
// Triggering it must move the slider and the status text to that quality.
TEST_F(QualityTest, TheSuggestedQualityIsOneClickAway) {
    TForm1 &form = Form();
    Open(MakeJpeg(QStringLiteral("photo.jpg"), 92));
    // The action is looked up by its object name, so renaming it breaks this lookup.
    auto *go = form.findChild<QAction *>(QStringLiteral("SuggestedQualityAction"));
    ASSERT_NE(go, nullptr);
    WaitForScores();
    TWorkingPicture *picture = TWorkingPicture::Of(&form);
    const int suggested = picture->SuggestedQuality();
    ASSERT_GT(suggested, 0);
    EXPECT_TRUE(go->isEnabled());
    EXPECT_EQ(go->text(), QStringLiteral("Go to the suggested quality (q%1)").arg(suggested));
    EXPECT_TRUE(form.StatusBar1->toolTip().contains(picture->SuggestionText()));
    go->trigger();
    EXPECT_EQ(form.TrackBar1->Position(), suggested);
    EXPECT_TRUE(form.StatusBar1->SimpleText().contains(QStringLiteral("Jpeg Quality %1%").arg(suggested)));
}

// The command line's suggestion for the same picture, as JSON.
QJsonObject LadderSuggestion(const QString &picture) {
    // Runs the command-line program on the same file and reads the first entry of its "pictures"
    // array. With no entries it returns an empty object, whose fields read as 0 or false, so the
    // comparisons fail cleanly.
    QProcess ladder;
    ladder.start(QStringLiteral(LADDER_PROGRAM), {QStringLiteral("--suggest"), QStringLiteral("--json"), picture});
    // A process that does not finish within a minute is recorded as a failure, and its partial
    // output is read anyway.
    EXPECT_TRUE(ladder.waitForFinished(60000));
    const QJsonArray pictures = QJsonDocument::fromJson(ladder.readAllStandardOutput())["pictures"].toArray();
    if (pictures.isEmpty()) {
        ADD_FAILURE() << "no answer from the command line: " << ladder.readAllStandardError().toStdString();
        return {};
    }
    return pictures[0].toObject();
}

// For four kinds of source the suggestion must stay the same wherever the slider goes. At the
// suggestion, its preview must be below distance 2.0, and the command line must give the same
// quality.
TEST_F(QualityTest, TheSuggestionMeetsItsOwnVerdictStaysPutAndMatchesTheCommandLine) {
    auto flat = [this](const QString &name, int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        // The whole picture is one colour, so it has no detail for any encoder to lose.
        image.fill(qRgb(90, 140, 200));
        const QString path = Folder("flat") + QLatin1Char('/') + name;
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    };
    // Grey fine grain over a gradient: a photo's texture without colour
    // detail that chroma subsampling could never keep.
    auto textured = [this](const QString &name, int width, int height, const char *format, int quality) {
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Worked example: at x = 80 in a width of 160, y = 0, the gradient gives 100 and
                // (560 ^ 0) & 31 = 16, so the grey level is 116. The gradient tops out at 198 and
                // the grain adds at most 31.
                const int v = std::min(255, x * 200 / width + (((x * 7) ^ (y * 13)) & 31));
                image.setPixel(x, y, qRgb(v, v, v));
            }
        const QString path = Folder("textured") + QLatin1Char('/') + name;
        // Quality -1 leaves Qt's default for the format, which matters only for the JPEG case.
        EXPECT_TRUE(image.save(path, format, quality));
        return path;
    };
    const struct {
        const char *name;
        QString file;
    } cases[] = {
        {"flat", flat(QStringLiteral("flat.png"), 96, 64)},
        {"textured", textured(QStringLiteral("textured.png"), 160, 120, "PNG", -1)},
        {"JPEG q85", textured(QStringLiteral("q85.jpg"), 160, 120, "JPG", 85)},
        {"small", textured(QStringLiteral("small.png"), 24, 16, "PNG", -1)},
    };
    TForm1 &form = Form();
    TWorkingPicture *picture = TWorkingPicture::Of(&form);
    // The same form and working picture are reused, so each case relies on opening a file to reset
    // the suggestion.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.file);
        WaitForScores();
        const int suggested = picture->SuggestedQuality();
        ASSERT_GT(suggested, 0) << picture->SuggestionText().toStdString();
        EXPECT_TRUE(picture->SuggestionText().startsWith(QStringLiteral("Suggested: q%1 (").arg(suggested)))
            << picture->SuggestionText().toStdString();
        // Wherever the slider goes, the suggestion stays; at it, the
        // preview's own distance, computed here, is below the default look's 2.0.
        for (int q : {5, 95, suggested}) {
            // The probes at 5 and 95 are far below and far above any likely suggestion, and the
            // last one lands on the suggestion itself so its preview can be measured.
            form.TrackBar1->SetPosition(q);
            form.TrackBar1Change(form.TrackBar1);
            WaitForScores();
            EXPECT_EQ(picture->SuggestedQuality(), suggested) << "after q" << q;
        }
        // The libjxl distance computed here and the window's own stored distance must both keep
        // the default look's bound.
        EXPECT_LT(ScoresOf(Work(PreviewFile)).butteraugliMax, 2.0);
        EXPECT_LT(picture->Distance(VariantCount), 2.0);
        // Another process, the same code: the same answer.
        const QJsonObject line = LadderSuggestion(c.file);
        EXPECT_EQ(line["suggested_quality"].toInt(), suggested);
        // The command line's keep_original flag must agree with whether the window's text advises
        // keeping the file.
        EXPECT_EQ(line["keep_original"].toBool(), picture->SuggestionText().contains(QStringLiteral("Keep the original")));
        EXPECT_LT(line["butteraugli_max"].toDouble(), 2.0);
    }
}

// With the strictest look, a source written by the smaller-files encoder must lead both the window
// and the command line to advise keeping the original. The look choice must also be saved.
TEST_F(QualityTest, KeepTheOriginalWhenTheOpenedJpegIsTheSmallerFile) {
    // A q85 JPEG of fine grain written by the smaller-files encoder,
    // progressive: to look the same as it, the window's standard file must
    // be larger.
    QImage image(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            // Worked example: at x = 1, y = 1 the grain is 7 ^ 13 = 10, so the grey level is 70.
            // Levels range from 60 to 187.
            const int v = (((x * 7) ^ (y * 13)) & 127) + 60;
            image.setPixel(x, y, qRgb(v, v, v));
        }
    const QString folder = Folder("keep");
    ASSERT_TRUE(image.save(folder + QStringLiteral("/grain.png"), "PNG"));
    QProcess writer;
    writer.start(QStringLiteral(LADDER_PROGRAM),
                 {QStringLiteral("-n"), QStringLiteral("-q"), QStringLiteral("85"), QStringLiteral("--encoder"),
                  QStringLiteral("smaller"), QStringLiteral("--progressive"), QStringLiteral("--out"), folder,
                  folder + QStringLiteral("/grain.png")});
    ASSERT_TRUE(writer.waitForFinished(60000));
    // The writer names its output after the input with the quality and ".jpg" added, in the --out
    // folder.
    const QString source = folder + QStringLiteral("/grain.png.q85.jpg");
    ASSERT_TRUE(QFileInfo::exists(source)) << writer.readAllStandardError().toStdString();
    TForm1 &form = Form();
    TWorkingPicture *picture = TWorkingPicture::Of(&form);
    // Look 0 is the one the command line is asked for as --target-verdict same, and it is the one
    // the saved setting below must read back as "same".
    picture->SetTargetLook(0);
    Open(source);
    WaitForScores();
    const int suggested = picture->SuggestedQuality();
    const QString text = picture->SuggestionText();
    ASSERT_GT(suggested, 0) << text.toStdString();
    QProcess ladder;
    ladder.start(QStringLiteral(LADDER_PROGRAM), {QStringLiteral("--suggest"), QStringLiteral("--json"),
                                                  QStringLiteral("--target-verdict"), QStringLiteral("same"), source});
    ASSERT_TRUE(ladder.waitForFinished(60000));
    const QJsonObject same =
        QJsonDocument::fromJson(ladder.readAllStandardOutput())["pictures"].toArray()[0].toObject();
    EXPECT_EQ(same["suggested_quality"].toInt(), suggested);
    // The command line reports the opened file's real size as source_size, and the window's text
    // is compared against that size.
    EXPECT_EQ(same["source_size"].toInteger(), QFileInfo(source).size());
    ASSERT_TRUE(same["keep_original"].toBool()) << text.toStdString();
    // Keep the original means the standard encoder's file at the suggested quality is no smaller
    // than the opened one.
    EXPECT_GE(same["size"].toInteger(), QFileInfo(source).size());
    EXPECT_TRUE(text.endsWith(QStringLiteral("\nKeep the original: q%1 would take %2 bytes, the file you opened takes %3")
                                  .arg(suggested)
                                  .arg(Grouped(same["size"].toInteger()))
                                  .arg(Grouped(QFileInfo(source).size()))))
        << text.toStdString();
    // The look is kept for the next start.
    EXPECT_EQ(picture->ReadSetting(QStringLiteral("Suggestion"), QStringLiteral("TargetVerdict"), {}),
              QStringLiteral("same"));
    // Setting look 1 again keeps the stored "same" from carrying over into later tests that expect
    // the default bound of 2.0.
    picture->SetTargetLook(1);
}

// Scores for a picture that has been replaced, or for the uncropped picture, must never reach the
// tiles. The source line must follow the file that is open now.
TEST_F(QualityTest, ANewPictureOrACropMakesTheScoresStartOver) {
    const QString big = MakePicture(QStringLiteral("big.png"), 400, 300, "PNG");
    // Written by the window's own encoder, so only the quality tells the
    // tiles from the source.
    const QString png = MakePicture(QStringLiteral("small.png"), 120, 90, "PNG");
    const QString small = ExtractFileDir(png) + QStringLiteral("/small.jpg");
    ImageInfo info{};
    const QString bmp = ExtractFileDir(png) + QStringLiteral("/small.bmp");
    // The PNG goes through a BMP and is encoded at q30 by the same routines the window uses, so
    // quality is the only difference between the tiles and the source.
    ASSERT_TRUE(_anytobmps(png.toUtf8().constData(), bmp.toUtf8().constData(), &info, 0, 0));
    ASSERT_TRUE(_bmptoanys(bmp.toUtf8().constData(), small.toUtf8().constData(), &info, QZ_FORMAT_JPEG, 30));
    TForm1 &form = Form();
    Open(big);
    // Opening the second picture at once leaves the first picture's scoring in flight; every tip
    // checked below must still belong to small.jpg.
    Open(small);  // while the first picture's scores are under way
    WaitForScores();
    const qint64 source = QFileInfo(small).size();
    for (int i = 0; i < VariantCount; ++i)
        EXPECT_EQ(form.Thumb(i)->toolTip(), ExpectedTip(Qualities[i], Work(i), source, 120, 90)) << i;
    // A source written at q30 is smaller than the tiles above it.
    EXPECT_NE(form.Thumb(7)->toolTip().indexOf(QStringLiteral("larger than the source file")), -1)
        << form.Thumb(7)->toolTip().toStdString() << " " << source;
    EXPECT_EQ(form.Thumb(0)->toolTip().indexOf(QStringLiteral("larger than the source")), -1);
    EXPECT_TRUE(form.StatusBar1->toolTip().endsWith(QStringLiteral("source: JPEG q30, %1 bytes").arg(Grouped(source))));

    // After the crop to 50 by 40, the bits per pixel use the cropped size. The percentage is still
    // taken against the opened file's bytes.
    form.Button4Click(nullptr);
    form.DragShape1->SetBounds(10, 10, 50, 40);
    form.cropClick(nullptr);
    WaitForScores();
    for (int i : {0, 5})
        EXPECT_EQ(form.Thumb(i)->toolTip(), ExpectedTip(Qualities[i], Work(i), source, 50, 40)) << i;

    Open(big);
    WaitForScores();
    // For a PNG source the line gives no quality, only the size.
    EXPECT_TRUE(form.StatusBar1->toolTip().endsWith(QStringLiteral("source: PNG, %1 bytes").arg(Grouped(QFileInfo(big).size()))));
}

// The command line's answer for the same picture and target.
int LadderAnswer(const QString &picture, const QStringList &target) {
    // The target arguments go between --json and the picture. The answer is the quality under
    // pictures[0].target, or -1 when nothing came back, which callers reject with ASSERT_GT.
    QProcess ladder;
    ladder.start(QStringLiteral(LADDER_PROGRAM), QStringList{QStringLiteral("--json")} + target + QStringList{picture});
    EXPECT_TRUE(ladder.waitForFinished(60000));
    EXPECT_EQ(ladder.exitCode(), 0) << ladder.readAllStandardError().toStdString();
    const QJsonArray pictures = QJsonDocument::fromJson(ladder.readAllStandardOutput())["pictures"].toArray();
    if (pictures.isEmpty()) {
        ADD_FAILURE() << "no answer from the command line";
        return -1;
    }
    return pictures[0].toObject()["target"].toObject()["quality"].toInt();
}

// What the dialog should say it found: the preview the slider shows now,
// scored here.
QString ExpectedFound(int quality, bool distance) {
    // This reads the preview the slider shows right now, so it has to be called after the search
    // has moved the slider.
    const QString preview = QString::fromUtf8(WorkFiles[PreviewFile]);
    const Expected e = ScoresOf(preview);
    QString text = QString::asprintf("Found: q%d (%s bytes, SSIM %.4f", quality,
                                     qPrintable(Grouped(QFileInfo(preview).size())), e.ssim);
    // The Butteraugli figure appears only when the target included a distance, which matches what
    // the dialog prints.
    if (distance)
        text += QString::asprintf(", Butteraugli %.2f", e.butteraugliMax);
    return text + QLatin1Char(')');
}

// The dialog as a person fills it in: OK, then, once the search has ended,
// Close. `whileOpen` sees the dialog as it ended, before Close.
void FillInTheDialog(const QString &size, const QString &ssim, const QString &distance,
                     std::function<void(TFindQualityDialog *)> whileOpen = {}) {
    // A zero-delay timer runs on the next pass of the event loop, which is the modal loop of the
    // dialog that the caller opens next. That is why the active modal widget is the dialog.
    // Everything is captured by value, because the lambda outlives the caller's frame.
    QTimer::singleShot(0, [=] {
        auto *dialog = qobject_cast<TFindQualityDialog *>(QApplication::activeModalWidget());
        // An ASSERT inside a lambda returns only from the lambda; the test itself carries on.
        ASSERT_NE(dialog, nullptr);
        dialog->SizeEdit->setText(size);
        dialog->SsimEdit->setText(ssim);
        dialog->DistanceEdit->setText(distance);
        // In this dialog, accept starts a search instead of closing, which is why a Search exists
        // right after it and Close is clicked later.
        dialog->accept();
        ASSERT_NE(dialog->Search(), nullptr);
        // The dialog is the context object, so this connection ends when the dialog is destroyed.
        QObject::connect(dialog->Search(), &TQualitySearch::Finished, dialog, [dialog, whileOpen] {
            if (whileOpen)
                whileOpen(dialog);
            auto *close = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close);
            ASSERT_NE(close, nullptr) << dialog->Outcome->text().toStdString();
            close->click();
        });
    });
}

// For each target, the dialog's answer must equal the command line's, and the slider must move
// there before Close. Afterwards come a target nothing meets, outside and inside the dialog, and
// the smaller-files encoder.
TEST_F(QualityTest, FindAQualityGivesTheCommandLinesAnswerAndMovesTheSlider) {
    const QString picture = MakePicture(QStringLiteral("photo.png"), 200, 150, "PNG");
    TForm1 &form = Form();
    Open(picture);
    // The budget lies halfway between the sizes of tiles 3 and 4, so it falls between rungs of the
    // ladder.
    const qint64 budget = (VariantSizes[3] + VariantSizes[4]) / 2;
    struct Case {
        QString size, ssim, distance;
        QStringList args;
    } cases[] = {
        {QString::number(budget), {}, {}, {"--target-size", QString::number(budget)}},
        {QStringLiteral("3K"), {}, {}, {"--target-size", "3K"}},
        {{}, QStringLiteral("0.97"), {}, {"--min-ssim", "0.97"}},
        {QString::number(VariantSizes[7]), QStringLiteral("0.8"), {},
         {"--target-size", QString::number(VariantSizes[7]), "--min-ssim", "0.8"}},
        // This texture keeps the distance high even at 95.
        {{}, {}, QStringLiteral("12"), {"--max-distance", "12"}},
        {Grouped(VariantSizes[7]), {}, QStringLiteral("10"),
         {"--target-size", QString::number(VariantSizes[7]), "--max-distance", "10"}},
        {{}, QStringLiteral("0.7"), QStringLiteral("9"), {"--min-ssim", "0.7", "--max-distance", "9"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const int expected = LadderAnswer(picture, c.args);
        ASSERT_GT(expected, 0);
        // Resetting to 95 before each case makes a move to the answer visible while the dialog is
        // still open.
        form.TrackBar1->SetPosition(95);
        QString found;
        bool movedBeforeClose = false;
        FillInTheDialog(c.size, c.ssim, c.distance, [&](TFindQualityDialog *dialog) {
            found = dialog->Outcome->text();
            movedBeforeClose = form.TrackBar1->Position() == expected;
        });
        EXPECT_TRUE(FindQuality(&form));
        EXPECT_TRUE(movedBeforeClose);
        EXPECT_EQ(form.TrackBar1->Position(), expected);
        EXPECT_TRUE(form.StatusBar1->SimpleText().contains(QStringLiteral("Jpeg Quality %1%").arg(expected)));
        // The preview size the window keeps must match the file it wrote for the new position.
        EXPECT_EQ(PreviewSize, SizeOf(Work(PreviewFile)));
        EXPECT_EQ(found, ExpectedFound(expected, !c.distance.isEmpty()));
    }
    EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();

    // Nothing fits: said plainly, and the slider stays.
    scoring::Target tiny;
    // Only the size is set, and at 100 bytes no quality can meet it.
    tiny.maxSize = 100;
    const QString status = form.StatusBar1->SimpleText();
    const int position = form.TrackBar1->Position();
    // Without the dialog, the failure comes as one recorded message. The status text and the
    // slider stay as they were.
    FindQuality(&form, tiny);
    ASSERT_EQ(RecordedMessages().size(), 1);
    EXPECT_TRUE(RecordedMessages()[0].Text.startsWith(QStringLiteral("No quality meets this.\n")));
    EXPECT_EQ(form.StatusBar1->SimpleText(), status);
    EXPECT_EQ(form.TrackBar1->Position(), position);

    // In the dialog it says so there, numbers grouped, and another target
    // may be tried; closed then, nothing moved.
    bool tried = false;
    // Inside the dialog the refusal stays in the dialog. The size is grouped as "1,000", and the
    // fields and OK stay enabled for another try. After reject, FindQuality returns false and the
    // message count is still the earlier 1.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<TFindQualityDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->SizeEdit->setText(QStringLiteral("1000"));
        dialog->SsimEdit->setText(QStringLiteral("0.9999"));
        dialog->accept();
        QObject::connect(dialog->Search(), &TQualitySearch::Finished, dialog, [dialog, &tried] {
            tried = true;
            const QString text = dialog->Outcome->text();
            EXPECT_TRUE(text.startsWith(QStringLiteral("No quality meets this.\ntarget SSIM 0.9999 within 1,000 bytes: ")))
                << text.toStdString();
            EXPECT_TRUE(dialog->SizeEdit->isEnabled());
            EXPECT_TRUE(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->isEnabled());
            dialog->reject();
        });
    });
    EXPECT_FALSE(FindQuality(&form));
    EXPECT_TRUE(tried);
    EXPECT_EQ(form.TrackBar1->Position(), position);
    EXPECT_EQ(RecordedMessages().size(), 1);

    // With the smaller-files encoder the answer is for its files, as the
    // command line's with --encoder smaller.
    const qint64 q50 = VariantSizes[4];
    // From here on the window writes with the smaller-files encoder, so its answer must match the
    // command line's answer with --encoder smaller.
    TWorkingPicture::Of(&form)->SetSmallerFiles(true);
    const int smaller = LadderAnswer(picture, {"--encoder", "smaller", "--target-size", QString::number(q50)});
    ASSERT_GT(smaller, 50);  // its files are smaller: the standard encoder's answer would be 50
    scoring::Target withinQ50;
    withinQ50.maxSize = q50;
    FindQuality(&form, withinQ50);
    EXPECT_EQ(form.TrackBar1->Position(), smaller);
    EXPECT_EQ(RecordedMessages().size(), 1);
}

// The search runs on threads of its own; Cancel stops it in the middle
// (the workers notice it inside their writes and scores, and between the
// tiles of a distance) and the slider stays where it was.
TEST_F(QualityTest, CancelStopsTheSearchAndLeavesTheSlider) {
    // Two searches, one by SSIM and one by distance, first run directly and then through the
    // dialog. Each is cancelled after its first step or its first progress signal.
    TForm1 &form = Form();
    struct Case {
        const char *ssim, *distance;
        int width, height;  // big enough that a step takes a while; the distance is slower
    } cases[] = {{"0.999", "", 2000, 1500}, {"", "0.3", 1000, 750}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ssim) + "/" + c.distance);
        Open(MakePicture(QStringLiteral("photo%1.png").arg(c.width), c.width, c.height, "PNG"));
        form.TrackBar1->SetPosition(95);
        form.TrackBar1Change(form.TrackBar1);
        const QString status = form.StatusBar1->SimpleText();
        const QFileInfo working(Work(WorkingBitmap));
        scoring::Target target;
        // An empty C string stands for no bound and becomes NaN; any other text is read with atof.
        target.minSsim = *c.ssim ? std::atof(c.ssim) : NAN;
        target.maxDistance = *c.distance ? std::atof(c.distance) : NAN;
        {
            // The search writes its files beside the working bitmap under a "-find" prefix. The
            // check at the end of the case looks for files with that prefix.
            TQualitySearch search(WorkFiles[WorkingBitmap], std::string(WorkFiles[WorkingBitmap]) + "-find",
                                  CurrentInfo, target);
            ASSERT_GT(search.Steps(), 2);
            // The search must have made real progress before Cancel, so the cancel lands in the
            // middle of its work rather than before it starts.
            QTRY_VERIFY_WITH_TIMEOUT(search.StepsDone() >= 1, 60000);
            search.Cancel();
            // Ten seconds is enough for the workers to notice Cancel; leaving the block then
            // destroys the search object.
            QTRY_VERIFY_WITH_TIMEOUT(!search.Running(), 10000);
            EXPECT_TRUE(search.Cancelled());
            EXPECT_LT(search.StepsDone(), search.Steps());
            EXPECT_EQ(search.Error(), QString());
        }

        // The dialog's Cancel while the bar moves.
        bool cancelled = false;
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<TFindQualityDialog *>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->SsimEdit->setText(QString::fromLatin1(c.ssim));
            dialog->DistanceEdit->setText(QString::fromLatin1(c.distance));
            dialog->accept();
            ASSERT_NE(dialog->Search(), nullptr);
            EXPECT_TRUE(dialog->Progress->isVisible());
            // Only the first Progress signal rejects the dialog; the flag keeps later signals from
            // calling reject again on a dialog that is closing.
            QObject::connect(dialog->Search(), &TQualitySearch::Progress, dialog, [dialog, &cancelled] {
                if (!cancelled) {
                    cancelled = true;
                    dialog->reject();
                }
            });
        });
        EXPECT_FALSE(FindQuality(&form));
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(form.TrackBar1->Position(), 95);
        EXPECT_EQ(form.StatusBar1->SimpleText(), status);
        EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
        // Its files went with it.
        EXPECT_TRUE(QDir(working.path()).entryList({working.fileName() + QStringLiteral("-find*")}).isEmpty());
    }
}

// Size units are 1,024-based: "1.5M" is 1.5 * 1,048,576 = 1,572,864, and any fraction of a byte is
// dropped. Commas count only as thousands groups. SSIM must be above 0 and at most 1, and a
// distance must be above 0.
TEST_F(QualityTest, TheDialogRefusesWhatIsNoTarget) {
    TFindQualityDialog dialog(nullptr);
    scoring::Target target;
    QString why;
    struct Case {
        const char *size, *ssim, *distance;
        bool ok;
        qint64 bytes;
    } cases[] = {
        {"200K", "", "", true, 204800},     {"1.5M", "0.9", "", true, 1572864},
        {"1kB", "", "", true, 1024},        {"2 KiB", "", "", true, 2048},
        {"1MiB", "", "", true, 1048576},    {"150,000", "", "", true, 150000},
        {"1,048,576.5", "", "", true, 1048576}, {"", "", "1.0", true, -1},
        {"3K", "0.95", "2", true, 3072},    {"", "", "", false, 0},
        {"lots", "", "", false, 0},         {"1,5M", "", "", false, 0},
        {"15,00", "", "", false, 0},        {"", "1.2", "", false, 0},
        {"", "0", "", false, 0},            {"", "", "0", false, 0},
        {"", "", "far", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.size) + " | " + c.ssim + " | " + c.distance);
        dialog.SizeEdit->setText(QString::fromLatin1(c.size));
        dialog.SsimEdit->setText(QString::fromLatin1(c.ssim));
        dialog.DistanceEdit->setText(QString::fromLatin1(c.distance));
        // The same target object is reused for every case, so each accepted case also checks that
        // every field is written again, e.g. maxSize -1 when the size field is empty.
        EXPECT_EQ(dialog.ReadTarget(target, why), c.ok);
        if (c.ok) {
            EXPECT_EQ(target.maxSize, c.bytes);
            EXPECT_EQ(target.hasDistance(), *c.distance != 0);
            if (*c.distance) {
                EXPECT_EQ(target.maxDistance, std::atof(c.distance));
            }
        } else {
            EXPECT_FALSE(why.isEmpty());
        }
    }
    // The units, said as the field reads them, in the dialog and when refused.
    const QString units = QStringLiteral("K (1,024 bytes) or M (1,048,576 bytes); KB and KiB are K, MB and MiB are M");
    auto *words = dialog.findChild<QLabel *>(QStringLiteral("SizeUnits"));
    ASSERT_NE(words, nullptr);
    EXPECT_TRUE(words->text().contains(units)) << words->text().toStdString();
    // Accepting refused input keeps the dialog open and puts the reason, with the same units
    // wording, into Outcome.
    dialog.SizeEdit->setText(QStringLiteral("lots"));
    dialog.accept();
    EXPECT_EQ(dialog.Outcome->text(), QStringLiteral("\"lots\" is no file size: give bytes, or a number with %1.").arg(units));
}

// Nothing of the dialog is cut in a large font: every label gets the height
// its text needs at its width, and the dialog is no wider than the screen,
// as it opens, refuses a field and tells what it found.
TEST_F(QualityTest, TheDialogShowsItsTextsWholeInALargeFont) {
    TForm1 &form = Form();
    Open(MakePicture(QStringLiteral("photo.png"), 120, 90, "PNG"));
    const QFont before = QApplication::font();
    QFont large = before;
    large.setPointSize(20);
    QApplication::setFont(large);
    // The destructor puts the old application font back on every way out, ASSERT returns included.
    struct Restore {
        QFont font;
        ~Restore() { QApplication::setFont(font); }
    } restore{before};

    TFindQualityDialog dialog(&form);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // For one dialog state: after three passes of the event loop for the layout, every visible
    // label must have its full height and width and lie inside the dialog. Every placeholder must
    // fit its edit, and every button must lie inside the dialog.
    auto whole = [&](const char *state) {
        SCOPED_TRACE(state);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();  // the layout's requests
        EXPECT_LE(dialog.frameGeometry().width(), dialog.screen()->availableGeometry().width());
        for (QLabel *label : dialog.findChildren<QLabel *>()) {
            if (label->isHidden() || label->text().isEmpty())
                continue;
            SCOPED_TRACE(label->text().toStdString());
            // A word-wrapped label needs the height its text takes at its current width; other
            // labels need their size hint.
            const int height = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
            EXPECT_GE(label->height(), height);
            EXPECT_GE(label->width(), label->wordWrap() ? label->minimumSizeHint().width() : label->sizeHint().width());
            EXPECT_TRUE(dialog.rect().contains(QRect(label->mapTo(&dialog, QPoint(0, 0)), label->size())));
        }
        for (QLineEdit *edit : dialog.findChildren<QLineEdit *>())
            EXPECT_LT(edit->fontMetrics().horizontalAdvance(edit->placeholderText()), edit->width())
                << edit->placeholderText().toStdString();
        for (QAbstractButton *button : dialog.findChildren<QAbstractButton *>())
            EXPECT_TRUE(dialog.rect().contains(QRect(button->mapTo(&dialog, QPoint(0, 0)), button->size())));
    };
    whole("opened");
    dialog.SizeEdit->setText(QStringLiteral("a great many bytes"));
    dialog.accept();
    whole("refused");
    // A million bytes is far above anything a 120 by 90 picture needs, so the search ends at the
    // top quality.
    dialog.SizeEdit->setText(QStringLiteral("1,000,000"));
    dialog.accept();
    ASSERT_NE(dialog.Search(), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.Search()->Running(), 60000);
    QTRY_VERIFY(dialog.Found());
    EXPECT_TRUE(dialog.Outcome->text().startsWith(QStringLiteral("Found: q95 ("))) << dialog.Outcome->text().toStdString();
    whole("found");
}

TEST_F(QualityTest, TheViewsContextMenuOffersFindAQuality) {
    TForm1 &form = Form();
    Open(MakePicture(QStringLiteral("photo.png"), 120, 90, "PNG"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    StartRecordingPopups();
    ClearRecordedPopups();
    // A mouse context event at (5, 5) in the view, with its global position worked out from the
    // widget, must produce exactly one recorded popup whose first entry is Find a quality.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), form.AnyImage1->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(form.AnyImage1, &event);
    StopRecordingPopups();
    ASSERT_EQ(RecordedPopups().size(), 1);
    TPopupMenu *menu = RecordedPopups()[0].Menu;
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().value(0)->text(), QStringLiteral("Find a quality..."));
    ClearRecordedPopups();
}

// Space over the view, or the middle button, shows the working bitmap while held, without moving
// the scroll bars. Away from the view, Space does nothing to the blink. None of it may touch the
// work files or the status text.
TEST_F(QualityTest, BlinkShowsTheWorkingBitmapAndChangesNothing) {
    TForm1 &form = Form();
    // At 700 by 500 the view can scroll, so the offsets of 40 and 30 can actually be kept.
    Open(MakePicture(QStringLiteral("photo.png"), 700, 500, "PNG"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.ScrollBox1->horizontalScrollBar()->setValue(40);
    form.ScrollBox1->verticalScrollBar()->setValue(30);
    QByteArray before[WorkFileCount];
    for (int i = 0; i < WorkFileCount; ++i)
        before[i] = Bytes(Work(i));
    const QString status = form.StatusBar1->SimpleText();
    const QImage bitmap = QImage(Work(WorkingBitmap), "BMP").convertToFormat(QImage::Format_RGB32);
    const QImage preview = form.AnyImage1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // If the preview matched the bitmap there would be no way to tell which one is showing, so the
    // test stops here.
    ASSERT_NE(preview, bitmap.copy(0, 0, preview.width(), preview.height()));

    // The grab is compared with the top-left of the expected image at the grab's size, so
    // scrolling does not change what the view itself draws.
    auto shows = [&](const QImage &expected) {
        const QImage shown = form.AnyImage1->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return shown == expected.copy(0, 0, shown.width(), shown.height());
    };
    QWidget *viewport = form.ScrollBox1->viewport();
    QTest::mouseMove(viewport, QPoint(50, 50));
    QTRY_VERIFY(form.AnyImage1->underMouse());
    // The key goes to the slider, the focused control, and the blink follows from the mouse being
    // over the view.
    QTest::keyPress(form.TrackBar1, Qt::Key_Space);
    EXPECT_TRUE(Tools()->Blink()->Showing());
    EXPECT_TRUE(shows(bitmap));
    EXPECT_EQ(form.ScrollBox1->horizontalScrollBar()->value(), 40);
    EXPECT_EQ(form.ScrollBox1->verticalScrollBar()->value(), 30);
    // It says so: a badge in the view's corner, and the status line's tooltip.
    auto *badge = viewport->findChild<QLabel *>(QStringLiteral("BlinkBadge"));
    ASSERT_NE(badge, nullptr);
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->text(), QStringLiteral("Original"));
    EXPECT_TRUE(viewport->rect().contains(badge->geometry())) << badge->x() << "," << badge->y();
    EXPECT_TRUE(form.StatusBar1->toolTip().startsWith(QStringLiteral("Showing the original")));
    QTest::keyRelease(form.TrackBar1, Qt::Key_Space);
    EXPECT_FALSE(Tools()->Blink()->Showing());
    EXPECT_TRUE(shows(preview));
    EXPECT_FALSE(badge->isVisible());
    EXPECT_FALSE(form.StatusBar1->toolTip().contains(QStringLiteral("Showing the original")));

    // The middle button blinks only while it is held, the same way Space does.
    QTest::mousePress(form.AnyImage1, Qt::MiddleButton, {}, QPoint(60, 60));
    EXPECT_TRUE(shows(bitmap));
    QTest::mouseRelease(form.AnyImage1, Qt::MiddleButton, {}, QPoint(60, 60));
    EXPECT_TRUE(shows(preview));

    // Away from the view, Space is the focused control's.
    QTest::mouseMove(form.Button2, QPoint(5, 5));
    QTRY_VERIFY(!form.AnyImage1->underMouse());
    QTest::keyPress(form.TrackBar1, Qt::Key_Space);
    EXPECT_FALSE(Tools()->Blink()->Showing());
    QTest::keyRelease(form.TrackBar1, Qt::Key_Space);

    EXPECT_EQ(form.StatusBar1->SimpleText(), status);
    // Each work file must match, byte for byte, its copy taken before the blink started.
    for (int i = 0; i < WorkFileCount; ++i)
        EXPECT_EQ(Bytes(Work(i)), before[i]) << i;
    EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
}

// The tooltips and blink once more in a real X window, as a person has them.
TEST_F(QualityTest, UnderXvfbToo) {
    // This binary runs again under xvfb-run with its environment variable set, limited by the
    // gtest filter to the tooltip test and the blink test.
    const QString xvfbRun = XvfbRun();
    if (xvfbRun.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    QProcessEnvironment environment = EnvironmentForXvfb();
    environment.insert(QStringLiteral("VANTREL_TEST_IN_X"), QStringLiteral("1"));
    QString output;
    int status = -1;
    // Up to three attempts, and only when the output says Xvfb failed to start; any other result
    // ends the loop.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess run;
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(xvfbRun, XvfbArguments() << QCoreApplication::applicationFilePath()
                                           << QStringLiteral("--gtest_filter=QualityTest.TooltipsCarry*:QualityTest.BlinkShows*"));
        ASSERT_TRUE(run.waitForFinished(120000));
        output = QString::fromLocal8Bit(run.readAll());
        status = run.exitCode();
        if (!output.contains(QStringLiteral("Xvfb failed to start")))
            break;
    }
    EXPECT_EQ(status, 0) << output.toStdString();
    // The exit status alone could be 0 if the filter matched nothing, so the output must also
    // report that both tests passed.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 2 tests."))) << output.toStdString();
}

}  // namespace
