/*
 * Converts between second and millisecond pairs and a single millisecond total, on which
 * normalising and comparing rest, and reads the wall clock. Local calendar fields are decoded from
 * a normalised copy.
 */
#include "netlib/timeval.h"

#include <sys/time.h>

#include <cerrno>
#include <ctime>

namespace netlib {

void TimeValNormalize(TimeVal* t) {
    if (t == nullptr) return;
    // The total is formed first so that mixed signs cancel: {2, -500} becomes 1500 and then {1,
    // 500}.
    long total = t->sec * 1000 + t->msec;
    t->sec = total / 1000;  // truncates toward zero: msec keeps the sign of the total
    t->msec = total % 1000;
}

long TimeValToMsec(const TimeVal& t) {
    return t.sec * 1000 + t.msec;
}

TimeVal TimeValFromMsec(long msec) {
    return TimeVal{msec / 1000, msec % 1000};
}

int TimeValCompare(const TimeVal& a, const TimeVal& b) {
    long x = TimeValToMsec(a);
    long y = TimeValToMsec(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

Status GetTimeOfDay(TimeVal* out) {
    if (out == nullptr) return kInvalidArgument;
    timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return LastSystemStatus();
    out->sec = ts.tv_sec;
    out->msec = ts.tv_nsec / 1000000;
    return kSuccess;
}

Status TimeDecodeLocal(const TimeVal& t, ParsedTime* out) {
    if (out == nullptr) return kInvalidArgument;
    TimeVal n = t;
    TimeValNormalize(&n);
    // Borrows a second so that the millisecond field is not negative: -1500 ms normalises to {-1,
    // -500} and becomes {-2, 500}, the same instant.
    if (n.msec < 0) {
        n.sec -= 1;
        n.msec += 1000;
    }
    time_t secs = static_cast<time_t>(n.sec);
    tm local;
    if (localtime_r(&secs, &local) == nullptr) return kInvalidArgument;
    out->wday = local.tm_wday;
    out->day = local.tm_mday;
    out->mon = local.tm_mon + 1;
    out->year = local.tm_year + 1900;
    out->sec = local.tm_sec;
    out->min = local.tm_min;
    out->hour = local.tm_hour;
    out->msec = static_cast<int>(n.msec);
    return kSuccess;
}

}  // namespace netlib
