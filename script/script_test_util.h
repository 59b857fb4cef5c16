// The in-process harness of the script host's tests: a real script context
// of its own standing in as the global one, the SCRIPT lines of the log,
// and tables of JS fixtures that report through console.log.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_util.h"
#include "duktape.h"
#include "runtime/log_test_util.h"
#include "script/engine.h"

// Lines of the global log in one category, oldest first, with their levels.
struct logged_line {
    int level;
    std::string text;
};
inline std::vector<logged_line> logged_in(int category)
{
    std::vector<logged_line> out;
    mutex_lock(log_mutex, "logged_in", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        if (n->entry.category == category)
            out.push_back({ n->entry.level, to_std(n->entry.text) });
    mutex_unlock(log_mutex, "logged_in", 2);
    return out;
}

inline std::vector<std::string> script_lines()
{
    std::vector<std::string> out;
    // The log folds repeats; the note it writes later is no script line.
    for (const logged_line& l : logged_in(LOG_SCRIPT))
        if (l.text.rfind("Last message repeated ", 0) != 0)
            out.push_back(l.text);
    return out;
}

// An empty log that folds nothing into what came before.
inline void clear_script_log()
{
    clear_log();
    mutex_lock(log_mutex, "clear_script_log", 1);
    str_clear(global_log().last_text);
    global_log().repeat_count = 0;
    mutex_unlock(log_mutex, "clear_script_log", 2);
}

// A fresh heap with the globals and the stash objects, set as
// js_global_context while it lives. Logging captures every category.
class script_harness {
public:
    duk_context* ctx = nullptr;

    script_harness()
    {
        log_capture_all();
        saved = js_global_context;
        ctx = js_create_heap();
        js_register_globals(ctx);
        duk_push_global_stash(ctx);
        for (const char* kind : { "webclient", "timeout", "mysql", "cgiclient" }) {
            duk_push_object(ctx);
            duk_put_prop_string(ctx, -2, kind);
        }
        duk_pop(ctx);
        js_global_context = ctx;
    }
    ~script_harness()
    {
        js_loaded_scripts().erase(ctx);
        duk_destroy_heap(ctx);
        js_global_context = saved;
    }
    script_harness(const script_harness&) = delete;
    script_harness& operator=(const script_harness&) = delete;

    // Runs text as a REST script with a cleared log; its SCRIPT lines.
    std::vector<std::string> run(const std::string& text, bool* ok = nullptr)
    {
        clear_script_log();
        bool done = js_run_script(from_std(text));
        if (ok != nullptr)
            *ok = done;
        return script_lines();
    }

private:
    duk_context* saved = nullptr;
};

// One JS fixture: the script and the SCRIPT lines it must leave.
struct js_case {
    std::string script;
    std::vector<std::string> lines;
};

inline void expect_js_cases(script_harness& h, const std::vector<js_case>& cases)
{
    for (const js_case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(h.run(c.script), c.lines);
        EXPECT_EQ(duk_get_top(h.ctx), 0) << "stack left behind";
    }
}
