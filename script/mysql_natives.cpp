// system.MySQLQuery and system.MySQLEncode, and the completion that hands
// a result set to the script (the client is script/mariadb/).
#include <stdexcept>

#include "core/format.h"
#include "core/str_literal.h"
#include "duktape.h"
#include "runtime/resource_usage.h"
#include "script/callbacks.h"
#include "script/engine.h"
#include "script/mariadb/mariadb_client.h"
#include "script/natives.h"
#include "script/values.h"

// NULL reaches the script as null, BLOB columns (type 252) as buffers.
static void js_mysql_callback(duk_context* ctx, int32_t id, int error,
                              const std::vector<mariadb_column>& columns,
                              const std::list<mariadb_row>& rows)
{
    if (ctx == nullptr)
        return;
    js_entry_scope entry;
    duk_idx_t top = duk_get_top(ctx);
    try {
        js_push_callback(ctx, "mysql", id);
        if (!duk_is_function(ctx, -1)) {
            duk_set_top(ctx, top);
            return;
        }
        resource_usage scope;
        resource_usage_begin(scope, S("mysql callback"));
        duk_push_int(ctx, error);
        duk_push_array(ctx);
        for (size_t i = 0; i < columns.size(); i++) {
            js_push_str_array(ctx, { columns[i].table, columns[i].name });
            duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
        }
        duk_push_array(ctx);
        duk_uarridx_t r = 0;
        for (const mariadb_row& row : rows) {
            duk_push_array(ctx);
            for (size_t i = 0; i < row.values.size(); i++) {
                if (i < row.nulls.size() && row.nulls[i] != 0)
                    duk_push_null(ctx);
                else if (i < columns.size() && columns[i].type == MARIADB_TYPE_BLOB)
                    js_push_buffer(ctx, row.values[i]);
                else
                    js_push_str(ctx, row.values[i]);
                duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
            }
            duk_put_prop_index(ctx, -2, r++);
        }
        if (duk_pcall(ctx, 3) != DUK_EXEC_SUCCESS)
            js_report_error(ctx, S("MySQL callback"));
        duk_set_top(ctx, top);
        js_delete_callback(ctx, "mysql", id);
        resource_usage_end(scope);
    } catch (const std::runtime_error&) {
        duk_set_top(ctx, top);
        js_log_line(1, S("JavaScript threw error for MySQL callback"));
    }
}

duk_ret_t js_natives::MySQLQuery(duk_context* ctx)
{
    if (!duk_is_object(ctx, 0) || duk_is_function(ctx, 0))
        return 0;
    duk_get_prop_string(ctx, 0, "callback");
    bool has_callback = duk_is_function(ctx, -1);
    duk_pop(ctx);
    if (has_callback && ctx != js_global_context)
        (void)duk_error(ctx, DUK_ERR_ERROR, "MySQLQuery: no later answers in a trunk script");

    str address = js_get_prop_string(ctx, 0, "address");
    str database = js_get_prop_string(ctx, 0, "database");
    str user = js_get_prop_string(ctx, 0, "username");
    str password = js_get_prop_string(ctx, 0, "password");
    str sql = js_get_prop_string(ctx, 0, "query");
    resource_usage scope;
    resource_usage_begin2(scope, S("system.mysql"), sql);
    int32_t id = js_mysql_next_id++;
    if (has_callback) {
        duk_get_prop_string(ctx, 0, "callback");
        js_store_callback(ctx, "mysql", id, -1);
        duk_pop(ctx);
    }
    str key = mariadb_pool_key(address, database, user, password);
    auto found = mariadb_pool().find(key);
    bool fresh = found == mariadb_pool().end();
    mariadb_connection& c = mariadb_pool()[key];
    bool connected = true;
    if (fresh) {
        c.key = key;
        c.user = user;
        c.password = password;
        c.database = database;
        connected = mariadb_connect(c, address);
    }
    mariadb_queue_query(c, ctx, sql, id, js_mysql_callback);
    // Nothing would ever answer a queue without a socket.
    if (!connected)
        mariadb_fail_later(c, MARIADB_CANNOT_CONNECT);
    resource_usage_end(scope);
    return 0;
}

// Bytes other than the escaped ones pass unchanged, so every UTF-8
// sequence (4-byte ones included) survives. "%" and "_" are not escaped:
// outside a LIKE pattern the server would keep the backslash.
duk_ret_t js_natives::MySQLEncode(duk_context* ctx)
{
    str text = js_get_string(ctx, 0);
    str out;
    reserve(out, string_length(text) + 16);
    const uint8_t* p = str_data(text);
    for (int i = 0; i < string_length(text); i++) {
        uint8_t b = p[i];
        char escaped = 0;
        switch (b) {
        case 0: escaped = '0'; break;
        case '\'': escaped = '\''; break;
        case '"': escaped = '"'; break;
        case 8: escaped = 'b'; break;
        case 10: escaped = 'n'; break;
        case 13: escaped = 'r'; break;
        case 9: escaped = 't'; break;
        case 26: escaped = 'Z'; break;
        case '\\': escaped = '\\'; break;
        default: break;
        }
        if (escaped != 0) {
            append_char(out, '\\');
            append_char(out, static_cast<uint8_t>(escaped));
        } else {
            append_char(out, b);
        }
    }
    js_push_str(ctx, out);
    return 1;
}
