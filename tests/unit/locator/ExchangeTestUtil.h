// Shared pieces of the exchange and control tests: a recording exchange callback, datagrams to
// the loopback address and reply builders.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "locator/ExchangeDialog.h"
#include "locator/ShortReply.h"
#include "locator/TaggedPacket.h"

namespace loctest {

struct Note {
    std::int32_t kind = 0;
    std::int32_t code = 0;
    std::string failureText;
    std::optional<CServerProp> device;
    const CServerProp* target = nullptr;
    std::int32_t extra = 0;
};

// Records every report; react (if set) runs after the report is recorded.
struct Recorder {
    std::vector<Note> notes;
    std::function<void(CExchangeDialog*, const ExchangeNotify&)> react;

    std::vector<std::int32_t> Codes() const {
        std::vector<std::int32_t> out;
        for (const auto& n : notes) out.push_back(n.code);
        return out;
    }
    int Count(std::int32_t code) const {
        int k = 0;
        for (const auto& n : notes) k += n.code == code;
        return k;
    }
};

inline int RecordNotify(void* context, CExchangeDialog* dialog, ExchangeNotify* notify) {
    auto* r = static_cast<Recorder*>(context);
    Note n;
    n.kind = notify->kind;
    n.code = notify->code;
    if (notify->failureText != nullptr) n.failureText = notify->failureText;
    if (notify->device != nullptr) n.device = *notify->device;
    n.target = notify->target;
    n.extra = notify->extra;
    r->notes.push_back(std::move(n));
    if (r->react) r->react(dialog, *notify);
    return 0;
}

// Runs fn once the current modal loop is running.
inline void Later(std::function<void()> fn) {
    QTimer::singleShot(0, std::move(fn));
}

// One datagram to 127.0.0.1:port from a socket of its own; true when all of it went out.
inline bool SendToLoopback(unsigned port, const std::vector<std::uint8_t>& data) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ssize_t n =
        ::sendto(s, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(s);
    return n == static_cast<ssize_t>(data.size());
}

inline std::uint32_t Ip(const char* text) {
    return inet_addr(text);
}

// A camera's settings as a record.
inline CServerProp Camera(std::uint8_t lastMacByte, const char* ip, int port) {
    CServerProp r;
    const std::uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, lastMacByte};
    r.SetMacBytes(mac);
    r.ipAddress = Ip(ip);
    r.subnetMask = Ip("255.255.255.0");
    r.gateway = Ip("10.0.0.1");
    r.dns1 = Ip("10.0.0.2");
    r.dns2 = Ip("10.0.0.3");
    r.dns3 = Ip("10.0.0.4");
    r.httpPort = port;
    return r;
}

// A tagged reply (command 2) or refusal (command 3) carrying the record's settings.
inline std::vector<std::uint8_t> TaggedReply(const std::string& requesterId, const CServerProp& r,
                                             std::uint8_t command = TAGGED_CMD_REPLY,
                                             const char* refusal = "") {
    TaggedPacket p;
    InitTaggedHeader(p, requesterId);
    FillTaggedSet(p, r);
    p.SetCommand(command);
    std::strncpy(reinterpret_cast<char*>(p.data() + TaggedPacket::kRefusalTextOffset), refusal,
                 TaggedPacket::kRefusalTextSize - 1);
    return {p.bytes.begin(), p.bytes.end()};
}

// An "IPCam" reply of `size` bytes (at least 70 for a valid one) with the port text at 50.
inline std::vector<std::uint8_t> ShortReplyBytes(const CServerProp& r, std::size_t size,
                                                 const std::string& portText) {
    std::vector<std::uint8_t> b(std::max<std::size_t>(size, 71), 0);
    std::memcpy(b.data(), ShortReply::kSignature, ShortReply::kSignatureSize);
    std::memcpy(b.data() + ShortReply::kIpOffset, &r.ipAddress, 4);
    std::memcpy(b.data() + ShortReply::kMacOffset, r.macAddress, 6);
    std::memcpy(b.data() + ShortReply::kSubnetOffset, &r.subnetMask, 4);
    std::memcpy(b.data() + ShortReply::kGatewayOffset, &r.gateway, 4);
    std::memcpy(b.data() + ShortReply::kHttpPortTextOffset, portText.data(),
                std::min<std::size_t>(portText.size(), ShortReply::kHttpPortTextSize));
    std::memcpy(b.data() + ShortReply::kDns1Offset, &r.dns1, 4);
    std::memcpy(b.data() + ShortReply::kDns2Offset, &r.dns2, 4);
    b.resize(size);
    return b;
}

}  // namespace loctest
