// The window's scores on a 4 MP picture (bench/photos, from
// bench/fetch-photos.sh; a painted picture when there is none):
//   OpenScored   "Open Image" with the scores on against the same open with
//                them off, interleaved in one run; the scored open starts
//                while the previous picture's scores are still under way, as
//                when a person opens one picture after another.
//                ratio: scored / unscored (target <= 1.05)
//   LumaScores   from the window's answer to the SSIM and PSNR of all nine
//                files being shown (target <= 1 s)
//   Butteraugli  one pair (the picture and its q50 JPEG), its tiles on a
//                pool of two threads as the window runs them against one
//                after the other; ratio: 2 / 1
//   ScoresMemory the scores of a 12 MP and a 24 MP photo, each in a fresh
//                process: the window's resident memory right after the open,
//                the kernel's high-water mark while the scores run (reset
//                after the open), and the resident memory once they ended.
//                targets: peak - open <= 300 MB; after / open <= 1.10
//   FirstBlink   the first blink on a 24 MP photo (Space held over the view)
//                until the view shows the working bitmap, against reading the
//                whole bitmap; ratio: blink / whole read
// Run: scores_bench --benchmark_min_time=2
#include "Unit1.h"
#include "scoring/butteraugli.h"
#include "scoring/luma.h"
#include "batch/pool.h"
#include "platform/application.h"
#include "platform/messages.h"
#include "quality/scorejob.h"
#include "quality/blink.h"
#include "quality/tools.h"
#include "components/anyimage.h"
#include "platform/bitmap.h"

#include "../common/photo.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QImage>
#include <QPainter>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

QTemporaryDir &Work() {
    static QTemporaryDir dir;
    return dir;
}

QString Photo() {
    static const QString photo = BenchPhoto(QDir(Work().path()));
    return photo;
}

TForm1 &Window() {
    static TForm1 *form = [] {
        setenv("TEMP", QFile::encodeName(Work().path()).constData(), 1);
        setenv("XDG_CONFIG_HOME", QFile::encodeName(Work().path()).constData(), 1);
        StartRecordingMessages();
        return new TForm1;
    }();
    return *form;
}

// The window's answer: the open itself and the events it left queued.
double OpenAndAnswer(TForm1 &form, const QString &picture) {
    const auto start = Clock::now();
    form.OpenPicture(picture);
    QCoreApplication::processEvents();
    return Seconds(start);
}

void WaitIdle(TForm1 &form) {
    while (!form.QualityTools()->Job()->Idle()) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
}

void BM_OpenScored(benchmark::State &state) {
    TForm1 &form = Window();
    const QString picture = Photo();
    form.OpenPicture(picture);  // once untimed: the library is found and mapped
    double scored = 0, plain = 0;
    for (auto _ : state) {
        // A picture whose scores are under way, as a person looks at one
        // before opening the next...
        form.QualityTools()->SetScoring(true);
        OpenAndAnswer(form, picture);
        QThread::msleep(300);
        // ...then the next, timed with the scores of the first still running.
        const double t = OpenAndAnswer(form, picture);
        scored += t;
        state.SetIterationTime(t);
        // The same open with no scores anywhere.
        form.QualityTools()->SetScoring(false);
        form.QualityTools()->Job()->Cancel();
        WaitIdle(form);
        plain += OpenAndAnswer(form, picture);
    }
    form.QualityTools()->SetScoring(true);
    state.counters["plain_ms"] = plain / double(state.iterations()) * 1e3;
    state.counters["ratio"] = scored / plain;
    state.SetLabel(QStringLiteral("%1x%2").arg(form.ImageWidth()).arg(form.ImageHeight()).toStdString());
}

void BM_LumaScores(benchmark::State &state) {
    TForm1 &form = Window();
    const QString picture = Photo();
    for (auto _ : state) {
        form.QualityTools()->Job()->Cancel();
        WaitIdle(form);
        OpenAndAnswer(form, picture);
        const auto start = Clock::now();
        auto allLuma = [&] {
            for (int i = 0; i < ScoreSlots; ++i)
                if (!form.QualityTools()->Job()->Scores(i).LumaDone)
                    return false;
            return true;
        };
        while (!allLuma()) {
            QCoreApplication::processEvents();
            QThread::usleep(200);
        }
        state.SetIterationTime(Seconds(start));
    }
    form.QualityTools()->Job()->Cancel();
    WaitIdle(form);
}

void BM_Butteraugli(benchmark::State &state) {
    TForm1 &form = Window();
    form.QualityTools()->Job()->Cancel();
    WaitIdle(form);
    form.QualityTools()->SetScoring(false);
    form.OpenPicture(Photo());
    const scoring::RgbImage original = scoring::readBitmapRgb(WorkFiles[WorkingBitmap]);
    const scoring::RgbImage distorted = scoring::decodeJpegRgb(WorkFiles[PreviewFile]);
    ladder::ThreadPool pool(1);
    const scoring::ParallelFor onPool = [&](int count, const std::function<void(int)> &body) {
        ladder::parallelFor(pool, count, body);
    };
    double one = 0, two = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(scoring::butteraugli(original, distorted).maxNorm);
        one += Seconds(start);
        start = Clock::now();
        benchmark::DoNotOptimize(scoring::butteraugli(original, distorted, onPool).maxNorm);
        const double t = Seconds(start);
        two += t;
        state.SetIterationTime(t);
    }
    form.QualityTools()->SetScoring(true);
    const double n = double(state.iterations());
    state.counters["one_thread_ms"] = one / n * 1e3;
    state.counters["two_threads_ms"] = two / n * 1e3;
    state.counters["ratio"] = two / one;
    state.SetLabel(QStringLiteral("%1x%2").arg(original.width).arg(original.height).toStdString());
}

// The resident memory figures of this process, in kB ("VmRSS:", "VmHWM:").
long StatusKb(const char *field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

QString Enlarged(int megapixels) {
    return EnlargedBenchPhoto(QDir(Work().path()), megapixels, QStringLiteral("mp%1.jpg").arg(megapixels));
}

// The child's side of BM_ScoresMemory: a fresh window opens the picture,
// then its scores run to the end.
int ScoresMemoryChild(const QString &picture) {
    TForm1 &form = Window();
    form.show();
    QCoreApplication::processEvents();
    form.OpenPicture(picture);
    QCoreApplication::processEvents();
    const long open = StatusKb("VmRSS:");
    // From here the high-water mark is the scores' own.
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto start = Clock::now();
    WaitIdle(form);
    const double seconds = Seconds(start);
    const long peak = StatusKb("VmHWM:");
    QCoreApplication::processEvents();
    const long after = StatusKb("VmRSS:");
    const QString distance = form.QualityTools()->Job()->Scores(PreviewSlot).ButteraugliDone ? "y" : "n";
    std::printf("%ld %ld %ld %.1f %d %d %s\n", open, peak, after, seconds, form.ImageWidth(), form.ImageHeight(),
                qPrintable(distance));
    return RecordedMessages().isEmpty() ? 0 : 1;
}

void BM_ScoresMemory(benchmark::State &state) {
    const QString picture = Enlarged(int(state.range(0)));
    long open = 0, peak = 0, after = 0;
    double seconds = 0;
    int width = 0, height = 0;
    char distance[4] = {};
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--scores-memory=") + picture});
        if (!child.waitForFinished(-1) || child.exitCode() != 0 ||
            std::sscanf(child.readAllStandardOutput().constData(), "%ld %ld %ld %lf %d %d %3s", &open, &peak, &after,
                        &seconds, &width, &height, distance) != 7) {
            state.SkipWithError("the measuring process failed");
            return;
        }
    }
    state.SetLabel(QStringLiteral("%1x%2%3").arg(width).arg(height)
                       .arg(distance[0] == 'y' ? QString() : QStringLiteral(" no distance")).toStdString());
    state.counters["open_MB"] = double(open) / 1024.0;
    state.counters["peak_over_open_MB"] = double(peak - open) / 1024.0;
    state.counters["after_over_open_x"] = double(after) / double(open);
    state.counters["scores_s"] = seconds;
}

void BM_FirstBlink(benchmark::State &state) {
    TForm1 &form = Window();
    form.QualityTools()->Job()->Cancel();
    WaitIdle(form);
    form.QualityTools()->SetScoring(false);
    form.resize(1280, 900);
    form.show();
    form.OpenPicture(Enlarged(24));
    QCoreApplication::processEvents();
    const QString bitmap = QString::fromUtf8(WorkFiles[WorkingBitmap]);
    auto middle = [&](QEvent::Type type) {
        const QPointF at(20, 20);
        QMouseEvent event(type, at, form.AnyImage1->mapToGlobal(at), Qt::MiddleButton,
                          type == QEvent::MouseButtonPress ? Qt::MiddleButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(form.AnyImage1, &event);
    };
    double blink = 0, whole = 0;
    for (auto _ : state) {
        form.QualityTools()->Blink()->BitmapChanged();  // as after an open: nothing read yet
        auto start = Clock::now();
        middle(QEvent::MouseButtonPress);  // shows and paints before it returns
        const double t = Seconds(start);
        blink += t;
        state.SetIterationTime(t);
        if (!form.QualityTools()->Blink()->Showing())
            state.SkipWithError("the blink did not show");
        middle(QEvent::MouseButtonRelease);
        start = Clock::now();
        TBitmap all;
        all.LoadFromFile(bitmap);
        benchmark::DoNotOptimize(all.Image().constBits());
        whole += Seconds(start);
    }
    form.QualityTools()->SetScoring(true);
    const double n = double(state.iterations());
    state.counters["whole_read_ms"] = whole / n * 1e3;
    state.counters["ratio"] = blink / whole;
    state.SetLabel(QStringLiteral("%1x%2").arg(form.ImageWidth()).arg(form.ImageHeight()).toStdString());
}

BENCHMARK(BM_OpenScored)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LumaScores)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Butteraugli)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScoresMemory)->Arg(12)->Arg(24)->ArgName("MP")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstBlink)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (argc == 2 && std::strncmp(argv[1], "--scores-memory=", 16) == 0)
        return ScoresMemoryChild(QString::fromLocal8Bit(argv[1] + 16));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::fprintf(stderr, "picture: %s\n", qPrintable(Photo()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
