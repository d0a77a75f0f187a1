// The Inspector's compare view at 24 MP against the same view at 4 MP, in
// the same run, on pictures painted here (a working bitmap and a q60 JPEG):
//   Pan      at 2x, a move to a part not read before, and its repaint: the
//            bitmap's screenful read and drawn; ratio 24 MP / 4 MP
//            (target about 1: only the visible part is read);
//   Preview  at 1:1, a new preview and the repaint: the preview decoded
//            whole on the view's thread (ratio about the pixel count's, 6);
//   Fit      the pictures set anew and shown at fit: the bitmap read band
//            by band and the preview's scaled decode.
// Run: compare_bench --benchmark_min_time=2
#include "inspector/compare.h"
#include "platform/application.h"
#include "platform/bitmap.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

namespace {

struct TPictures {
    QString Bitmap, Preview;
    QSize Size;
};

TPictures Paint(const QString &folder, int width, int height) {
    QImage image(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const int texture = ((x * 7) ^ (y * 13)) & 63;
            line[3 * x] = uchar(x * 255 / width);
            line[3 * x + 1] = uchar(y * 255 / height);
            line[3 * x + 2] = uchar(texture * 4 + x + y);
        }
    }
    const QString name = folder + QStringLiteral("/%1x%2").arg(width).arg(height);
    TPictures pictures{name + QStringLiteral(".bmp"), name + QStringLiteral(".jpg"), image.size()};
    TBitmap(image).SaveToFile(pictures.Bitmap);
    image.save(pictures.Preview, "JPG", 60);
    return pictures;
}

const TPictures &Picture(int megapixels) {
    static QTemporaryDir folder;
    static const TPictures four = Paint(folder.path(), 2448, 1632);
    static const TPictures twentyFour = Paint(folder.path(), 6000, 4000);
    return megapixels == 24 ? twentyFour : four;
}

enum TCase { Pan, Preview, Fit };

void Draw(TCompareView &view) {
    view.grab();  // paints whether or not a screen shows it
    if (view.PreviewPending()) {
        // The preview decodes on its own thread; drawn once it is there.
        while (view.PreviewPending())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        view.grab();
    }
}

// One step of a case on a view; returns its wall time in seconds.
double Step(TCompareView &view, const TPictures &pictures, TCase kind, int iteration) {
    const auto start = std::chrono::steady_clock::now();
    switch (kind) {
    case Pan: {
        // Far enough apart that nothing read before serves.
        const int across = pictures.Size.width() / 2 - view.width() / 2;
        view.SetOrigin(QPoint(iteration % 2 ? across : 0, (iteration / 2) % 2 ? pictures.Size.height() / 2 : 0));
        break;
    }
    case Preview:
        view.PreviewChanged(60 + iteration % 2);
        break;
    case Fit:
        view.SetFiles(pictures.Bitmap, pictures.Preview);
        break;
    }
    Draw(view);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CompareRepaint(benchmark::State &state) {
    const auto kind = TCase(state.range(0));
    std::unique_ptr<TCompareView> views[2];
    const TPictures *pictures[2] = {&Picture(4), &Picture(24)};
    for (int i = 0; i < 2; ++i) {
        views[i] = std::make_unique<TCompareView>();
        views[i]->resize(800, 540);
        views[i]->SetFiles(pictures[i]->Bitmap, pictures[i]->Preview);
        views[i]->SetZoom(kind == Pan ? 2 : kind == Preview ? 1 : TCompareView::Fit);
        views[i]->show();
        Draw(*views[i]);
    }
    double seconds[2] = {0, 0};
    int iteration = 0;
    for (auto _ : state) {
        // Interleaved, so both see the same machine.
        const double small = Step(*views[0], *pictures[0], kind, iteration);
        const double large = Step(*views[1], *pictures[1], kind, iteration);
        seconds[0] += small;
        seconds[1] += large;
        ++iteration;
        state.SetIterationTime(large);
    }
    state.counters["ms_4mp"] = seconds[0] * 1000 / iteration;
    state.counters["ms_24mp"] = seconds[1] * 1000 / iteration;
    state.counters["ratio"] = seconds[1] / seconds[0];
}

} // namespace

BENCHMARK(BM_CompareRepaint)->Arg(Pan)->Arg(Preview)->Arg(Fit)->ArgName("case")->UseManualTime()->Unit(
    benchmark::kMillisecond);

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
