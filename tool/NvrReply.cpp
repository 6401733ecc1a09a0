/*
 * Turns the NVR's reply texts into values and new settings into a query, without doing any I/O.
 * The read reply is cut into lines, and each line's value is stored by its position, not by its
 * key. Failed conversions travel as NvrConversionError: ParseNvrNetworkReply catches them and sets
 * a status, while Port16 lets them reach its caller.
 */
#include "tool/NvrReply.h"

#include <array>
#include <vector>

#include "common/text.h"

namespace {

using ConversionError = NvrConversionError;

// A decimal integer with an optional sign and blanks (a CR included) around it, within lo..hi.
long long ToInteger(std::string_view text, long long lo, long long hi) {
    // The parser reports failure in its result field, so both failures are turned into exceptions
    // before the value is used.
    const vantrel::WholeInteger n = vantrel::ParseWholeInteger(text, lo, hi);
    if (n.result == vantrel::IntegerParse::NotANumber) throw ConversionError("not a number");
    if (n.result == vantrel::IntegerParse::OutOfRange) throw ConversionError("number out of range");
    return n.value;
}

// Lines of the reply split at every LF; a CR before an LF stays. An empty reply has no lines.
std::vector<std::string_view> SplitLines(std::string_view reply) {
    std::vector<std::string_view> lines;
    if (reply.empty()) return lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t lf = reply.find('\n', start);
        if (lf == std::string_view::npos) {
            // The rest after the last LF is a line too, even when empty: "a=1\n" gives two lines,
            // "a=1" and an empty one.
            lines.push_back(reply.substr(start));
            return lines;
        }
        lines.push_back(reply.substr(start, lf - start));
        start = lf + 1;
    }
}

// The text after the first "=" up to the next "=" or the end of the line.
std::string_view ValueOf(std::string_view line) {
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) throw ConversionError("line without '='");
    std::string_view rest = line.substr(eq + 1);
    // With no second "=", find returns npos and substr keeps the whole rest. "a=b=c" gives "b",
    // and "a=" gives an empty value.
    return rest.substr(0, rest.find('='));
}

}  // namespace

int Port16(std::int32_t port) {
    // The limits are those of a signed 16-bit number: 32767 passes, 32768 throws.
    if (port < -32768 || port > 32767) throw ConversionError("port does not fit 16 bits");
    return port;
}

std::string PercentEncode(std::string_view text) {
    return vantrel::PercentEncode(text);
}

void ParseNvrNetworkReply(std::string_view reply, NvrNetInfo& info) {
    std::vector<std::string_view> lines = SplitLines(reply);
    // An empty reply has no lines at all, so it passes this test and ends as -1 in the loop below.
    if (lines.size() == 1) {
        info.status = -20;
        return;
    }
    std::array<std::string*, 10> texts = {
        &info.firstIp,  &info.firstMask,  &info.firstGateway,  &info.firstDns1,  &info.firstDns2,
        &info.secondIp, &info.secondMask, &info.secondGateway, &info.secondDns1, &info.secondDns2};
    try {
        for (std::size_t k = 0; k < 16; ++k) {
            // Tested line by line rather than up front, so a reply of 12 lines still fills the
            // first 12 fields before it fails. Lines after the sixteenth are ignored.
            if (k >= lines.size()) throw ConversionError("reply too short");
            std::string_view value = ValueOf(lines[k]);
            if (k < texts.size()) {
                *texts[k] = std::string(value);
                continue;
            }
            switch (k) {
                case 10:
                    info.httpPort =
                        static_cast<std::int32_t>(ToInteger(value, INT32_MIN, INT32_MAX));
                    break;
                case 11:
                    info.line11 = static_cast<std::int32_t>(ToInteger(value, INT32_MIN, INT32_MAX));
                    break;
                case 12:
                    info.line12 = static_cast<std::int32_t>(ToInteger(value, INT32_MIN, INT32_MAX));
                    break;
                case 13:
                    info.line13 = static_cast<std::int16_t>(ToInteger(value, INT16_MIN, INT16_MAX));
                    break;
                case 14:
                    info.line14 = static_cast<std::int16_t>(ToInteger(value, INT16_MIN, INT16_MAX));
                    break;
                // Only k = 15 arrives here, since 0 to 9 are handled above and 10 to 14 have their
                // own cases.
                default:
                    info.useFirstSet =
                        static_cast<std::int16_t>(ToInteger(value, INT16_MIN, INT16_MAX));
                    break;
            }
        }
    } catch (const ConversionError&) {
        info.status = -1;
        return;
    }
    // Reached only when all 16 lines were converted, so status 1 means a complete record.
    info.status = 1;
}

std::int32_t ClassifyNvrSetReply(std::string_view reply) {
    // Only the start of the answer counts, in exact letter case. substr shortens itself to the
    // text, so an answer of one character is no error and gives -20.
    if (reply.substr(0, 2) == "OK") return 1;
    if (reply.substr(0, 5) == "error") return 0;
    if (!reply.empty()) return -20;
    return -10;
}

std::string NvrSetQuery(const std::string& ip, std::int32_t httpPort, const std::string& mask,
                        const std::string& gateway, const std::string& dns1,
                        const std::string& dns2) {
    std::string query;
    auto add = [&query](std::string_view key, std::string_view value) {
        // The separator goes before every pair but the first, so skipped optional settings leave
        // no stray "&".
        if (!query.empty()) query += '&';
        query += PercentEncode(key);
        query += '=';
        query += PercentEncode(value);
    };
    add("svr.network.dhcp", "0");
    add("svr.network.staticipaddr", ip);
    add("svr.network.staticsubnetmask", mask);
    // An empty gateway or DNS server is left out rather than sent as an empty value.
    if (!gateway.empty()) add("svr.network.defaultrouter", gateway);
    if (!dns1.empty()) add("svr.network.staticdnsserver1", dns1);
    if (!dns2.empty()) add("svr.network.staticdnsserver2", dns2);
    add("svr.network.httpport", std::to_string(httpPort));
    return query;
}

