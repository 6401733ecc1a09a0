#pragma once

#include <cstdint>
#include <cstdio>

// The engine's own log writer. A caller asks LogSelect for a sink and calls it at once:
//
//     LogSelect(0, 4, __FILE__, __LINE__)("socket() ERROR:%d\n", status);
//
// The file sink writes to the current log slot (none is open in this system, so it is silent);
// the standard-error sink adds the source base name and line; the third sink does both.

// One log file slot.
struct LogSlot {
    std::int32_t id;
    char name[32];
    char path[128];
    std::FILE* file;
    std::int32_t open;  // 1 when `file` is open
};

constexpr int kLogSlotCount = 3;
constexpr std::uint32_t kLogRotateBytes = 524288;  // 512 KiB
constexpr int kLogWaitStepMs = 10;
constexpr int kLogMessageBuffer = 192;  // at most 191 characters of a message are written

// Process-wide writer state. Every access to the slots, the counters and the sinks' stamp
// caches happens while the writer's busy flag is held.
extern LogSlot logSlots[kLogSlotCount];
extern std::int32_t logCurrentSlot;
extern std::uint32_t logBytesWritten;

using LogSink = void (*)(const char* format, ...);

// Picks the sink: LogToFile for level <= 0, otherwise LogToStderr for secondLevel <= 0, else
// LogToBoth. Records the source path, its base name and the line for the sink that follows
// (per thread, so that two threads logging at once never mix their sources).
LogSink LogSelect(int level, int secondLevel, const char* sourcePath, int line);

void LogToFile(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogToStderr(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogToBoth(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Switches between slots 1 and 2 (slot 0 stays current) and truncates the current slot's file
// once kLogRotateBytes characters have been written to it.
void LogRotateIfFull();

// Closes and reopens an open slot's file, truncated. Nothing for a negative slot or flag or a
// slot that is not open; a failed reopen leaves the slot closed.
void LogReopenSlot(int slot, int flag);

// The text after the last "/" or "\" of the path (see the .cpp for the corner cases).
const char* SourceBaseName(const char* path);

// Clock used for the stamps: seconds since the epoch and milliseconds. Tests may replace it;
// nullptr restores the system clock.
struct LogTime {
    std::int64_t seconds;
    int milliseconds;
};
using LogClock = LogTime (*)();
void LogSetClock(LogClock clock);

// The stamp "%d/%d/%d %d:%d:%d." of the local calendar time of `seconds` into `out`.
void LogFormatStamp(std::int64_t seconds, char* out, std::size_t size);

// Engine diagnostic: the level pair of every engine text (first level 0: the file sink).
#define ENGINE_LOG(secondLevel, ...) LogSelect(0, (secondLevel), __FILE__, __LINE__)(__VA_ARGS__)
