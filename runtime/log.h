// The log call. Ask log_enabled first and build the text only when wanted:
//   if (log_enabled(LOG_GENERAL, 3)) { str line; str_format1(...);
//       log_add_message_global(LOG_GENERAL, 3, 0, line, empty_str); }
#pragma once
#include <cstdint>

struct str;

enum log_category {
    LOG_GENERAL = 0, LOG_SIP = 1, LOG_MEDIA = 2, LOG_APP = 3, LOG_EMAIL = 4,
    LOG_WEBSERVER = 5, LOG_REGISTER = 6, LOG_SNMP = 7, LOG_TRUNK = 8, LOG_SOAP = 9,
    LOG_PROV = 10, LOG_WEBCLIENT = 11, LOG_PSTN = 12, LOG_TLS = 13, LOG_LDAP = 14,
    LOG_PACKETS = 15, LOG_CONFIG = 16, LOG_ACME = 17, LOG_DNS = 18, LOG_BILL = 19,
    LOG_SCRIPT = 20, LOG_CSTA = 21, LOG_CRM = 22, LOG_RPS = 23,
};
constexpr int LOG_CATEGORY_COUNT = 24;

// Set by start-up; nothing is logged before it is 1.
extern volatile uint8_t logging_active;

bool log_enabled(int category, int level);
bool log_enabled_domain(int category, int level, int domain_id);
void log_add_message_global(int category, int level, int domain_id, const str& text,
                            const str& attachment);
void log_add_message_domain(int category, int level, int domain_id, const str& text,
                            const str& attachment);
