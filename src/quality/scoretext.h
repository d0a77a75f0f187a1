// What the tooltips say about a file's cost and loss:
// "q30: 155,269 bytes, 5.1 % of the source, 0.142 bits per pixel, SSIM 0.9797, PSNR 42.5 dB, Butteraugli 2.31".
// What they say about the picture opened is the picture's (picture/source.h).
#pragma once

#include "picture/source.h"
#include "quality/scorejob.h"

#include <QString>
#include <cstdint>

// One file's line, with "computing..." for each score not there yet, a
// second line with the Butteraugli 3-norm once known, the verdict in words
// once a score is (verdict.h), and a note when the
// file is larger than the source (sourceSize 0: unknown, no share).
QString ScoreText(int quality, int64_t size, int64_t sourceSize, int width, int height, const TFileScores &scores);
