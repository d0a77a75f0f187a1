// Start-up and close: the settings read and written, the working files
// deleted, the working-file names that must fit.
#include "appfixture.h"

#include "aboutbox.h"
#include "components/TempFolder.h"
#include "platform/application.h"
#include "platform/files.h"

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

// Reads and writes the window's settings file directly, so tests can seed values before a form
// starts and check what it left behind.
class SettingsTest : public AppTest {
protected:
    // Both helpers open QZ.conf in the environment's config folder in INI format, the same format
    // the damaged-file cases write by hand.
    QString ConfigFile() const { return QString::fromStdString((env_.config() / "QZ.conf").string()); }

    void Store(const QString &ident, const QString &value) {
        QSettings settings(ConfigFile(), QSettings::IniFormat);
        // Keys live under the Vantrel group. The QSettings object writes the value when it goes
        // out of scope at the end of this call.
        settings.setValue(QStringLiteral("Vantrel/") + ident, value);
    }
    QVariant Stored(const QString &ident) const {
        QSettings settings(ConfigFile(), QSettings::IniFormat);
        return settings.value(QStringLiteral("Vantrel/") + ident);
    }
};

TEST_F(SettingsTest, FirstRunUsesTheDefaultsAndWritesTheProgram) {
    {
        // With no settings file, the form is 512 by 360 at 60,40, and both dialogs start in the
        // home folder.
        TForm1 &form = Form();
        EXPECT_EQ(form.Width(), 512);
        EXPECT_EQ(form.Height(), 360);
        EXPECT_EQ(form.Left(), 60);
        EXPECT_EQ(form.Top(), 40);
        EXPECT_EQ(form.load->InitialDir(), QDir::homePath());
        EXPECT_EQ(form.save->InitialDir(), QDir::homePath());
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Vantrel"));
        EXPECT_FALSE(form.windowIcon().pixmap(32, 32).isNull());
        // Shown, the outer bounds are still the stored ones.
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        EXPECT_EQ(form.Width(), 512);
        EXPECT_EQ(form.Height(), 360);
        EXPECT_EQ(form.Left(), 60);
        EXPECT_EQ(form.Top(), 40);
    }
    // The settings are read only after the form is destroyed, since Program is checked as stored
    // by then.
    DestroyForm();
    EXPECT_EQ(Stored(QStringLiteral("Program")).toString(), TApplication::ExeName());
}

TEST_F(SettingsTest, ProgramIsRewrittenAtEveryStart) {
    // A stale path is stored first, so the check proves it is replaced by this program's path.
    Store(QStringLiteral("Program"), QStringLiteral("/somewhere/else"));
    Form();
    DestroyForm();
    EXPECT_EQ(Stored(QStringLiteral("Program")).toString(), TApplication::ExeName());
}

// 0X2BC is 2·256 + 11·16 + 12 = 700, so a 700 proves an upper-case hex prefix is read. The values
// "wide", the empty text and "12px" all fall back to 512.
TEST_F(SettingsTest, StoredWidthIsReadAsDecimalOrHexElseTheDefault) {
    const struct {
        const char *stored;
        int width;
    } cases[] = {
        {"700", 700}, {"0x200", 512}, {"0X2BC", 700}, {"wide", 512}, {"", 512}, {"12px", 512},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        Store(QStringLiteral("Width"), QString::fromLatin1(c.stored));
        EXPECT_EQ(Form().Width(), c.width);
        // A new form is made for each case, so each stored value is read afresh.
        DestroyForm();
    }
}

// Settings files as a crash, a full disk or another program leave them: the
// window starts, with the defaults where a value cannot be read, and a file
// QSettings cannot read whole is kept before it is rewritten without the
// lines it dropped.
TEST_F(SettingsTest, DamagedSettingsStartWithTheDefaultsAndAreKept) {
    // Builds a 600-byte binary file from a fixed formula, the same on every run.
    QByteArray binary;
    for (int i = 0; i < 600; ++i)
        binary.append(char((i * 37) & 255));
    // damaged says whether a copy of the file must be kept; width is the value the form must read
    // from it.
    const struct {
        const char *name;
        QByteArray bytes;
        bool damaged;
        int width;
    } cases[] = {
        {"empty", "", false, 512},
        {"garbage", "this is no settings file\n%%% }{\n", true, 512},
        {"garbage after a good value", "[Vantrel]\nWidth=700\n<<garbage>>\n", true, 700},
        {"binary", binary, true, 512},
        {"cut off in a NUL run", QByteArray("[Vantrel]\nWidth=600\n") + QByteArray(40, '\0'), true, 600},
        {"lists where text belongs", "[Vantrel]\nWidth=1, 2\nLoad=a, b\nSave=@ByteArray(x)\n", false, 512},
        {"numbers out of range", "[Vantrel]\nWidth=99999999999\nHeight=-0x\n", false, 512},
    };
    const QString home = QDir::homePath();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The config folder is emptied before each case, so copies kept by an earlier case are not
        // counted.
        for (const QString &old : QDir(QString::fromStdString(env_.config().string())).entryList(QDir::Files))
            QFile::remove(QString::fromStdString(env_.config().string()) + QLatin1Char('/') + old);
        ASSERT_TRUE(WriteBytes(ConfigFile(), c.bytes));
        {
            TForm1 &form = Form();
            EXPECT_EQ(form.Width(), c.width);
            EXPECT_EQ(form.Height(), 360);
            // In this case Load and Save hold a list and a byte array, so both dialogs must fall
            // back to the home folder.
            if (std::strcmp(c.name, "lists where text belongs") == 0) {
                EXPECT_EQ(form.load->InitialDir(), home);
                EXPECT_EQ(form.save->InitialDir(), home);
            }
            form.close();
        }
        DestroyForm();
        EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
        const QStringList kept =
            QDir(QString::fromStdString(env_.config().string())).entryList({QStringLiteral("QZ.conf.damaged-*")});
        if (c.damaged) {
            ASSERT_EQ(kept.size(), 1);
            // A kept name begins with QZ.conf, seven characters, so mid(7) gives the suffix to add
            // to the full path. The copy must match the written bytes exactly.
            EXPECT_TRUE(Bytes(ConfigFile() + kept[0].mid(7)) == c.bytes) << "the copy differs from the file";
        } else {
            EXPECT_TRUE(kept.isEmpty()) << kept.join(QLatin1Char(' ')).toStdString();
        }
        // Rewritten whole: readable, with what the window stores.
        QSettings settings(ConfigFile(), QSettings::IniFormat);
        // Whatever the file held before, the one left behind parses with no error and holds the
        // width the form used.
        EXPECT_EQ(settings.status(), QSettings::NoError);
        EXPECT_EQ(Stored(QStringLiteral("Width")).toString(), QString::number(c.width));
    }
}

// A folder where the file should be, or a file that may not be written: the
// window starts and ends; what cannot be stored is told at close.
TEST_F(SettingsTest, UnwritableSettingsStillLetTheProgramRun) {
    // A folder at the settings path means the file can be neither read nor written.
    QDir().mkpath(ConfigFile());
    {
        TForm1 &form = Form();
        EXPECT_EQ(form.Width(), 512);
        form.close();
    }
    DestroyForm();
    // Exactly one message is recorded, and the form still started with the default width.
    EXPECT_EQ(RecordedMessages().size(), 1) << Messages().toStdString();
    ClearRecordedMessages();
    // Removes the folder, so the second part can test a read-only file instead.
    QDir().rmdir(ConfigFile());

    Store(QStringLiteral("Width"), QStringLiteral("640"));
    // The file is read-only for everyone. The stored 640 must still be read, and the failed write
    // must not be taken for damage, so no copy is kept.
    QFile::setPermissions(ConfigFile(), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    {
        TForm1 &form = Form();
        EXPECT_EQ(form.Width(), 640);
        form.close();
    }
    DestroyForm();
    EXPECT_TRUE(QDir(QString::fromStdString(env_.config().string()))
                    .entryList({QStringLiteral("QZ.conf.damaged-*")})
                    .isEmpty());
}

TEST_F(SettingsTest, BoundsAndFoldersAreRememberedAcrossARestart) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"), 64, 48);
    {
        TForm1 &form = Form();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // The bounds are changed after the window is exposed. A picture is opened so that both
        // dialogs' folders move to its folder.
        form.SetWidth(600);
        form.SetHeight(420);
        form.SetLeft(15);
        form.SetTop(25);
        Answer(true, picture);
        form.loaditClick(nullptr);
        form.close();
    }
    DestroyForm();
    // The bounds are stored as decimal text.
    EXPECT_EQ(Stored(QStringLiteral("Width")).toString(), QStringLiteral("600"));
    EXPECT_EQ(Stored(QStringLiteral("Height")).toString(), QStringLiteral("420"));
    EXPECT_EQ(Stored(QStringLiteral("Left")).toString(), QStringLiteral("15"));
    EXPECT_EQ(Stored(QStringLiteral("Top")).toString(), QStringLiteral("25"));

    TForm1 &again = Form();
    // The new form's dialogs start in the picture's folder, read back from the settings.
    EXPECT_EQ(again.load->InitialDir(), ExtractFileDir(picture));
    EXPECT_EQ(again.save->InitialDir(), ExtractFileDir(picture));
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_EQ(again.Width(), 600);
    EXPECT_EQ(again.Height(), 420);
    EXPECT_EQ(again.Left(), 15);
    EXPECT_EQ(again.Top(), 25);
}

TEST_F(SettingsTest, CloseDeletesAllTenWorkingFiles) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"), 64, 48);
    TForm1 &form = Form();
    Answer(true, picture);
    form.loaditClick(nullptr);
    // After the open, every working file exists (its size is 0 or more), so removing them at close
    // can be seen.
    for (int i = 0; i < WorkFileCount; ++i)
        ASSERT_GE(SizeOf(Work(i)), 0) << i;
    form.close();
    for (int i = 0; i < WorkFileCount; ++i)
        EXPECT_EQ(SizeOf(Work(i)), -1) << i;
    EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
}

TEST_F(SettingsTest, SettingsThatCannotBeStoredAreReportedAndTheFilesStillGo) {
    const QString picture = MakePicture(QStringLiteral("photo.jpg"), 64, 48);
    TForm1 &form = Form();
    Answer(true, picture);
    form.loaditClick(nullptr);
    // A folder where the settings file should be: it cannot be written.
    QDir().mkpath(ConfigFile());
    form.close();
    // The working files are removed even though storing the settings failed.
    for (int i = 0; i < WorkFileCount; ++i)
        EXPECT_EQ(SizeOf(Work(i)), -1) << i;
    ASSERT_EQ(RecordedMessages().size(), 1);
    EXPECT_EQ(RecordedMessages()[0].Flags, MB_ICONERROR);
}

TEST_F(SettingsTest, TemporaryFolderTooLongForTheNamesIsRefused) {
    // 245 characters with the separator fit; one more does not.
    const QString base = QString::fromStdString(env_.tmp().string()) + QLatin1Char('/');
    // The cases are the limit, one past it, and far past it. The folder is grown with d's to
    // length - 1 characters, because the separator makes up the last one.
    for (int length : {MaxWorkFolderLength, MaxWorkFolderLength + 1, 300}) {
        SCOPED_TRACE(length);
        QString folder = base;
        while (folder.size() < length - 1)
            folder += QStringLiteral("d");
        // TEMP is set before Form() is called, so the new form builds its working names under this
        // folder.
        qputenv("TEMP", folder.toLocal8Bit());
        if (length <= MaxWorkFolderLength) {
            Form();
            EXPECT_EQ(Work(0), folder + QStringLiteral("/temp00.jpg"));
            // Work(0) adds "/temp00.jpg", 11 characters, to the folder's length - 1 characters,
            // giving length + 10; WorkFiles[9] must be that long too.
            EXPECT_EQ(std::strlen(WorkFiles[9]), size_t(length + 10));
        } else {
            // A folder that is too long makes making the form throw EPlatformError; its message
            // must say why.
            try {
                Form();
                ADD_FAILURE() << "the window was made";
            } catch (const EPlatformError &error) {
                EXPECT_TRUE(error.Message().contains(QStringLiteral("too long"))) << error.what();
            }
        }
        // Runs in both branches, so each length starts with no form.
        DestroyForm();
    }
}

TEST_F(SettingsTest, AboutShowsTheDescriptionModally) {
    TForm1 &form = Form();
    bool shown = false;
    QString text;
    // The About box is modal, so the click does not return until it closes. The zero-delay timer
    // runs inside its event loop, records what is shown and presses its button.
    QTimer::singleShot(0, [&] {
        shown = AboutForm && AboutForm->isVisible();
        if (AboutForm) {
            text = AboutForm->Label1->text();
            AboutForm->Button1->click();
        }
    });
    form.Button3->click();
    EXPECT_TRUE(shown);
    EXPECT_EQ(text, QStringLiteral("Program to display the results of various Jpeg Quality Settings and allow "
                                   "the saving of a selected filesize/quality compromise"));
    // The title is checked after closing; AboutForm still exists while the main form does.
    EXPECT_EQ(AboutForm->windowTitle(), QStringLiteral("About "));
    EXPECT_FALSE(AboutForm->isVisible());
    // Made for the window, and gone with it.
    DestroyForm();
    // Destroying the main form sets AboutForm back to null.
    EXPECT_EQ(AboutForm, nullptr);
}
