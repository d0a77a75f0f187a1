// The smaller-files JPEG encoder against the standard one, at the same look.
//
//   encoder_bench [--photos N] [--scale S] [--threads N] [--progressive]
//                 [--baseline] [--qualities LIST] [--verbose]
//
// Each photo of bench/photos (bench/fetch-photos.sh; the first N, all by
// default) is read through the library, reduced by 2^S in the DCT (S 0..3,
// default 0: 2560 x 1600), and written by both encoders at every quality of
// the sweep. Each file is decoded and scored against the bitmap: the
// Butteraugli max-norm and 3-norm (libjxl's, as the ladder computes them)
// and the SSIM of the luma. For each target score, the bytes each encoder
// needs are interpolated between the two qualities of its sweep that bracket
// the target (log bytes, linear in the score), and the table gives the
// smaller encoder's bytes as a share of the standard's: the geometric mean
// over the photos where both sweeps reach the target. The CPU line is the
// encodes' thread CPU time, summed over the sweep, smaller over standard;
// both encoders run in the same process, on the same bitmaps, interleaved.
//
// Two more tables: the look at the same number (the median 3-norm over the
// photos of each encoder at each quality of the sweep from 5 to 95, and the
// median share of bytes there), which the smaller encoder's quality scale
// is fitted to keep within 5 %; and the bytes its progressive default
// saves against its baseline file of the same coefficients.
//
// --progressive asks both encoders for progressive files, --baseline both
// for baseline (the smaller encoder's default is progressive).
#include "scoring/butteraugli.h"
#include "graphics.h"
#include "scoring/luma.h"
#include "scoring/ssim.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

double threadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Point {
    int quality = 0;
    double bytes = 0;
    double maxNorm = 0, norm3 = 0, ssim = 0;
    double cpu = 0;
    double baselineBytes = 0;  // the smaller encoder's baseline file of the same coefficients
};

enum Measure { MaxNorm, Norm3, Ssim };

struct Target {
    Measure measure;
    double value;
    const char *label;
    double aim;  // the share of the standard's bytes aimed at
};

const Target kTargets[] = {
    {MaxNorm, 2.0, "max-norm 2", 0.62}, {MaxNorm, 3.0, "max-norm 3", 0.62}, {MaxNorm, 4.0, "max-norm 4", 0.62},
    {Norm3, 1.0, "3-norm 1.0", 0.82},   {Norm3, 1.5, "3-norm 1.5", 0.82},   {Ssim, 0.99, "luma SSIM 0.99", 0.83},
};
constexpr double kCpuAim = 3.0;

double score(const Point &p, Measure m)
{
    return m == MaxNorm ? p.maxNorm : m == Norm3 ? p.norm3 : p.ssim;
}

bool meets(double s, const Target &t)
{
    return t.measure == Ssim ? s >= t.value : s <= t.value;
}

// Bytes at the target along a sweep (ascending quality): between the last
// quality short of it and the first that meets it. NaN when the sweep does
// not bracket it.
double bytesAt(const std::vector<Point> &sweep, const Target &t)
{
    for (size_t i = 0; i < sweep.size(); ++i) {
        const double s = score(sweep[i], t.measure);
        if (!meets(s, t))
            continue;
        if (i == 0)
            return std::nan("");
        const double s0 = score(sweep[i - 1], t.measure);
        const double f = (t.value - s0) / (s - s0);
        return std::exp(std::log(sweep[i - 1].bytes) + f * (std::log(sweep[i].bytes) - std::log(sweep[i - 1].bytes)));
    }
    return std::nan("");
}

std::vector<int> parseList(const std::string &text)
{
    std::vector<int> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        out.push_back(std::atoi(text.substr(start, comma - start).c_str()));
        start = comma + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    int photos = 1000, scale = 0;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    bool progressive = false, baseline = false, verbose = false;
    std::vector<int> qualities = {5,  10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60,
                                  65, 70, 75, 80, 85, 90, 93, 95, 97, 99, 100};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--photos")
            photos = std::atoi(next().c_str());
        else if (a == "--scale")
            scale = std::clamp(std::atoi(next().c_str()), 0, 3);
        else if (a == "--threads")
            threads = unsigned(std::max(1, std::atoi(next().c_str())));
        else if (a == "--qualities")
            qualities = parseList(next());
        else if (a == "--progressive")
            progressive = true;
        else if (a == "--baseline")
            baseline = true;
        else if (a == "--verbose")
            verbose = true;
        else {
            std::fprintf(stderr, "usage: encoder_bench [--photos N] [--scale S] [--threads N] [--progressive] "
                                 "[--baseline] [--qualities LIST] [--verbose]\n");
            return 2;
        }
    }
    std::vector<std::string> files;
    if (DIR *d = opendir(VANTREL_PHOTOS)) {
        while (dirent *e = readdir(d))
            if (std::string n = e->d_name; n.size() > 4 && n.substr(n.size() - 4) == ".jpg")
                files.push_back(std::string(VANTREL_PHOTOS "/") + n);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    if (files.size() > size_t(photos))
        files.resize(size_t(photos));
    if (files.empty()) {
        std::fprintf(stderr, "no photos in %s: run bench/fetch-photos.sh\n", VANTREL_PHOTOS);
        return 1;
    }
    char folderName[] = "/tmp/encoder-bench-XXXXXX";
    if (!mkdtemp(folderName))
        return 1;
    const fs::path folder = folderName;

    // sweeps[photo][encoder]
    std::vector<std::vector<std::vector<Point>>> sweeps(files.size(),
                                                        std::vector<std::vector<Point>>(2, std::vector<Point>(qualities.size())));
    int width = 0, height = 0;
    for (size_t p = 0; p < files.size(); ++p) {
        const std::string bitmap = (folder / "source.bmp").string();
        ImageInfo info{};
        if (!_anytobmps(files[p].c_str(), bitmap.c_str(), &info, 0, scale)) {
            std::fprintf(stderr, "%s: %s\n", files[p].c_str(), _qz_last_error());
            return 1;
        }
        width = info.Width;
        height = info.Height;
        const scoring::RgbImage rgb = scoring::readBitmapRgb(bitmap);
        const scoring::LumaPlane luma = scoring::readBitmapLuma(bitmap);
        const scoring::SsimReference reference(luma);
        // Interleaved, so that both encoders see the machine alike.
        std::atomic<size_t> nextTask{0};
        const size_t tasks = qualities.size() * 2;
        auto work = [&](unsigned worker) {
            for (size_t t; (t = nextTask++) < tasks;) {
                const int encoder = int(t % 2);
                const size_t qi = t / 2;
                const std::string out =
                    (folder / ("w" + std::to_string(worker) + "-" + std::to_string(t) + ".jpg")).string();
                QzJpegOptions options{};
                options.Encoder = encoder == 0 ? QZ_ENCODER_STANDARD : QZ_ENCODER_SMALLER;
                options.Progressive = progressive;
                options.Baseline = baseline;
                ImageInfo written{};
                const double start = threadCpu();
                if (!_bmptoanys_ex(bitmap.c_str(), out.c_str(), &written, QZ_FORMAT_JPEG, qualities[qi], &options)) {
                    std::fprintf(stderr, "encode failed: %s\n", _qz_last_error());
                    std::exit(1);
                }
                Point &pt = sweeps[p][size_t(encoder)][qi];
                pt.cpu = threadCpu() - start;
                pt.quality = qualities[qi];
                pt.bytes = double(fs::file_size(out));
                const scoring::Butteraugli b = scoring::butteraugli(rgb, scoring::decodeJpegRgb(out));
                pt.maxNorm = b.maxNorm;
                pt.norm3 = b.norm3;
                pt.ssim = scoring::ssim(reference, scoring::decodeJpegLuma(out));
                if (encoder == 1 && !baseline) {
                    options.Baseline = 1;
                    if (!_bmptoanys_ex(bitmap.c_str(), out.c_str(), &written, QZ_FORMAT_JPEG, qualities[qi],
                                       &options)) {
                        std::fprintf(stderr, "encode failed: %s\n", _qz_last_error());
                        std::exit(1);
                    }
                    pt.baselineBytes = double(fs::file_size(out));
                }
                ::unlink(out.c_str());
            }
        };
        std::vector<std::thread> pool;
        for (unsigned w = 0; w < threads; ++w)
            pool.emplace_back(work, w);
        for (auto &t : pool)
            t.join();
        ::unlink(bitmap.c_str());
        if (verbose) {
            std::printf("%s (%d x %d)\n  q   standard: bytes  max   3-norm SSIM   | smaller: bytes  max   3-norm SSIM\n",
                        fs::path(files[p]).filename().c_str(), width, height);
            for (size_t qi = 0; qi < qualities.size(); ++qi) {
                const Point &a = sweeps[p][0][qi], &b = sweeps[p][1][qi];
                std::printf("  %3d %10.0f %6.3f %6.3f %.4f | %10.0f %6.3f %6.3f %.4f\n", a.quality, a.bytes,
                            a.maxNorm, a.norm3, a.ssim, b.bytes, b.maxNorm, b.norm3, b.ssim);
            }
        }
        std::fflush(stdout);
    }
    fs::remove_all(folder);

    std::printf("\n%zu photos of %d x %d%s; bytes of the smaller-files encoder%s as a share of the standard's at "
                "the same score (geometric mean over the photos that both sweeps reach)\n\n",
                files.size(), width, height, scale ? " (reduced)" : "", progressive ? " (progressive)" : "");
    std::printf("| target | share of bytes | aim | photos |\n|---|---|---|---|\n");
    for (const Target &t : kTargets) {
        double sumLog = 0;
        int n = 0;
        for (const auto &photo : sweeps) {
            const double a = bytesAt(photo[0], t), b = bytesAt(photo[1], t);
            if (std::isnan(a) || std::isnan(b))
                continue;
            sumLog += std::log(b / a);
            ++n;
        }
        if (n) {
            const double share = std::exp(sumLog / n);
            std::printf("| %s | %.3f | %.2f%s | %d of %zu |\n", t.label, share, t.aim, share <= t.aim ? "" : " (missed)",
                        n, sweeps.size());
        } else {
            std::printf("| %s | - | %.2f | 0 of %zu |\n", t.label, t.aim, sweeps.size());
        }
    }
    double cpu[2] = {};
    for (const auto &photo : sweeps)
        for (int e = 0; e < 2; ++e)
            for (const Point &pt : photo[size_t(e)])
                cpu[e] += pt.cpu;
    std::printf("| encode CPU (sum over the sweep) | %.2f x (%.2f s against %.2f s) | %.1f x%s | |\n", cpu[1] / cpu[0],
                cpu[1], cpu[0], kCpuAim, cpu[1] / cpu[0] <= kCpuAim ? "" : " (missed)");

    // The look at the same number: medians over the photos.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    };
    std::printf("\nAt the same quality number (medians over the photos; the smaller encoder's 3-norm is to stay "
                "within 5 %% of the standard's, never above)\n\n");
    std::printf("| quality | 3-norm standard | 3-norm smaller | ratio | share of bytes |\n|---|---|---|---|---|\n");
    double worst = 0;
    for (size_t qi = 0; qi < qualities.size(); ++qi) {
        if (qualities[qi] < 5 || qualities[qi] > 95)
            continue;
        std::vector<double> a, b, share;
        for (const auto &photo : sweeps) {
            a.push_back(photo[0][qi].norm3);
            b.push_back(photo[1][qi].norm3);
            share.push_back(photo[1][qi].bytes / photo[0][qi].bytes);
        }
        const double ratio = median(b) / median(a);
        worst = std::max(worst, ratio);
        std::printf("| %d | %.3f | %.3f | %.3f%s | %.3f |\n", qualities[qi], median(a), median(b), ratio,
                    ratio > 1.05 ? " (worse)" : "", median(share));
    }
    std::printf("\nworst 3-norm ratio at the same number: %.3f\n", worst);

    if (!baseline) {
        double sumLog = 0;
        int n = 0;
        for (const auto &photo : sweeps)
            for (const Point &pt : photo[1]) {
                sumLog += std::log(pt.bytes / pt.baselineBytes);
                ++n;
            }
        std::printf("smaller encoder, its default over its baseline file of the same coefficients: %.3f of the bytes "
                    "(geometric mean over %d files)\n",
                    std::exp(sumLog / n), n);
    }
    return 0;
}
