// Pictures made to break readers: the seed images of Debian's afl++-doc,
// fetched when the test first runs (apt-get download, unpacked into the
// build folder, never committed), each opened in the window as a user
// would: read, written at the eight qualities, shown as tiles and as the
// preview. Each ends in a picture or in a refusal with its reason, within
// 5 s of CPU time and 1 GiB of memory.
#include "appfixture.h"

#include "bombs.h"
#include "platform/files.h"

#include <QDirIterator>
#include <QProcess>
#include <cstdio>

namespace {

// The seed pictures, fetched once per build folder; none, with the reason,
// when the package cannot be had here.
QStringList Seeds(QString &why) {
    const QString folder = QStringLiteral(VANTREL_SEEDS);
    const QString unpacked = folder + QStringLiteral("/x");
    if (!QFileInfo::exists(unpacked)) {
        QDir().mkpath(folder);
        QProcess apt;
        apt.setWorkingDirectory(folder);
        apt.start(QStringLiteral("apt-get"), {QStringLiteral("download"), QStringLiteral("afl++-doc")});
        if (!apt.waitForFinished(180000) || apt.exitStatus() != QProcess::NormalExit || apt.exitCode() != 0) {
            why = QStringLiteral("apt-get download afl++-doc failed: ") +
                  QString::fromLocal8Bit(apt.readAllStandardError()).trimmed() + apt.errorString();
            return {};
        }
        const QStringList debs = QDir(folder).entryList({QStringLiteral("afl++-doc_*.deb")}, QDir::Files);
        QProcess dpkg;
        if (!debs.isEmpty())
            dpkg.start(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), folder + QLatin1Char('/') + debs.last(),
                                                    unpacked + QStringLiteral(".part")});
        if (debs.isEmpty() || !dpkg.waitForFinished(60000) || dpkg.exitCode() != 0 ||
            !QDir().rename(unpacked + QStringLiteral(".part"), unpacked)) {
            why = QStringLiteral("cannot unpack afl++-doc: ") + QString::fromLocal8Bit(dpkg.readAllStandardError());
            return {};
        }
    }
    QStringList seeds;
    QDirIterator it(unpacked, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QStringLiteral("/testcases/images/")))
            seeds << path;
    }
    seeds.sort();
    if (seeds.isEmpty())
        why = QStringLiteral("afl++-doc holds no seed images under testcases/images");
    return seeds;
}

} // namespace

class SeedsTest : public AppTest {};

TEST_F(SeedsTest, EverySeedEndsInAPictureOrARefusalWithItsReason) {
    QString why;
    const QStringList seeds = Seeds(why);
    if (seeds.isEmpty())
        GTEST_SKIP() << why.toStdString();
    TForm1 &form = Form();
    form.show();
    for (const QString &seed : seeds) {
        SCOPED_TRACE(seed.toStdString());
        ClearRecordedMessages();
        const bombs::Cost cost = bombs::measure([&] {
            Answer(true, seed, 2);
            form.loaditClick(nullptr);
        });
        const bool refused = !RecordedMessages().isEmpty();
        if (refused) {
            ASSERT_EQ(RecordedMessages().size(), 1) << Messages().toStdString();
            const QStringList lines = RecordedMessages()[0].Text.split(QLatin1Char('\n'));
            EXPECT_EQ(lines.value(0), QStringLiteral("Cannot open \"%1\".").arg(seed));
            EXPECT_FALSE(lines.value(1).trimmed().isEmpty()) << "refused without a reason";
        } else {
            EXPECT_GT(form.ImageWidth(), 0);
            EXPECT_GT(PreviewSize, 0);
            for (int i = 0; i < VariantCount; ++i)
                EXPECT_GT(VariantSizes[i], 0) << Qualities[i];
        }
        EXPECT_LT(cost.cpuSeconds, 5.0);
        if (cost.peakGrowth >= 0) {
            EXPECT_LT(cost.peakGrowth, int64_t(1) << 30);
        }
        std::printf("%-60s %s  %.3f s CPU  +%lld KiB\n", qPrintable(seed.section(QLatin1Char('/'), -2)),
                    refused ? "refused" : "shown  ", cost.cpuSeconds, static_cast<long long>(cost.peakGrowth / 1024));
    }
}
