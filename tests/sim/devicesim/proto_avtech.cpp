// Simulated AVTECH cameras and DVRs answering the "AV_SEARCH" request on UDP port 7777.
//
// The request is 76 bytes: "AV_SEARCH" and a zero byte, 01 at 16, a user name field at 24
// and a password field at 40 (16 bytes each, zero-padded), 3333 little-endian at 72. It is
// counted and answered once per device, to the sender's address on port 3332, with 76 bytes:
// "AV_SEARCH" and a zero, 01 at 16, the device kind at 17, the MAC at 18, the IP at 56, the
// mask at 60 and the HTTP port little-endian at 72.
//
// Options:
//   silent              count and report requests, send nothing
//   kinds=HEX[,HEX...]  the kind bytes, given to the devices in turn (default 20, a fixed
//                       camera); 11 PTZ, 53/55/57 4/8/16-channel DVRs
//   login=USER:PASS     answer only a request carrying this login (default: any login); a
//                       request with another login is counted and reported as refused
//   malformed=K[,K...]  before the good replies, one malformed datagram of each kind, per
//                       request: short (73 bytes), version (byte 16 is 2), name (byte 9 not
//                       zero); other kinds are ignored. Each carries a MAC of its own
//                       (02-00-00-00-00-N) and the address 10.255.255.N
//
// Report lines: "query avtech N" for the N-th request received (from 1), "query avtech N
// refused" when its login is not the one asked for. The login itself is never reported.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/sim/devicesim/protocol.h"

namespace {

constexpr std::uint16_t kPort = 7777;
constexpr std::uint16_t kReplyPort = 3332;
constexpr std::size_t kSize = 76;

void PutAddress(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t hostOrder) {
    b[at] = static_cast<std::uint8_t>(hostOrder >> 24);
    b[at + 1] = static_cast<std::uint8_t>(hostOrder >> 16);
    b[at + 2] = static_cast<std::uint8_t>(hostOrder >> 8);
    b[at + 3] = static_cast<std::uint8_t>(hostOrder);
}

// The zero-padded text of a 16-byte field.
std::string FieldText(devicesim::Bytes d, std::size_t at) {
    const char* p = reinterpret_cast<const char*>(d.data() + at);
    return std::string(p, strnlen(p, 16));
}

class AvtechDevice : public devicesim::Protocol {
  public:
    explicit AvtechDevice(devicesim::Host& host) : host_(host) {
        for (const auto& k : devicesim::SplitList(host_.Options().Get("kinds", "20")))
            kinds_.push_back(static_cast<std::uint8_t>(std::strtoul(k.c_str(), nullptr, 16)));
        if (kinds_.empty()) kinds_.push_back(0x20);
    }

    devicesim::Binding Bind() override { return {.udpPorts = {kPort}}; }

    void OnDatagram(std::uint16_t localPort, const devicesim::Endpoint& from,
                    devicesim::Bytes data) override {
        if (data.size() != kSize || std::memcmp(data.data(), "AV_SEARCH\0", 10) != 0 ||
            data[16] != 0x01 || data[72] != 0x05 || data[73] != 0x0D)
            return;
        ++queries_;
        if (!LoginAccepted(data)) {
            host_.Report("query avtech " + std::to_string(queries_) + " refused");
            return;
        }
        host_.Report("query avtech " + std::to_string(queries_));
        if (host_.Options().Has("silent")) return;
        const devicesim::Endpoint to{from.ip, kReplyPort};
        const auto& devices = host_.Devices();
        if (!devices.empty()) {
            devicesim::SendMalformed(host_, localPort, to, [&](const std::string& kind, int n) {
                return Malformed(kind, devices.front(), n);
            });
        }
        for (std::size_t i = 0; i < devices.size(); ++i)
            host_.SendTo(localPort, to, Reply(devices[i], kinds_[i % kinds_.size()]));
    }

  private:
    bool LoginAccepted(devicesim::Bytes data) const {
        if (!host_.Options().Has("login")) return true;
        const std::string login = host_.Options().Get("login");
        return login == FieldText(data, 24) + ":" + FieldText(data, 40);
    }

    static std::vector<std::uint8_t> Reply(const devicesim::Device& dev, std::uint8_t kind) {
        std::vector<std::uint8_t> b(kSize, 0);
        std::memcpy(b.data(), "AV_SEARCH", 9);
        b[16] = 0x01;
        b[17] = kind;
        std::memcpy(&b[18], dev.mac.data(), 6);
        PutAddress(b, 56, dev.ip);
        PutAddress(b, 60, dev.mask);
        b[72] = static_cast<std::uint8_t>(dev.httpPort & 0xFF);
        b[73] = static_cast<std::uint8_t>(dev.httpPort >> 8);
        return b;
    }

    std::vector<std::uint8_t> Malformed(const std::string& kind, devicesim::Device dev,
                                        int n) const {
        dev.mac = {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(n)};
        dev.ip = 0x0AFFFF00u | static_cast<std::uint32_t>(n);
        std::vector<std::uint8_t> b = Reply(dev, kinds_.front());
        if (kind == "short") {
            b.resize(73);
        } else if (kind == "version") {
            b[16] = 0x02;
        } else if (kind == "name") {
            b[9] = 'X';
        } else {
            b.clear();
        }
        return b;
    }

    devicesim::Host& host_;
    std::vector<std::uint8_t> kinds_;
    int queries_ = 0;
};

devicesim::Registrar reg("avtech",
                         [](devicesim::Host& h) { return std::make_unique<AvtechDevice>(h); });

}  // namespace
