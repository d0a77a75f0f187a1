/*
 * Builds a file's tooltip from its quality, size and scores: a size line with its share of the
 * source and bits per pixel when those are known, each score shown as pending, missing or a
 * number, then the 3-norm, the verdict and a note when the file outgrew the source.
 */
#include "quality/scoretext.h"

#include "quality/verdict.h"

#include <cmath>

QString ScoreText(int quality, int64_t size, int64_t sourceSize, int width, int height, const TFileScores &scores) {
    QString text = QStringLiteral("q%1: %2 bytes").arg(quality).arg(GroupedNumber(size));
    if (sourceSize > 0)
        text += QStringLiteral(", %1 % of the source").arg(double(size) * 100.0 / double(sourceSize), 0, 'f', 1);
    // For example, 155,269 bytes at 4000 by 3000 pixels are 1,242,152 bits over 12,000,000 pixels,
    // shown as 0.104.
    if (width > 0 && height > 0)
        text += QStringLiteral(", %1 bits per pixel").arg(double(size) * 8.0 / (double(width) * height), 0, 'f', 3);
    const QString computing = QStringLiteral("computing...");
    const QString missing = QStringLiteral("n/a");
    // A score reads "computing..." until its step ran, "n/a" when it ran but gave NaN, and "inf"
    // when infinite.
    auto number = [&](bool done, double v, int decimals) {
        if (!done)
            return computing;
        if (std::isnan(v))
            return missing;
        return std::isinf(v) ? QStringLiteral("inf") : QString::number(v, 'f', decimals);
    };
    text += QStringLiteral(", SSIM ") + number(scores.LumaDone, scores.Ssim, 4);
    const QString psnr = number(scores.LumaDone, scores.Psnr, 1);
    // The unit follows only a number or "inf"; "computing..." and "n/a" stand without it.
    text += QStringLiteral(", PSNR ") + psnr + (scores.LumaDone && psnr != missing ? QStringLiteral(" dB") : QString());
    text += QStringLiteral(", Butteraugli ") + number(scores.ButteraugliDone, scores.Distance.maxNorm, 2);
    if (scores.ButteraugliDone && !scores.Distance.valid() && !scores.Failure.isEmpty())
        text += QStringLiteral(" (%1)").arg(scores.Failure);
    if (scores.ButteraugliDone && scores.Distance.valid() && std::isfinite(scores.Distance.norm3))
        text += QStringLiteral("\nButteraugli 3-norm %1").arg(scores.Distance.norm3, 0, 'f', 2);
    const QString verdict = VerdictOf(scores).Text();
    if (!verdict.isEmpty())
        text += QStringLiteral("\nverdict: ") + verdict;
    if (sourceSize > 0 && size > sourceSize)
        text += QStringLiteral("\nlarger than the source file (%1 bytes)").arg(GroupedNumber(sourceSize));
    return text;
}
