// The main window's additions beyond its described behaviour: the desktop's
// habits and the crop helper (desktop/), the scores, find-a-quality and the
// blink (quality/), and the Inspector (inspector/). Each knows only the
// window's picture; this is the one place that makes them and joins them to
// it, in the order their event filters and signals are to run.
#pragma once

class TQualityTools;
class TWorkingPicture;

struct TAdditions {
    TQualityTools *Quality = nullptr;
};

// Made as the window's children; the window owns them.
TAdditions InstallAdditions(TWorkingPicture *picture);
