/*
 * Checks how a search's device records are merged and filtered, and when the search completes.
 * Tests fill the tables of five brand searchers and the UPnP searcher by hand, set deviceTotal,
 * run MergeSearchKey with a brand table and look at which records remain. A brand record and a
 * UPnP record with the same address are twins: the UPnP one is dropped, and how much the brand
 * record takes from it depends on the brand. Further tests cover the model pattern matcher, the
 * brand table parser and the counting of searcher reports in OnSearcherDone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "discovery/Search/SearchEngine.h"

namespace {

struct Rec {
    const char* ip;
    const char* model;
    const char* manufacturer;
    std::uint32_t type;
};

// Starts from an all-zero record, so fields that Rec does not name stay zero; snprintf cuts text
// that is too long and still ends it with NUL.
DeviceRecord Make(const Rec& r) {
    DeviceRecord d{};
    std::snprintf(d.ipAddress, sizeof d.ipAddress, "%s", r.ip);
    std::snprintf(d.model, sizeof d.model, "%s", r.model);
    std::snprintf(d.manufacturer, sizeof d.manufacturer, "%s", r.manufacturer);
    d.deviceType = r.type;
    return d;
}

// The record table of a searcher; the UPnP records are the description fetches' results.
template <class Searcher>
auto& Records(Searcher& s) {
    // The branch is chosen at compile time, so a searcher needs only the layout of its own branch.
    // Const is stripped for the test because Models passes a const searcher.
    if constexpr (std::is_same_v<std::remove_const_t<Searcher>, SsdpSearcher>) {
        return s.fetchSet.results;
    } else {
        return s.records;
    }
}
template <class Searcher>
auto& Count(Searcher& s) {
    if constexpr (std::is_same_v<std::remove_const_t<Searcher>, SsdpSearcher>) {
        return s.fetchSet.resultCount;
    } else {
        return s.recordCount;
    }
}

template <class Searcher>
void Fill(Searcher& s, std::initializer_list<Rec> records) {
    // Starts the table over, but records past the new count keep their old contents and
    // deviceTotal is untouched, so tests call Total after filling.
    Count(s) = 0;
    for (const Rec& r : records) Records(s)[Count(s)++] = Make(r);
}

// Keeps table order, which matters because a removal moves the last record into the gap.
template <class Searcher>
std::vector<std::string> Models(const Searcher& s) {
    std::vector<std::string> out;
    for (int i = 0; i < Count(s); ++i) out.emplace_back(Records(s)[i].model);
    return out;
}

// A search context outside the engine with the searchers' names, and a brand table.
class MergeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // These names select the brand rules and are compared with case, so they have to equal the
        // rule names in the table text.
        key_ = std::make_unique<SearchKey>();
        std::strcpy(key_->avtech.name, "AVTECH");
        std::strcpy(key_->panasonic.name, "PANASONIC");
        std::strcpy(key_->axis.name, "AXIS");
        std::strcpy(key_->sony.name, "SONY");
        std::strcpy(key_->ownBrand.name, "VEXA");
        builtIn_ = Parse(brandFilterText);
    }
    void TearDown() override {
        // Each table was parsed into a pool of its own, so releasing the pools ends the use of
        // builtIn_ and of every table a test parsed.
        for (auto* t : tables_) netlib::PoolRelease(t->pool);
    }
    BrandFilterTable* Parse(const char* text) {
        auto* t = ParseBrandFilter(text, netlib::PoolCreate(nullptr, "SearchFilter", 4000, 4000));
        tables_.push_back(t);
        return t;
    }
    // Sets the sum that the searchers' reports would have built up by the time of the merge; the
    // tests then check that it drops by one for each record removed.
    void Total() {
        SearchKey& k = *key_;
        k.deviceTotal = static_cast<std::uint16_t>(k.ssdp.fetchSet.resultCount + k.avtech.recordCount +
                                                   k.panasonic.recordCount + k.axis.recordCount +
                                                   k.sony.recordCount + k.ownBrand.recordCount);
    }
    std::unique_ptr<SearchKey> key_;
    BrandFilterTable* builtIn_ = nullptr;
    std::vector<BrandFilterTable*> tables_;
};

// The own-brand record takes model and manufacturer from its twin but keeps its type, 1 and not 4.
// The twin then leaves the UPnP table, so the total goes from 3 to 2.
TEST_F(MergeTest, OwnBrandTakesModelAndManufacturerOfItsTwin) {
    Fill(key_->ownBrand, {{"192.168.0.20", "3", "Orvane", 1}});
    Fill(key_->ssdp, {{"192.168.0.20", "NVR-16", "VOEM", 4}, {"192.168.0.21", "X", "Acme", 4}});
    Total();
    MergeSearchKey(key_.get(), builtIn_);
    ASSERT_EQ(key_->ownBrand.recordCount, 1);
    EXPECT_STREQ(key_->ownBrand.records[0].model, "NVR-16");
    EXPECT_STREQ(key_->ownBrand.records[0].manufacturer, "VOEM");
    EXPECT_EQ(key_->ownBrand.records[0].deviceType, 1u);
    ASSERT_EQ(key_->ssdp.fetchSet.resultCount, 1);
    EXPECT_STREQ(key_->ssdp.fetchSet.results[0].ipAddress, "192.168.0.21");
    EXPECT_EQ(key_->deviceTotal, 2);
}

TEST_F(MergeTest, PanasonicRemovesOnlyTheFirstOfTwoTwins) {
    Fill(key_->panasonic, {{"10.1.1.5", "WV-1", "Panasonic", 1}});
    Fill(key_->ssdp, {{"10.1.1.5", "first", "Panasonic", 1},
                      {"10.1.1.6", "other", "Acme", 1},
                      {"10.1.1.5", "second", "Panasonic", 1}});
    Total();
    MergeSearchKey(key_.get(), builtIn_);
    // Removing index 0 moves the last record, "second", into its place. That one has the same
    // address but is not removed, so the total goes from 4 to 3.
    EXPECT_EQ(Models(key_->ssdp), (std::vector<std::string>{"second", "other"}));
    EXPECT_EQ(Models(key_->panasonic), (std::vector<std::string>{"WV-1"}));
    EXPECT_EQ(key_->deviceTotal, 3);
}

// Only the model is taken over here; manufacturer and type 2 stay as the searcher reported them.
TEST_F(MergeTest, AvtechTakesTheModelAndKeepsItsManufacturer) {
    Fill(key_->avtech, {{"10.0.0.9", "", "AVTECH", 2}});
    Fill(key_->ssdp, {{"10.0.0.9", "AVH-516", "Avtech Corp", 4}});
    Total();
    MergeSearchKey(key_.get(), builtIn_);
    ASSERT_EQ(key_->avtech.recordCount, 1);
    EXPECT_STREQ(key_->avtech.records[0].model, "AVH-516");
    EXPECT_STREQ(key_->avtech.records[0].manufacturer, "AVTECH");
    EXPECT_EQ(key_->avtech.records[0].deviceType, 2u);
    EXPECT_EQ(key_->ssdp.fetchSet.resultCount, 0);
    EXPECT_EQ(key_->deviceTotal, 1);
}

TEST_F(MergeTest, AxisWithoutTwinShowsModelInParentheses) {
    // The result holds at most 63 characters: the opening parenthesis and 62 of the model, with no
    // room left for the closing one.
    const std::string long63(63, 'L');
    Fill(key_->axis, {{"10.0.0.1", "M1011", "AXIS", 1}, {"10.0.0.2", long63.c_str(), "AXIS", 1}});
    Total();
    MergeSearchKey(key_.get(), builtIn_);
    ASSERT_EQ(key_->axis.recordCount, 2);
    EXPECT_STREQ(key_->axis.records[0].model, "(M1011)");
    EXPECT_EQ(std::string(key_->axis.records[1].model), "(" + std::string(62, 'L'));
}

TEST_F(MergeTest, AxisModelFillingItsWholeFieldIsCut) {
    Fill(key_->axis, {{"10.0.0.3", "", "AXIS", 1}});
    // Without a NUL in the field, reading the model has to stop at the field's size and not run on
    // into the next member.
    std::memset(key_->axis.records[0].model, 'F', sizeof key_->axis.records[0].model);  // no NUL
    Total();
    MergeSearchKey(key_.get(), builtIn_);
    ASSERT_EQ(key_->axis.recordCount, 1);
    EXPECT_EQ(std::string(key_->axis.records[0].model), "(" + std::string(62, 'F'));
}

// An Axis record takes its twin's model and type before the mask is applied. The first and third
// become type 4, and 4 & 1 is 0, so they leave although they started as type 1.
TEST_F(MergeTest, AxisTakesTwinTypeAndLeavesWhenMaskedOut) {
    Fill(key_->axis, {{"10.0.0.1", "M1011", "AXIS", 1},
                      {"10.0.0.2", "P1344", "AXIS", 1},
                      {"10.0.0.3", "Q1755", "AXIS", 1}});
    Fill(key_->ssdp, {{"10.0.0.1", "M1011-B", "AXIS", 4},
                      {"10.0.0.3", "Q1755-E", "AXIS", 4},
                      {"10.0.0.2", "P1344-E", "AXIS", 1}});
    key_->deviceTypeMask = 1;
    Total();
    MergeSearchKey(key_.get(), builtIn_);
    // 10.0.0.1 and then 10.0.0.3 (moved into its place) lose their twins and leave.
    ASSERT_EQ(key_->axis.recordCount, 1);
    EXPECT_STREQ(key_->axis.records[0].ipAddress, "10.0.0.2");
    EXPECT_STREQ(key_->axis.records[0].model, "P1344-E");
    EXPECT_EQ(key_->axis.records[0].deviceType, 1u);
    const DeviceRecord zero{};
    // The place a removed record leaves at the end of the table is cleared to zero.
    EXPECT_EQ(std::memcmp(&key_->axis.records[1], &zero, sizeof zero), 0);
    EXPECT_EQ(key_->ssdp.fetchSet.resultCount, 0);
    // Six records at the start, less three twins and two masked-out Axis records.
    EXPECT_EQ(key_->deviceTotal, 1);
}

// Removing "cam" moves "cam2" into index 1, so the same index has to be tested again; stepping on
// would leave "cam2" in the table.
TEST_F(MergeTest, MaskRemovesAdjacentUpnpRecordsUpToTheLast) {
    Fill(key_->ssdp, {{"10.0.0.1", "nvr", "Acme", 4},
                      {"10.0.0.2", "cam", "Acme", 1},
                      {"10.0.0.3", "cam2", "Acme", 1}});
    key_->deviceTypeMask = 4;
    Total();
    MergeSearchKey(key_.get(), builtIn_);
    EXPECT_EQ(Models(key_->ssdp), (std::vector<std::string>{"nvr"}));
    EXPECT_EQ(key_->deviceTotal, 1);
}

// A record passes when its type shares a bit with the mask: 0 & 7 is 0, so "a" leaves, while 2 & 7
// is 2 and "b" stays.
TEST_F(MergeTest, UpnpKindZeroNeverPassesAMask) {
    Fill(key_->ssdp, {{"10.0.0.1", "a", "Acme", 0}, {"10.0.0.2", "b", "Acme", 2}});
    key_->deviceTypeMask = 7;
    Total();
    MergeSearchKey(key_.get(), nullptr);
    EXPECT_EQ(Models(key_->ssdp), (std::vector<std::string>{"b"}));
}

// Model comparison respects case, and "SNC-RZ25" lacks the final character that its listed
// neighbour has. When index 2 is removed, the fourth record moves there and is rejected in turn,
// which leaves indexes 2 and 3 zeroed.
TEST_F(MergeTest, SonyRecordsAreNarrowedToTheListedModels) {
    Fill(key_->sony, {{"10.0.0.1", "SNC-CS10", "SONY", 1},
                      {"10.0.0.2", "SNC-RZ25N", "SONY", 1},
                      {"10.0.0.3", "SNC-RZ25", "SONY", 1},
                      {"10.0.0.4", "snc-cs10", "SONY", 1}});
    Total();
    MergeSearchKey(key_.get(), builtIn_);
    EXPECT_EQ(Models(key_->sony), (std::vector<std::string>{"SNC-CS10", "SNC-RZ25N"}));
    const DeviceRecord zero{};
    EXPECT_EQ(std::memcmp(&key_->sony.records[2], &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&key_->sony.records[3], &zero, sizeof zero), 0);
    EXPECT_EQ(key_->deviceTotal, 2);
}

// A null table turns brand filtering off, so the lower-case model that the SONY rule rejects
// stays.
TEST_F(MergeTest, WithoutABrandTableEveryRecordPasses) {
    Fill(key_->sony, {{"10.0.0.4", "snc-cs10", "SONY", 1}});
    Fill(key_->ssdp, {{"10.0.0.5", "any", "Nobody", 1}});
    Total();
    MergeSearchKey(key_.get(), nullptr);
    EXPECT_EQ(key_->sony.recordCount, 1);
    EXPECT_EQ(key_->ssdp.fetchSet.resultCount, 1);
    EXPECT_EQ(key_->deviceTotal, 2);
}

// The last built-in rule, CORP, has no aliases and so accepts any manufacturer. It also lets
// through a Sony model that the SONY rule does not list.
TEST_F(MergeTest, RuleWithoutAliasesLetsEveryUpnpRecordPass) {
    Fill(key_->ssdp, {{"10.0.0.5", "whatever", "Sony", 4}, {"10.0.0.6", "x", "Nobody", 1}});
    Total();
    MergeSearchKey(key_.get(), builtIn_);
    EXPECT_EQ(key_->ssdp.fetchSet.resultCount, 2);
}

TEST_F(MergeTest, UpnpRecordsMatchedByAliasAndPattern) {
    // Reads as one rule named SONY with one alias, "Sony", and two model patterns. With no rule
    // that lacks aliases, a UPnP record needs both a matching manufacturer and a matching model.
    const BrandFilterTable* noCorp = Parse("1;SONY;1;Sony;2;SNC-CS10;SNC-P1*;");
    Fill(key_->ssdp, {{"10.0.0.1", "SNC-P1X", "Sony", 1},
                      {"10.0.0.2", "SNC-CS11", "Sony", 1},
                      {"10.0.0.3", "SNC-CS10", "sony", 1},
                      {"10.0.0.4", "SNC-CS10", "Sony", 1}});
    Total();
    MergeSearchKey(key_.get(), noCorp);
    EXPECT_EQ(Models(key_->ssdp), (std::vector<std::string>{"SNC-P1X", "SNC-CS10"}));
    // Two records have the model SNC-CS10; the address shows that the one spelled "sony" went,
    // since aliases are compared with case.
    EXPECT_STREQ(key_->ssdp.fetchSet.results[1].ipAddress, "10.0.0.4");
    EXPECT_EQ(key_->deviceTotal, 2);
}

// A table with zero rules is the opposite of a null one: nothing can match, so UPnP and brand
// records alike are removed.
TEST_F(MergeTest, TableWithoutRulesKeepsNoRecord) {
    const BrandFilterTable* none = Parse("0;");
    Fill(key_->ssdp, {{"10.0.0.1", "a", "Acme", 1}});
    Fill(key_->ownBrand, {{"10.0.0.2", "3", "Orvane", 1}});
    Total();
    MergeSearchKey(key_.get(), none);
    EXPECT_EQ(key_->ssdp.fetchSet.resultCount, 0);
    EXPECT_EQ(key_->ownBrand.recordCount, 0);
    EXPECT_EQ(key_->deviceTotal, 0);
}

// Brand searchers are looked up by their own name, so the open CORP rule does not save the AVTECH
// records. The own-brand record stays although its manufacturer, "Orvane", is not among the
// aliases of the VEXA rule.
TEST_F(MergeTest, BrandSearcherWithoutRuleLosesItsRecords) {
    const BrandFilterTable* table = Parse("2;VEXA;1;Vexa;0;CORP;0;0;");
    Fill(key_->avtech, {{"10.0.0.1", "a", "AVTECH", 2}, {"10.0.0.2", "b", "AVTECH", 2}});
    Fill(key_->ownBrand, {{"10.0.0.3", "3", "Orvane", 1}});
    Total();
    MergeSearchKey(key_.get(), table);
    EXPECT_EQ(key_->avtech.recordCount, 0);
    EXPECT_EQ(key_->ownBrand.recordCount, 1);
    EXPECT_EQ(key_->deviceTotal, 1);
}

// The result is 0 for a match and 1 otherwise, as with strcmp. Each star uses up one character, so
// "SNC-RZ25*" accepts "SNC-RZ25N" but neither "SNC-RZ25" nor "SNC-RZ25NX".
TEST(MatchModelPatternTest, StarIsExactlyOneCharacter) {
    struct Case {
        const char* model;
        const char* pattern;
        int result;
    } cases[] = {
        {"SNC-CS10", "SNC-CS10", 0},
        {"SNC-RZ25N", "SNC-RZ25*", 0},
        {"SNC-RZ25", "SNC-RZ25*", 1},
        {"SNC-RZ25NX", "SNC-RZ25*", 1},
        {"snc-cs10", "SNC-CS10", 1},
        {"SNC-P1*", "SNC-P1*", 0},
        {"AB", "**", 0},
        {"", "", 0},
        {"", "*", 1},
        {"A", "", 1},
        {"XNC-P11", "SNC-P1*", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchModelPattern(c.model, c.pattern), c.result) << c.model << " / " << c.pattern;
    }
}

// Reports counted into one completion: the sixth report completes, an error anywhere empties it.
struct CompletionLog {
    // Static because the completion is a plain function that gets no test object; each case has to
    // clear it first.
    static inline std::vector<std::vector<int>> calls;
    static int Record(SearchKey*, std::uint16_t count, std::uint16_t failures, std::int16_t error) {
        calls.push_back({count, failures, error});
        return 0;
    }
};

// Without an error the completion gets the sums: 4 + 2 = 6 devices and 4 failures. One -1 in the
// first, a middle or the last report is remembered and turns the result into {0, 0, -1}.
TEST_F(MergeTest, SixthReportCompletesOnceWithTotals) {
    struct Case {
        int errorAt;  // report index carrying -1, or -1 for none
        std::vector<int> expected;
    } cases[] = {{-1, {6, 4, 0}}, {0, {0, 0, -1}}, {5, {0, 0, -1}}, {3, {0, 0, -1}}};
    for (const auto& c : cases) {
        CompletionLog::calls.clear();
        key_->completion = CompletionLog::Record;
        // The same key serves all cases, so the counters and the error flag of the previous round
        // have to be cleared.
        key_->finishedCount = key_->deviceTotal = key_->failureCount = 0;
        key_->errorFlag = 0;
        Fill(key_->ownBrand, {{"10.0.0.1", "1", "Orvane", 1}, {"10.0.0.2", "1", "Orvane", 1}});
        Fill(key_->ssdp, {{"10.0.0.3", "n", "Acme", 4},
                          {"10.0.0.4", "n", "Acme", 4},
                          {"10.0.0.5", "n", "Acme", 4},
                          {"10.0.0.6", "n", "Acme", 4}});
        // Matches the tables filled above: four UPnP records for report 0 and two own-brand
        // records for report 5.
        const std::uint16_t counts[6] = {4, 0, 0, 0, 0, 2};
        for (std::uint16_t i = 0; i < 6; ++i) {
            // Checked before each report, so a completion after five or fewer would show up here.
            EXPECT_TRUE(CompletionLog::calls.empty()) << "completed after report " << i;
            OnSearcherDone(key_.get(), i, counts[i], i == 0 ? 4 : 0, i == c.errorAt ? -1 : 0);
        }
        OnSearcherDone(key_.get(), 5, 1, 0, 0);  // a stray seventh report changes nothing
        ASSERT_EQ(CompletionLog::calls.size(), 1u) << c.errorAt;
        EXPECT_EQ(CompletionLog::calls[0], c.expected) << c.errorAt;
    }
}

TEST_F(MergeTest, BuiltInTableHasSixRules) {
    ASSERT_NE(builtIn_, nullptr);
    ASSERT_EQ(builtIn_->ruleCount, 6u);
    const char* names[] = {"AXIS", "PANASONIC", "SONY", "AVTECH", "VEXA", "CORP"};
    const std::uint32_t aliases[] = {3, 4, 3, 2, 4, 0};
    const std::uint32_t models[] = {0, 0, 14, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(builtIn_->rules[i].name, names[i]);
        EXPECT_EQ(builtIn_->rules[i].aliasCount, aliases[i]) << names[i];
        EXPECT_EQ(builtIn_->rules[i].modelCount, models[i]) << names[i];
    }
    EXPECT_STREQ(builtIn_->rules[4].aliases[1], "Orvane");
    EXPECT_STREQ(builtIn_->rules[2].modelPatterns[0], "SNC-CS10");
    EXPECT_STREQ(builtIn_->rules[2].modelPatterns[13], "SNC-RX570*");
    const BrandRule* rule = nullptr;
    // FindBrandRule returns 0 and sets the rule when the name is found. These are the five names
    // that SetUp gives the searchers.
    for (const char* name : {"AVTECH", "AXIS", "VEXA", "PANASONIC", "SONY"}) {
        EXPECT_EQ(FindBrandRule(name, builtIn_, &rule), 0) << name;
        EXPECT_STREQ(rule->name, name);
    }
    // "Sony" is spelled differently from the rule name SONY, and rule names are matched exactly.
    EXPECT_EQ(FindBrandRule("Sony", builtIn_, &rule), 1);
    EXPECT_EQ(FindBrandRule("", builtIn_, &rule), 1);
}

// The text is a rule count, then for each rule a name, an alias count, the aliases, a model count
// and the patterns. Counts that promise more than the text holds are cut to what was read:
// "3;A;1;x" gives one rule. A leading blank and plus sign are accepted, while a negative or
// non-numeric rule count gives none.
TEST_F(MergeTest, MalformedTextsParseToWholeEntriesOnly) {
    struct Case {
        const char* text;
        std::uint32_t rules;
    } cases[] = {
        {"3;A;1;x", 1},
        {"99999999999;", 0},
        {"-5;A;0;0;", 0},
        {"2;A;0;0;", 1},
        {"1;A;2;x;y;0;trailing;junk", 1},
        {" +1;B;0;1;M*;", 1},
        {"x;A;0;0;", 0},
        {";;;;", 0},
        {"1;A;-1;0;", 1},
        {"1", 0},
    };
    for (const auto& c : cases) {
        const BrandFilterTable* t = Parse(c.text);
        ASSERT_NE(t, nullptr) << c.text;
        ASSERT_EQ(t->ruleCount, c.rules) << c.text;
        // Every entry within the reported counts must be a real string, so code that walks a table
        // needs no null checks.
        for (std::uint32_t r = 0; r < t->ruleCount; ++r) {
            ASSERT_NE(t->rules[r].name, nullptr);
            for (std::uint32_t a = 0; a < t->rules[r].aliasCount; ++a)
                ASSERT_NE(t->rules[r].aliases[a], nullptr);
            for (std::uint32_t m = 0; m < t->rules[r].modelCount; ++m)
                ASSERT_NE(t->rules[r].modelPatterns[m], nullptr);
        }
    }
    // Text after the last declared entry is ignored and adds neither a rule nor a pattern.
    const BrandFilterTable* t = Parse("1;A;2;x;y;1;M*;trailing");
    ASSERT_EQ(t->ruleCount, 1u);
    EXPECT_EQ(t->rules[0].aliasCount, 2u);
    EXPECT_STREQ(t->rules[0].aliases[1], "y");
    EXPECT_EQ(t->rules[0].modelCount, 1u);
    EXPECT_STREQ(t->rules[0].modelPatterns[0], "M*");
    // Three aliases are declared but only two are present, and the count reports the two.
    const BrandFilterTable* truncated = Parse("1;A;3;x;y");
    EXPECT_EQ(truncated->rules[0].aliasCount, 2u);
}

}  // namespace
