#pragma once

// The parts of the NVR's CGI client that touch no network: the read reply's parse, the write
// reply's classification and the write's query. Free of Qt and HTTP, for the client, the tests
// and the fuzz target.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// The NVR's parameter group svr.network, filled by position from the read reply.
struct NvrNetInfo {
    std::int16_t status = 0;  // 1 read, -10 busy, -20 reply without a line break, -1 failure
    std::string firstIp;      // line 0: first (static) address set
    std::string firstMask;
    std::string firstGateway;
    std::string firstDns1;
    std::string firstDns2;
    std::string secondIp;  // line 5: second address set
    std::string secondMask;
    std::string secondGateway;
    std::string secondDns1;
    std::string secondDns2;
    std::int32_t httpPort = 0;  // line 10
    std::int32_t line11 = 0;
    std::int32_t line12 = 0;
    std::int16_t line13 = 0;
    std::int16_t line14 = 0;
    std::int16_t useFirstSet = 0;  // line 15: 1 selects the first address set
};

// A conversion that fails ends the operation like an error of the transfer object.
struct NvrConversionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The port as a 16-bit property value; NvrConversionError when it does not fit.
int Port16(std::int32_t port);

// Fills `info` from the read reply and sets its status (1, -20 or -1).
void ParseNvrNetworkReply(std::string_view reply, NvrNetInfo& info);

// Result of the write for the NVR's answer.
std::int32_t ClassifyNvrSetReply(std::string_view reply);

// The write's query: dhcp=0, IP and mask always, gateway and the DNS servers when not empty,
// the HTTP port last; keys and values percent-encoded.
std::string NvrSetQuery(const std::string& ip, std::int32_t httpPort, const std::string& mask,
                        const std::string& gateway, const std::string& dns1,
                        const std::string& dns2);

// Every byte outside letters, digits, "-", ".", "_" and "~" as %XX.
std::string PercentEncode(std::string_view text);
