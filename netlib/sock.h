// Socket helpers over BSD sockets (IPv4).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "netlib/status.h"

namespace netlib {

using Socket = int;
inline constexpr Socket kInvalidSocket = -1;
using SockAddrIn = sockaddr_in;
using IpMreq = ip_mreq;  // membership request: imr_multiaddr, imr_interface

inline constexpr int kAfInet = AF_INET;
inline constexpr int kSockDgram = SOCK_DGRAM;
inline constexpr int kSockStream = SOCK_STREAM;

// Option levels and names for SockSetOpt.
inline constexpr int kSolSocket = SOL_SOCKET;
inline constexpr int kSoBroadcast = SO_BROADCAST;
inline constexpr int kSoReuseAddr = SO_REUSEADDR;
inline constexpr int kSolIp = IPPROTO_IP;
inline constexpr int kIpAddMembership = IP_ADD_MEMBERSHIP;    // value: IpMreq
inline constexpr int kIpDropMembership = IP_DROP_MEMBERSHIP;  // value: IpMreq
inline constexpr int kIpMulticastIf = IP_MULTICAST_IF;        // value: in_addr
inline constexpr int kIpMulticastTtl = IP_MULTICAST_TTL;      // value: int
inline constexpr int kIpMulticastLoop = IP_MULTICAST_LOOP;    // value: int

// Opens a socket (close-on-exec). family kAfInet, type kSockDgram or kSockStream, protocol 0.
Status SockSocket(int family, int type, int protocol, Socket* out);
Status SockBind(Socket sock, const SockAddrIn& addr);
// Binds to a host-order IPv4 address (0 = any) and port.
Status SockBindIn(Socket sock, std::uint32_t hostOrderAddr, std::uint16_t port);
Status SockSetOpt(Socket sock, int level, int name, const void* value, socklen_t length);
inline Status SockSetOptInt(Socket sock, int level, int name, int value) {
    return SockSetOpt(sock, level, name, &value, sizeof value);
}
// The address the socket is bound to.
Status SockGetName(Socket sock, SockAddrIn* out);
Status SockClose(Socket sock);

// An IPv4 address from dotted-decimal text (null or "" gives 0.0.0.0) and a host-order port.
// kInvalidArgument when the text is not a dotted address; addr is then left zeroed with the port.
Status SockAddrInInit(SockAddrIn* addr, const char* dotted, std::uint16_t port);
// Dotted text of an address into a buffer of at least 16 bytes; returns buf.
char* InetNtoa(in_addr addr, char* buf);
// Dotted text in a buffer of the calling thread, valid until its next call.
const char* InetNtoa(in_addr addr);
// Parses dotted text into addr; kInvalidArgument when it is not one.
Status InetAton(const char* dotted, in_addr* addr);

std::uint16_t Htons(std::uint16_t v);
std::uint16_t Ntohs(std::uint16_t v);
std::uint32_t Htonl(std::uint32_t v);
std::uint32_t Ntohl(std::uint32_t v);

}  // namespace netlib
