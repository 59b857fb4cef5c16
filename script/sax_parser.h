// The lenient streaming XML parser behind system.saxWrite. It never
// reports an error: malformed input follows its state machine, and a
// document may come in any number of chunks, the whole state travelling
// between calls in a plain script object of 18 properties.
#pragma once
#include <vector>
#include "core/str.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

struct sax_parser {
    int state = 0;
    str text_node;
    str sgml_decl;
    str tag_name;
    str proc_inst_name;
    str proc_inst_body;
    str cdata;
    str comment;
    str doctype;
    str attrib_name;
    str attrib_value;
    str entity;
    int return_state = 0;
    int entity_state = 0;
    bool saw_root = false;
    bool closed_root = false;
    uint8_t q = 0;
    std::vector<str> tags;

    // Events go to the handler at this stack index of ctx.
    duk_context* ctx = nullptr;
    int handler = -1;
};

// The state object at index into p; absent properties keep the start values.
void sax_read_state(duk_context* ctx, int index, sax_parser& p);
// Pushes a new state object with exactly the 18 properties.
void sax_write_state(duk_context* ctx, const sax_parser& p);
// Runs the machine over the chunk's bytes.
void sax_parse(sax_parser& p, const str& chunk);
// The text of an entity name: the five XML ones, "#NN" and "#xHH" as the
// UTF-8 of the code point (none past U+10FFFF and no surrogate), else the
// reference as written ("&name;").
str sax_entity_value(const str& name);
// The text with & < > " ' as entities.
str sax_escape_text(const str& text);
