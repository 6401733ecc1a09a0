// Simulated Sony network cameras answering the ENQ enquiry on UDP port 2380.
//
// The enquiry is the 14 bytes 02 "ENQ:network" FF 03; it is counted and answered once per
// device of the table, to the sender's address and port, with 02, the items
// "MAC:xx-xx-xx-xx-xx-xx", "MODEL:<model>", "IPADR:<ip>", "MASK:<mask>", "WEBPORT:<port>",
// each followed by FF, and 03. Anything else on the port is ignored.
//
// Options:
//   silent              count and report enquiries, send nothing
//   keys=long           the keys MACADDR, MODELNAME, MASKBITS in place of MAC, MODEL, MASK
//   mac=colon-upper     the MAC written "XX:XX:..." (default lower case with "-")
//   reverse             the items in the reverse order
//   malformed=K[,K...]  before the good replies, one malformed datagram of each kind, per
//                       enquiry: no-etx (the list ends after its last FF), no-stx (first byte
//                       01), no-mac, bad-mac (three pairs), long-ip (16 characters), full-ff
//                       (1500 bytes whose last byte is FF); other kinds are ignored. Each carries
//                       the first device's values with the address 10.255.255.N
//
// Report lines: "query sony N" for the N-th enquiry received (from 1).

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/sim/devicesim/protocol.h"

namespace {

constexpr std::uint16_t kPort = 2380;
constexpr std::uint8_t kEnquiry[14] = {0x02, 'E', 'N', 'Q', ':', 'n',  'e',
                                       't',  'w', 'o', 'r', 'k', 0xFF, 0x03};

std::vector<std::uint8_t> Frame(const std::vector<std::string>& items, bool stx = true,
                                bool etx = true) {
    std::vector<std::uint8_t> b;
    b.push_back(stx ? 0x02 : 0x01);
    for (const auto& item : items) {
        b.insert(b.end(), item.begin(), item.end());
        b.push_back(0xFF);
    }
    if (etx) b.push_back(0x03);
    return b;
}

class SonyCamera : public devicesim::Protocol {
  public:
    explicit SonyCamera(devicesim::Host& host) : host_(host) {}

    devicesim::Binding Bind() override { return {.udpPorts = {kPort}}; }

    void OnDatagram(std::uint16_t localPort, const devicesim::Endpoint& from,
                    devicesim::Bytes data) override {
        if (data.size() != sizeof kEnquiry || std::memcmp(data.data(), kEnquiry, sizeof kEnquiry))
            return;
        ++queries_;
        host_.Report("query sony " + std::to_string(queries_));
        if (host_.Options().Has("silent")) return;
        const auto& devices = host_.Devices();
        if (!devices.empty()) {
            devicesim::SendMalformed(host_, localPort, from, [&](const std::string& kind, int n) {
                return Malformed(kind, devices.front(), n);
            });
        }
        for (const devicesim::Device& dev : devices)
            host_.SendTo(localPort, from, Frame(Items(dev)));
    }

  private:
    std::string Mac(const devicesim::Device& dev) const {
        const bool colonUpper = host_.Options().Get("mac") == "colon-upper";
        std::string text;
        for (std::size_t i = 0; i < dev.mac.size(); ++i) {
            char pair[4];
            std::snprintf(pair, sizeof pair, colonUpper ? "%02X" : "%02x", dev.mac[i]);
            if (i > 0) text += colonUpper ? ':' : '-';
            text += pair;
        }
        return text;
    }

    std::vector<std::string> Items(const devicesim::Device& dev, const std::string& ip = {}) const {
        const bool longKeys = host_.Options().Get("keys") == "long";
        std::vector<std::string> items = {
            std::string(longKeys ? "MACADDR:" : "MAC:") + Mac(dev),
            std::string(longKeys ? "MODELNAME:" : "MODEL:") + dev.model,
            "IPADR:" + (ip.empty() ? devicesim::IpText(dev.ip) : ip),
            std::string(longKeys ? "MASKBITS:" : "MASK:") + devicesim::IpText(dev.mask),
            "WEBPORT:" + std::to_string(dev.httpPort),
        };
        if (host_.Options().Has("reverse")) std::reverse(items.begin(), items.end());
        return items;
    }

    std::vector<std::uint8_t> Malformed(const std::string& kind, const devicesim::Device& dev,
                                        int n) const {
        const std::string ip = "10.255.255." + std::to_string(n);
        std::vector<std::string> items = Items(dev, ip);
        if (kind == "no-etx") return Frame(items, true, false);
        if (kind == "no-stx") return Frame(items, false, true);
        if (kind == "no-mac") {
            items.erase(items.begin());
            return Frame(items);
        }
        if (kind == "bad-mac") {
            items[0] = "MAC:08-00-46";
            return Frame(items);
        }
        if (kind == "long-ip") {
            for (auto& item : items) {
                if (item.rfind("IPADR:", 0) == 0) item = "IPADR:192.168.100.1000";
            }
            return Frame(items);
        }
        if (kind != "full-ff") return {};
        // The good items, then filler items up to 1500 bytes, FF last, no 03.
        std::vector<std::uint8_t> b = Frame(items, true, false);
        while (b.size() < 1500) b.push_back(b.size() % 100 == 99 ? 0xFF : 'A');
        b.back() = 0xFF;
        return b;
    }

    devicesim::Host& host_;
    int queries_ = 0;
};

devicesim::Registrar reg("sony",
                         [](devicesim::Host& h) { return std::make_unique<SonyCamera>(h); });

}  // namespace
