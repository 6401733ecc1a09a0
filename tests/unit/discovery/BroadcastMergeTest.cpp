// The merge with the Sony, Panasonic and AVTECH searchers as Init names them and their records
// as their parses store them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "discovery/Search/SearchEngine.h"

namespace {

// The Init calls take a completion callback. These tests store records directly and run no search,
// so it has nothing to do.
void Ignore(void*, std::uint16_t, std::uint16_t, std::uint16_t, std::int16_t) {}

std::vector<std::uint8_t> SonyReply(const std::string& ip, const std::string& model) {
    std::vector<std::uint8_t> b(1500, 0);
    const std::string items[] = {"MAC:08-00-46-00-00-" + ip.substr(ip.size() - 2), "MODEL:" + model,
                                 "IPADR:" + ip};
    std::size_t n = 0;
    b[n++] = 0x02;
    for (const auto& item : items) {
        std::memcpy(&b[n], item.data(), item.size());
        n += item.size();
        b[n++] = 0xFF;
    }
    b[n++] = 0x03;
    // Cuts the buffer to what was written, because Store passes the vector's size on as the
    // datagram length.
    b.resize(n);
    return b;
}

// The argument goes into byte 23 and into the last part of the address at offset 56, so replies
// with different arguments differ in both places.
std::vector<std::uint8_t> AvtechReply(std::uint8_t last) {
    std::vector<std::uint8_t> b(76, 0);
    std::memcpy(b.data(), "AV_SEARCH", 9);
    b[16] = 0x01;
    b[17] = 0x53;
    b[23] = last;
    const std::uint8_t ip[4] = {10, 0, 0, last};
    std::memcpy(&b[56], ip, 4);
    return b;
}

std::vector<std::uint8_t> PanasonicReply(std::uint8_t last) {
    std::vector<std::uint8_t> b(48, 0);
    b[11] = last;
    const std::uint8_t signature[9] = {0x20, 0x11, 0x1E, 0x11, 0x23, 0x1F, 0x1E, 0x19, 0x13};
    std::memcpy(&b[24], signature, 9);
    // After the fixed 48 bytes come items of a two-byte number, a two-byte length (4 for both) and
    // the value: first the address, then the text WV-1, which the merge test expects as the model.
    // FF FF closes the list.
    b.insert(b.end(), {0x00, 0x20, 0x00, 0x04, 10, 0, 0, last, 0x00, 0xA8, 0x00, 0x04, 'W', 'V',
                       '-', '1', 0xFF, 0xFF});
    return b;
}

// Sets up a SearchKey by hand, with three searchers initialised and no engine running, so that a
// test can fill the tables and call the merge directly.
class BroadcastMergeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pool_ = netlib::PoolCreate(nullptr, "test", 4000, 4000);
        key_ = std::make_unique<SearchKey>();
        SONY_Init(pool_, nullptr, nullptr, &key_->sony, Ignore, nullptr, SEARCHER_SONY);
        PCC_Init(pool_, nullptr, nullptr, &key_->panasonic, Ignore, nullptr, SEARCHER_PANASONIC);
        AVTech_Init(pool_, nullptr, nullptr, &key_->avtech, Ignore, nullptr, SEARCHER_AVTECH);
        // The filter gets a pool of its own, which TearDown releases through filter_->pool, apart
        // from the one the searchers share.
        filter_ = ParseBrandFilter(brandFilterText, netlib::PoolCreate(nullptr, "f", 4000, 4000));
    }
    void TearDown() override {
        EXPECT_EQ(PCC_destroy(&key_->panasonic), 0);
        EXPECT_EQ(PCC_destroy(&key_->panasonic), 1);  // no lock left
        EXPECT_EQ(AVTech_destroy(&key_->avtech), 0);
        Frame_Release(&key_->sony);
        netlib::PoolRelease(filter_->pool);
        netlib::PoolRelease(pool_);
    }
    // Stores a datagram as the searcher's parse does.
    template <class Parse>
    static void Store(SearcherFrame& s, const std::vector<std::uint8_t>& datagram, Parse parse) {
        ASSERT_EQ(parse(datagram.data(), static_cast<ssize_t>(datagram.size()),
                        &s.records[s.recordCount], s.records, s.recordCount),
                  0);
        ++s.recordCount;
    }
    // Appends a UPnP result directly to the fetch set. It leaves deviceTotal alone, so the test
    // has to set the total itself before merging.
    void Upnp(const char* ip, const char* model, const char* manufacturer) {
        DeviceRecord& r = key_->ssdp.fetchSet.results[key_->ssdp.fetchSet.resultCount++];
        r = DeviceRecord{};
        std::snprintf(r.ipAddress, sizeof r.ipAddress, "%s", ip);
        std::snprintf(r.model, sizeof r.model, "%s", model);
        std::snprintf(r.manufacturer, sizeof r.manufacturer, "%s", manufacturer);
        r.deviceType = DEVICE_TYPE_CAMERA;
    }
    netlib::Pool* pool_ = nullptr;
    std::unique_ptr<SearchKey> key_;
    BrandFilterTable* filter_ = nullptr;
};

TEST_F(BroadcastMergeTest, SearcherNamesFindTheirRulesCaseSensitively) {
    EXPECT_STREQ(key_->sony.name, "SONY");
    EXPECT_STREQ(key_->panasonic.name, "PANASONIC");
    EXPECT_STREQ(key_->avtech.name, "AVTECH");
    for (const char* name : {key_->sony.name, key_->panasonic.name, key_->avtech.name}) {
        const BrandRule* rule = nullptr;
        EXPECT_EQ(FindBrandRule(name, filter_, &rule), 0) << name;
    }
    // A return of 1 means no rule was found. The names above match only in capitals, so a changed
    // spelling in an Init would cut that searcher off from its rule.
    EXPECT_EQ(FindBrandRule("Sony", filter_, nullptr), 1);
    EXPECT_EQ(FindBrandRule("Panasonic", filter_, nullptr), 1);
}

TEST_F(BroadcastMergeTest, SonyPatternsAndPanasonicAndAvtechTwins) {
    // The parsers differ in their parameters: this one takes an extra last argument and the AVTECH
    // one an extra argument after the length. The lambdas bring both to the form that Store calls.
    const auto sony = [](auto... a) { return SONY_ParseReply(a..., nullptr); };
    Store(key_->sony, SonyReply("10.0.1.11", "SNC-CS10"), sony);
    Store(key_->sony, SonyReply("10.0.1.12", "SNC-RZ25N"), sony);
    Store(key_->sony, SonyReply("10.0.1.13", "SNC-RZ25"), sony);
    Store(key_->sony, SonyReply("10.0.1.14", "SNC-CS12"), sony);
    Store(key_->panasonic, PanasonicReply(21), PCC_ParseReply);
    const auto avtech = [](const std::uint8_t* b, ssize_t n, DeviceRecord* r, const DeviceRecord* t,
                           std::uint16_t c) { return AVTech_ParseReply(b, n, 0, r, t, c); };
    Store(key_->avtech, AvtechReply(31), avtech);
    Upnp("10.0.0.21", "WV-1 UPnP", "Panasonic");
    Upnp("10.0.0.31", "AVH-516", "AVTECH UPnP");
    Upnp("10.0.0.99", "Other", "CORP");
    // Nine devices before the merge: four Sony, one Panasonic, one AVTECH and three UPnP. Two Sony
    // records and two twins go, which leaves the five checked at the end.
    key_->deviceTotal = 4 + 1 + 1 + 3;

    MergeSearchKey(key_.get(), filter_);
    // SNC-RZ25 and SNC-CS12 are dropped although they closely resemble the two that stay. The
    // survivors move up to the front in their old order.
    ASSERT_EQ(key_->sony.recordCount, 2);
    EXPECT_STREQ(key_->sony.records[0].model, "SNC-CS10");
    EXPECT_STREQ(key_->sony.records[1].model, "SNC-RZ25N");
    ASSERT_EQ(key_->panasonic.recordCount, 1);
    EXPECT_STREQ(key_->panasonic.records[0].model, "WV-1");  // the twin goes, the record stays
    EXPECT_STREQ(key_->panasonic.records[0].manufacturer, "Panasonic");
    ASSERT_EQ(key_->avtech.recordCount, 1);
    EXPECT_STREQ(key_->avtech.records[0].model, "AVH-516");  // the twin's model
    EXPECT_STREQ(key_->avtech.records[0].manufacturer, "AVTECH");
    // The twin was entered as a camera, so this shows that the merge takes over its model but not
    // its type.
    EXPECT_EQ(key_->avtech.records[0].deviceType, DEVICE_TYPE_DVR);
    ASSERT_EQ(key_->ssdp.fetchSet.resultCount, 1);
    EXPECT_STREQ(key_->ssdp.fetchSet.results[0].ipAddress, "10.0.0.99");
    EXPECT_EQ(key_->deviceTotal, 2 + 1 + 1 + 1);
}

}  // namespace
