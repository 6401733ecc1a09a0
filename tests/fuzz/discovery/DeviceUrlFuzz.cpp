// Feeds arbitrary location values to the description URL parse and the request it leads to,
// and arbitrary presentationURL values to their parse.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/text.h"
#include "discovery/Search/DeviceInfoReply.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);  // cut at a NUL by c_str
    char host[kDeviceHostSize];
    char path[kDevicePathSize];
    std::uint16_t port = 0;
    const int result = Device_ParseHttpUrl(url.c_str(), host, &port, path);
    Check(strnlen(host, sizeof host) < sizeof host && strnlen(path, sizeof path) < sizeof path);
    if (result == 0) {
        Check(port != 0 && host[0] != '\0' && path[0] != '\0');
        for (const char* p = path; *p != '\0'; ++p) {
            Check(static_cast<unsigned char>(*p) > 0x20 && *p != 0x7f);
        }
        char request[kDeviceRequestSize];
        Check(Device_FormatRequest(request, sizeof request, path, "255.255.255.255", port) > 0);
    } else {
        Check(result == -1 && port == 0 && host[0] == '\0' && path[0] == '\0');
    }

    char ip[16];
    std::uint16_t webPort = 0;
    Device_ParsePresentationUrl(url.c_str(), ip, &webPort);
    Check(webPort != 0);
    Check(ip[0] == '\0' || vantrel::ParseDotted(ip).has_value());
    return 0;
}
