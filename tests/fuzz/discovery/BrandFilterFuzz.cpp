// Parses arbitrary text as a brand table and runs the filter steps of the merge with it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "discovery/Search/SearchEngine.h"
#include "netlib/pool.h"

namespace {

// The trap ends the process at once, which the fuzzer reports as a crash, and unlike assert it
// stays in builds with NDEBUG.
void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Clearing the record first and copying at most size - 1 characters keeps each text terminated;
// longer ones are cut.
void Put(DeviceRecord& r, const char* ip, const char* model, const char* manufacturer) {
    r = DeviceRecord{};
    std::strncpy(r.ipAddress, ip, sizeof r.ipAddress - 1);
    std::strncpy(r.model, model, sizeof r.model - 1);
    std::strncpy(r.manufacturer, manufacturer, sizeof r.manufacturer - 1);
    r.deviceType = DEVICE_TYPE_CAMERA;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    netlib::Pool* pool = netlib::PoolCreate(nullptr, "SearchFilter", 4000, 4000);
    BrandFilterTable* table = ParseBrandFilter(text.c_str(), pool);
    Check(table != nullptr);
    for (std::uint32_t i = 0; i < table->ruleCount; ++i) {
        const BrandRule& rule = table->rules[i];
        Check(rule.name != nullptr);
        const BrandRule* found = nullptr;
        // Compares names and not addresses, so a table that repeats a name may yield another rule
        // with the same name.
        Check(FindBrandRule(rule.name, table, &found) == 0 &&
              std::strcmp(found->name, rule.name) == 0);
        for (std::uint32_t a = 0; a < rule.aliasCount; ++a) Check(rule.aliases[a] != nullptr);
        for (std::uint32_t m = 0; m < rule.modelCount; ++m) {
            Check(rule.modelPatterns[m] != nullptr);
            // A pattern used as a model name must match itself, whatever characters it holds.
            Check(MatchModelPattern(rule.modelPatterns[m], rule.modelPatterns[m]) == 0);
        }
    }

    // One record per table, models and makers taken from the table's own texts.
    static auto key = std::make_unique<SearchKey>();
    std::strcpy(key->avtech.name, "AVTECH");
    std::strcpy(key->axis.name, "AXIS");
    std::strcpy(key->ownBrand.name, "VEXA");
    std::strcpy(key->panasonic.name, "PANASONIC");
    std::strcpy(key->sony.name, "SONY");
    // Falls back to a fixed model when the first rule has no pattern; the maker below does the
    // same with its aliases.
    const char* model = table->ruleCount > 0 && table->rules[0].modelCount > 0
                            ? table->rules[0].modelPatterns[0]
                            : "SNC-CS10";
    const char* maker = table->ruleCount > 0 && table->rules[0].aliasCount > 0
                            ? table->rules[0].aliases[0]
                            : "Sony";
    Put(key->ssdp.fetchSet.results[0], "10.0.0.1", model, maker);
    Put(key->ssdp.fetchSet.results[1], "10.0.0.2", "x", "y");
    key->ssdp.fetchSet.resultCount = 2;
    for (SearcherIndex s : {SEARCHER_AVTECH, SEARCHER_AXIS, SEARCHER_PANASONIC, SEARCHER_SONY}) {
        const RecordTable t = TableOf(key.get(), s);
        Put(t.records[0], "10.0.0.3", model, maker);
        *t.count = 1;
    }
    // Shares its address with the first SSDP record, so the merge meets one device found by two
    // searches.
    Put(key->ownBrand.records[0], "10.0.0.1", model, maker);
    key->ownBrand.recordCount = 1;
    // Two SSDP records, one in each of four brand tables and one own-brand record: 2 + 4 + 1 = 7.
    key->deviceTotal = 7;
    // The first byte of the text also picks the mask, of which the low three bits count: 'A' is
    // 0x41 and gives 1.
    key->deviceTypeMask = size > 0 ? data[0] & 7 : 0;
    MergeSearchKey(key.get(), table);
    const int sum = key->ssdp.fetchSet.resultCount + key->avtech.recordCount + key->panasonic.recordCount +
                    key->axis.recordCount + key->sony.recordCount + key->ownBrand.recordCount;
    // Whatever the merge removes, the total must still equal the sum of the table counts.
    Check(sum == key->deviceTotal);
    // The table came from this pool, so the release has to follow its last use.
    netlib::PoolRelease(pool);
    return 0;
}
