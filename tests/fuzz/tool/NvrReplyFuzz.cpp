// Fuzzes the parse of an NVR's svr.network read reply: any body gives one of the three
// statuses, never a crash, and a status of 1 means all sixteen lines were there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tool/NvrReply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view reply(reinterpret_cast<const char*>(data), size);
    NvrNetInfo info;
    ParseNvrNetworkReply(reply, info);
    if (info.status != 1 && info.status != -1 && info.status != -20) std::abort();
    if (info.status == -20 && reply.find('\n') != std::string_view::npos) std::abort();
    if (info.status == 1) {
        std::size_t lf = 0;
        for (char c : reply) lf += c == '\n' ? 1 : 0;
        if (lf < 15) std::abort();
    }
    return 0;
}
