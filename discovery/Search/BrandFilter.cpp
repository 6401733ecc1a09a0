#include "discovery/Search/BrandFilter.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/text.h"

using namespace netlib;


const char brandFilterText[] =
    "6;AXIS;3;axis;Axis;AXIS;0;PANASONIC;4;panasonic;Panasonic;pcc;pss;0;SONY;3;SONY;sony;Sony;14;"
    "SNC-CS10;SNC-CS11;SNC-CS50;SNC-DF40;SNC-DF50;SNC-DF70;SNC-DF80;SNC-P1*;SNC-P5*;SNC-RZ25*;"
    "SNC-RZ50*;SNC-RX550*;SNC-RX530*;SNC-RX570*;AVTECH;2;avtech;Avtech;0;VEXA;4;Vexa;Orvane;VOEM;"
    "vexa;0;CORP;0;0;";

int MatchModelPattern(const char* model, const char* pattern) {
    if (model == nullptr) model = "";
    if (pattern == nullptr) pattern = "";
    if (std::strcmp(model, pattern) == 0) return 0;
    const std::size_t length = std::strlen(model);
    if (length != std::strlen(pattern)) return 1;
    for (std::size_t i = 0; i < length; ++i) {
        if (pattern[i] != '*' && pattern[i] != model[i]) return 1;
    }
    return 0;
}

int FindBrandRule(const char* name, const BrandFilterTable* table, const BrandRule** rule) {
    if (name == nullptr || table == nullptr) return 1;
    for (std::uint32_t i = 0; i < table->ruleCount; ++i) {
        const BrandRule& r = table->rules[i];
        if (r.name != nullptr && std::strcmp(r.name, name) == 0) {
            if (rule != nullptr) *rule = &r;
            return 0;
        }
    }
    return 1;
}

namespace {

// Reads the ";"-ended fields of the brand text one at a time.
class FieldReader {
  public:
    explicit FieldReader(const char* text) : text_(text), end_(text + std::strlen(text)) {}
    bool Next(std::string_view& field) {
        if (text_ >= end_) return false;
        const char* stop = static_cast<const char*>(std::memchr(text_, ';', end_ - text_));
        if (stop == nullptr) stop = end_;
        field = std::string_view(text_, stop - text_);
        text_ = stop < end_ ? stop + 1 : end_;
        return true;
    }
    // Fields still to come; no count in the text can ask for more entries than this.
    std::uint32_t Remaining() const {
        std::uint32_t n = 0;
        for (const char* p = text_; p < end_;) {
            const char* stop = static_cast<const char*>(std::memchr(p, ';', end_ - p));
            ++n;
            if (stop == nullptr) break;
            p = stop + 1;
        }
        return n;
    }

  private:
    const char* text_;
    const char* end_;
};

// Optional white space and sign, then digits up to the first other character; 0 without any.
long long DecimalValue(std::string_view field) {
    return vantrel::ReadLeadingDecimal(field, 1LL << 40).value;
}

// A count of the text, bounded by the fields left to read (a negative count reads as none).
std::uint32_t CountValue(std::string_view field, const FieldReader& reader) {
    const long long value = DecimalValue(field);
    if (value <= 0) return 0;
    return static_cast<std::uint32_t>(std::min<long long>(value, reader.Remaining()));
}

}  // namespace

// Parses a brand text into a table in `pool`. Entries a short text leaves unread are dropped
// from the counts, so every name, alias and pattern of the table is a text.
BrandFilterTable* ParseBrandFilter(const char* text, Pool* pool) {
    auto* table = static_cast<BrandFilterTable*>(PoolCalloc(pool, 1, sizeof(BrandFilterTable)));
    if (table == nullptr) return nullptr;
    table->pool = pool;
    FieldReader reader(text);
    auto copy = [pool](std::string_view field) -> const char* {
        auto* out = static_cast<char*>(PoolCalloc(pool, 1, field.size() + 1));
        if (out != nullptr) std::memcpy(out, field.data(), field.size());
        return out;
    };
    std::string_view field;
    if (!reader.Next(field)) return table;
    const std::uint32_t ruleCount = CountValue(field, reader);
    table->rules = static_cast<BrandRule*>(PoolCalloc(pool, ruleCount, sizeof(BrandRule)));
    if (table->rules == nullptr) return table;
    for (std::uint32_t r = 0; r < ruleCount; ++r) {
        BrandRule& rule = table->rules[r];
        if (!reader.Next(field) || (rule.name = copy(field)) == nullptr) break;
        table->ruleCount = r + 1;
        if (!reader.Next(field)) break;
        const std::uint32_t aliases = CountValue(field, reader);
        rule.aliases = static_cast<const char**>(PoolCalloc(pool, aliases, sizeof(char*)));
        for (std::uint32_t a = 0; a < aliases && rule.aliases != nullptr; ++a) {
            if (!reader.Next(field) || (rule.aliases[a] = copy(field)) == nullptr) break;
            rule.aliasCount = a + 1;
        }
        if (rule.aliasCount < aliases || !reader.Next(field)) break;
        const std::uint32_t models = CountValue(field, reader);
        rule.modelPatterns = static_cast<const char**>(PoolCalloc(pool, models, sizeof(char*)));
        for (std::uint32_t m = 0; m < models && rule.modelPatterns != nullptr; ++m) {
            if (!reader.Next(field) || (rule.modelPatterns[m] = copy(field)) == nullptr) break;
            rule.modelCount = m + 1;
        }
        if (rule.modelCount < models) break;
    }
    return table;
}
