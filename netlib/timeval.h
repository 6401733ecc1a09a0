// Time values: seconds plus milliseconds.
#pragma once

#include "netlib/status.h"

namespace netlib {

struct TimeVal {
    long sec = 0;
    long msec = 0;
};

// Moves whole seconds out of msec so that 0 <= msec < 1000 when the value is not negative, and
// -1000 < msec <= 0 when it is.
void TimeValNormalize(TimeVal* t);
long TimeValToMsec(const TimeVal& t);
TimeVal TimeValFromMsec(long msec);
// Compares two values after normalising copies of them: <0, 0 or >0.
int TimeValCompare(const TimeVal& a, const TimeVal& b);

// Wall-clock time since the epoch.
Status GetTimeOfDay(TimeVal* out);

// Calendar fields in local time.
struct ParsedTime {
    int wday;  // 0 = Sunday
    int day;   // 1-31
    int mon;   // 1-12
    int year;  // e.g. 2009
    int sec;   // 0-59 (60 in a leap second)
    int min;
    int hour;
    int msec;  // 0-999
};

Status TimeDecodeLocal(const TimeVal& t, ParsedTime* out);

}  // namespace netlib
