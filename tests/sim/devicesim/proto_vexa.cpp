// Simulated cameras of the maker's short protocol as the discovery engine's own-brand searcher
// meets them.
//
// Listens on 4022. The discovery query ("Qelvor", address flag 2, gateway flag and first reserved
// flag 0, second reserved flag 2) is counted and answered once per device of the table with the
// reply layout: "IPCam", IP at 10, MAC at 14, mask at 20, gateway at 27, the HTTP port as text
// at 50, DNS at 61 and 65, the model code at 70; broadcast to 255.255.255.255:4022. The
// locator's query (gateway and first reserved flags 2), sets and replies are not answered.
//
// Options:
//   silent          count and report queries, send nothing
//   model-code=N    the model code byte (default: --model when it is a number, else 0)
//   port-text=T     the text at offset 50 instead of the port (at most five characters)
//   late=MS         answer MS milliseconds after the query
//
// Report lines: "query vexa N" for the N-th discovery query received (from 1).

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/sim/devicesim/protocol.h"

namespace {

constexpr std::uint16_t kPort = 4022;
constexpr std::size_t kQuerySize = 74;
constexpr std::size_t kReplySize = 71;

void PutAddress(std::vector<std::uint8_t>& b, std::size_t offset, std::uint32_t hostOrder) {
    const std::uint32_t v = htonl(hostOrder);
    std::memcpy(b.data() + offset, &v, sizeof v);
}

class VexaCamera : public devicesim::Protocol {
  public:
    explicit VexaCamera(devicesim::Host& host) : host_(host) {}

    devicesim::Binding Bind() override { return {.udpPorts = {kPort}}; }

    void OnDatagram(std::uint16_t localPort, const devicesim::Endpoint&,
                    devicesim::Bytes data) override {
        if (!IsDiscoveryQuery(data)) return;
        ++queries_;
        host_.Report("query vexa " + std::to_string(queries_));
        if (host_.Options().Has("silent")) return;
        const long long late = host_.Options().GetInt("late", 0);
        if (late > 0) {
            host_.After(static_cast<int>(late), [this, localPort] { Answer(localPort); });
        } else {
            Answer(localPort);
        }
    }

  private:
    static bool IsDiscoveryQuery(devicesim::Bytes d) {
        return d.size() >= kQuerySize && std::memcmp(d.data(), "Qelvor", 6) == 0 && d[6] == 2 &&
               d[25] == 0 && d[32] == 0 && d[60] == 2;
    }

    void Answer(std::uint16_t localPort) {
        for (const devicesim::Device& dev : host_.Devices()) {
            host_.SendTo(localPort, {devicesim::kBroadcast, kPort}, Reply(dev));
        }
    }

    std::vector<std::uint8_t> Reply(const devicesim::Device& dev) const {
        const devicesim::OptionSet& opt = host_.Options();
        std::vector<std::uint8_t> b(kReplySize, 0);
        std::memcpy(b.data(), "IPCam", 5);
        PutAddress(b, 10, dev.ip);
        std::memcpy(b.data() + 14, dev.mac.data(), 6);
        PutAddress(b, 20, dev.mask);
        PutAddress(b, 27, dev.gateway);
        const std::string port =
            opt.Has("port-text") ? opt.Get("port-text") : std::to_string(dev.httpPort);
        std::memcpy(b.data() + 50, port.data(), std::min<std::size_t>(port.size(), 5));
        PutAddress(b, 61, dev.dns[0]);
        PutAddress(b, 65, dev.dns[1]);
        long long code = opt.GetInt("model-code", -1);
        if (code < 0) code = std::strtol(dev.model.c_str(), nullptr, 10);
        b[70] = static_cast<std::uint8_t>(code);
        return b;
    }

    devicesim::Host& host_;
    int queries_ = 0;
};

devicesim::Registrar reg("vexa",
                         [](devicesim::Host& h) { return std::make_unique<VexaCamera>(h); });

}  // namespace
