// Feeds arbitrary datagrams to the SSDP answer parse and the pushed-description header search,
// as the multicast and pushed receive paths hand them over.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "discovery/Search/SsdpMessage.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kSsdpDatagramSize) return 0;
    static char buffer[kSsdpDatagramSize + 1];
    std::memcpy(buffer, data, size);
    buffer[size] = '\0';

    char url[kSsdpUrlSize];
    const int result = SSDP_ParseLocation(buffer, size, url);
    Check(result == 0 || result == -1);
    const std::size_t length = strnlen(url, sizeof url);
    Check(length < sizeof url);
    Check(std::strpbrk(url, "\r\n") == nullptr);
    if (result != 0) Check(length == 0);

    const long body = SSDP_FindHeaderEnd(buffer, size);
    Check(body == -1 || (body >= 4 && static_cast<std::size_t>(body) <= size &&
                         std::memcmp(buffer + body - 4, "\r\n\r\n", 4) == 0));
    return 0;
}
