// Long use: two hundred pictures opened one after another in the window,
// cropped and saved now and then. What the process holds (resident memory,
// open files) must not keep growing once the first ten have warmed it up.
#include "appfixture.h"

#include <malloc.h>

#include "quality/scorejob.h"
#include "quality/tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <cstdio>

namespace {

int64_t ResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

int OpenDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// The scores of the last picture are worked out on threads of their own,
// with buffers of their own: measured while idle, so that what is counted
// is what stays.
void WaitForScores(TForm1 &form) {
    QTRY_VERIFY_WITH_TIMEOUT(form.QualityTools()->Job()->Idle(), 60000);
    QCoreApplication::processEvents();
    // What the threads' heaps hold free but not yet handed back is not
    // memory in use: count only what stays.
    malloc_trim(0);
}

} // namespace

class SoakTest : public AppTest {};

TEST_F(SoakTest, TwoHundredPicturesLeaveMemoryAndFilesWhereTheTenthLeftThem) {
    constexpr int Pictures = 200;
    const char *formats[] = {"JPG", "PNG", "BMP"};
    const char *extensions[] = {"jpg", "png", "bmp"};
    TForm1 &form = Form();
    form.show();
    const QString saved = Folder("saved") + QStringLiteral("/kept.jpg");
    int64_t rssAfterTen = 0;
    int fdsAfterTen = 0;
    for (int i = 0; i < Pictures; ++i) {
        // Small pictures of changing sizes and kinds.
        const int width = 80 + (i * 37) % 160, height = 60 + (i * 53) % 120;
        const QString picture = MakePicture(QStringLiteral("p%1.%2").arg(i).arg(extensions[i % 3]), width,
                                            height, formats[i % 3]);
        Answer(true, picture, 2);
        form.loaditClick(nullptr);
        ASSERT_EQ(form.ImageWidth(), width) << "picture " << i;
        form.TrackBar1->SetPosition(5 + (i * 7) % 91);
        form.TrackBar1Change(nullptr);
        if (i % 10 == 3) {
            form.Button4Click(nullptr);
            form.cropClick(nullptr);
            EXPECT_LT(form.ImageWidth(), width);
        }
        if (i % 25 == 7) {
            Answer(true, saved);
            form.saveitClick(nullptr);
            EXPECT_GT(SizeOf(saved), 0);
        }
        QFile::remove(picture);
        QCoreApplication::processEvents();
        if (i == 9) {
            WaitForScores(form);
            rssAfterTen = ResidentBytes();
            fdsAfterTen = OpenDescriptors();
        }
    }
    EXPECT_TRUE(RecordedMessages().isEmpty()) << Messages().toStdString();
    WaitForScores(form);
    const int64_t rss = ResidentBytes();
    const int fds = OpenDescriptors();
    std::printf("resident after 10: %lld KiB, after %d: %lld KiB; descriptors %d and %d\n",
                static_cast<long long>(rssAfterTen / 1024), Pictures, static_cast<long long>(rss / 1024),
                fdsAfterTen, fds);
    EXPECT_LE(fds, fdsAfterTen + fdsAfterTen / 20) << "descriptors grew from " << fdsAfterTen;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory back for a while on purpose; the
    // resident size says nothing about leaks there.
#else
    ASSERT_GT(rssAfterTen, 0);
    EXPECT_LE(rss, rssAfterTen + rssAfterTen / 20) << "memory grew from " << rssAfterTen << " bytes";
#endif
}
