// Reads and writes an NVR's network settings through its CGI script param.cgi over HTTP.
//
// Both operations block their caller (the transfer object keeps the GUI live meanwhile), show
// no message and report through their result; the callers turn results into messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace http {
class InternetTransfer;
}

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

// Document of the read request (path and query, no leading "/").
inline constexpr std::string_view kNvrGetDocument = "param.cgi?action=get&group=svr.network";
// Prefix of the write request's document; the query follows it.
inline constexpr std::string_view kNvrSetDocument = "param.cgi?action=set&";

// Reads the NVR at host:port with the login. Status -10 when the transfer object is busy (the
// object is not touched), -20 for a reply without a line break, -1 for every other failure
// (no connection, HTTP error, fewer than 16 lines, a line without "=", a bad number, a port
// that does not fit 16 bits); fields stored before a failure keep their values.
NvrNetInfo GetNvrNetwork(http::InternetTransfer& inet, const std::string& host, std::int32_t port,
                         const std::string& user, const std::string& password);

// Sends new settings to the NVR at host:port. Returns 1 when the NVR answered "OK...", 0 for
// "error...", -20 for another answer, -10 for an empty answer or a busy transfer object, -1 for
// a failed request. Shows the hourglass while it runs.
std::int32_t SetNvrNetwork(http::InternetTransfer& inet, const std::string& host, std::int32_t port,
                           const std::string& user, const std::string& password,
                           const std::string& ip, std::int32_t httpPort, const std::string& mask,
                           const std::string& gateway, const std::string& dns1,
                           const std::string& dns2);

// The parts of the two operations that touch no network.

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
