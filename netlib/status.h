// Status codes shared by every netlib call.
#pragma once

#include <cstdint>
#include <string>

namespace netlib {

// 0 is success; anything else names the failure. Completion callbacks that carry a byte count
// report failures as the negated status (a cancelled operation completes with -kCancelled).
using Status = std::int32_t;

inline constexpr Status kSuccess = 0;
inline constexpr Status kPending = 70002;          // operation queued; its completion follows
inline constexpr Status kInvalidArgument = 70004;  // missing or out-of-range argument
inline constexpr Status kNotFound = 70006;         // no such object, or nothing pending
inline constexpr Status kNoMemory = 70007;         // an allocation failed
inline constexpr Status kTooMany = 70010;          // a fixed capacity is exhausted
inline constexpr Status kBusy = 70011;             // operation key or timer entry already in use
inline constexpr Status kCancelled = 70014;        // operation cancelled (completions: -70014)

// A failing system call: kSystemBase + errno.
inline constexpr Status kSystemBase = 120000;

// Reserved for the DNS message parser.
inline constexpr Status kDnsBadSize = 320041;
inline constexpr Status kDnsBadClass = 320042;
inline constexpr Status kDnsBadName = 320043;

// kSystemBase + err, or kSystemBase + EINVAL when err is 0.
Status SystemStatus(int err);
// SystemStatus(errno) of the calling thread.
Status LastSystemStatus();

// A readable text for a status; a negative value is read as the negated status.
std::string StatusText(Status status);

}  // namespace netlib
