/*
 * Recognises replies of the short protocol and reads them into a CServerProp. IsShortReply looks
 * only at the signature, and ParseShortReply does not check it again, so the test belongs before
 * the parse.
 */
#include "locator/ShortReply.h"

#include "common/text.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

std::uint32_t AddressAt(std::span<const std::uint8_t> d, std::size_t offset) {
    // There is no bounds check here; the caller must have compared the datagram size with the
    // offset first.
    std::uint32_t value;
    std::memcpy(&value, d.data() + offset, sizeof value);
    return value;
}

// A decimal number as "%d" reads it; false when no digit is found; a value beyond int
// saturates.
bool ReadDecimal(std::span<const std::uint8_t> d, std::size_t pos, int& value) {
    if (pos >= d.size()) return false;
    const auto n = vantrel::ReadLeadingDecimal(d.data() + pos, d.size() - pos,
                                               static_cast<long long>(INT_MAX) + 1);
    if (!n.found) return false;
    // The clamp works on long long, so 2147483648 becomes INT_MAX before the cast narrows it.
    value = static_cast<int>(std::clamp<long long>(n.value, INT_MIN, INT_MAX));
    return true;
}

}  // namespace

bool IsShortReply(std::span<const std::uint8_t> datagram) {
    return datagram.size() >= ShortReply::kSignatureSize &&
           std::memcmp(datagram.data(), ShortReply::kSignature, ShortReply::kSignatureSize) == 0;
}

int ParseShortReply(CServerProp& record, std::span<const std::uint8_t> datagram,
                    std::size_t count) {
    record.protocol = LOCATOR_PROTOCOL_SHORT;
    // A count beyond the datagram is cut to its real size: 100 for an 80-byte datagram becomes 80.
    if (count > datagram.size()) count = datagram.size();
    if (count < ShortReply::kMinSize) return 0;
    std::span<const std::uint8_t> d = datagram.first(count);
    std::memcpy(record.macAddress, d.data() + ShortReply::kMacOffset, 6);
    record.ipAddress = AddressAt(d, ShortReply::kIpOffset);
    record.subnetMask = AddressAt(d, ShortReply::kSubnetOffset);
    record.gateway = AddressAt(d, ShortReply::kGatewayOffset);
    record.dns1 = AddressAt(d, ShortReply::kDns1Offset);
    record.dns2 = AddressAt(d, ShortReply::kDns2Offset);
    record.dns3 = 0;
    int port = 0;
    // On this failure the MAC and addresses are already written while httpPort keeps its old
    // value, so the record counts as filled only when 1 is returned.
    if (!ReadDecimal(d, ShortReply::kHttpPortTextOffset, port)) return 0;
    record.httpPort = port;
    return 1;
}
