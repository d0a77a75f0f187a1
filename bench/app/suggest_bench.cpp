// The verdicts and the suggestion on a busy machine: from "Open Image" of a
// 12 MP photo (bench/photos enlarged; a painted picture when there is none)
// until the nine files' Butteraugli distances and the suggestion are known,
// first with nothing else running, then while two other processes spin on
// every core they can get (at the window's own priority).
//   Arg 0   idle                   target 30 s on 2 cores
//   Arg 2   two spinning processes target 90 s on 2 cores
// The counter "ratio" of the busy run is against the idle run of the same
// process (run both in one go).
// Run: suggest_bench --benchmark_filter=Verdicts
#include "Unit1.h"
#include "picture/picture.h"
#include "platform/application.h"
#include "platform/messages.h"
#include "quality/tools.h"

#include "../common/photo.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

QTemporaryDir &Work() {
    static QTemporaryDir dir;
    return dir;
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

// Processes that keep a core busy each until stopped.
struct Spinners {
    explicit Spinners(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long n = 0;
                for (;;)
                    n = n + 1;
            }
            if (pid > 0)
                pids.push_back(pid);
        }
    }
    ~Spinners() {
        for (pid_t pid : pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::vector<pid_t> pids;
};

double IdleSeconds = 0;

void BM_VerdictsAndSuggestion(benchmark::State &state) {
    TForm1 &form = Window();
    static const QString photo = EnlargedBenchPhoto(QDir(Work().path()), 12, QStringLiteral("mp12.jpg"));
    TWorkingPicture *picture = TWorkingPicture::Of(&form);
    double total = 0;
    for (auto _ : state) {
        // A fresh bitmap each time: the opening writes it anew, so nothing
        // measured before is reused.
        const Spinners spinners(int(state.range(0)));
        const auto start = Clock::now();
        form.OpenPicture(photo);
        auto known = [&] {
            return picture->DistancesWanted() > 0 && picture->DistancesDone() == picture->DistancesWanted() &&
                   !form.QualityTools()->SuggestionRunning() &&
                   picture->SuggestionText().startsWith(QStringLiteral("Suggested: "));
        };
        while (!known()) {
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    const double mean = total / double(state.iterations());
    if (state.range(0) == 0)
        IdleSeconds = mean;
    else if (IdleSeconds > 0)
        state.counters["ratio"] = mean / IdleSeconds;
    state.SetLabel(QStringLiteral("%1x%2, q%3")
                       .arg(form.ImageWidth())
                       .arg(form.ImageHeight())
                       .arg(picture->SuggestedQuality())
                       .toStdString());
}

}  // namespace

BENCHMARK(BM_VerdictsAndSuggestion)->Arg(0)->Arg(2)->ArgName("spinning")->UseManualTime()->Iterations(1)->Unit(
    benchmark::kSecond);

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
