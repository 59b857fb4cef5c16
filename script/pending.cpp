// Stand-ins for the script host until it is built; each keeps its callers
// working with the least behaviour.

// No engine and no initial script yet.
void js_create_context() {}
void js_pbx_init() {}
