// The verdict of a file's scores (picture/verdict.h).
#pragma once

#include "picture/verdict.h"
#include "quality/scorejob.h"

TVerdict VerdictOf(const TFileScores &scores);
