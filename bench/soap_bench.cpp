// A SOAP DBSet request with 10, 1,000 and 10,000 "Column" cells handed to
// soap_request whole: envelope, body and operation split off, every cell
// read (Name, Value, entities decoded) into the cell map, set and the row
// written. The cells name no column of the table, so no row file is
// written and the time is the reading. The peer in the same run is
// libxml2 parsing the same body into a tree and reading every cell's Name
// and Value text: what any XML front end spends before it has the cells.
// Both should grow linearly with the cells; libxml2 is linked into this
// benchmark only.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "bench/steady_state_main.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "core/http_session.h"
#include "core/str.h"
#include "runtime/trace_mutex.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/soap/soap_request.h"

namespace {

str from(const std::string& s) { return str_from_bytes(s.data(), static_cast<int64_t>(s.size())); }

void setup_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    char dir[] = "/tmp/soap_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        abort();
    std::filesystem::current_path(dir);
    mutex_lock(ctrl_run_mutex, "soap_bench", 1);
    build_tables();
    init_setting_defaults();
    config_install();
    int row = create_row(hunts, true);
    if (row != 1)
        abort();
}

const std::string& body(int cells)
{
    static std::string cache[3];
    std::string& s = cache[cells == 10 ? 0 : cells == 1000 ? 1 : 2];
    if (s.empty()) {
        s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope "
            "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:p=\"http://telsrvd.net/pbx\">"
            "<soap:Body><p:DBSet><Table>hunts</Table><Index>1</Index>";
        for (int i = 0; i < cells; i++)
            s += "<Column><Name>cell" + std::to_string(i) + "</Name><Value>value &amp; " + std::to_string(i) +
                 "</Value></Column>";
        s += "</p:DBSet></soap:Body></soap:Envelope>";
    }
    return s;
}

void BM_SoapDBSet(benchmark::State& state)
{
    setup_once();
    int cells = static_cast<int>(state.range(0));
    str request = from(body(cells));
    http_session admin;
    admin.level = SESSION_ADMINISTRATOR;
    for (auto _ : state) {
        int status = 200;
        str reason, answer;
        soap_request(admin, request, status, reason, answer);
        if (status != 200 || string_length(answer) == 0)
            state.SkipWithError("no DBSet answer");
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * cells);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * string_length(request));
}
BENCHMARK(BM_SoapDBSet)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The text of the first child element of that name.
xmlNodePtr child(xmlNodePtr parent, const char* name)
{
    for (xmlNodePtr n = parent != nullptr ? parent->children : nullptr; n != nullptr; n = n->next)
        if (n->type == XML_ELEMENT_NODE && strcmp(reinterpret_cast<const char*>(n->name), name) == 0)
            return n;
    return nullptr;
}

void BM_Libxml2DBSet(benchmark::State& state)
{
    int cells = static_cast<int>(state.range(0));
    const std::string& text = body(cells);
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "request.xml", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOBLANKS);
        xmlNodePtr op = child(child(xmlDocGetRootElement(doc), "Body"), "DBSet");
        int read = 0;
        for (xmlNodePtr c = op != nullptr ? op->children : nullptr; c != nullptr; c = c->next) {
            if (c->type != XML_ELEMENT_NODE || strcmp(reinterpret_cast<const char*>(c->name), "Column") != 0)
                continue;
            xmlChar* name = xmlNodeGetContent(child(c, "Name"));
            xmlChar* value = xmlNodeGetContent(child(c, "Value"));
            benchmark::DoNotOptimize(name);
            benchmark::DoNotOptimize(value);
            xmlFree(name);
            xmlFree(value);
            read++;
        }
        if (read != cells)
            state.SkipWithError("libxml2 read fewer cells");
        xmlFreeDoc(doc);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * cells);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Libxml2DBSet)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    xmlInitParser();
    return run_benchmarks_in_steady_state(argc, argv);
}
