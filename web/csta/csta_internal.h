// Helpers the CSTA server's own files share; not for other folders.
#pragma once
#include "core/str.h"

// Whether a line of that category and level is wanted in the global log,
// or with domain_too in the domain's log (domain ids of 1 and more).
bool csta_log_wanted(int category, int level, int domain, bool domain_too);
// Adds the line to the global log and, with domain_too, to the domain's
// log, each where its level allows it.
void csta_log(int category, int level, int domain, const str& text, const str& attachment,
              bool domain_too);
// The XML declaration every answer starts with ("UTF-8"), and its
// lower-case form that a few documents carry.
extern const char* const CSTA_XML_DECL;       // <?xml version="1.0" encoding="UTF-8"?>
extern const char* const CSTA_XML_DECL_LOWER; // <?xml version="1.0" encoding="utf-8"?>
// Session ids are secrets (the id is a web session too): log lines carry
// this instead.
extern const char* const CSTA_HIDDEN_ID; // "***"
// The XML of a message as a log line may carry it: the content of every
// sessionID element becomes "***".
str csta_loggable_xml(const str& xml);
