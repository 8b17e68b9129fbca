// Names and texts of the flow-risk table, for the engine's own use.
#ifndef QUON_CORE_RISK_TABLE_H
#define QUON_CORE_RISK_TABLE_H

#include "quon/core/quon.h"

// Length of "QUON_", which every code name starts with.
constexpr size_t quon_risk_code_prefix_length = 5;

// "QUON_URL_POSSIBLE_XSS" for 1; nullptr for ids past the table.
const char *quon_risk_table_code_name(uint32_t risk);
// "XSS Attack" for 1; nullptr for 0 and for ids past the table.
const char *quon_risk_table_description(uint32_t risk);
// True when text is the risk's short name: its code name without "QUON_",
// in lower case ("url_possible_xss"). Compared case-sensitively.
bool quon_risk_short_name_equals(uint32_t risk, const char *text);

#endif
