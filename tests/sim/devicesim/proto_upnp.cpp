// Simulated UPnP root devices as an SSDP searcher meets them.
//
// Listens on UDP 1900 in the group 239.255.255.250. An M-SEARCH ("M-SEARCH * HTTP/1.1" with
// the search target upnp:rootdevice or ssdp:all) is answered once per device of the table, by
// unicast from port 1900 to the sender, with an HTTP-style answer whose LOCATION header names
// the device's description: http://ADDRESS:PORT/dev<i>/desc.xml, where ADDRESS is this
// namespace's address towards the searcher and PORT the description port. When the request
// carries "Port: N" and the option upnp-push is given, the description is also sent as one
// datagram (header, blank line, XML) to the sender's address at port N.
//
// The descriptions are served over HTTP/1.1 on the description port: a request without a Host
// header gets "400 Bad Request" (as HTTP/1.1 requires it); the connection is closed after the
// reply unless upnp-mode=keepalive and the request lacks "Connection: close".
//
// A description holds, below root/device: manufacturer, friendlyName, modelDescription,
// modelName, modelNumber, serialNumber (the MAC as six hex pairs separated by ":"),
// presentationURL (http://DEVICE-IP:HTTP-PORT/) and, for an NVR, a service whose serviceId is
// two blanks followed by CR LF.
//
// Options:
//   upnp-kind=nvr|camera|media   what the description describes (default nvr)
//   upnp-maker=TEXT              manufacturer (default Orvane)
//   upnp-model-name=TEXT         modelName (default "Orvane_" + --model)
//   upnp-port=N                  description port (default 49152)
//   upnp-push                    also push descriptions to a "Port:" of the request
//   upnp-push-only               push, and send no answer with a LOCATION header
//   upnp-silent                  report M-SEARCHes, answer none
//   upnp-answer-from=N           answer only from the N-th M-SEARCH on (default 1)
//   upnp-location-host=IP        name IP in LOCATION instead of this namespace's address
//   upnp-location=TEXT           the whole LOCATION value (device 0 only), as given
//   upnp-mode=MODE               how descriptions are served:
//       normal      the reply at once, then close
//       404         "404 Not Found"
//       silent      read the request, never answer, never close
//       slow        the reply in 100-byte pieces, one every upnp-slow-ms (default 300)
//       keepalive   keep the connection open unless the request says "Connection: close"
//       exact1600   pad the reply to exactly 1600 bytes; exact1601 to 1601 bytes
//       case        element names in upper case
//       embedded    an embedded device with other values below the root device
//
// Report lines: "msearch N PORT LENGTH" for the N-th M-SEARCH (PORT the "Port:" value, or 0;
// LENGTH its bytes);
// "get PATH HOST" for every description request (HOST the Host header, or "-"); "pushed N" for
// the N-th pushed description sent.

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/sim/devicesim/protocol.h"

namespace {

constexpr std::uint16_t kSsdpPort = 1900;
constexpr std::uint32_t kSsdpGroup = 0xeffffffa;  // 239.255.255.250

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The value of header `name` (letter case ignored) of an HTTP-style head, blanks trimmed; nothing
// when absent.
std::optional<std::string> Header(const std::string& head, const std::string& name) {
    std::size_t at = 0;
    while ((at = head.find('\n', at)) != std::string::npos) {
        ++at;
        std::size_t end = head.find_first_of("\r\n", at);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(at, end - at);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && Lower(line.substr(0, colon)) == Lower(name)) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t") + 1);
            return value;
        }
    }
    return std::nullopt;
}

std::string MacColons(const devicesim::Device& dev) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", dev.mac[0], dev.mac[1],
                  dev.mac[2], dev.mac[3], dev.mac[4], dev.mac[5]);
    return text;
}

// The address of this namespace that a datagram to `peer` leaves from (host order).
std::uint32_t LocalAddressTowards(std::uint32_t peer) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(peer);
    to.sin_port = htons(9);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    std::uint32_t result = 0;
    if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        result = ntohl(local.sin_addr.s_addr);
    }
    ::close(s);
    return result;
}

class UpnpDevice : public devicesim::Protocol {
  public:
    explicit UpnpDevice(devicesim::Host& host) : host_(host) {
        const devicesim::OptionSet& opt = host_.Options();
        kind_ = opt.Get("upnp-kind", "nvr");
        mode_ = opt.Get("upnp-mode", "normal");
        port_ = static_cast<std::uint16_t>(opt.GetInt("upnp-port", 49152));
        static const char* const kinds[] = {"nvr", "camera", "media"};
        static const char* const modes[] = {"normal", "404",       "silent",    "slow", "keepalive",
                                            "exact1600", "exact1601", "case", "embedded"};
        if (std::find(std::begin(kinds), std::end(kinds), kind_) == std::end(kinds) ||
            std::find(std::begin(modes), std::end(modes), mode_) == std::end(modes) ||
            port_ == 0) {
            std::fprintf(stderr, "error upnp: bad upnp-kind, upnp-mode or upnp-port\n");
            std::exit(1);
        }
    }

    devicesim::Binding Bind() override {
        return {.udpPorts = {kSsdpPort}, .tcpPorts = {port_}, .multicastGroups = {kSsdpGroup}};
    }

    void OnDatagram(std::uint16_t, const devicesim::Endpoint& from,
                    devicesim::Bytes data) override {
        const std::string text(reinterpret_cast<const char*>(data.data()), data.size());
        if (text.rfind("M-SEARCH * HTTP/1.1\r\n", 0) != 0) return;
        const std::string target = Lower(Header(text, "ST").value_or(""));
        if (target != "upnp:rootdevice" && target != "ssdp:all") return;
        const std::string portText = Header(text, "Port").value_or("");
        const long pushPort = portText.empty() ? 0 : std::strtol(portText.c_str(), nullptr, 10);
        host_.Report("msearch " + std::to_string(++searches_) + " " + std::to_string(pushPort) +
                     " " + std::to_string(data.size()));
        const devicesim::OptionSet& opt = host_.Options();
        if (opt.Has("upnp-silent") || searches_ < opt.GetInt("upnp-answer-from", 1)) return;

        const std::uint32_t local = LocalAddressTowards(from.ip);
        const std::string locationHost =
            opt.Get("upnp-location-host", devicesim::IpText(local));
        const std::vector<devicesim::Device>& devices = host_.Devices();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (!opt.Has("upnp-push-only")) {
                std::string location = "http://" + locationHost + ":" + std::to_string(port_) +
                                       "/dev" + std::to_string(i) + "/desc.xml";
                if (i == 0 && opt.Has("upnp-location")) location = opt.Get("upnp-location");
                const std::string answer =
                    "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: " +
                    location + "\r\nSERVER: Linux/6 UPnP/1.0 devicesim/1\r\nST: " + target +
                    "\r\nUSN: uuid:" + MacColons(devices[i]) + "::upnp:rootdevice\r\n\r\n";
                host_.SendTo(kSsdpPort, from, Text(answer));
            }
            if ((opt.Has("upnp-push") || opt.Has("upnp-push-only")) && pushPort > 0 &&
                pushPort < 65536) {
                const std::string pushed =
                    "HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/xml\r\n\r\n" + Description(devices[i]);
                host_.SendTo(kSsdpPort, {from.ip, static_cast<std::uint16_t>(pushPort)},
                             Text(pushed));
                host_.Report("pushed " + std::to_string(++pushes_));
            }
        }
    }

    void OnTcpData(const devicesim::TcpConnectionPtr& conn) override {
        if (conn->state) return;  // answered (or ignored) already
        const std::size_t end = conn->input.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (conn->input.size() > 16384) conn->Close();
            return;
        }
        conn->state = std::make_shared<bool>(true);
        const std::string head = conn->input.substr(0, end + 2);
        conn->input.erase(0, end + 4);
        const std::size_t lineEnd = head.find("\r\n");
        const std::string line = head.substr(0, lineEnd);
        const std::size_t s1 = line.find(' ');
        const std::size_t s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
        const std::string path = s2 == std::string::npos ? "" : line.substr(s1 + 1, s2 - s1 - 1);
        const std::optional<std::string> hostHeader = Header(head, "Host");
        host_.Report("get " + (path.empty() ? std::string("-") : path) + " " +
                     hostHeader.value_or("-"));
        if (mode_ == "silent") return;

        const bool keepOpen =
            mode_ == "keepalive" && Lower(Header(head, "Connection").value_or("")) != "close";
        std::string reply;
        if (line.rfind("GET ", 0) != 0 || s2 == std::string::npos ||
            line.substr(s2 + 1) != "HTTP/1.1" || !hostHeader) {
            reply = Response(400, "Bad Request", "");
        } else if (mode_ == "404") {
            reply = Response(404, "Not Found", "");
        } else if (const devicesim::Device* dev = DeviceOfPath(path)) {
            reply = Response(200, "OK", Description(*dev));
            if (mode_ == "exact1600" || mode_ == "exact1601") {
                reply = Padded(*dev, mode_ == "exact1600" ? 1600 : 1601);
            }
        } else {
            reply = Response(404, "Not Found", "");
        }
        if (mode_ == "slow") {
            SendSlowly(conn, reply, 0);
            return;
        }
        conn->Send(reply);
        if (!keepOpen) conn->Close();
    }

  private:
    static devicesim::Bytes Text(const std::string& s) {
        return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
    }

    const devicesim::Device* DeviceOfPath(const std::string& path) const {
        const std::vector<devicesim::Device>& devices = host_.Devices();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (path == "/dev" + std::to_string(i) + "/desc.xml") return &devices[i];
        }
        return nullptr;
    }

    void SendSlowly(const devicesim::TcpConnectionPtr& conn, std::string rest, int piece) {
        const std::string now = rest.substr(0, 100);
        rest.erase(0, now.size());
        conn->Send(now);
        if (rest.empty()) {
            conn->Close();
            return;
        }
        const int delay = static_cast<int>(host_.Options().GetInt("upnp-slow-ms", 300));
        host_.After(delay, [this, conn, rest, piece] { SendSlowly(conn, rest, piece + 1); });
    }

    std::string Element(const std::string& name, const std::string& value) const {
        const std::string tag = mode_ == "case" ? Upper(name) : name;
        return "<" + tag + ">" + value + "</" + tag + ">\r\n";
    }

    std::string Description(const devicesim::Device& dev, std::size_t padding = 0) const {
        const devicesim::OptionSet& opt = host_.Options();
        const std::string maker = opt.Get("upnp-maker", "Orvane");
        std::string modelName = opt.Get("upnp-model-name", "Orvane_" + dev.model);
        std::string modelDescription = "Network Video Recorder";
        std::string friendly = dev.name;
        std::string deviceType = "urn:schemas-upnp-org:device:Basic:1";
        if (kind_ == "camera") {
            modelDescription = "IP Camera";
            modelName = opt.Get("upnp-model-name", dev.model);
        } else if (kind_ == "media") {
            modelDescription = "Media server";
            modelName = opt.Get("upnp-model-name", dev.model);
            deviceType = "urn:schemas-upnp-org:device:MediaServer:1";
        }
        const std::string presentation =
            "http://" + devicesim::IpText(dev.ip) + ":" + std::to_string(dev.httpPort) + "/";
        std::string body = "<?xml version=\"1.0\"?>\r\n";
        body += "<" + std::string(mode_ == "case" ? "ROOT" : "root") +
                " xmlns=\"urn:schemas-upnp-org:device-1-0\">\r\n";
        body += "<" + std::string(mode_ == "case" ? "DEVICE" : "device") + ">\r\n";
        body += Element("deviceType", deviceType);
        body += Element("friendlyName", friendly);
        body += Element("manufacturer", maker);
        body += Element("modelDescription", modelDescription);
        body += Element("modelName", modelName);
        body += Element("modelNumber", dev.model);
        body += Element("serialNumber", MacColons(dev));
        body += Element("presentationURL", presentation);
        if (kind_ == "nvr") {
            body += "<serviceList><service><serviceType>urn:orvane:service:nvr:1</serviceType>"
                    "<serviceId>  </serviceId>\r\n</service></serviceList>\r\n";
        }
        if (mode_ == "embedded") {
            body += "<deviceList><device>" + Element("friendlyName", "embedded part") +
                    Element("modelNumber", "EMB-1") +
                    Element("presentationURL", "http://192.0.2.1:1/") + "</device></deviceList>\r\n";
        }
        if (padding > 0) body += "<!--" + std::string(padding, 'p') + "-->";
        body += "</" + std::string(mode_ == "case" ? "DEVICE" : "device") + ">\r\n";
        body += "</" + std::string(mode_ == "case" ? "ROOT" : "root") + ">\r\n";
        return body;
    }

    // A 200 reply of exactly `total` bytes; the comment padding keeps the document valid.
    std::string Padded(const devicesim::Device& dev, std::size_t total) const {
        std::string reply = Response(200, "OK", Description(dev, 1));
        long padding = 1;
        // The Content-Length digits can change with the padding; settle in a few rounds.
        for (int round = 0; round < 4 && reply.size() != total; ++round) {
            padding += static_cast<long>(total) - static_cast<long>(reply.size());
            if (padding < 1) padding = 1;
            reply = Response(200, "OK", Description(dev, static_cast<std::size_t>(padding)));
        }
        return reply;
    }

    static std::string Response(int status, const std::string& reason, const std::string& body) {
        return "HTTP/1.1 " + std::to_string(status) + " " + reason +
               "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }

    devicesim::Host& host_;
    std::string kind_;
    std::string mode_;
    std::uint16_t port_;
    int searches_ = 0;
    int pushes_ = 0;
};

devicesim::Registrar reg("upnp",
                         [](devicesim::Host& h) { return std::make_unique<UpnpDevice>(h); });

}  // namespace
