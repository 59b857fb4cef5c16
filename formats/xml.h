// XML: the escaping that every XML writer applies to text.
#pragma once
#include "core/str.h"

// Replaces ' " & < > by their entities; every other byte stays.
str xml_escape(const str& text);
