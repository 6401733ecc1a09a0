/*
 * Maps errno values into the Status range and turns any known status into text. Callers use
 * LastSystemStatus right after a failed call, before something else overwrites errno.
 */
#include "netlib/status.h"

#include <cerrno>
#include <cstring>

namespace netlib {

Status SystemStatus(int err) {
    // A zero err would give the bare base, which names no error, so EINVAL stands in. ENOMEM, 12
    // on Linux, gives 120012.
    return kSystemBase + (err != 0 ? err : EINVAL);
}

Status LastSystemStatus() {
    return SystemStatus(errno);
}

std::string StatusText(Status status) {
    // Completions carry negated codes, so -70014 reads as 70014, "Operation cancelled".
    if (status < 0) status = -status;
    switch (status) {
        case kSuccess:
            return "Success";
        case kPending:
            return "Pending operation";
        case kInvalidArgument:
            return "Invalid argument";
        case kNotFound:
            return "Not found";
        case kNoMemory:
            return "Not enough memory";
        case kTooMany:
            return "Too many objects";
        case kBusy:
            return "Object is busy";
        case kCancelled:
            return "Operation cancelled";
        case kDnsBadSize:
            return "DNS: bad size";
        case kDnsBadClass:
            return "DNS: bad class";
        case kDnsBadName:
            return "DNS: bad name";
        default:
            break;
    }
    // Subtracting the base recovers the errno: 120013 asks for the text of error 13.
    if (status > kSystemBase && status < kSystemBase + 10000) {
        char buf[128];
        // GNU strerror_r returns the text, which may or may not be buf.
        const char* text = strerror_r(status - kSystemBase, buf, sizeof buf);
        return text;
    }
    return "Unknown error " + std::to_string(status);
}

}  // namespace netlib
