// The ARP probe's bytes (RFC 826 layout, RFC 5227 probe form) and how answers are read.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/iphelper/arp_packet.h"

using iphelper::detail::BuildArpProbe;
using iphelper::detail::kArpPacketSize;
using iphelper::detail::ShowsAddressInUse;

namespace {

// The two addresses must differ, since ShowsAddressInUse tells a looped-back probe from another
// host's probe by the sender's hardware address. The first byte, 0x02, marks both as locally
// administered.
constexpr std::uint8_t kOwnMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr std::uint8_t kPeerMac[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

// inet_addr returns the address in network byte order, so its bytes in memory already have the
// order used in a packet.
std::uint32_t Ip(const char* text) {
    return inet_addr(text);
}

// An Ethernet/IPv4 ARP packet from its fields, laid out by hand.
std::vector<std::uint8_t> Packet(std::uint16_t op, const std::uint8_t sha[6], const char* spa,
                                 const char* tpa) {
    // The operation is written high byte first, so 2 becomes 00 02. The full packet has 8 fixed
    // bytes, then 6 + 4 for the sender and 6 + 4 for the target: 28 in all.
    std::vector<std::uint8_t> p = {0x00,
                                   0x01,
                                   0x08,
                                   0x00,
                                   6,
                                   4,
                                   static_cast<std::uint8_t>(op >> 8),
                                   static_cast<std::uint8_t>(op)};
    p.insert(p.end(), sha, sha + 6);
    const std::uint32_t s = Ip(spa);
    const std::uint32_t t = Ip(tpa);
    const auto* sb = reinterpret_cast<const std::uint8_t*>(&s);
    const auto* tb = reinterpret_cast<const std::uint8_t*>(&t);
    p.insert(p.end(), sb, sb + 4);
    // The target hardware address is six zero bytes; the count comes first in this call.
    p.insert(p.end(), 6, 0);
    p.insert(p.end(), tb, tb + 4);
    return p;
}

TEST(ArpPacket, ProbeBytes) {
    std::uint8_t out[kArpPacketSize];
    // The filler makes a byte that BuildArpProbe fails to write show up, above all in the fields
    // that must be zero.
    std::memset(out, 0xCC, sizeof out);
    BuildArpProbe(kOwnMac, Ip("10.0.0.6"), out);
    const std::array<std::uint8_t, 28> expected = {
        0x00, 0x01,                          // hardware type 1 (Ethernet)
        0x08, 0x00,                          // protocol type IPv4
        0x06, 0x04,                          // hardware and protocol address lengths
        0x00, 0x01,                          // request
        0x02, 0x11, 0x22, 0x33, 0x44, 0x55,  // sender hardware address
        0x00, 0x00, 0x00, 0x00,              // sender protocol address 0.0.0.0
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // target hardware address
        0x0A, 0x00, 0x00, 0x06};             // target protocol address
    EXPECT_EQ(0, std::memcmp(expected.data(), out, sizeof out));
}

// Two kinds of packet show the address in use: a request or reply whose sender address is the
// target, and another host's probe for the target, which has a zero sender address. A request
// about the target from a host with its own address is an ordinary lookup and proves nothing.
TEST(ArpPacket, WhatShowsTheAddressInUse) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> packet;
        bool inUse;
    };
    const char* target = "10.0.0.6";
    std::vector<std::uint8_t> badHardware = Packet(2, kPeerMac, target, "0.0.0.0");
    // Byte 1 is the low byte of the hardware type, which is 1 for Ethernet.
    badHardware[1] = 6;
    std::vector<std::uint8_t> badLengths = Packet(2, kPeerMac, target, "0.0.0.0");
    // Byte 4 is the hardware address length, 6 in a valid packet. Like the type above, it is the
    // only change to a reply that would otherwise count.
    badLengths[4] = 8;
    std::vector<std::uint8_t> shortPacket = Packet(2, kPeerMac, target, "0.0.0.0");
    // One byte less than the 28 a packet needs.
    shortPacket.resize(27);
    std::vector<std::uint8_t> longPacket = Packet(2, kPeerMac, target, "0.0.0.0");
    longPacket.resize(60, 0);  // Ethernet padding
    const Case cases[] = {
        {"reply from the target", Packet(2, kPeerMac, target, "0.0.0.0"), true},
        {"padded reply", longPacket, true},
        {"request from the target", Packet(1, kPeerMac, target, "10.0.0.1"), true},
        {"another host probes for it", Packet(1, kPeerMac, "0.0.0.0", target), true},
        {"our own probe looped back", Packet(1, kOwnMac, "0.0.0.0", target), false},
        {"reply from another address", Packet(2, kPeerMac, "10.0.0.7", "0.0.0.0"), false},
        {"request for another address", Packet(1, kPeerMac, "10.0.0.9", "10.0.0.7"), false},
        {"request about the target from a host that has an address",
         Packet(1, kPeerMac, "10.0.0.9", target), false},
        {"unknown operation", Packet(3, kPeerMac, target, "0.0.0.0"), false},
        {"not Ethernet", badHardware, false},
        {"wrong address lengths", badLengths, false},
        {"short", shortPacket, false},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so an address left by an earlier match cannot satisfy the
        // comparison below.
        std::uint8_t sender[6] = {};
        EXPECT_EQ(c.inUse,
                  ShowsAddressInUse(c.packet.data(), c.packet.size(), Ip(target), kOwnMac, sender))
            << c.name;
        // The sender is checked only on a match; the test expects nothing of its content
        // otherwise.
        if (c.inUse) {
            EXPECT_EQ(0, std::memcmp(sender, kPeerMac, 6)) << c.name;
        }
    }
    std::uint8_t sender[6];
    // A null packet must give false even though the length claims a full 28 bytes.
    EXPECT_FALSE(ShowsAddressInUse(nullptr, 28, Ip(target), kOwnMac, sender));
}

}  // namespace
