// What the picture opened was: "source: JPEG about q87, 3,066,986 bytes".
#pragma once

#include "scoring/jpegquality.h"

#include <QString>
#include <cstdint>

// 3066986 -> "3,066,986", whatever the locale.
QString GroupedNumber(int64_t value);

// formatName as the ladder names formats ("JPEG", "PNG"...); quality only
// for JPEG sources.
QString SourceText(const QString &formatName, const scoring::SourceQuality &quality, int64_t size);
