#include "butteraugli.h"

#include <memory>
#include <stdexcept>

#include <jxl/butteraugli.h>
#include <jxl/thread_parallel_runner.h>

namespace scoring {

Butteraugli butteraugli(const RgbImage &original, const RgbImage &distorted, unsigned threads)
{
    if (original.width != distorted.width || original.height != distorted.height)
        throw std::runtime_error("Butteraugli: the pictures differ in size");
    if (original.width <= 0 || original.height <= 0)
        throw std::runtime_error("Butteraugli: empty picture");
    std::unique_ptr<JxlButteraugliApi, decltype(&JxlButteraugliApiDestroy)> api(JxlButteraugliApiCreate(nullptr),
                                                                                  JxlButteraugliApiDestroy);
    if (!api)
        throw std::runtime_error("Butteraugli: libjxl could not start");
    std::unique_ptr<void, decltype(&JxlThreadParallelRunnerDestroy)> runner(nullptr, JxlThreadParallelRunnerDestroy);
    if (threads > 1) {
        runner.reset(JxlThreadParallelRunnerCreate(nullptr, threads));
        if (!runner)
            throw std::runtime_error("Butteraugli: libjxl could not start its threads");
        JxlButteraugliApiSetParallelRunner(api.get(), JxlThreadParallelRunner, runner.get());
    }
    // Interleaved 8-bit RGB, which libjxl takes as sRGB.
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::unique_ptr<JxlButteraugliResult, decltype(&JxlButteraugliResultDestroy)> result(
        JxlButteraugliCompute(api.get(), uint32_t(original.width), uint32_t(original.height), &format,
                              original.pixels.data(), original.pixels.size(), &format, distorted.pixels.data(),
                              distorted.pixels.size()),
        JxlButteraugliResultDestroy);
    if (!result)
        throw std::runtime_error("Butteraugli: libjxl could not compare the pictures");
    Butteraugli score;
    score.maxNorm = JxlButteraugliResultGetMaxDistance(result.get());
    score.norm3 = JxlButteraugliResultGetDistance(result.get(), 3.0f);
    return score;
}

}  // namespace scoring
