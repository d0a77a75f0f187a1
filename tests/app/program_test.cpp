// The built program as a user runs it: on the command line with a picture
// and --screenshot, two at once, and in a real X window under Xvfb.
#include "appfixture.h"
#include "xvfb.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <cstdio>
#include <sys/resource.h>

namespace {

struct TRun {
    int ExitCode = -1;
    QStringList Lines;  // stdout
    QString Errors;     // stderr
};

class ProgramTest : public AppTest {
protected:
    QProcessEnvironment Environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return environment;
    }

    void Start(QProcess &process, const QStringList &arguments, const QProcessEnvironment &environment,
               const QString &program = QStringLiteral(VANTREL_EXE)) {
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
    }

    static TRun Finish(QProcess &process) {
        TRun run;
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            run.Errors = QStringLiteral("timed out");
            return run;
        }
        run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.Lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        run.Errors = QString::fromLocal8Bit(process.readAllStandardError());
        return run;
    }

    TRun Run(const QStringList &arguments, const QProcessEnvironment &environment) {
        QProcess process;
        Start(process, arguments, environment);
        return Finish(process);
    }

    // Private working folders left in a temporary folder.
    static QStringList WorkFolders(const QString &folder) {
        return QDir(folder).entryList({QStringLiteral("vantrel-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    QString Temp() const { return QString::fromStdString(env_.tmp().string()); }
};

// What a headless run prints: the status line, then the eight captions.
void ExpectReport(const TRun &run, int width, int height) {
    ASSERT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    ASSERT_EQ(run.Lines.size(), 9) << run.Lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(run.Lines[0].startsWith(
        QStringLiteral("Image %1x%2   Jpeg Quality 50%  Filesize ").arg(width).arg(height)))
        << run.Lines[0].toStdString();
    for (int i = 0; i < VariantCount; ++i) {
        const QStringList parts = run.Lines[i + 1].split(QStringLiteral("%  "));
        ASSERT_EQ(parts.size(), 2) << run.Lines[i + 1].toStdString();
        EXPECT_EQ(parts[0].toInt(), Qualities[i]);
        EXPECT_GT(parts[1].toLongLong(), 0);
    }
    // The preview at 50 is the fifth variant.
    EXPECT_EQ(run.Lines[0].section(QLatin1Char(' '), -1), run.Lines[5].section(QLatin1Char(' '), -1));
}

} // namespace

TEST_F(ProgramTest, TwoProgramsAtOnceKeepToTheirOwnFiles) {
    const QString wide = MakePicture(QStringLiteral("wide.jpg"), 1200, 800);
    const QString small = MakePicture(QStringLiteral("small.png"), 320, 200, "PNG");
    const QString shotA = Folder("shots") + QStringLiteral("/a.png");
    const QString shotB = Folder("shots") + QStringLiteral("/b.png");
    // Both share the user's temporary folder and settings.
    QProcess a, b;
    Start(a, {QStringLiteral("--screenshot"), shotA, wide}, Environment());
    Start(b, {QStringLiteral("--screenshot"), shotB, small}, Environment());
    const TRun runA = Finish(a);
    const TRun runB = Finish(b);
    ExpectReport(runA, 1200, 800);
    ExpectReport(runB, 320, 200);
    EXPECT_FALSE(QImage(shotA).isNull());
    EXPECT_FALSE(QImage(shotB).isNull());
    // A picture on the command line moves the dialogs' folders as "Open
    // Image" does, and they are stored at close.
    QSettings settings(QString::fromStdString((env_.config() / "QZ.conf").string()), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("Vantrel/Load")).toString(), Folder("pictures"));
    EXPECT_EQ(settings.value(QStringLiteral("Vantrel/Save")).toString(), Folder("pictures"));
    // Both wrote the settings as they closed: the file is one whole version.
    EXPECT_EQ(settings.status(), QSettings::NoError);
    for (const char *ident : {"Program", "Width", "Height", "Top", "Left"})
        EXPECT_TRUE(settings.contains(QStringLiteral("Vantrel/") + QLatin1String(ident))) << ident;
    EXPECT_TRUE(QDir(QString::fromStdString(env_.config().string()))
                    .entryList({QStringLiteral("QZ.conf.damaged-*")})
                    .isEmpty());
    EXPECT_TRUE(WorkFolders(Temp()).isEmpty()) << WorkFolders(Temp()).join(QLatin1Char(' ')).toStdString();
}

TEST_F(ProgramTest, OverLongTemporaryFolderFallsBackToAShortPrivateOne) {
    QString deep = Temp();
    for (int i = 0; deep.size() <= MaxWorkFolderLength + 20; ++i)
        deep += QLatin1Char('/') + QString(60, QLatin1Char('a' + i));
    ASSERT_TRUE(QDir().mkpath(deep));
    QProcessEnvironment environment = Environment();
    environment.insert(QStringLiteral("TEMP"), deep);
    const QString picture = MakePicture(QStringLiteral("photo.jpg"), 200, 100);
    const TRun run = Run({QStringLiteral("--screenshot"), Folder("shots") + QStringLiteral("/deep.png"), picture},
                         environment);
    ExpectReport(run, 200, 100);
    EXPECT_TRUE(WorkFolders(deep).isEmpty());
}

// Under a file-size limit (ulimit -f) a write past it must not kill the
// program: the working bitmap that does not fit is refused with the reason.
TEST_F(ProgramTest, FileSizeLimitRefusesThePictureWithTheReason) {
    const QString picture = MakePicture(QStringLiteral("big.jpg"), 1200, 900);  // a 3 MiB bitmap
    const QString shot = Folder("shots") + QStringLiteral("/limited.png");
    QProcess process;
    process.setChildProcessModifier([] {
        struct rlimit limit {1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    Start(process, {QStringLiteral("--screenshot"), shot, picture}, Environment());
    const TRun run = Finish(process);
    EXPECT_EQ(run.ExitCode, 1) << run.Errors.toStdString();
    EXPECT_TRUE(run.Errors.contains(picture)) << run.Errors.toStdString();
    EXPECT_TRUE(run.Errors.contains(QStringLiteral("File too large"))) << run.Errors.toStdString();
    ASSERT_FALSE(run.Lines.isEmpty());
    EXPECT_EQ(run.Lines[0], QStringLiteral("..."));
    EXPECT_FALSE(QImage(shot).isNull());
    EXPECT_TRUE(WorkFolders(Temp()).isEmpty()) << WorkFolders(Temp()).join(QLatin1Char(' ')).toStdString();
}

TEST_F(ProgramTest, MissingPictureIsReportedAndTheRunFails) {
    const QString missing = Folder("pictures") + QStringLiteral("/missing.jpg");
    const TRun run = Run({QStringLiteral("--screenshot"), Folder("shots") + QStringLiteral("/m.png"), missing},
                         Environment());
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Errors.contains(missing)) << run.Errors.toStdString();
    EXPECT_TRUE(WorkFolders(Temp()).isEmpty());
}

// Settings that cannot be written as the window closes (their folder is a
// file): told on stderr, and the run fails.
TEST_F(ProgramTest, SettingsThatCannotBeWrittenFailTheRun) {
    const QString blocked = Folder("pictures") + QStringLiteral("/not-a-folder");
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QProcessEnvironment environment = Environment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), blocked);
    const TRun run = Run({QStringLiteral("--screenshot"), Folder("shots") + QStringLiteral("/s.png"),
                          QStringLiteral(VANTREL_SAMPLE)},
                         environment);
    EXPECT_EQ(run.ExitCode, 1) << run.Errors.toStdString();
    EXPECT_TRUE(run.Errors.contains(QStringLiteral("Cannot write the settings"))) << run.Errors.toStdString();
    EXPECT_EQ(run.Lines.size(), 9) << "the report is printed all the same";
    EXPECT_TRUE(WorkFolders(Temp()).isEmpty());
}

// A list where a number belongs, and a line QSettings cannot read: the
// program starts all the same, with the default for what it cannot read,
// and the file is kept before it is rewritten.
TEST_F(ProgramTest, UnreadableSettingsStillLetTheProgramStart) {
    QFile config(QString::fromStdString((env_.config() / "QZ.conf").string()));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("[Vantrel]\nWidth=1, 2\nnot a setting\n");
    config.close();
    const TRun run = Run({QStringLiteral("--screenshot"), Folder("shots") + QStringLiteral("/f.png"),
                          QStringLiteral(VANTREL_SAMPLE)},
                         Environment());
    ASSERT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
    EXPECT_TRUE(run.Errors.contains(QStringLiteral("kept as"))) << run.Errors.toStdString();
    EXPECT_EQ(QDir(QString::fromStdString(env_.config().string()))
                  .entryList({QStringLiteral("QZ.conf.damaged-*")})
                  .size(),
              1);
    EXPECT_TRUE(WorkFolders(Temp()).isEmpty());
}

TEST_F(ProgramTest, RunsInARealWindowUnderXvfb) {
    const QString xvfbRun = XvfbRun();
    if (xvfbRun.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    const QProcessEnvironment environment = EnvironmentForXvfb();
    const QString shot = Folder("shots") + QStringLiteral("/x.png");
    TRun run;
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess process;
        Start(process,
              XvfbArguments() << QStringLiteral(VANTREL_EXE) << QStringLiteral("--screenshot") << shot
                              << QStringLiteral(VANTREL_SAMPLE),
              environment, xvfbRun);
        run = Finish(process);
        if (!run.Errors.contains(QStringLiteral("Xvfb failed to start")))
            break;
    }
    ExpectReport(run, 1600, 1200);

    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    // The screenshot shows every control: at least the layout's own size.
    EXPECT_GE(image.width(), 669);
    EXPECT_GE(image.height(), 551);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 200) << "the screenshot looks blank";
    EXPECT_TRUE(WorkFolders(Temp()).isEmpty());
}

// A program killed outright leaves its private folder behind, working files
// and all; the next program to start removes it.
TEST_F(ProgramTest, AFolderLeftByAKilledProgramGoesAtTheNextStart) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"), 320, 240);
    QProcess victim;
    Start(victim, {picture}, Environment());  // no --screenshot: it stays open
    ASSERT_TRUE(victim.waitForStarted());
    // Up once its working bitmap is written.
    QString left;
    for (int i = 0; i < 600 && left.isEmpty(); ++i) {
        for (const QString &folder : WorkFolders(Temp()))
            if (QFileInfo::exists(Temp() + QLatin1Char('/') + folder + QStringLiteral("/temp08.jpg")))
                left = folder;
        if (left.isEmpty())
            QThread::msleep(100);
    }
    ASSERT_FALSE(left.isEmpty()) << "the program did not open the picture";
    victim.kill();  // SIGKILL: nothing of its own clean-up runs
    victim.waitForFinished();
    ASSERT_TRUE(QFileInfo::exists(Temp() + QLatin1Char('/') + left + QStringLiteral("/temp08.jpg")));

    const TRun next = Run({QStringLiteral("--screenshot"), Folder("shots") + QStringLiteral("/next.png"), picture},
                          Environment());
    ExpectReport(next, 320, 240);
    EXPECT_TRUE(WorkFolders(Temp()).isEmpty()) << WorkFolders(Temp()).join(QLatin1Char(' ')).toStdString();
}

// Closing the window ends the process at once, whatever runs behind it: the
// Inspector's curve over a 24 MP photo, the scores with a Butteraugli
// distance under way. The settings are written and the working folder goes
// first. The bound is a sanity one for a shared machine; the time measured
// is printed.
TEST_F(ProgramTest, ClosingTheWindowEndsTheProcessWhateverRunsBehindIt) {
    struct Case {
        const char *name;
        int width, height;
        bool inspector;
        int closeAfter;  // ms after the picture is shown
    } cases[] = {
        // The curve's workers are writing 24 MP JPEGs.
        {"curve", 6000, 4000, true, 1500},
        // Past the quick scores of all nine files: a Butteraugli distance,
        // which libjxl computes in one call, is under way.
        {"butteraugli", 2000, 1500, false, 4000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Painted row by row, written as BMP: quick to make even at 24 MP.
        QImage image(c.width, c.height, QImage::Format_RGB888);
        for (int y = 0; y < c.height; ++y) {
            uchar *row = image.scanLine(y);
            for (int x = 0; x < c.width; ++x) {
                const int texture = ((x * 7) ^ (y * 13)) & 63;
                row[3 * x] = uchar(x * 255 / c.width);
                row[3 * x + 1] = uchar(y * 255 / c.height);
                row[3 * x + 2] = uchar((texture * 4 + x + y) & 255);
            }
        }
        const QString picture = Folder("pictures") + QStringLiteral("/%1.bmp").arg(QLatin1String(c.name));
        ASSERT_TRUE(image.save(picture, "BMP"));
        image = QImage();
        QFile::remove(QString::fromStdString((env_.config() / "QZ.conf").string()));

        QStringList arguments{picture, QStringLiteral("--close-after"), QString::number(c.closeAfter)};
        if (c.inspector)
            arguments << QStringLiteral("--inspector");
        QProcess process;
        Start(process, arguments, Environment());
        ASSERT_TRUE(process.waitForStarted());
        QElapsedTimer sinceClose;
        QByteArray out;
        while (!out.contains("closing\n") && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(100);
            out += process.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("closing\n")) << process.readAllStandardError().toStdString();
        sinceClose.start();
        ASSERT_TRUE(process.waitForFinished(60000));
        const qint64 ms = sinceClose.elapsed();
        std::printf("%s: the process ended %lld ms after the window closed\n", c.name, static_cast<long long>(ms));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        EXPECT_LT(ms, 5000);
        QSettings settings(QString::fromStdString((env_.config() / "QZ.conf").string()), QSettings::IniFormat);
        EXPECT_TRUE(settings.contains(QStringLiteral("Vantrel/Width")));
        EXPECT_TRUE(WorkFolders(Temp()).isEmpty()) << WorkFolders(Temp()).join(QLatin1Char(' ')).toStdString();
        QFile::remove(picture);
    }
}

namespace {

// Rows of a screenshot holding a run of at least `length` pixels that
// alternate between dark and light one pixel at a time: a 1-pixel
// checkerboard shown one picture pixel per device pixel.
int AlternatingRows(const QImage &shot, int length) {
    int rows = 0;
    for (int y = 0; y < shot.height(); ++y) {
        int run = 0, longest = 0;
        for (int x = 1; x < shot.width(); ++x) {
            const int a = qGray(shot.pixel(x - 1, y)), b = qGray(shot.pixel(x, y));
            run = std::abs(a - b) > 100 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        rows += longest >= length ? 1 : 0;
    }
    return rows;
}

} // namespace

// The headless screenshot shows every control (the window at least its
// layout's 669 x 551) and the picture fitted, which never enlarges a small
// one: at a scale factor of 2 a 1-pixel checkerboard is still one, on
// device pixels. The settings keep the first start's size.
TEST_F(ProgramTest, ScreenshotShowsEveryControlAndTheDevicePixels) {
    QImage checker(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            checker.setPixel(x, y, (x + y) & 1 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const QString picture = Folder("pictures") + QStringLiteral("/checker.png");
    ASSERT_TRUE(checker.save(picture));
    for (const int factor : {1, 2}) {
        SCOPED_TRACE(factor);
        QProcessEnvironment environment = Environment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(factor));
        const QString shot = Folder("shots") + QStringLiteral("/checker%1.png").arg(factor);
        ExpectReport(Run({QStringLiteral("--screenshot"), shot, picture}, environment), 64, 48);
        const QImage image(shot);
        EXPECT_GE(image.width(), 669 * factor);
        EXPECT_GE(image.height(), 551 * factor);
        EXPECT_GE(AlternatingRows(image, 40), 40);
    }
    const QString stored = QString::fromStdString((env_.config() / "QZ.conf").string());
    EXPECT_EQ(QSettings(stored, QSettings::IniFormat).value(QStringLiteral("Vantrel/Width")).toString(),
              QStringLiteral("512"));
}
