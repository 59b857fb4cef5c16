// The keyword vocabulary of the provisioning template engine and what a
// keyword's handler sees of one expansion. The engine owns the main loop,
// the conditionals, loops and request-parameter keywords; each group of
// value keywords is a table of its own, listed once in
// template_engine.cpp's table list, so adding a group touches no handler
// of another. Control side, under ctrl_run_mutex.
//
// Keywords compare after lower-casing A-Z of the placeholder's first word.
// A handler runs only while output is active unless its entry carries
// PNP_KEYWORD_ALWAYS; a handler that returns false makes the placeholder
// an unknown name, which the engine writes out as found, without braces
// (the closing keywords do so on an empty condition stack).
#pragma once
#include <vector>
#include "core/str.h"
#include "provisioning/pnp_records.h"

// One entry per open conditional: 0 its test failed and no branch was
// taken, 1 the current branch is output, 2 a branch was taken already.
typedef std::vector<int> pnp_condition_stack;

enum {
    PNP_ESCAPE_NONE,
    PNP_ESCAPE_XML,
    PNP_ESCAPE_JSON,
};

// The state of one call of pnp_expand_template.
struct pnp_expansion {
    int domain = 0;                        // current domain (require-credentials may change it)
    int account = 0;                       // current account, 0 for none
    str file_name;
    str encoding;                          // "xml", "json": escaping; anything else: none
    int escaping = 0;                      // PNP_ESCAPE_* of encoding
    const std::vector<int>* accounts = nullptr; // the request's accounts, in order
    std::vector<int> own_accounts;         // the device's, once require-credentials took them
    pnp_request_parameters* parameters = nullptr;
    int loop_index = 0;                    // loops leave their count here
    int adrbook_entry = 0;                 // the adrbook row of an address-book body
    pnp_secret_ranges* secrets = nullptr;  // offsets into output
    str output;
    pnp_condition_stack condition_stack;   // its own in every nested expansion
    bool ended = false;                    // require-credentials: the result is the empty text
    // The template and the position after the current placeholder; a block
    // keyword moves the position past its block.
    const str* text = nullptr;
    int position = 0;
};

// One placeholder as the engine found it: the text between the braces
// with blanks, tabs, CR and LF removed at both ends, and its words
// (pnp_split_words) as offsets into the template. Read it through
// pnp_placeholder_text, pnp_word_count and pnp_argument.
struct pnp_word_span;
struct pnp_placeholder {
    const str* text = nullptr; // the template
    int start = 0;             // of the trimmed text in the template
    int length = 0;
    std::vector<pnp_word_span>* words = nullptr;
};

typedef bool (*pnp_keyword_handler)(pnp_expansion& x, const pnp_placeholder& p);

enum {
    PNP_KEYWORD_ALWAYS = 1, // also while output is inactive (conditions, loops, ere, use-account)
};

struct pnp_keyword {
    const char* name; // lower case
    pnp_keyword_handler handler;
    int flags;
};

struct pnp_keyword_table {
    const pnp_keyword* entries;
    int count;
};

// --- for handlers -------------------------------------------------------------

// The request parameter of that name as the phone sent it; "" when absent.
str pnp_request_text(const pnp_expansion& x, const char* name);
// The trimmed placeholder text.
str pnp_placeholder_text(const pnp_placeholder& p);
int pnp_word_count(const pnp_placeholder& p);
// Word index of the placeholder (0 is the keyword); empty when missing.
str pnp_argument(const pnp_placeholder& p, int index);
// True when every entry of the condition stack is 1.
bool pnp_output_active(const pnp_expansion& x);
// The value escaped for the encoding; nothing for an empty value.
void pnp_output_value(pnp_expansion& x, const str& value);
// The same, recorded in the secrets map at its offset.
void pnp_output_secret(pnp_expansion& x, const str& value);
// Appended without escaping.
void pnp_output_raw(pnp_expansion& x, const str& text);
// Expands text with the engine (its own condition stack, a fresh secrets
// map) and appends the result, its secrets moved to their offsets in this
// output.
void pnp_output_expansion(pnp_expansion& x, int domain, const str& text, const std::vector<int>& accounts,
                          int loop_index);
// pnp_output_expansion for an address-book body: the entry keywords read
// the adrbook row entry; accounts is empty there, so no keyword reads or
// writes an account by a row id.
void pnp_output_entry_expansion(pnp_expansion& x, int domain, const str& text, const std::vector<int>& accounts,
                                int loop_index, int entry);
// The text from the current position up to the first placeholder that is
// exactly end_keyword (the position moves past it); without one, up to
// the end of the last placeholder.
str pnp_block_body(pnp_expansion& x, const char* end_keyword);
// Expands body once per item, words 1 and 2 of p the first index (1) and
// the index to stop before (9999), and leaves the count in loop_index.
// Each item is the body's one account, or with entries its adrbook row.
void pnp_repeat_block(pnp_expansion& x, const pnp_placeholder& p, const str& body, const std::vector<int>& items,
                      bool entries);
// The expansion of text without appending it; its secrets are dropped.
str pnp_expand_discarded(pnp_expansion& x, int domain, const str& text, const std::vector<int>& accounts,
                         int loop_index);
// Ends the expansion at once: the output built so far is discarded and
// the caller receives the empty text.
void pnp_end_expansion(pnp_expansion& x);

// How deep expansions may nest (parameters, loops, file hashes); a deeper
// one gives the empty text and one PROV line for the outermost call.
constexpr int PNP_MAX_NESTING = 16;
