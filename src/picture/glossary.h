// The measures' names explained in one line each, for the tooltips wherever
// the window's additions show the words.
#pragma once

inline constexpr char SsimExplained[] =
    "SSIM: how alike the two pictures' brightness is in structure; 1 = identical (colour is not seen)";
inline constexpr char PsnrExplained[] =
    "PSNR: the brightness's mean error in decibels; higher is closer, and above about 45 dB hardly any is left";
inline constexpr char ButteraugliExplained[] =
    "Butteraugli: libjxl's model of the eye; below 1.0 the file looks the same as the original, above 4.0 it "
    "looks worse. The plain value is the worst spot, the 3-norm an average over the picture";
inline constexpr char KneeExplained[] =
    "The knee: where the curve of likeness against bytes bends; above it, more bytes buy little more likeness";
inline constexpr char SourceExplained[] =
    "Source: the file you opened, its format and size and, for a JPEG, the quality it was saved at, estimated "
    "from its tables";
