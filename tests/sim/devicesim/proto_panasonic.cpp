// Simulated Panasonic network cameras answering the discovery request on UDP port 10670.
//
// The request is the 70-byte frame: 00 01, payload length 00 12, 00 0D, zeros, the signature
// 20 11 1E 11 23 1F 1E 19 13 at 24, the type-only items FFF0 000E 0020 0021 0025 00B8 00B3 00B7
// 00A8 at 48, FF FF at 66 and the checksum at 68 (the sum of bytes 0-67 plus 1). It is counted
// and answered once per device, to the sender's address and port, with a frame of the same
// header (the device's MAC at 6) whose items are type, length and value (big-endian):
// 0020 the IP, 0021 the mask, 0025 the HTTP port, 00A8 the model text, 00B7 the model flag,
// 00B3 block A and 00B8 block B (16 bytes each, the model code in the second byte), then FF FF
// and the checksum.
//
// Options:
//   silent              count and report requests, send nothing
//   no-text             leave out the model text item
//   flag=N              the model flag byte (default 0)
//   code=HEX            the model code in block B (default 91); block A carries code-a=HEX
//                       (default 00)
//   no-blocks           leave out both blocks
//   malformed=K[,K...]  before the good replies, one malformed datagram of each kind, per
//                       request: no-end (no FF FF), long-length (an item running past the
//                       datagram), bad-signature, short (40 bytes); other kinds are ignored. Each
//                       carries a MAC of its own (02-00-00-00-00-N) and the address 10.255.255.N
//
// Report lines: "query panasonic N" for the N-th request received (from 1).

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/sim/devicesim/protocol.h"

namespace {

constexpr std::uint16_t kPort = 10670;
constexpr std::uint8_t kSignature[9] = {0x20, 0x11, 0x1E, 0x11, 0x23, 0x1F, 0x1E, 0x19, 0x13};
constexpr std::uint8_t kRequestItems[20] = {0xFF, 0xF0, 0x00, 0x0E, 0x00, 0x20, 0x00,
                                            0x21, 0x00, 0x25, 0x00, 0xB8, 0x00, 0xB3,
                                            0x00, 0xB7, 0x00, 0xA8, 0xFF, 0xFF};

std::uint16_t Sum(const std::vector<std::uint8_t>& b) {
    unsigned sum = 1;
    for (std::uint8_t v : b) sum += v;
    return static_cast<std::uint16_t>(sum);
}

void PutWord(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

void PutItem(std::vector<std::uint8_t>& b, std::uint16_t type, const std::vector<std::uint8_t>& v,
             std::uint16_t length) {
    PutWord(b, type);
    PutWord(b, length);
    b.insert(b.end(), v.begin(), v.end());
}

std::vector<std::uint8_t> Address(std::uint32_t hostOrder) {
    return {static_cast<std::uint8_t>(hostOrder >> 24), static_cast<std::uint8_t>(hostOrder >> 16),
            static_cast<std::uint8_t>(hostOrder >> 8), static_cast<std::uint8_t>(hostOrder)};
}

bool IsRequest(devicesim::Bytes d) {
    if (d.size() < 70) return false;
    const std::uint8_t head[6] = {0x00, 0x01, 0x00, 0x12, 0x00, 0x0D};
    if (std::memcmp(d.data(), head, 6) != 0 || std::memcmp(d.data() + 24, kSignature, 9) != 0 ||
        std::memcmp(d.data() + 48, kRequestItems, sizeof kRequestItems) != 0)
        return false;
    unsigned sum = 1;
    for (std::size_t i = 0; i < 68; ++i) sum += d[i];
    return d[68] == ((sum >> 8) & 0xFF) && d[69] == (sum & 0xFF);
}

class PanasonicCamera : public devicesim::Protocol {
  public:
    explicit PanasonicCamera(devicesim::Host& host) : host_(host) {}

    devicesim::Binding Bind() override { return {.udpPorts = {kPort}}; }

    void OnDatagram(std::uint16_t localPort, const devicesim::Endpoint& from,
                    devicesim::Bytes data) override {
        if (!IsRequest(data)) return;
        ++queries_;
        host_.Report("query panasonic " + std::to_string(queries_));
        if (host_.Options().Has("silent")) return;
        const auto& devices = host_.Devices();
        if (!devices.empty()) {
            devicesim::SendMalformed(host_, localPort, from, [&](const std::string& kind, int n) {
                return Malformed(kind, devices.front(), n);
            });
        }
        for (const devicesim::Device& dev : devices) host_.SendTo(localPort, from, Reply(dev));
    }

  private:
    std::uint8_t HexOption(const char* key, std::uint8_t fallback) const {
        if (!host_.Options().Has(key)) return fallback;
        return static_cast<std::uint8_t>(
            std::strtoul(host_.Options().Get(key).c_str(), nullptr, 16));
    }

    // The frame with the items and, unless `end` is false, FF FF and the checksum.
    std::vector<std::uint8_t> Reply(const devicesim::Device& dev, bool end = true,
                                    std::uint16_t ipLength = 4) const {
        const devicesim::OptionSet& opt = host_.Options();
        std::vector<std::uint8_t> b(48, 0);
        b[1] = 0x01;
        b[5] = 0x0D;
        std::memcpy(&b[6], dev.mac.data(), 6);
        std::memcpy(&b[24], kSignature, sizeof kSignature);
        PutItem(b, 0x0020, Address(dev.ip), ipLength);
        PutItem(b, 0x0021, Address(dev.mask), 4);
        PutItem(
            b, 0x0025,
            {static_cast<std::uint8_t>(dev.httpPort >> 8), static_cast<std::uint8_t>(dev.httpPort)},
            2);
        if (!opt.Has("no-text")) {
            const std::string text = dev.model.substr(0, 31);
            PutItem(b, 0x00A8, std::vector<std::uint8_t>(text.begin(), text.end()),
                    static_cast<std::uint16_t>(text.size()));
        }
        PutItem(b, 0x00B7, {static_cast<std::uint8_t>(opt.GetInt("flag", 0))}, 1);
        if (!opt.Has("no-blocks")) {
            std::vector<std::uint8_t> block(16, 0);
            block[1] = HexOption("code-a", 0x00);
            PutItem(b, 0x00B3, block, 16);
            block[1] = HexOption("code", 0x91);
            PutItem(b, 0x00B8, block, 16);
        }
        const std::size_t payload = b.size() - 48;
        b[2] = static_cast<std::uint8_t>(payload >> 8);
        b[3] = static_cast<std::uint8_t>(payload);
        if (end) {
            PutWord(b, 0xFFFF);
            PutWord(b, Sum(b));
        }
        return b;
    }

    std::vector<std::uint8_t> Malformed(const std::string& kind, devicesim::Device dev,
                                        int n) const {
        dev.mac = {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(n)};
        dev.ip = 0x0AFFFF00u | static_cast<std::uint32_t>(n);
        if (kind == "no-end") return Reply(dev, false);
        if (kind == "long-length") return Reply(dev, false, 0x0400);
        std::vector<std::uint8_t> b = Reply(dev);
        if (kind == "bad-signature") {
            b[32] ^= 0x01;
        } else if (kind == "short") {
            b.resize(40);
        } else {
            b.clear();
        }
        return b;
    }

    devicesim::Host& host_;
    int queries_ = 0;
};

devicesim::Registrar reg("panasonic",
                         [](devicesim::Host& h) { return std::make_unique<PanasonicCamera>(h); });

}  // namespace
