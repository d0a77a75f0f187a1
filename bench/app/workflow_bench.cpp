// The main window's two steps on a real photo (bench/photos, from
// bench/fetch-photos.sh; a painted picture when there is none) and on a
// 24-megapixel picture made from it:
//   Open    what "Open Image" does once the dialog returned: one read, nine
//           JPEG writes, eight thumbnail loads, one preview load;
//   Slider  one slider step: one JPEG write and one preview load.
// Each iteration also does the same codec work in memory with libjpeg and
// the library's settings (full decode of the picture, nine encodes, eight
// half-scale decodes, one full decode; for the slider one encode and one
// full decode), interleaved so both see the same machine. The counters:
//   memory_ms   the in-memory sum per iteration
//   ratio       the window's time / the in-memory sum, done on one thread
//               (targets: Open <= 0.85 at 4 MP and <= 0.70 at 24 MP, the
//               variants being written on every core; Slider <= 1.6)
//   cpu_ratio   the same in CPU time of the process
//   files_share the part of the window's time that the in-memory work does
//               not explain: writing and reading the intermediate files
//               (working bitmap, variants, temporary bitmaps of the views).
// PeakMemory opens each picture once in a fresh process of its own and reads
// the kernel's high-water mark of resident memory (VmHWM) against the idle
// window's (VmRSS before the open):
//   growth_x    (peak - idle) / the picture's BGR size (W x H x 3);
//               target: at most 3.
//   Curve   the Inspector's curve (qualities 5..95 written, measured and
//           scored on every core) against the 91 in-memory encodes on one
//           thread divided by the cores: ratio (target <= 1.2), with the
//           workers at the window's priority (nice:0) and below it (nice:10);
//           curve_cpu_ms the process's CPU time for the curve, cores_busy
//           that over its wall time (the benchmark's own CPU column is the
//           main thread's alone), cpu_ratio the curve's CPU time over the
//           encodes': the ratio with every core the curve's;
//   CurveParts  the curve on one worker: CPU time of its encodes, decodes
//           and scores against the in-memory encodes' CPU time; ratio_bound
//           their sum over the encodes, the least the curve's ratio can be;
//   SliderWhileCurve  a slider step while the curve computes against a
//           step without it, alternated: ratio (target <= 1.5).
//   OpenWhileCurve  "Open Image" while the 24 MP curve computes against
//           an open without it, alternated: ratio (target <= 1.1).
//   SliderWhileFind  a slider step while find-a-quality searches (SSIM
//           0.99) against a step without it: ratio (target <= 1.5).
// Run: app_bench --benchmark_min_time=2
#include "Unit1.h"
#include "inspector/curvejob.h"
#include "inspector/inspector.h"
#include "components/anyimage.h"
#include "components/thumb.h"
#include "desktop/zoom.h"
#include "platform/application.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "quality/findquality.h"
#include "quality/scorejob.h"
#include "quality/tools.h"

#include "../common/jpeg_memory.h"
#include "../common/photo.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <jpeglib.h>
#include <memory>
#include <thread>
#include <stdexcept>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// CPU time of the process (the library may use a second thread): on a shared
// machine it leaves out the time spent waiting for a core, which falls on
// both sides alike but unevenly.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Wall and CPU time of both sides of one benchmark.
struct Tally {
    double window = 0, memory = 0, windowCpu = 0, memoryCpu = 0;

    template <typename WindowStep, typename MemoryStep>
    void Run(benchmark::State &state, WindowStep &&windowStep, MemoryStep &&memoryStep) {
        double cpu = CpuSeconds();
        auto start = Clock::now();
        windowStep();
        const double t = Seconds(start);
        windowCpu += CpuSeconds() - cpu;
        state.SetIterationTime(t);
        window += t;
        cpu = CpuSeconds();
        start = Clock::now();
        memoryStep();
        memory += Seconds(start);
        memoryCpu += CpuSeconds() - cpu;
    }
};

// ---- the same codec work in memory -------------------------------------

using benchjpeg::Decode;
using benchjpeg::Encode;
using benchjpeg::Pixels;

std::vector<unsigned char> ReadAll(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    const QByteArray bytes = file.readAll();
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// Open in memory: decode, nine encodes, eight half decodes, one full decode.
void OpenInMemory(const std::vector<unsigned char> &original) {
    const Pixels picture = Decode(original, 0);
    std::vector<std::vector<unsigned char>> variants;
    for (int i = 0; i < VariantCount; ++i)
        variants.push_back(Encode(picture, Qualities[i]));
    const std::vector<unsigned char> preview = Encode(picture, 50);
    for (const auto &variant : variants)
        benchmark::DoNotOptimize(Decode(variant, 1).bgr.data());
    benchmark::DoNotOptimize(Decode(preview, 0).bgr.data());
}

void SliderInMemory(const Pixels &picture, int quality) {
    const std::vector<unsigned char> preview = Encode(picture, quality);
    benchmark::DoNotOptimize(Decode(preview, 0).bgr.data());
}

// ---- the pictures ----------------------------------------------------------

struct Corpus {
    QTemporaryDir dir;
    QString photo;     // about 4 MP
    QString large;     // 24 MP made from it
};

Corpus &TheCorpus() {
    static Corpus corpus = [] {
        Corpus c;
        c.photo = BenchPhoto(QDir(c.dir.path()));
        c.large = EnlargedBenchPhoto(QDir(c.dir.path()), 24, QStringLiteral("large.jpg"));
        return c;
    }();
    return corpus;
}

QString PictureOf(int index) { return index == 0 ? TheCorpus().photo : TheCorpus().large; }

// One window for the whole run, in a working folder of its own.
TForm1 &Window() {
    static QTemporaryDir work;
    static TForm1 *form = [] {
        setenv("TEMP", QFile::encodeName(work.path()).constData(), 1);
        setenv("XDG_CONFIG_HOME", QFile::encodeName(work.path()).constData(), 1);
        StartRecordingMessages();
        return new TForm1;
    }();
    return *form;
}

void Report(benchmark::State &state, const Tally &tally) {
    state.SetLabel(QStringLiteral("%1x%2").arg(Window().ImageWidth()).arg(Window().ImageHeight()).toStdString());
    const double n = double(state.iterations());
    state.counters["memory_ms"] = benchmark::Counter(tally.memory / n * 1e3);
    state.counters["ratio"] = benchmark::Counter(tally.window / tally.memory);
    state.counters["cpu_ratio"] = benchmark::Counter(tally.windowCpu / tally.memoryCpu);
    state.counters["files_share"] =
        benchmark::Counter(tally.window > tally.memory ? (tally.window - tally.memory) / tally.window : 0.0);
}

void BM_Open(benchmark::State &state) {
    const QString picture = PictureOf(int(state.range(0)));
    const std::vector<unsigned char> original = ReadAll(picture);
    TForm1 &form = Window();
    // Once untimed: the first load finds and maps the library.
    form.OpenPicture(picture);
    Tally tally;
    for (auto _ : state)
        tally.Run(state, [&] { form.OpenPicture(picture); }, [&] { OpenInMemory(original); });
    if (!RecordedMessages().isEmpty())
        state.SkipWithError(RecordedMessages().first().Text.toStdString().c_str());
    Report(state, tally);
}

void BM_Slider(benchmark::State &state) {
    const QString picture = PictureOf(int(state.range(0)));
    TForm1 &form = Window();
    form.OpenPicture(picture);
    const Pixels pixels = Decode(ReadAll(picture), 0);
    Tally tally;
    int step = 0;
    for (auto _ : state) {
        // One notch at a time, as a key press moves it.
        const int quality = 50 + (step++ & 1);
        form.TrackBar1->SetPosition(quality);
        tally.Run(state, [&] { form.TrackBar1Change(form.TrackBar1); }, [&] { SliderInMemory(pixels, quality); });
    }
    Report(state, tally);
}

// The same two steps taken apart, each part against its in-memory twin:
// where the files cost.
void BM_OpenParts(benchmark::State &state) {
    const QString picture = PictureOf(int(state.range(0)));
    const std::vector<unsigned char> original = ReadAll(picture);
    TForm1 &form = Window();
    const QByteArray source = picture.toUtf8();
    double read = 0, writes = 0, thumbs = 0, view = 0;
    double decode = 0, encodes = 0, halves = 0, full = 0;
    for (auto _ : state) {
        const double before = read + writes + thumbs + view;
        auto start = Clock::now();
        _anytobmps(source.constData(), WorkFiles[WorkingBitmap], &CurrentInfo, 0, 0);
        read += Seconds(start);
        start = Clock::now();
        for (int i = 0; i < VariantCount; ++i)
            _bmptoanys(WorkFiles[WorkingBitmap], WorkFiles[i], &CurrentInfo, 2, Qualities[i]);
        _bmptoanys(WorkFiles[WorkingBitmap], WorkFiles[PreviewFile], &CurrentInfo, 2, 50);
        writes += Seconds(start);
        start = Clock::now();
        for (int i = 0; i < VariantCount; ++i) {
            form.Thumb(i)->WriteFileName(QString());
            form.Thumb(i)->WriteFileName(QString::fromUtf8(WorkFiles[i]));
        }
        thumbs += Seconds(start);
        start = Clock::now();
        form.AnyImage1->WriteFileName(QString());
        form.AnyImage1->WriteFileName(QString::fromUtf8(WorkFiles[PreviewFile]));
        view += Seconds(start);
        state.SetIterationTime(read + writes + thumbs + view - before);

        start = Clock::now();
        const Pixels pixels = Decode(original, 0);
        decode += Seconds(start);
        start = Clock::now();
        std::vector<std::vector<unsigned char>> variants;
        for (int i = 0; i < VariantCount; ++i)
            variants.push_back(Encode(pixels, Qualities[i]));
        const std::vector<unsigned char> preview = Encode(pixels, 50);
        encodes += Seconds(start);
        start = Clock::now();
        for (const auto &variant : variants)
            benchmark::DoNotOptimize(Decode(variant, 1).bgr.data());
        halves += Seconds(start);
        start = Clock::now();
        benchmark::DoNotOptimize(Decode(preview, 0).bgr.data());
        full += Seconds(start);
    }
    const double n = double(state.iterations()) / 1e3;
    state.counters["read_ms"] = read / n;
    state.counters["decode_ms"] = decode / n;
    state.counters["writes_ms"] = writes / n;
    state.counters["encodes_ms"] = encodes / n;
    state.counters["thumbs_ms"] = thumbs / n;
    state.counters["halves_ms"] = halves / n;
    state.counters["view_ms"] = view / n;
    state.counters["full_ms"] = full / n;
}

void BM_SliderParts(benchmark::State &state) {
    const QString picture = PictureOf(int(state.range(0)));
    TForm1 &form = Window();
    form.OpenPicture(picture);
    const Pixels pixels = Decode(ReadAll(picture), 0);
    double write = 0, view = 0, encode = 0, full = 0;
    int step = 0;
    for (auto _ : state) {
        const int quality = 50 + (step++ & 1);
        const double before = write + view;
        auto start = Clock::now();
        _bmptoanys(WorkFiles[WorkingBitmap], WorkFiles[PreviewFile], &CurrentInfo, 2, quality);
        write += Seconds(start);
        start = Clock::now();
        form.AnyImage1->WriteFileName(QString());
        form.AnyImage1->WriteFileName(QString::fromUtf8(WorkFiles[PreviewFile]));
        view += Seconds(start);
        state.SetIterationTime(write + view - before);
        start = Clock::now();
        const std::vector<unsigned char> preview = Encode(pixels, quality);
        encode += Seconds(start);
        start = Clock::now();
        benchmark::DoNotOptimize(Decode(preview, 0).bgr.data());
        full += Seconds(start);
    }
    const double n = double(state.iterations()) / 1e3;
    state.counters["write_ms"] = write / n;
    state.counters["encode_ms"] = encode / n;
    state.counters["view_ms"] = view / n;
    state.counters["full_ms"] = full / n;
}

// The resident memory figures of this process, in kB ("VmRSS", "VmHWM").
long StatusKb(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field)) + 1).trimmed().split(' ').first().toLong();
    return -1;
}

// The child's side of BM_PeakMemory: an idle window, then one open.
int PeakMemoryChild(const QString &picture) {
    TForm1 &form = Window();
    QCoreApplication::processEvents();
    const long idle = StatusKb("VmRSS");
    form.OpenPicture(picture);
    const long peak = StatusKb("VmHWM");
    std::printf("%ld %ld %d %d\n", idle, peak, form.ImageWidth(), form.ImageHeight());
    return RecordedMessages().isEmpty() ? 0 : 1;
}

void BM_PeakMemory(benchmark::State &state) {
    const QString picture = PictureOf(int(state.range(0)));
    long idle = 0, peak = 0;
    int width = 0, height = 0;
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peak-memory=") + picture});
        if (!child.waitForFinished(-1) || child.exitCode() != 0 ||
            std::sscanf(child.readAllStandardOutput().constData(), "%ld %ld %d %d", &idle, &peak, &width,
                        &height) != 4) {
            state.SkipWithError("the measuring process failed");
            return;
        }
    }
    const double bgr = double(width) * height * 3 / 1024.0;
    state.SetLabel(QStringLiteral("%1x%2").arg(width).arg(height).toStdString());
    state.counters["idle_MB"] = double(idle) / 1024.0;
    state.counters["peak_MB"] = double(peak) / 1024.0;
    state.counters["growth_x"] = double(peak - idle) / bgr;
}

// Starts the Inspector's curve and waits for it, serving the event loop as
// the window would.
// Opens a picture with the window's own scores off, so that the curve is
// measured alone, as the encodes it is compared with are (the Butteraugli
// scores of nine 4 MP files take longer than the curve).
void OpenUnscored(TForm1 &form, const QString &picture) {
    form.QualityTools()->SetScoring(false);
    form.QualityTools()->Job()->Cancel();
    form.OpenPicture(picture);
    while (!form.QualityTools()->Job()->Idle()) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Waits as the window's event loop does: asleep until an event comes. A
// loop that polls would keep a core busy and take it from the workers.
void ComputeCurve(TInspector *inspector) {
    inspector->StartCurve();
    while (inspector->CurveRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_Curve(benchmark::State &state) {
    const QString picture = PictureOf(int(state.range(0)));
    TForm1 &form = Window();
    OpenUnscored(form, picture);
    TInspector *inspector = ShowInspector(&form);
    inspector->CancelCurve();
    // The workers' lower priority measured on its own: on a busy machine it
    // gives their time to every other process, not only to the window.
    inspector->SetCurveNiceness(int(state.range(1)));
    const Pixels pixels = Decode(ReadAll(picture), 0);
    const double cores = std::max(1u, std::thread::hardware_concurrency());
    Tally tally;
    for (auto _ : state) {
        tally.Run(state, [&] { ComputeCurve(inspector); },
                  [&] {
                      for (int q = 5; q <= 95; ++q)
                          benchmark::DoNotOptimize(Encode(pixels, q).data());
                  });
        if (!inspector->CurveComplete())
            state.SkipWithError(inspector->CurveStatus->text().toStdString().c_str());
    }
    inspector->hide();
    inspector->SetCurveNiceness(10);
    form.QualityTools()->SetScoring(true);
    state.SetLabel(QStringLiteral("%1x%2").arg(form.ImageWidth()).arg(form.ImageHeight()).toStdString());
    const double n = double(state.iterations());
    state.counters["encodes91_ms"] = benchmark::Counter(tally.memory / n * 1e3);
    state.counters["ratio"] = benchmark::Counter(tally.window / (tally.memory / cores));
    // The process's CPU time for the curve, and how many cores it kept busy.
    state.counters["curve_cpu_ms"] = benchmark::Counter(tally.windowCpu / n * 1e3);
    state.counters["cores_busy"] = benchmark::Counter(tally.windowCpu / tally.window);
    // The ratio the curve would reach with every core its own: what a busy
    // machine's waiting does not blur.
    state.counters["cpu_ratio"] = benchmark::Counter(tally.windowCpu / tally.memoryCpu);
}

// Where the curve's CPU time goes: one worker at the window's priority, its
// encodes (the library's, each with its file), decodes and scores against
// the same 91 encodes in memory. ratio_bound is what the curve costs over the
// encodes alone: the lowest ratio the curve can reach with every core busy.
void BM_CurveParts(benchmark::State &state) {
    const QString picture = PictureOf(int(state.range(0)));
    TForm1 &form = Window();
    OpenUnscored(form, picture);
    const Pixels pixels = Decode(ReadAll(picture), 0);
    QTemporaryDir dir;
    inspector::CurveCosts costs;
    double memory = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            inspector::TCurveJob job(WorkFiles[WorkingBitmap], QFile::encodeName(dir.filePath("curve")).toStdString(),
                                     CurrentInfo, 1, 0);
            while (job.Running())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!job.Complete())
                state.SkipWithError(job.Error().c_str());
            const inspector::CurveCosts c = job.Costs();
            costs.encode += c.encode;
            costs.decode += c.decode;
            costs.score += c.score;
        }
        state.SetIterationTime(Seconds(start));
        // CPU time, as the job's costs are: a busy machine's waiting left out.
        const double cpu = CpuSeconds();
        for (int q = 5; q <= 95; ++q)
            benchmark::DoNotOptimize(Encode(pixels, q).data());
        memory += CpuSeconds() - cpu;
    }
    form.QualityTools()->SetScoring(true);
    state.SetLabel(QStringLiteral("%1x%2").arg(form.ImageWidth()).arg(form.ImageHeight()).toStdString());
    const double n = double(state.iterations());
    state.counters["encode_ms"] = benchmark::Counter(costs.encode / n * 1e3);
    state.counters["decode_ms"] = benchmark::Counter(costs.decode / n * 1e3);
    state.counters["score_ms"] = benchmark::Counter(costs.score / n * 1e3);
    state.counters["encodes91_cpu_ms"] = benchmark::Counter(memory / n * 1e3);
    state.counters["ratio_bound"] = benchmark::Counter((costs.encode + costs.decode + costs.score) / memory);
}

void BM_SliderWhileCurve(benchmark::State &state) {
    const QString picture = PictureOf(int(state.range(0)));
    TForm1 &form = Window();
    OpenUnscored(form, picture);
    TInspector *inspector = ShowInspector(&form);
    inspector->CancelCurve();
    double without = 0, with = 0;
    int step = 0;
    for (auto _ : state) {
        form.TrackBar1->SetPosition(50 + (step++ & 1));
        auto start = Clock::now();
        form.TrackBar1Change(form.TrackBar1);
        without += Seconds(start);
        // The workers are busy before the step starts.
        inspector->StartCurve();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        form.TrackBar1->SetPosition(50 + (step++ & 1));
        start = Clock::now();
        form.TrackBar1Change(form.TrackBar1);
        const double t = Seconds(start);
        with += t;
        state.SetIterationTime(t);
        inspector->CancelCurve();
    }
    inspector->hide();
    form.QualityTools()->SetScoring(true);
    state.SetLabel(QStringLiteral("%1x%2").arg(form.ImageWidth()).arg(form.ImageHeight()).toStdString());
    const double n = double(state.iterations());
    state.counters["without_ms"] = benchmark::Counter(without / n * 1e3);
    state.counters["with_ms"] = benchmark::Counter(with / n * 1e3);
    state.counters["ratio"] = benchmark::Counter(with / without);
}

// "Open Image" while the Inspector's curve computes (its workers in the
// middle of their writes) against the same open with the Inspector closed,
// alternated: the curve of the picture before must give way at once.
void BM_OpenWhileCurve(benchmark::State &state) {
    const QString picture = PictureOf(int(state.range(0)));
    TForm1 &form = Window();
    OpenUnscored(form, picture);
    TInspector *inspector = ShowInspector(&form);
    inspector->CancelCurve();
    inspector->hide();
    double without = 0, with = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        form.OpenPicture(picture);
        without += Seconds(start);
        inspector->show();
        inspector->StartCurve();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        start = Clock::now();
        form.OpenPicture(picture);
        const double t = Seconds(start);
        with += t;
        state.SetIterationTime(t);
        inspector->CancelCurve();
        inspector->hide();
    }
    form.QualityTools()->SetScoring(true);
    state.SetLabel(QStringLiteral("%1x%2").arg(form.ImageWidth()).arg(form.ImageHeight()).toStdString());
    const double n = double(state.iterations());
    state.counters["without_ms"] = benchmark::Counter(without / n * 1e3);
    state.counters["with_ms"] = benchmark::Counter(with / n * 1e3);
    state.counters["ratio"] = benchmark::Counter(with / without);  // target <= 1.1
}

// A slider step while find-a-quality searches (an SSIM floor of 0.99: every
// step measures the SSIM) against a step without it, alternated.
void BM_SliderWhileFind(benchmark::State &state) {
    const QString picture = PictureOf(int(state.range(0)));
    TForm1 &form = Window();
    OpenUnscored(form, picture);
    scoring::Target target;
    target.minSsim = 0.99;
    double without = 0, with = 0;
    int step = 0;
    for (auto _ : state) {
        form.TrackBar1->SetPosition(50 + (step++ & 1));
        auto start = Clock::now();
        form.TrackBar1Change(form.TrackBar1);
        without += Seconds(start);
        {
            TQualitySearch search(WorkFiles[WorkingBitmap], std::string(WorkFiles[WorkingBitmap]) + "-find",
                                  CurrentInfo, target);
            // The search's threads are busy before the step starts.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            form.TrackBar1->SetPosition(50 + (step++ & 1));
            start = Clock::now();
            form.TrackBar1Change(form.TrackBar1);
            const double t = Seconds(start);
            with += t;
            state.SetIterationTime(t);
            if (!search.Running())
                state.SkipWithError("the search ended before the step did: a larger picture is needed");
        }
    }
    form.QualityTools()->SetScoring(true);
    state.SetLabel(QStringLiteral("%1x%2").arg(form.ImageWidth()).arg(form.ImageHeight()).toStdString());
    const double n = double(state.iterations());
    state.counters["without_ms"] = benchmark::Counter(without / n * 1e3);
    state.counters["with_ms"] = benchmark::Counter(with / n * 1e3);
    state.counters["ratio"] = benchmark::Counter(with / without);  // target <= 1.5
}

// A slider step with the view repainted in a 1366 x 768 window: at fit
// against the same step at 1:1, in turn (ratio, target <= 1.2).
void BM_SliderAtFit(benchmark::State &state) {
    const QString picture = PictureOf(int(state.range(0)));
    TForm1 &form = Window();
    form.resize(1366, 768);
    form.show();
    form.OpenPicture(picture);
    TViewZoom *zoom = ViewZoom(&form);
    double fit = 0, one = 0;
    int step = 0;
    auto timed = [&](double value) {
        zoom->SetZoom(value);
        form.ScrollBox1->viewport()->repaint();
        form.TrackBar1->SetPosition(50 + (step++ & 1));
        const auto start = Clock::now();
        form.TrackBar1Change(form.TrackBar1);
        form.ScrollBox1->viewport()->repaint();
        return Seconds(start);
    };
    for (auto _ : state) {
        const double t = timed(TAnyImage::FitZoom);
        state.SetIterationTime(t);
        fit += t;
        one += timed(1);
    }
    zoom->SetZoom(1);
    const double n = double(state.iterations());
    state.counters["one_ms"] = benchmark::Counter(one / n * 1e3);
    state.counters["ratio"] = benchmark::Counter(fit / one);
}

BENCHMARK(BM_Open)->Arg(0)->Arg(1)->ArgName("picture")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Slider)->Arg(0)->Arg(1)->ArgName("picture")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenParts)->Arg(0)->Arg(1)->ArgName("picture")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SliderParts)->Arg(0)->Arg(1)->ArgName("picture")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory)->Arg(0)->Arg(1)->ArgName("picture")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Curve)->ArgsProduct({{0, 1}, {0, 10}})->ArgNames({"picture", "nice"})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurveParts)->Arg(0)->Arg(1)->ArgName("picture")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SliderWhileCurve)->Arg(0)->Arg(1)->ArgName("picture")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWhileCurve)->Arg(1)->ArgName("picture")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SliderAtFit)->Arg(0)->Arg(1)->ArgName("picture")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SliderWhileFind)->Arg(1)->ArgName("picture")->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (argc == 2 && std::strncmp(argv[1], "--peak-memory=", 14) == 0)
        return PeakMemoryChild(QString::fromLocal8Bit(argv[1] + 14));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::fprintf(stderr, "picture 0: %s\npicture 1: %s (24 MP)\n", qPrintable(TheCorpus().photo),
                 qPrintable(TheCorpus().large));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
