// Scores of a picture's luma against the source's: SSIM (Wang, Bovik,
// Sheikh and Simoncelli 2004: Gaussian window 11 x 11, sigma 1.5, K1 0.01,
// K2 0.03, mean over the window positions that lie wholly inside the
// picture, at full resolution) and PSNR.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <stop_token>
#include <utility>
#include <vector>

namespace scoring {

// An allocator whose resize leaves new elements unset. A plane of a large
// picture is written row by row as it is read or decoded; zeroing it first
// would be a pass over a hundred megabytes that nothing can interrupt.
template <class T>
struct UnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U> &) noexcept {}
    template <class U>
    void construct(U *p) noexcept {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... Args>
    void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

// Luma 0..255 as floats, rows top-down with no padding.
struct LumaPlane {
    int width = 0;
    int height = 0;
    std::vector<float, UnsetAllocator<float>> pixels;  // every one written before use

    const float *row(int y) const { return pixels.data() + size_t(y) * size_t(width); }
    float *row(int y) { return pixels.data() + size_t(y) * size_t(width); }
};

// What the long loops here and in luma.h throw when their stop token is
// set: they look at it between bands of rows, a few milliseconds apart.
struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("cancelled") {}
};

// Runs body(i) for i in [0, count), in any order and on any threads, and
// returns when all are done. Empty: one after the other on the caller.
using ParallelFor = std::function<void(int count, const std::function<void(int)> &body)>;

// NaN when the planes differ in size or are smaller than the window. The
// result does not depend on how the work was split over threads.
double ssim(const LumaPlane &a, const LumaPlane &b, const ParallelFor &parallel = {}, std::stop_token stop = {});

// A picture that many others are scored against (a source and its
// qualities): the means of its windows are computed once, not once a score,
// which spares a quarter of each score's filtering. The scores are those of
// ssim(plane, b) to the bit. Keeps a reference to `plane`, which must outlive
// it and not change; holds a float for each of its pixels.
class SsimReference {
public:
    explicit SsimReference(const LumaPlane &plane, const ParallelFor &parallel = {}, std::stop_token stop = {});
    const LumaPlane &plane() const { return *plane_; }

private:
    friend double ssim(const SsimReference &reference, const LumaPlane &b, const ParallelFor &parallel,
                       std::stop_token stop);
    const LumaPlane *plane_;
    std::vector<float, UnsetAllocator<float>> means_;  // empty when the plane is smaller than the window
};

double ssim(const SsimReference &reference, const LumaPlane &b, const ParallelFor &parallel = {},
            std::stop_token stop = {});

// 10 log10(255^2 / MSE) over all pixels; +infinity for equal planes, NaN
// when the sizes differ or the planes are empty.
double psnr(const LumaPlane &a, const LumaPlane &b);

}  // namespace scoring
