// Protocol "nvr": the NVR's parameter script over HTTP on the device's HTTP port (--port), as
// tests/sim/nvr_server.h describes; its options come from --opt. Bad option values end the
// simulator with an error. A set the NVR accepts also changes the device table (address, mask,
// gateway, DNS 1 and 2, HTTP port); the listening port stays.
//
// Report lines: "request TARGET" for a request that passed the login, "unauthorized TARGET"
// for one answered with 401.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/sim/devicesim/protocol.h"
#include "tests/sim/nvr_server.h"

namespace {

constexpr std::size_t kMaxRequestHead = 65536;

std::string AddressText(std::uint32_t ip) {
    return ip == 0 ? std::string() : devicesim::IpText(ip);
}

std::uint32_t AddressValue(const std::string& text) {
    return devicesim::ParseIp(text).value_or(0);
}

class Nvr : public devicesim::Protocol {
  public:
    explicit Nvr(devicesim::Host& host) : host_(host) {
        for (const auto& [key, value] : host_.Options().All()) {
            if (!nvrsim::NvrConfig::Knows(key)) continue;  // another protocol's option
            std::string why;
            if (!base_.ApplyOption(key, value, &why)) {
                std::fprintf(stderr, "error nvr: %s\n", why.c_str());
                std::exit(1);
            }
        }
    }

    devicesim::Binding Bind() override {
        devicesim::Binding binding;
        const std::vector<devicesim::Device>& devices = host_.Devices();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            std::uint16_t port = devices[i].httpPort;
            if (nvrs_.count(port) != 0) continue;  // one NVR per port: the first device on it
            nvrsim::NvrConfig config = base_;
            config.ip = AddressText(devices[i].ip);
            config.mask = AddressText(devices[i].mask);
            config.gateway = AddressText(devices[i].gateway);
            config.dns1 = AddressText(devices[i].dns[0]);
            config.dns2 = AddressText(devices[i].dns[1]);
            config.httpPort = port;
            nvrs_.emplace(port, Entry{i, std::make_unique<nvrsim::NvrDevice>(config)});
            binding.tcpPorts.push_back(port);
        }
        return binding;
    }

    void OnTcpData(const devicesim::TcpConnectionPtr& conn) override {
        if (conn->state) return;  // answered already; the connection is closing
        std::size_t length = nvrsim::NvrDevice::RequestHeadLength(conn->input);
        if (length == 0) {
            if (conn->input.size() > kMaxRequestHead) conn->Close();
            return;
        }
        auto it = nvrs_.find(conn->LocalPort());
        if (it == nvrs_.end()) {
            conn->Close();
            return;
        }
        conn->state = std::make_shared<bool>(true);
        std::string head = conn->input.substr(0, length);
        conn->input.erase(0, length);

        Entry& entry = it->second;
        std::vector<std::string> reports;
        std::vector<std::string> before = entry.nvr->NetworkLines();
        std::string response = entry.nvr->Respond(head, reports);
        for (const std::string& line : reports) host_.Report(line);
        if (entry.nvr->NetworkLines() != before) Apply(entry);

        int delay = entry.nvr->config().delayMs;
        if (delay <= 0) {
            conn->Send(response);
            conn->Close();
            return;
        }
        host_.After(delay, [conn, response] {
            conn->Send(response);
            conn->Close();
        });
    }

  private:
    struct Entry {
        std::size_t device;
        std::unique_ptr<nvrsim::NvrDevice> nvr;
    };

    // Copies the NVR's first address set and port into the device table.
    void Apply(const Entry& entry) {
        std::vector<devicesim::Device>& devices = host_.Devices();
        if (entry.device >= devices.size()) return;
        std::vector<std::string> lines = entry.nvr->NetworkLines();
        auto value = [&lines](std::size_t i) { return lines[i].substr(lines[i].find('=') + 1); };
        devicesim::Device& dev = devices[entry.device];
        dev.ip = AddressValue(value(0));
        dev.mask = AddressValue(value(1));
        dev.gateway = AddressValue(value(2));
        dev.dns[0] = AddressValue(value(3));
        dev.dns[1] = AddressValue(value(4));
        long port = std::strtol(value(10).c_str(), nullptr, 10);
        if (port > 0 && port <= 65535) dev.httpPort = static_cast<std::uint16_t>(port);
    }

    devicesim::Host& host_;
    nvrsim::NvrConfig base_;
    std::map<std::uint16_t, Entry> nvrs_;
};

devicesim::Registrar reg("nvr", [](devicesim::Host& h) { return std::make_unique<Nvr>(h); });

}  // namespace
