// The manager's table arithmetic and bookkeeping, without the system.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "discovery/Search/LocalAddress.h"

namespace {

// Checks the mask arithmetic first, then the steps that fill an address table: loading system
// rows, carrying alias state over from an older table and appending a new alias. Those tests work
// on tables built in memory, so expected values depend on no real interface. The last test turns
// to the shared table behind the acquire and release calls and expects them to fail while nobody
// holds a reference. Addresses and masks are in network byte order, as inet_addr returns them.
std::uint32_t Ip(const char* text) {
    return inet_addr(text);
}

// Prefix lengths 0 to 32 give a mask and 0; 33 and -1, just outside that range, give -1.
TEST(LocalAddressMath, PrefixToMask) {
    const struct {
        int n;
        int result;
        const char* mask;
    } cases[] = {{0, 0, "0.0.0.0"},        {1, 0, "128.0.0.0"},        {8, 0, "255.0.0.0"},
                 {24, 0, "255.255.255.0"}, {29, 0, "255.255.255.248"}, {32, 0, "255.255.255.255"},
                 {33, -1, nullptr},        {-1, -1, nullptr}};
    for (const auto& c : cases) {
        // Starts from a value that matches none of the expected masks, so a call that returned 0
        // without storing a mask would fail the comparison.
        std::uint32_t mask = 0x12345678;
        EXPECT_EQ(c.result, PrefixToMask(c.n, &mask)) << c.n;
        // The rejected lengths have no expected mask; for them just the return value is checked.
        if (c.mask != nullptr) {
            EXPECT_EQ(Ip(c.mask), mask) << c.n;
        }
    }
}

TEST(LocalAddressMath, SubnetAndUsableHost) {
    EXPECT_EQ(1, SameSubnet(Ip("192.168.1.10"), Ip("255.255.255.0"), Ip("192.168.1.77")));
    EXPECT_EQ(0, SameSubnet(Ip("192.168.1.10"), Ip("255.255.255.0"), Ip("192.168.2.77")));
    EXPECT_EQ(1, SameSubnet(Ip("10.61.0.1"), Ip("255.0.0.0"), Ip("10.0.0.5")));
    // A zero mask leaves no bits to compare, so unrelated addresses match.
    EXPECT_EQ(1, SameSubnet(Ip("1.2.3.4"), 0, Ip("200.1.1.1")));
    const struct {
        const char* address;
        const char* mask;
        int usable;
    } cases[] = {{"192.168.1.255", "255.255.255.0", 0}, {"192.168.1.0", "255.255.255.0", 0},
                 {"192.168.1.1", "255.255.255.0", 1},   {"192.168.1.254", "255.255.255.0", 1},
                 {"10.255.255.255", "255.0.0.0", 0},    {"10.255.255.254", "255.0.0.0", 1},
                 {"10.0.0.7", "255.255.255.248", 0},    {"10.0.0.6", "255.255.255.248", 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.usable, IsUsableHostAddress(Ip(c.address), Ip(c.mask))) << c.address;
    }
}

// Value-initialized, so the count starts at 0 and the tests can fill in just the entries they
// need.
std::unique_ptr<LocalAddressTable> EmptyTable() {
    return std::make_unique<LocalAddressTable>(LocalAddressTable{});
}

TEST(LocalAddressRows, LoadKeepsTheSystemsOrderUpToTheCapacity) {
    const std::uint32_t rowCount = 300;
    // The row array is allocated past the struct's declared size, so the byte count has to come
    // from AddrTableSize. The test owns the block and frees it below.
    auto* rows =
        static_cast<iphelper::AddrTable*>(std::calloc(1, iphelper::AddrTableSize(rowCount)));
    ASSERT_NE(nullptr, rows);
    rows->count = rowCount;
    for (std::uint32_t i = 0; i < rowCount; ++i) {
        rows->rows[i] = {htonl(0xAC100000u + i), Ip("255.255.0.0"), 2 + i % 3};
    }
    auto table = EmptyTable();
    testing::internal::CaptureStdout();
    LoadAddressRows(*rows, table.get());
    // 300 rows against a capacity of 256 leave 44 out; the rows kept are the first 256.
    EXPECT_EQ("Local address table full: 44 addresses left out\n",
              testing::internal::GetCapturedStdout());
    ASSERT_EQ(kLocalAddressCapacity, table->count);
    for (std::uint32_t i = 0; i < table->count; ++i) {
        const LocalAddressEntry& e = table->entries[i];
        EXPECT_EQ(rows->rows[i].address, e.address);
        EXPECT_EQ(rows->rows[i].mask, e.mask);
        EXPECT_EQ(rows->rows[i].ifIndex, e.ifIndex);
        // A loaded row has context 0 and reference count -1, which sets it apart from an alias,
        // whose count starts at 1 in AppendAliasEntry.
        EXPECT_EQ(0u, e.nteContext);
        EXPECT_EQ(-1, e.refCount);
    }
    std::free(rows);

    // A table that fits gives no diagnostic.
    iphelper::AddrTable two{};
    two.count = 1;
    two.rows[0] = {Ip("127.0.0.1"), Ip("255.0.0.0"), 1};
    auto small = EmptyTable();
    testing::internal::CaptureStdout();
    LoadAddressRows(two, small.get());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(1u, small->count);
}

TEST(LocalAddressRows, MergeCarriesAliasesThatAreStillListed) {
    auto before = EmptyTable();
    before->count = 4;
    // The initializers run address, mask, context, reference count, interface index.
    before->entries[0] = {Ip("127.0.0.1"), Ip("255.0.0.0"), 0, -1, 1};
    before->entries[1] = {Ip("10.0.0.6"), Ip("255.0.0.0"), 7, 2, 2};
    before->entries[2] = {Ip("172.20.0.6"), Ip("255.255.0.0"), 9, 1, 2};  // gone from the system
    before->entries[3] = {Ip("10.0.0.6"), Ip("255.0.0.0"), 8, 5, 2};      // not the first one
    auto table = EmptyTable();
    table->count = 3;
    table->entries[0] = {Ip("10.0.0.6"), Ip("255.0.0.0"), 0, -1, 3};
    table->entries[1] = {Ip("127.0.0.1"), Ip("255.0.0.0"), 0, -1, 1};
    table->entries[2] = {Ip("192.168.1.10"), Ip("255.255.255.0"), 0, -1, 3};
    MergeAddressState(*before, table.get());
    ASSERT_EQ(3u, table->count);
    EXPECT_EQ(7u, table->entries[0].nteContext);
    EXPECT_EQ(2, table->entries[0].refCount);
    EXPECT_EQ(3u, table->entries[0].ifIndex);  // where the system lists it now
    EXPECT_EQ(-1, table->entries[1].refCount);
    EXPECT_EQ(0u, table->entries[1].nteContext);
    // An address the old table did not have keeps the state of a freshly loaded row.
    EXPECT_EQ(-1, table->entries[2].refCount);
}

TEST(LocalAddressRows, AppendAliasUntilTheTableIsFull) {
    auto table = EmptyTable();
    ASSERT_EQ(0, AppendAliasEntry(Ip("10.0.0.6"), Ip("255.0.0.0"), 2, 41, table.get()));
    ASSERT_EQ(1u, table->count);
    const LocalAddressEntry& e = table->entries[0];
    EXPECT_EQ(Ip("10.0.0.6"), e.address);
    EXPECT_EQ(Ip("255.0.0.0"), e.mask);
    EXPECT_EQ(41u, e.nteContext);
    EXPECT_EQ(1, e.refCount);
    EXPECT_EQ(2u, e.ifIndex);

    // Raising the count alone is enough to make the table full; the entries behind it are not
    // filled in.
    table->count = kLocalAddressCapacity;
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, AppendAliasEntry(Ip("10.0.0.7"), Ip("255.0.0.0"), 2, 42, table.get()));
    EXPECT_EQ("Local address table full: alias 10.0.0.7 left out\n",
              testing::internal::GetCapturedStdout());
    // A refused append leaves the count as it was.
    EXPECT_EQ(kLocalAddressCapacity, table->count);
}

TEST(LocalAddressRows, NothingWithoutAReference) {
    // Precondition for the rest: the table is shared by the whole process, so a reference left by
    // another test would change the results below.
    ASSERT_EQ(0, LocalAddressRefCount());
    std::uint32_t address = 0;
    EXPECT_EQ(-1, ReleaseLocalAddresses());
    EXPECT_EQ(-1, AcquireLocalAddress("10.0.0.5", "255.0.0.0", &address));
    EXPECT_EQ(-1, ReleaseLocalAddress(Ip("10.0.0.6")));
    EXPECT_EQ(nullptr, CurrentLocalAddresses());
    EXPECT_EQ(0, LocalAddressRefCount());
}

}  // namespace
