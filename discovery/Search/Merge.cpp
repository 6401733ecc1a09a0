#include <cstring>

#include "discovery/Search/SearchEngine.h"

// The merge after the sixth report: twins of UPnP records, masks and the brand table.


namespace {

void CopyText(char* target, std::size_t size, const char* source) {
    std::memset(target, 0, size);
    std::memcpy(target, source, strnlen(source, size - 1));
}

// Moves the last record into position i; the vacated last slot is cleared when asked.
void RemoveRecord(RecordTable& table, std::uint16_t i, std::uint16_t& deviceTotal,
                  bool clearVacated) {
    const std::uint16_t last = static_cast<std::uint16_t>(*table.count - 1);
    if (i != last) table.records[i] = table.records[last];
    if (clearVacated) std::memset(&table.records[last], 0, sizeof(DeviceRecord));
    *table.count = last;
    if (deviceTotal > 0) --deviceTotal;
}

// The UPnP record with the lowest index whose address field equals the record's byte for byte.
int FindTwin(const RecordTable& upnp, const DeviceRecord& record) {
    for (std::uint16_t i = 0; i < *upnp.count; ++i) {
        if (std::memcmp(upnp.records[i].ipAddress, record.ipAddress, sizeof record.ipAddress) ==
            0) {
            return i;
        }
    }
    return -1;
}

bool TypeOutsideMask(std::uint32_t deviceType, DeviceTypeMask mask) {
    return mask != 0 && (deviceType & mask) == 0;
}

bool ModelAccepted(const BrandRule& rule, const char* model) {
    if (rule.modelCount == 0) return true;
    for (std::uint32_t m = 0; m < rule.modelCount; ++m) {
        if (MatchModelPattern(model, rule.modelPatterns[m]) == 0) return true;
    }
    return false;
}

bool UpnpRecordAccepted(const BrandFilterTable& filter, const DeviceRecord& record) {
    for (std::uint32_t r = 0; r < filter.ruleCount; ++r) {
        if (filter.rules[r].aliasCount == 0) return true;
    }
    for (std::uint32_t r = 0; r < filter.ruleCount; ++r) {
        const BrandRule& rule = filter.rules[r];
        for (std::uint32_t a = 0; a < rule.aliasCount; ++a) {
            const std::size_t length = strnlen(record.manufacturer, sizeof record.manufacturer);
            if (std::strlen(rule.aliases[a]) == length &&
                std::memcmp(rule.aliases[a], record.manufacturer, length) == 0 &&
                ModelAccepted(rule, record.model)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

void MergeSearchKey(SearchKey* key, const BrandFilterTable* filter) {
    RecordTable upnp = TableOf(key, SEARCHER_UPNP);
    RecordTable avtech = TableOf(key, SEARCHER_AVTECH);
    RecordTable panasonic = TableOf(key, SEARCHER_PANASONIC);
    RecordTable axis = TableOf(key, SEARCHER_AXIS);
    RecordTable sony = TableOf(key, SEARCHER_SONY);
    RecordTable ownBrand = TableOf(key, SEARCHER_VEXA);
    std::uint16_t& total = key->deviceTotal;
    const DeviceTypeMask mask = key->deviceTypeMask;

    // Own brand: the twin's model and manufacturer replace the record's.
    for (std::uint16_t i = 0; i < *ownBrand.count; ++i) {
        DeviceRecord& record = ownBrand.records[i];
        const int twin = FindTwin(upnp, record);
        if (twin < 0) continue;
        CopyText(record.model, sizeof record.model, upnp.records[twin].model);
        CopyText(record.manufacturer, sizeof record.manufacturer, upnp.records[twin].manufacturer);
        RemoveRecord(upnp, static_cast<std::uint16_t>(twin), total, false);
    }
    // Panasonic: the twin goes, the record stays as it is.
    for (std::uint16_t i = 0; i < *panasonic.count; ++i) {
        const int twin = FindTwin(upnp, panasonic.records[i]);
        if (twin >= 0) RemoveRecord(upnp, static_cast<std::uint16_t>(twin), total, false);
    }
    // AVTECH: the twin's model; the manufacturer stays.
    for (std::uint16_t i = 0; i < *avtech.count; ++i) {
        DeviceRecord& record = avtech.records[i];
        const int twin = FindTwin(upnp, record);
        if (twin < 0) continue;
        CopyText(record.model, sizeof record.model, upnp.records[twin].model);
        RemoveRecord(upnp, static_cast<std::uint16_t>(twin), total, false);
    }
    // Axis: the twin's model and type, and the record leaves when its new type is masked out;
    // a record without a twin shows its model in parentheses.
    for (std::uint16_t i = 0; i < *axis.count;) {
        DeviceRecord& record = axis.records[i];
        const int twin = FindTwin(upnp, record);
        if (twin < 0) {
            // "(" + model + ")", cut to the field's 63 characters.
            char model[sizeof record.model + 3] = "(";  // "(", a full field, ")" and NUL
            const std::size_t length = strnlen(record.model, sizeof record.model);
            std::memcpy(model + 1, record.model, length);
            model[length + 1] = ')';
            model[length + 2] = '\0';
            CopyText(record.model, sizeof record.model, model);
            ++i;
            continue;
        }
        CopyText(record.model, sizeof record.model, upnp.records[twin].model);
        record.deviceType = upnp.records[twin].deviceType;
        RemoveRecord(upnp, static_cast<std::uint16_t>(twin), total, false);
        if (TypeOutsideMask(record.deviceType, mask)) {
            RemoveRecord(axis, i, total, true);
        } else {
            ++i;
        }
    }
    // UPnP records of a kind outside the mask.
    if (mask != 0) {
        for (std::uint16_t i = 0; i < *upnp.count;) {
            if (TypeOutsideMask(upnp.records[i].deviceType, mask)) {
                RemoveRecord(upnp, i, total, false);
            } else {
                ++i;
            }
        }
    }
    if (filter == nullptr) return;
    // Brand tables: a table without a rule empties; a rule with patterns keeps matching models.
    for (RecordTable* table : {&avtech, &axis, &ownBrand, &panasonic, &sony}) {
        const BrandRule* rule = nullptr;
        if (FindBrandRule(table->name, filter, &rule) != 0) {
            total = static_cast<std::uint16_t>(total > *table->count ? total - *table->count : 0);
            *table->count = 0;
            continue;
        }
        for (std::uint16_t i = 0; i < *table->count;) {
            if (ModelAccepted(*rule, table->records[i].model)) {
                ++i;
            } else {
                RemoveRecord(*table, i, total, true);
            }
        }
    }
    for (std::uint16_t i = 0; i < *upnp.count;) {
        if (UpnpRecordAccepted(*filter, upnp.records[i])) {
            ++i;
        } else {
            RemoveRecord(upnp, i, total, true);
        }
    }
}
