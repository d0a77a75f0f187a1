#include "additions.h"

#include "desktop/habits.h"
#include "inspector/inspector.h"
#include "picture/picture.h"
#include "quality/tools.h"

TAdditions InstallAdditions(TWorkingPicture *picture) {
    TAdditions additions;
    InstallDesktopHabits(picture);
    additions.Quality = new TQualityTools(picture);
    InstallInspector(picture);
    // Last, so the view's menu leads with the quality tools and ends with the view's own.
    InstallViewMenuHabits(picture);
    return additions;
}
