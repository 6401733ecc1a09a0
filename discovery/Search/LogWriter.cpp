/*
 * Formats diagnostics and writes them to a log slot's file, to standard error or to both.
 * LogSelect notes the source position for the calling thread and returns the sink, which the
 * caller invokes next. A sink takes the busy flag, gets a time stamp that is rebuilt only when the
 * second changes, writes and flushes its line, and releases the flag. File lines are also counted,
 * and at the limit the current slot is switched and its file truncated.
 */
#include "discovery/Search/LogWriter.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "netlib/thread.h"
#include "netlib/timeval.h"

// The slots start closed, and a closed one makes the file sink return without writing.
LogSlot logSlots[kLogSlotCount] = {
    {0, "tmp", "/tmp/svrtmp.log", nullptr, 0},
    {1, "", "", nullptr, 0},
    {2, "", "", nullptr, 0},
};
std::int32_t logCurrentSlot = 0;
std::uint32_t logBytesWritten = 0;

namespace {

std::atomic_flag writerBusy = ATOMIC_FLAG_INIT;
std::atomic<LogClock> logClock{nullptr};

// What LogSelect recorded for the sink that follows on this thread. The level is kept as the
// writer always kept it, though no sink reads it.
struct LogSource {
    // Both pointers refer to the caller's path text, which is not copied and must live until the
    // sink has run; a __FILE__ literal does.
    const char* path = "";
    const char* baseName = "";
    int line = 0;
    int level = 0;
};
thread_local LogSource selectedSource;

// Each sink's stamp cache: the second it was built for and the text.
struct StampCache {
    // Differs from any current time, so the first use builds the text.
    std::int64_t seconds = -1;
    char text[64] = "";
};
StampCache fileStamp, stderrStamp, bothStamp;

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

LogTime SystemClock() {
    netlib::TimeVal now{};
    netlib::GetTimeOfDay(&now);
    return {now.sec, static_cast<int>(now.msec)};
}

LogTime Now() {
    LogClock clock = logClock.load();
    return clock ? clock() : SystemClock();
}

void AcquireWriter() {
    // Waits in sleeps of kLogWaitStepMs. The flag is not recursive: a thread that already holds it
    // would wait for itself forever, so code running under it must not log.
    while (writerBusy.test_and_set(std::memory_order_acquire)) {
        netlib::ThreadSleep(kLogWaitStepMs);
    }
}

void ReleaseWriter() {
    writerBusy.clear(std::memory_order_release);
}

// Refreshes the cache when the second has changed; returns the milliseconds of `now`.
int Stamp(StampCache& cache, const LogTime& now) {
    // Caches are shared between threads, so the writer must be held here.
    if (cache.seconds != now.seconds) {
        LogFormatStamp(now.seconds, cache.text, sizeof cache.text);
        cache.seconds = now.seconds;
    }
    return now.milliseconds;
}

// Writes one file line to the current slot; the writer must be held and the slot open.
void WriteFileLine(const StampCache& cache, int milliseconds, const char* message) {
    LogSlot& slot = logSlots[logCurrentSlot];
    const int written =
        std::fprintf(slot.file, "%s%d %s%s", cache.text, milliseconds, message, "\n");
    // A negative result from fprintf is an error and must not be added to the unsigned count.
    if (written > 0) logBytesWritten += static_cast<std::uint32_t>(written);
    std::fflush(slot.file);
    // Checked after the line is written, so a line is never split; the file may pass the limit by
    // part of one line.
    LogRotateIfFull();
}

bool CurrentSlotOpen() {
    const LogSlot& slot = logSlots[logCurrentSlot];
    return slot.open == 1 && slot.file != nullptr;
}

void WriteStderr(StampCache& cache, bool alsoFile, const char* format, va_list args) {
    va_list again;
    // The first vsnprintf uses up args, so formatting the message a second time for the file needs
    // its own copy.
    va_copy(again, args);
    AcquireWriter();
    // Closing the stream below closes only this duplicate; descriptor 2 stays open for the
    // process.
    const int copy = ::dup(2);
    std::FILE* stream = copy >= 0 ? ::fdopen(copy, "a") : nullptr;
    if (stream == nullptr) {
        if (copy >= 0) ::close(copy);
        ReleaseWriter();
        va_end(again);
        return;
    }
    const int ms = Stamp(cache, Now());
    char message[kLogMessageBuffer];
    std::vsnprintf(message, sizeof message, format, args);
    std::fprintf(stream, "%s%d %s (%d): %s%s", cache.text, ms, selectedSource.baseName,
                 selectedSource.line, message, "\n");
    std::fflush(stream);
    std::fclose(stream);
    if (alsoFile && CurrentSlotOpen()) {
        // The file line leaves out the source name and line number that standard error gets.
        std::vsnprintf(message, sizeof message, format, again);
        WriteFileLine(cache, ms, message);
    }
    ReleaseWriter();
    va_end(again);
}

}  // namespace

void LogSetClock(LogClock clock) {
    logClock.store(clock);
}

void LogFormatStamp(std::int64_t seconds, char* out, std::size_t size) {
    netlib::ParsedTime local{};
    if (netlib::TimeDecodeLocal(netlib::TimeVal{static_cast<long>(seconds), 0}, &local) !=
        netlib::kSuccess) {
        // Keeps the shape of a stamp, so a line is still written when the time cannot be decoded.
        std::snprintf(out, size, "0/0/0 0:0:0.");
        return;
    }
    // The milliseconds are printed straight after the final dot, and the numbers are not padded,
    // as in "2024/5/3 9:8:7.".
    std::snprintf(out, size, "%d/%d/%d %d:%d:%d.", local.year, local.mon, local.day, local.hour,
                  local.min, local.sec);
}

const char* SourceBaseName(const char* path) {
    if (path == nullptr) return "";
    const char* end = path + std::strlen(path);
    if (end == path) return path;
    // Trailing separators are skipped in the search but stay in the result, which points into the
    // path: "a/b/" gives "b/", and "//" gives "/".
    const char* last = end;  // end of the last component, before trailing separators
    while (last > path && IsSeparator(last[-1])) --last;
    if (last == path) return end - 1;  // separators only: the last one
    const char* start = last;
    while (start > path && !IsSeparator(start[-1])) --start;
    return start;
}

LogSink LogSelect(int level, int secondLevel, const char* sourcePath, int line) {
    // A null path becomes an empty text, so the sinks can print the base name without a check.
    selectedSource.path = sourcePath ? sourcePath : "";
    selectedSource.baseName = SourceBaseName(selectedSource.path);
    selectedSource.line = line;
    if (level <= 0) {
        selectedSource.level = secondLevel;
        return LogToFile;
    }
    selectedSource.level = level;
    return secondLevel <= 0 ? LogToStderr : LogToBoth;
}

void LogToFile(const char* format, ...) {
    AcquireWriter();
    if (!CurrentSlotOpen()) {
        ReleaseWriter();
        return;
    }
    const int ms = Stamp(fileStamp, Now());
    char message[kLogMessageBuffer];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    WriteFileLine(fileStamp, ms, message);
    ReleaseWriter();
}

void LogToStderr(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteStderr(stderrStamp, false, format, args);
    va_end(args);
}

void LogToBoth(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteStderr(bothStamp, true, format, args);
    va_end(args);
}

void LogRotateIfFull() {
    if (logBytesWritten < kLogRotateBytes) return;
    if (logCurrentSlot == 1) {
        logCurrentSlot = 2;
    } else if (logCurrentSlot == 2) {
        logCurrentSlot = 1;
    }
    // Slot 0 has no partner, so its own file is emptied and used again.
    LogReopenSlot(logCurrentSlot, 0);
    logBytesWritten = 0;
}

void LogReopenSlot(int slot, int flag) {
    if (slot < 0 || flag < 0 || slot >= kLogSlotCount) return;
    LogSlot& s = logSlots[slot];
    // Only a slot that is already open is reopened; a closed one is never opened here.
    if (s.open != 1) return;
    // Cleared first, so that a failed fopen leaves the slot closed and the sinks skip it. The
    // caller must hold the writer, as the old stream is closed here.
    s.open = 0;
    if (s.file != nullptr) std::fclose(s.file);
    s.file = std::fopen(s.path, "w");  // text mode, truncated
    if (s.file != nullptr) s.open = 1;
}
