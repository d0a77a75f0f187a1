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
// Run: scores_bench --benchmark_min_time=2
#include "Unit1.h"
#include "butteraugli.h"
#include "luma.h"
#include "pool.h"
#include "platform/application.h"
#include "platform/messages.h"
#include "quality/scorejob.h"
#include "quality/tools.h"

#include "../common/photo.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>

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

BENCHMARK(BM_OpenScored)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LumaScores)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Butteraugli)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::fprintf(stderr, "picture: %s\n", qPrintable(Photo()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
