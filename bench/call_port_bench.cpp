// Call-port life cycle, lookup and command dispatch on the server side.
// The reference is the call rate a SIP proxy (Kamailio) reached on this
// machine earlier, 1,000-2,000 calls/s; these loops run on one thread
// without the SIP layers, so a call here costs one cycle.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/str.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_settings.h"
#include "runtime/inbox.h"
#include "runtime/record.h"

namespace {

void drop_message(const str&) {}

str setting_command(const char* name, const char* value)
{
    str fields = tlv_append(85, str_from_cstr(name));
    append(fields, tlv_append(159, str_from_cstr(value)));
    return tlv_append(60, fields);
}

// 1000 ports in use, as in a busy system; messages to the control side are
// dropped by the drain.
void fill_table()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    init_call_ports();
    inbox_set_dispatchers(dispatch_srv_command, drop_message);
    dispatch_srv_command(setting_command("port_begin", "20000"));
    dispatch_srv_command(setting_command("port_end", "60000"));
    for (int i = 0; i < 1000; i++) {
        str id = str_from_cstr("busy-call-");
        append(id, str_from_int(i));
        int n = allocate_call_port(id, empty_str);
        prepare_call_port(n, id);
    }
    telsrvd_soap();
}

void BM_PortCycle(benchmark::State& state)
{
    fill_table();
    bool sockets = state.range(0) != 0;
    int i = 0;
    for (auto _ : state) {
        str id = str_from_cstr("cycle-");
        append(id, str_from_int(i++));
        int n = allocate_call_port(id, empty_str);
        prepare_call_port(n, id);
        if (sockets)
            benchmark::DoNotOptimize(allocate_ports(n));
        erase_call_port(n);
        if ((i & 255) == 0)
            telsrvd_soap();
    }
    telsrvd_soap();
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(sockets ? "allocate+prepare+allocate_ports+erase" : "without sockets");
}
BENCHMARK(BM_PortCycle)->Arg(1)->Arg(0);

void BM_FindPort(benchmark::State& state)
{
    fill_table();
    std::vector<str> ids;
    for (int i = 0; i < 1000; i += 37) {
        str id = str_from_cstr("busy-call-");
        append(id, str_from_int(i));
        ids.push_back(id);
    }
    const str tag = str_from_cstr("remote-tag");
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_port(ids[k], empty_str, tag));
        k = (k + 1) % ids.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindPort);

void BM_DispatchTenCommands(benchmark::State& state)
{
    fill_table();
    str entry;
    for (int i = 0; i < 10; i++)
        append(entry, setting_command("packet_size", i % 2 ? "20" : "30"));
    for (auto _ : state)
        dispatch_srv_command(entry);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchTenCommands);

} // namespace

BENCHMARK_MAIN();
