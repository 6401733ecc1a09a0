#pragma once

// The brand table: which manufacturers and models each searcher's records may carry. Parsed
// from a ";"-separated text; free of the engine's state.

#include <cstdint>

#include "netlib/pool.h"

// One rule of the brand table.
struct BrandRule {
    const char* name;
    std::uint32_t aliasCount;
    const char** aliases;  // manufacturer texts of UPnP records
    std::uint32_t modelCount;
    const char** modelPatterns;  // none: every model is accepted
};

struct BrandFilterTable {
    netlib::Pool* pool;  // holds the table, its rules and their texts
    std::uint32_t ruleCount;
    BrandRule* rules;
};

extern const char brandFilterText[];

// The table in a pool of its own, parsed from any text.
BrandFilterTable* ParseBrandFilter(const char* text, netlib::Pool* pool);
// 0 and the first rule named exactly `name`; 1 when there is none.
int FindBrandRule(const char* name, const BrandFilterTable* table, const BrandRule** rule);
// 0 when the model matches the pattern ("*" is exactly one character); 1 otherwise.
int MatchModelPattern(const char* model, const char* pattern);
