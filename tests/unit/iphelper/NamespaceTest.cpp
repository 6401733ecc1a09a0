// The address layer and the manager's failure paths in a private network namespace holding
// only loopback and a veth pair (root; skipped otherwise, before any interface is
// touched).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "discovery/Search/LocalAddress.h"
#include "platform/iphelper/iphelper.h"
#include "tests/lan/private_network.h"
#include "tests/unit/iphelper/IpTool.h"

namespace {

// Exercises the address, route and ARP calls against a real kernel, then the manager built on
// them. The fixture prepares loopback and d0 for each test, and the `ip` command serves as an
// independent view of what the system holds, or changes it behind the manager's back. Manager
// tests begin with RefreshLocalAddresses, which loads the table and takes a reference; each
// refresh is paired with one ReleaseLocalAddresses, since the table outlives a single test.
// Addresses are in network byte order.
std::uint32_t Ip(const char* text) {
    return inet_addr(text);
}

// A skip or a failed assertion in SetUp keeps the test body from running, so the tests can rely on
// d0 being up and addressed.
class PrivateNamespace : public testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
        ASSERT_TRUE(testnet::EnterPrivateNetwork(false));
        ASSERT_TRUE(AddInterface());
        d0 = ::if_nametoindex("d0");
        ASSERT_NE(0u, d0);
    }

    // d0 with 192.168.1.10/24, one end of a veth pair whose other end (d0p) has no address.
    static bool AddInterface() {
        // The chain stops at the first command that fails. Both ends are brought up because a veth
        // end has no carrier while its peer is down.
        return iptool::Ok({"link", "add", "d0", "type", "veth", "peer", "name", "d0p"}) &&
               iptool::Ok({"link", "set", "d0p", "up"}) &&
               iptool::Ok({"link", "set", "d0", "up"}) &&
               iptool::Ok({"addr", "add", "192.168.1.10/24", "dev", "d0"});
    }

    // Interface index of d0, looked up per test; 0 is what if_nametoindex returns for an unknown
    // name.
    std::uint32_t d0 = 0;
};

TEST_F(PrivateNamespace, AddressTableAsTheSystemListsIt) {
    EXPECT_EQ(iphelper::kInvalidParameter, iphelper::GetIpAddrTable(nullptr, nullptr));
    std::uint32_t size = 0;
    // Sizing call: without a buffer the required byte count comes back in size, here for two rows,
    // loopback's and d0's.
    ASSERT_EQ(iphelper::kInsufficientBuffer, iphelper::GetIpAddrTable(nullptr, &size));
    EXPECT_EQ(iphelper::AddrTableSize(2), size);

    std::vector<unsigned char> buffer(size);
    auto* table = reinterpret_cast<iphelper::AddrTable*>(buffer.data());
    // One byte too few is refused as well, and the required size is written back over the short
    // one.
    std::uint32_t tooSmall = size - 1;
    EXPECT_EQ(iphelper::kInsufficientBuffer, iphelper::GetIpAddrTable(table, &tooSmall));
    EXPECT_EQ(size, tooSmall);
    ASSERT_EQ(iphelper::kOk, iphelper::GetIpAddrTable(table, &size));
    ASSERT_EQ(2u, table->count);
    EXPECT_EQ(Ip("127.0.0.1"), table->rows[0].address);
    EXPECT_EQ(Ip("255.0.0.0"), table->rows[0].mask);
    // Loopback is interface 1 in a network namespace.
    EXPECT_EQ(1u, table->rows[0].ifIndex);
    EXPECT_EQ(Ip("192.168.1.10"), table->rows[1].address);
    EXPECT_EQ(Ip("255.255.255.0"), table->rows[1].mask);
    EXPECT_EQ(d0, table->rows[1].ifIndex);
}

TEST_F(PrivateNamespace, AliasIsDeletedThroughItsContext) {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    ASSERT_EQ(iphelper::kOk, iphelper::AddIpAddress(Ip("10.0.0.6"), Ip("255.0.0.0"), d0, &first));
    ASSERT_EQ(iphelper::kOk,
              iphelper::AddIpAddress(Ip("172.20.0.6"), Ip("255.255.0.0"), d0, &second));
    EXPECT_NE(0u, first);
    EXPECT_NE(0u, second);
    // Each alias needs a context of its own, because deletion names the context and not the
    // address.
    EXPECT_NE(first, second);
    // Without this flag the checks in the loop would pass unnoticed if the address were not listed
    // at all.
    bool listed = false;
    for (const iptool::ListedAddress& a : iptool::Addresses()) {
        if (a.address != "10.0.0.6") continue;
        listed = true;
        EXPECT_EQ(8, a.prefix);
        EXPECT_EQ(d0, a.ifIndex);
    }
    EXPECT_TRUE(listed);
    // A second add of the same address is refused even though the first came from this very
    // process.
    std::uint32_t again = 0;
    EXPECT_EQ(iphelper::kAlreadyExists,
              iphelper::AddIpAddress(Ip("10.0.0.6"), Ip("255.0.0.0"), d0, &again));

    // Deleting by the first context must leave the second alias alone.
    ASSERT_EQ(iphelper::kOk, iphelper::DeleteIpAddress(first));
    EXPECT_FALSE(iptool::Holds("10.0.0.6"));
    EXPECT_TRUE(iptool::Holds("172.20.0.6"));
    // A context is good for one deletion; afterwards it is as invalid as 0.
    EXPECT_EQ(iphelper::kInvalidParameter, iphelper::DeleteIpAddress(first));
    EXPECT_EQ(iphelper::kInvalidParameter, iphelper::DeleteIpAddress(0));
    ASSERT_EQ(iphelper::kOk, iphelper::DeleteIpAddress(second));
    EXPECT_FALSE(iptool::Holds("172.20.0.6"));
}

TEST_F(PrivateNamespace, BadAliasRequestsAreRefused) {
    // Each case spoils one argument and keeps the others valid, so a refusal can be put down to
    // that argument.
    const struct {
        const char* name;
        const char* mask;
        std::uint32_t ifIndex;
        bool withContext;
    } cases[] = {{"mask with a hole", "255.0.255.0", d0, true},
                 {"mask 0", "0.0.0.0", d0, true},
                 {"no such interface", "255.0.0.0", 9999, true},
                 {"interface 0", "255.0.0.0", 0, true},
                 {"no context", "255.0.0.0", d0, false}};
    for (const auto& c : cases) {
        std::uint32_t context = 0;
        EXPECT_EQ(iphelper::kInvalidParameter,
                  iphelper::AddIpAddress(Ip("10.0.0.6"), Ip(c.mask), c.ifIndex,
                                         c.withContext ? &context : nullptr))
            << c.name;
    }
    // Checked once after the loop: none of the refused requests may have left the address on an
    // interface.
    EXPECT_FALSE(iptool::Holds("10.0.0.6"));
}

// Builds a route to a single address. Next hop and destination are the same, meaning the address
// is reached directly on the interface, and the all-ones mask reads the same in either byte order.
iphelper::ForwardRow HostRoute(const char* address, std::uint32_t ifIndex) {
    iphelper::ForwardRow row{};
    row.destination = row.nextHop = Ip(address);
    row.mask = 0xFFFFFFFFu;
    row.ifIndex = ifIndex;
    row.type = iphelper::kRouteDirect;
    row.proto = iphelper::kProtoNetMgmt;
    row.age = 100;
    for (std::uint32_t& m : row.metric) m = iphelper::kNoMetric;
    return row;
}

TEST_F(PrivateNamespace, HostRouteAddAndDelete) {
    const iphelper::ForwardRow row = HostRoute("10.0.0.6", d0);
    ASSERT_EQ(iphelper::kOk, iphelper::CreateIpForwardEntry(row));
    const std::string listed = iptool::Run({"-4", "route", "show", "10.0.0.6"}).text;
    // The direct type shows up as `scope link` and the net management protocol as `proto static`.
    EXPECT_NE(std::string::npos, listed.find("10.0.0.6 dev d0 proto static scope link")) << listed;
    EXPECT_EQ(iphelper::kAlreadyExists, iphelper::CreateIpForwardEntry(row));
    ASSERT_EQ(iphelper::kOk, iphelper::DeleteIpForwardEntry(row));
    EXPECT_EQ("", iptool::Run({"-4", "route", "show", "10.0.0.6"}).text);
    EXPECT_EQ(iphelper::kNotFound, iphelper::DeleteIpForwardEntry(row));

    iphelper::ForwardRow hostBits = HostRoute("10.0.0.6", d0);
    hostBits.mask = Ip("255.255.255.0");
    iphelper::ForwardRow badType = row;
    badType.type = 7;
    for (const iphelper::ForwardRow& bad :
         {HostRoute("10.0.0.6", 9999), HostRoute("10.0.0.6", 0), hostBits, badType}) {
        EXPECT_EQ(iphelper::kInvalidParameter, iphelper::CreateIpForwardEntry(bad));
    }
}

TEST_F(PrivateNamespace, ArpProbeNeedsAnInterfaceThatDoesArp) {
    // The counter is compared with its earlier value because it runs on across tests in the
    // process.
    const std::uint64_t before = iphelper::ArpProbeCount();
    std::uint8_t mac[8];
    std::uint32_t length = 6;
    // Loopback does no ARP, nor d0 once it is told so; nothing routes 198.51.100.1.
    ASSERT_TRUE(iptool::Ok({"link", "set", "d0", "arp", "off"}));
    EXPECT_EQ(iphelper::kNotSupported, iphelper::SendArp(Ip("192.168.1.20"), 0, mac, &length));
    EXPECT_EQ(iphelper::kNotSupported, iphelper::SendArp(Ip("127.0.0.2"), 0, mac, &length));
    EXPECT_EQ(iphelper::kInvalidParameter, iphelper::SendArp(Ip("198.51.100.1"), 0, mac, &length));
    // A non-zero second argument is refused, even when it is d0's own address.
    EXPECT_EQ(iphelper::kInvalidParameter,
              iphelper::SendArp(Ip("192.168.1.20"), Ip("192.168.1.10"), mac, &length));
    // Four bytes cannot hold a six-byte hardware address.
    std::uint32_t shortLength = 4;
    EXPECT_EQ(iphelper::kInvalidParameter,
              iphelper::SendArp(Ip("192.168.1.20"), 0, mac, &shortLength));
    // All five calls count as probes although each was refused. The tests below rely on this: an
    // unchanged counter means SendArp was not even called.
    EXPECT_EQ(before + 5, iphelper::ArpProbeCount());
}

// A route add that fails ends the address search with -1 and its text, before any probe.
TEST_F(PrivateNamespace, FailedRouteAddEndsTheSearch) {
    const struct {
        const char* name;
        std::vector<std::string> change;
        const char* text;
    } cases[] = {{"interface gone", {"link", "del", "d0"}, "Add Route Invalid Parameter\n"},
                 {"interface down", {"link", "set", "d0", "down"}, "Add Route Fail: 31\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case deletes d0, and its peer goes with it, so both names are free to be
        // created again for the second case.
        if (::if_nametoindex("d0") == 0) {
            ASSERT_TRUE(AddInterface());
        }
        // Must come before the change: the table then still lists d0's address, and the search
        // gets as far as adding a route on an interface that is gone or down.
        ASSERT_EQ(0, RefreshLocalAddresses());
        ASSERT_TRUE(iptool::Ok(c.change));
        const std::uint64_t probes = iphelper::ArpProbeCount();
        std::uint32_t address = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(-1, AcquireLocalAddress("10.0.0.5", "255.0.0.0", &address));
        EXPECT_EQ(c.text, testing::internal::GetCapturedStdout());
        EXPECT_EQ(probes, iphelper::ArpProbeCount());
        // Drops this round's reference so that the next case starts without a table.
        EXPECT_EQ(0, ReleaseLocalAddresses());
        EXPECT_EQ(0, LocalAddressRefCount());
    }
}

TEST_F(PrivateNamespace, FullTableLeavesRowsAndAliasesOut) {
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) {
        lines.push_back("addr add 172.16." + std::to_string(i / 200) + "." +
                        std::to_string(1 + i % 200) + "/32 dev d0");
    }
    ASSERT_TRUE(iptool::Batch(lines));
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, RefreshLocalAddresses());
    // 302 rows: loopback, 192.168.1.10 and the 300.
    EXPECT_EQ("Local address table full: 46 addresses left out\n",
              testing::internal::GetCapturedStdout());
    ASSERT_NE(nullptr, CurrentLocalAddresses());
    EXPECT_EQ(kLocalAddressCapacity, CurrentLocalAddresses()->count);

    const std::uint64_t probes = iphelper::ArpProbeCount();
    std::uint32_t address = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, AcquireLocalAddress("10.0.0.5", "255.0.0.0", &address));
    EXPECT_EQ("Local address table full: no alias for device 10.0.0.5\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(probes, iphelper::ArpProbeCount());
    // An own address in the table is still handed out.
    ASSERT_EQ(0, AcquireLocalAddress("192.168.1.77", "255.255.255.0", &address));
    EXPECT_EQ(Ip("192.168.1.10"), address);
    EXPECT_EQ(0, ReleaseLocalAddresses());
}

// The system refuses to delete an alias someone else has deleted already: -2, and the entry
// stays until a refresh finds it gone.
TEST_F(PrivateNamespace, AliasTheSystemCannotDeleteStays) {
    ASSERT_EQ(0, RefreshLocalAddresses());
    std::uint32_t alias = 0;
    ASSERT_EQ(0, AcquireLocalAddress("10.0.0.5", "255.0.0.0", &alias));
    // Removed with `ip`, so the manager's table still holds the alias and its context.
    ASSERT_TRUE(iptool::Ok({"addr", "del", "10.0.0.6/8", "dev", "d0"}));
    EXPECT_EQ(-2, ReleaseLocalAddress(alias));
    // The same result again shows that the first failure did not drop the entry.
    EXPECT_EQ(-2, ReleaseLocalAddress(alias));
    EXPECT_EQ(0, RefreshLocalAddresses());
    // The refresh found the alias unlisted and did not carry it over, so there is no entry left to
    // release.
    EXPECT_EQ(-1, ReleaseLocalAddress(alias));
    // Two releases for the two refreshes; acquiring the alias calls for no extra one.
    EXPECT_EQ(0, ReleaseLocalAddresses());
    EXPECT_EQ(0, ReleaseLocalAddresses());
}

// An alias the system still lists but that a refresh can no longer keep in the full table is
// taken off the system, not left behind.
TEST_F(PrivateNamespace, AliasPushedOutOfAFullTableIsNotLeftBehind) {
    ASSERT_EQ(0, RefreshLocalAddresses());
    std::uint32_t alias = 0;
    // Nothing on the other end of the veth pair answers: the neighbour is free.
    ASSERT_EQ(0, AcquireLocalAddress("10.0.0.5", "255.0.0.0", &alias));
    EXPECT_EQ(Ip("10.0.0.6"), alias);
    ASSERT_TRUE(iptool::Holds("10.0.0.6"));

    // Loopback's addresses come first in the system's table and fill it.
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) {
        lines.push_back("addr add 127.1." + std::to_string(i / 200) + "." +
                        std::to_string(1 + i % 200) + "/32 dev lo");
    }
    ASSERT_TRUE(iptool::Batch(lines));
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, RefreshLocalAddresses());
    // 303 rows: loopback's 301, 192.168.1.10 and the alias.
    EXPECT_EQ(
        "Local address table full: 47 addresses left out\n"
        "Local address table full: alias 10.0.0.6 left out\n",
        testing::internal::GetCapturedStdout());
    EXPECT_FALSE(iptool::Holds("10.0.0.6"));
    // The alias is gone from the table as well as from the system, so its holder gets -1, not the
    // -2 of a failed deletion.
    EXPECT_EQ(-1, ReleaseLocalAddress(alias));
    EXPECT_EQ(0, ReleaseLocalAddresses());
    EXPECT_EQ(0, ReleaseLocalAddresses());
    EXPECT_EQ(0, LocalAddressRefCount());
}

}  // namespace
