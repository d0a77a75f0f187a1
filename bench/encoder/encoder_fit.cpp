// Fits the smaller-files encoder's quality scale to the standard encoder's
// look: for each quality number the library fits (smallerFitQualities), the
// tables' own quality at which the median Butteraugli 3-norm over the photos
// is `aim` times the standard encoder's median at that number. Prints the line of values that
// smaller.cpp keeps (kTableQuality).
//
//   encoder_fit [--photos N] [--scale S] [--threads N] [--aim R]
//               [--tolerance T] [--steps N]
//
// A number is done once the median is within T (in log, default 0.004)
// of the aim, or after N encodes of every photo (default 5).
// The photos of bench/photos, reduced by 2^S in the DCT (default 2: 640 x
// 400, where a fit takes minutes; the look at the full size is checked by
// encoder_bench). A search per number over the tables' quality, all
// photos at each step, with the number itself choosing the sampling as it
// does in the library.
#include "scoring/butteraugli.h"
#include "scoring/luma.h"

#include "decoder.h"
#include "encoders.h"
#include "fileio.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

namespace {

scoring::RgbImage rgbOf(const qzgfx::Image &img)
{
    scoring::RgbImage out;
    out.width = img.width;
    out.height = img.height;
    out.pixels.resize(size_t(img.width) * size_t(img.height) * 3);
    uint8_t *o = out.pixels.data();
    for (int y = 0; y < img.height; ++y) {
        const uint8_t *p = img.row(y);
        for (int x = 0; x < img.width; ++x, p += 3, o += 3) {
            o[0] = p[2];
            o[1] = p[1];
            o[2] = p[0];
        }
    }
    return out;
}

struct Photo {
    qzgfx::Image img;
    scoring::RgbImage rgb;
};

double norm3Of(const Photo &photo, const std::vector<uint8_t> &jpeg)
{
    scoring::RgbImage back;
    scoring::decodeJpegRgb(jpeg.data(), jpeg.size(), "fit", back);
    return scoring::butteraugli(photo.rgb, back).norm3;
}

std::vector<uint8_t> standardJpeg(const Photo &photo, int quality, const std::string &path)
{
    {
        qzgfx::AtomicFile out(path);
        qzgfx::writeJpeg(photo.img, quality, out);
        out.commit();
    }
    const qzgfx::FileData data = qzgfx::readFile(path);
    ::unlink(path.c_str());
    return {data.buffer.get(), data.buffer.get() + data.size};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// f(i) for i in 0..n-1 on `threads` threads.
template <class F>
void parallel(size_t n, unsigned threads, F f)
{
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < threads; ++w)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < n;)
                f(i);
        });
    for (auto &t : pool)
        t.join();
}

}  // namespace

int main(int argc, char **argv)
{
    int photos = 1000, scale = 2;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    double aim = 0.99, tolerance = 0.004;
    int steps = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--photos")
            photos = std::atoi(next().c_str());
        else if (a == "--scale")
            scale = std::clamp(std::atoi(next().c_str()), 0, 3);
        else if (a == "--threads")
            threads = unsigned(std::max(1, std::atoi(next().c_str())));
        else if (a == "--aim")
            aim = std::atof(next().c_str());
        else if (a == "--tolerance")
            tolerance = std::atof(next().c_str());
        else if (a == "--steps")
            steps = std::atoi(next().c_str());
        else {
            std::fprintf(stderr, "usage: encoder_fit [--photos N] [--scale S] [--threads N] [--aim R] "
                                 "[--tolerance T] [--steps N]\n");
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
    std::vector<Photo> set;
    for (const std::string &f : files) {
        const qzgfx::FileData data = qzgfx::readFile(f);
        const qzgfx::Decoder &decoder = qzgfx::jpegDecoder();
        const qzgfx::Header header = decoder.readHeader(data.bytes());
        qzgfx::DecodeOptions options;
        options.jpegScale = scale;
        Photo p;
        p.img = decoder.decode(data.bytes(), header, options);
        p.rgb = rgbOf(p.img);
        set.push_back(std::move(p));
    }
    char folder[] = "/tmp/encoder-fit-XXXXXX";
    if (!mkdtemp(folder))
        return 1;

    std::printf("%zu photos of %d x %d, aim %.3f of the standard's median 3-norm\n", set.size(), set[0].img.width,
                set[0].img.height, aim);
    std::printf("  q  standard  tables  smaller  ratio\n");
    std::vector<double> fitted;
    for (const int q : qzgfx::smallerFitQualities()) {
        std::vector<double> norms(set.size());
        parallel(set.size(), threads, [&](size_t i) {
            const std::string path = std::string(folder) + "/s" + std::to_string(i) + ".jpg";
            norms[i] = norm3Of(set[i], standardJpeg(set[i], q, path));
        });
        const double target = aim * median(norms);
        auto smallerAt = [&](double t) {
            std::vector<double> n(set.size());
            parallel(set.size(), threads, [&](size_t i) {
                n[i] = norm3Of(set[i], qzgfx::encodeJpegSmallerAt(set[i].img, q, t, false));
            });
            return median(n);
        };
        // A secant search on log 3-norm against the log of the tables'
        // scale, along which the distance runs nearly straight; a few
        // encodes per number. Starts from the values the library holds now,
        // so a refit after a small change is quick.
        auto scaleOf = [](double t) { return t < 50 ? 50.0 / t : (100.0 - t) / 50.0; };
        auto tablesOf = [](double x) {
            const double s = std::exp(x);
            return std::clamp(s > 1 ? 50.0 / s : 100.0 - 50.0 * s, 1.0, 100.0);
        };
        const double y = std::log(target);
        double x0 = std::log(scaleOf(std::clamp(qzgfx::smallerTableQuality(q), 1.0, 99.5)));
        double y0 = std::log(smallerAt(tablesOf(x0)));
        double x1 = x0 + (y - y0) / 0.8, y1 = y0;
        double t = tablesOf(x0), reached = std::exp(y0);
        for (int step = 0; step < steps && std::fabs(y0 - y) > tolerance; ++step) {
            t = tablesOf(x1);
            x1 = std::log(scaleOf(t));
            reached = smallerAt(t);
            y1 = std::log(reached);
            const double slope = std::fabs(x1 - x0) > 1e-6 && std::fabs(y1 - y0) > 1e-6 ? (y1 - y0) / (x1 - x0) : 0.8;
            x0 = x1;
            y0 = y1;
            x1 = x0 + (y - y0) / std::clamp(slope, 0.3, 2.0);
        }
        std::printf(" %2d  %7.3f  %6.2f  %7.3f  %.3f\n", q, target / aim, t, reached, reached / (target / aim));
        std::fflush(stdout);
        fitted.push_back(t);
    }
    ::rmdir(folder);
    // The look must rise with the number even where the median stalls (a
    // photo or two switching to full-resolution chroma at 80 and 94 lets
    // the others' tables stand still): at least 0.5 of the tables' quality
    // for each step of the number.
    const std::vector<int> &numbers = qzgfx::smallerFitQualities();
    for (size_t i = 1; i < fitted.size(); ++i)
        fitted[i] = std::max(fitted[i], fitted[i - 1] + 0.5 * (numbers[i] - numbers[i - 1]));
    std::printf("\nkTableQuality = {");
    for (size_t i = 0; i < fitted.size(); ++i)
        std::printf("%s%.1f", i ? ", " : "", fitted[i]);
    std::printf("}\n");
    return 0;
}
