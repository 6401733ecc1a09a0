// The local address manager on the test LAN. The PC namespace belongs to this run alone, so the
// tests set its addresses as each case needs; hosts that hold a neighbour address are addresses
// on device 1's interface, answered by its kernel.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/Search/LocalAddress.h"
#include "discovery/Search/Search.h"
#include "platform/iphelper/iphelper.h"
#include "tests/lan/lan.h"
#include "tests/unit/iphelper/IpTool.h"

namespace {

// The result is in network byte order, which is also how the table's addresses are compared here.
std::uint32_t Ip(const char* text) {
    return inet_addr(text);
}

// inet_ntoa returns a static buffer that the next call overwrites; the returned string is a copy
// made at once.
std::string Dotted(std::uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    return inet_ntoa(a);
}

std::uint32_t Mask(int prefix) {
    std::uint32_t mask = 0;
    PrefixToMask(prefix, &mask);
    return mask;
}

// The prefix of `address` on the PC's eth0, 0 when eth0 does not hold it.
int PrefixOnEth0(const std::string& address) {
    for (const iptool::ListedAddress& a : iptool::Addresses({})) {
        if (a.address == address && a.device == "eth0") return a.prefix;
    }
    return 0;
}

// Looks in the table that is current at the time of the call, and gives null when there is no
// table or no such address. The pointer goes into that table, so the tests ask again after each
// change instead of keeping it.
const LocalAddressEntry* Entry(std::uint32_t address) {
    const LocalAddressTable* table = CurrentLocalAddresses();
    for (std::uint32_t i = 0; table != nullptr && i < table->count; ++i) {
        if (table->entries[i].address == address) return &table->entries[i];
    }
    return nullptr;
}

// Each change to the PC's or the device's addresses is recorded in a member, so that TearDown can
// undo it even when a test stopped halfway.
class LanAddresses : public testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
        auto current = lantest::CurrentLan();
        if (!current) GTEST_SKIP() << "not on the test LAN";
        lan_ = *current;
        // The reference count outlives a single test, so one left over from an earlier test would
        // spoil the counts expected here.
        ASSERT_EQ(0, LocalAddressRefCount());
    }

    void TearDown() override {
        // GoogleTest runs TearDown after a skipped SetUp too. No devices then means that lan_ was
        // never filled and there is nothing to undo.
        if (!lan_.Devices()) return;
        while (LocalAddressRefCount() > 0) ReleaseLocalAddresses();
        for (const std::string& cidr : deviceAddresses_) {
            iptool::Ok({"-n", lan_.DeviceNs(1), "addr", "del", cidr, "dev", "eth0"});
        }
        // Results are ignored in this clean-up, so one failed deletion does not keep the rest from
        // being undone.
        for (const std::string& cidr : pcAddresses_)
            iptool::Ok({"addr", "del", cidr, "dev", "eth0"});
        // Linux drops an interface's routes with its last address, so the default and multicast
        // routes are put back along with the LAN address. `replace` works whether or not the route
        // exists.
        if (foreign_) {
            iptool::Ok({"addr", "add", lan_.pcIp + "/16", "dev", "eth0"});
            iptool::Ok({"route", "replace", "default", "dev", "eth0"});
            iptool::Ok({"route", "replace", "224.0.0.0/4", "dev", "eth0"});
        }
    }

    // The PC holds 192.168.1.10/24 on eth0 and nothing in 10/8.
    void UseForeignSubnets() {
        ASSERT_TRUE(iptool::Ok({"addr", "del", lan_.pcIp + "/16", "dev", "eth0"}));
        // Set only once the address is really gone, so TearDown does not add it a second time.
        foreign_ = true;
        AddToPc("192.168.1.10/24");
    }

    void AddToPc(const std::string& cidr) {
        ASSERT_TRUE(iptool::Ok({"addr", "add", cidr, "dev", "eth0"})) << cidr;
        pcAddresses_.push_back(cidr);
    }

    // Device 1 holds these addresses too, so its kernel answers ARP for them.
    void AddToDevice(const std::vector<std::string>& cidrs) {
        // One batch run of the tool adds them all, which matters for the case with 64 addresses.
        std::vector<std::string> lines;
        for (const std::string& cidr : cidrs) lines.push_back("addr add " + cidr + " dev eth0");
        ASSERT_TRUE(iptool::Batch(lines, {"-n", lan_.DeviceNs(1)}));
        deviceAddresses_.insert(deviceAddresses_.end(), cidrs.begin(), cidrs.end());
    }

    // 10.0.0.6/8 with two users and 172.20.0.6/16 with one.
    static void HoldTwoAliases(std::uint32_t* twice, std::uint32_t* once) {
        ASSERT_EQ(0, AcquireLocalAddress("10.0.0.5", "255.0.0.0", twice));
        ASSERT_EQ(0, AcquireLocalAddress("10.0.0.5", "255.0.0.0", twice));
        ASSERT_EQ(0, AcquireLocalAddress("172.20.0.5", "255.255.0.0", once));
        ASSERT_EQ(Ip("10.0.0.6"), *twice);
        ASSERT_EQ(Ip("172.20.0.6"), *once);
    }

    void RemoveFromDevice() {
        for (const std::string& cidr : deviceAddresses_) {
            iptool::Ok({"-n", lan_.DeviceNs(1), "addr", "del", cidr, "dev", "eth0"});
        }
        // Cleared so that TearDown does not try to delete the same addresses again.
        deviceAddresses_.clear();
    }

    lantest::Lan lan_;
    bool foreign_ = false;
    std::vector<std::string> pcAddresses_;
    std::vector<std::string> deviceAddresses_;
};

TEST_F(LanAddresses, EngineStartReadsTheTableInTheSystemsOrder) {
    AddToPc("192.168.1.10/24");
    AddToPc("10.61.0.200/16");  // a second address in the LAN's subnet
    ASSERT_EQ(0, SearchEngineStart());
    const std::vector<iptool::ListedAddress> listed = iptool::Addresses({});
    const LocalAddressTable* table = CurrentLocalAddresses();
    ASSERT_NE(nullptr, table);
    // Four are the loopback address, the PC's own LAN address and the two added above.
    ASSERT_EQ(4u, listed.size());
    ASSERT_EQ(listed.size(), table->count);
    EXPECT_EQ(Ip("127.0.0.1"), table->entries[0].address);
    // Linux gives the loopback interface index 1 in every network namespace.
    EXPECT_EQ(1u, table->entries[0].ifIndex);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const LocalAddressEntry& e = table->entries[i];
        EXPECT_EQ(listed[i].address, Dotted(e.address)) << i;
        EXPECT_EQ(Mask(listed[i].prefix), e.mask) << i;
        EXPECT_EQ(listed[i].ifIndex, e.ifIndex) << i;
        // A count of -1 marks an address that the system holds itself. Aliases added by the
        // manager count their users from 1 and have a context other than 0.
        EXPECT_EQ(-1, e.refCount) << i;
        EXPECT_EQ(0u, e.nteContext) << i;
    }
    // The engine's start holds one reference to the table; its stop gives that back, and with the
    // last reference the table goes.
    EXPECT_EQ(1, LocalAddressRefCount());
    ASSERT_EQ(0, SearchEngineStop());
    EXPECT_EQ(0, LocalAddressRefCount());
    EXPECT_EQ(nullptr, CurrentLocalAddresses());
}

TEST_F(LanAddresses, AddressSearch) {
    UseForeignSubnets();
    std::vector<std::string> aroundHundred;  // 10.0.0.68 to 10.0.0.132 but 10.0.0.100
    // That makes 64 addresses, 32 on each side of the device, so every candidate the search tries
    // before giving up is in use.
    for (int i = 68; i <= 132; ++i) {
        if (i != 100) aroundHundred.push_back("10.0.0." + std::to_string(i) + "/8");
    }
    const struct {
        const char* name;
        const char* device;
        const char* mask;
        std::vector<std::string> inUse;  // held by device 1
        int result;
        // Null where the search fails; it is read only when the result is 0.
        const char* address;
        int aliasPrefix;  // 0: no alias is added
        std::uint64_t probes;
    } cases[] = {
        {"own address in the subnet", "192.168.1.77", "255.255.255.0", {}, 0, "192.168.1.10", 0, 0},
        {"foreign subnet, free neighbour above", "10.0.0.5", "255.0.0.0", {}, 0, "10.0.0.6", 8, 1},
        {"top of the subnet: the side above is given up",
         "10.255.255.254",
         "255.0.0.0",
         {},
         0,
         "10.255.255.253",
         8,
         1},
        {"neighbour above in use", "10.0.0.5", "255.0.0.0", {"10.0.0.6/8"}, 0, "10.0.0.4", 8, 2},
        {"both neighbours in use: outwards",
         "10.0.0.5",
         "255.0.0.0",
         {"10.0.0.6/8", "10.0.0.4/8"},
         0,
         "10.0.0.7",
         8,
         3},
        {"no mask: a /29 next to the device first",
         "172.20.0.5",
         nullptr,
         {},
         0,
         "172.20.0.6",
         29,
         1},
        {"no mask: preferred to an own address in a wider subnet",
         "192.168.1.77",
         nullptr,
         {},
         0,
         "192.168.1.78",
         29,
         1},
        {"/30: the only neighbour in use",
         "10.0.0.5",
         "255.255.255.252",
         {"10.0.0.6/8"},
         -1,
         nullptr,
         0,
         1},
        {"/32 mask: no neighbour", "10.0.0.5", "255.255.255.255", {}, -1, nullptr, 0, 0},
        {"64 neighbours in use: the search gives up", "10.0.0.100", "255.0.0.0", aroundHundred, -1,
         nullptr, 0, 64},
        {"not a dotted address", "10.0.0", "255.0.0.0", {}, -1, nullptr, 0, 0},
        {"mask not a dotted address", "10.0.0.5", "255.0.0.0.0", {}, -1, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.inUse.empty()) AddToDevice(c.inUse);
        // Takes a reference and reads the addresses anew for this case; the ReleaseLocalAddresses
        // at the end of the loop body gives the reference back.
        ASSERT_EQ(0, RefreshLocalAddresses());
        // The counter runs on through the whole process, so only the difference across the call is
        // compared.
        const std::uint64_t probes = iphelper::ArpProbeCount();
        std::uint32_t address = 0;
        // Standard output is captured to check that the search prints nothing, also when it fails.
        testing::internal::CaptureStdout();
        const int result = AcquireLocalAddress(c.device, c.mask, &address);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_EQ(c.result, result);
        EXPECT_EQ("", printed);
        EXPECT_EQ(c.probes, iphelper::ArpProbeCount() - probes);
        if (c.result == 0) {
            EXPECT_EQ(c.address, Dotted(address));
            const LocalAddressEntry* entry = Entry(address);
            ASSERT_NE(nullptr, entry);
            if (c.aliasPrefix != 0) {
                EXPECT_EQ(c.aliasPrefix, PrefixOnEth0(c.address));
                EXPECT_EQ(1, entry->refCount);
                EXPECT_NE(0u, entry->nteContext);
                EXPECT_EQ(Mask(c.aliasPrefix), entry->mask);
                EXPECT_EQ(::if_nametoindex("eth0"), entry->ifIndex);
                // This was the only user, so the release takes the alias off eth0 and out of the
                // table.
                EXPECT_EQ(0, ReleaseLocalAddress(address));
                EXPECT_EQ(0, PrefixOnEth0(c.address));
                EXPECT_EQ(nullptr, Entry(address));
            } else {
                EXPECT_EQ(-1, entry->refCount);
                // The PC's own addresses are not the manager's to delete, so releasing one is
                // refused with -3.
                EXPECT_EQ(-3, ReleaseLocalAddress(address));
            }
        }
        // The probe routes are gone again.
        EXPECT_EQ("", iptool::Run({"-4", "route", "show", "proto", "static"}).text);
        EXPECT_EQ(0, ReleaseLocalAddresses());
        RemoveFromDevice();
    }
}

TEST_F(LanAddresses, AliasHeldTwiceGoesWithTheSecondRelease) {
    UseForeignSubnets();
    ASSERT_EQ(0, RefreshLocalAddresses());
    const std::uint64_t probes = iphelper::ArpProbeCount();
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    ASSERT_EQ(0, AcquireLocalAddress("10.0.0.5", "255.0.0.0", &first));
    ASSERT_EQ(0, AcquireLocalAddress("10.0.0.9", "255.0.0.0", &second));
    EXPECT_EQ(Ip("10.0.0.6"), first);
    EXPECT_EQ(first, second);  // the alias is in the second device's subnet too
    // Only the first call probed; the second took the alias that was already there.
    EXPECT_EQ(1u, iphelper::ArpProbeCount() - probes);
    ASSERT_NE(nullptr, Entry(first));
    EXPECT_EQ(2, Entry(first)->refCount);

    EXPECT_EQ(0, ReleaseLocalAddress(first));
    EXPECT_EQ(8, PrefixOnEth0("10.0.0.6"));
    EXPECT_EQ(1, Entry(first)->refCount);
    EXPECT_EQ(0, ReleaseLocalAddress(first));
    EXPECT_EQ(0, PrefixOnEth0("10.0.0.6"));
    // After the last release the address is no longer in the table, which gives -1, unlike the -3
    // for an address of the PC's own.
    EXPECT_EQ(-1, ReleaseLocalAddress(first));
    EXPECT_EQ(-3, ReleaseLocalAddress(Ip("192.168.1.10")));
    EXPECT_EQ(-3, ReleaseLocalAddress(Ip("127.0.0.1")));
    EXPECT_EQ(0, ReleaseLocalAddresses());
}

TEST_F(LanAddresses, SecondRefreshKeepsTheAliases) {
    UseForeignSubnets();
    ASSERT_EQ(0, RefreshLocalAddresses());
    std::uint32_t kept = 0;
    std::uint32_t dropped = 0;
    ASSERT_NO_FATAL_FAILURE(HoldTwoAliases(&kept, &dropped));
    // Compared after the refresh, to show that the alias was carried over and not deleted and
    // added again.
    const std::uint32_t context = Entry(kept)->nteContext;
    // Someone else deletes one alias and adds an address of the PC's own.
    ASSERT_TRUE(iptool::Ok({"addr", "del", "172.20.0.6/16", "dev", "eth0"}));
    AddToPc("172.30.0.1/16");

    ASSERT_EQ(0, RefreshLocalAddresses());
    // Each refresh takes a reference of its own, so two releases are needed further down.
    EXPECT_EQ(2, LocalAddressRefCount());
    ASSERT_NE(nullptr, Entry(kept));
    EXPECT_EQ(2, Entry(kept)->refCount);
    EXPECT_EQ(context, Entry(kept)->nteContext);
    // The refresh follows the system: an alias deleted from outside leaves the table although it
    // still had a user.
    EXPECT_EQ(nullptr, Entry(dropped));
    ASSERT_NE(nullptr, Entry(Ip("172.30.0.1")));
    EXPECT_EQ(-1, Entry(Ip("172.30.0.1"))->refCount);
    EXPECT_EQ(iptool::Addresses({}).size(), CurrentLocalAddresses()->count);

    EXPECT_EQ(0, ReleaseLocalAddresses());
    // One reference is still held, so the alias stays; the next release is the last and deletes
    // it, although its two users never released it. A third finds nothing to release and returns
    // -1.
    EXPECT_EQ(8, PrefixOnEth0("10.0.0.6"));
    EXPECT_EQ(0, ReleaseLocalAddresses());
    EXPECT_EQ(0, PrefixOnEth0("10.0.0.6"));
    EXPECT_EQ(-1, ReleaseLocalAddresses());
}

// An engine start, an address search for a device in a foreign subnet, and the engine's stop
// with the aliases still held.
TEST_F(LanAddresses, EngineStopDeletesEveryAlias) {
    UseForeignSubnets();
    ASSERT_EQ(0, SearchEngineStart());
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    ASSERT_NO_FATAL_FAILURE(HoldTwoAliases(&a, &b));
    EXPECT_EQ(8, PrefixOnEth0("10.0.0.6"));
    EXPECT_EQ(16, PrefixOnEth0("172.20.0.6"));
    // The stop gives back the only table reference, which deletes both aliases regardless of their
    // three users, while the PC's own address stays.
    ASSERT_EQ(0, SearchEngineStop());
    EXPECT_EQ(0, PrefixOnEth0("10.0.0.6"));
    EXPECT_EQ(0, PrefixOnEth0("172.20.0.6"));
    EXPECT_TRUE(iptool::Holds("192.168.1.10"));
    EXPECT_EQ(0, LocalAddressRefCount());
}

// Takes the word after "link/ether" in the tool's output; the inner read overwrites `word` with
// the address. The result is empty when the output has no such word.
std::string MacOfDevice(const std::string& ns) {
    std::istringstream words(iptool::Run({"-n", ns, "-o", "link", "show", "eth0"}).text);
    std::string word;
    while (words >> word) {
        if (word == "link/ether" && (words >> word)) return word;
    }
    return "";
}

TEST_F(LanAddresses, ProbeAnsweredOrSilentWithinItsBound) {
    UseForeignSubnets();
    AddToDevice({"10.0.0.6/8"});
    ASSERT_EQ(0, RefreshLocalAddresses());

    std::uint8_t mac[8];
    // The buffer is two bytes longer than a MAC and filled with 0xFF, so a write past the sixth
    // byte would show.
    std::memset(mac, 0xFF, sizeof mac);
    std::uint32_t length = 6;
    // The PC has no address in 10/8, so SendArp called directly needs a host route that puts the
    // target on eth0. It is deleted before ProbeAddressFree, which is called without one.
    ASSERT_TRUE(iptool::Ok({"route", "add", "10.0.0.6/32", "dev", "eth0"}));
    ASSERT_EQ(iphelper::kOk, iphelper::SendArp(Ip("10.0.0.6"), 0, mac, &length));
    ASSERT_TRUE(iptool::Ok({"route", "del", "10.0.0.6/32", "dev", "eth0"}));
    EXPECT_EQ(6u, length);
    // Six pairs of digits and five colons make 17 characters, plus the terminating zero.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    EXPECT_EQ(MacOfDevice(lan_.DeviceNs(1)), text);
    EXPECT_EQ(0xFF, mac[6]);  // only six bytes written
    // 0 means that a host answered for the address, 1 that nobody did and it is free.
    EXPECT_EQ(0, ProbeAddressFree(Ip("10.0.0.6")));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, ProbeAddressFree(Ip("10.0.0.9")));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A free address is known only by silence, so the probe has to wait; this bounds the wait.
    EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
    // The probe must leave neither a route to the address nor the address itself on the PC.
    EXPECT_EQ("", iptool::Run({"-4", "route", "show", "10.0.0.9"}).text);
    EXPECT_FALSE(iptool::Holds("10.0.0.9"));
    EXPECT_EQ(0, ReleaseLocalAddresses());
}

}  // namespace
