// Reads and writes an NVR's network settings through its CGI script param.cgi over HTTP.
//
// Both operations block their caller (the transfer object keeps the GUI live meanwhile), show
// no message and report through their result; the callers turn results into messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tool/NvrReply.h"

namespace http {
class InternetTransfer;
}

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
