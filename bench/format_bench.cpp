// The formatter against snprintf and std::string on typical log lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/format.h"
#include "core/str.h"

// "Port %d: %s" with a short text.
static void BM_PortLine_StrFormat(benchmark::State& state)
{
    str text = str_from_cstr("registration refused");
    int port = 5060;
    for (auto _ : state) {
        // A new str each pass, so the row also pays for making and releasing the result, as the
        // std::string row does.
        str out;
        str_format2(out, "Port %d: %s", format_arg_int(port), format_arg_string(text));
        benchmark::DoNotOptimize(out);
        // Gives each pass a different number to format; from 5060 it gains a fifth digit after
        // 4940 passes.
        port++;
    }
}
BENCHMARK(BM_PortLine_StrFormat);

// Every pass overwrites one stack buffer, so no string object is made for the result. The longest
// line is 5 + 10 + 2 + 20 characters and the final zero, 38 of the 256 bytes, so it is not cut.
static void BM_PortLine_Snprintf(benchmark::State& state)
{
    const char* text = "registration refused";
    int port = 5060;
    char buf[256];
    for (auto _ : state) {
        int n = snprintf(buf, sizeof buf, "Port %d: %s", port, text);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
        port++;
    }
}
BENCHMARK(BM_PortLine_Snprintf);

static void BM_PortLine_StdString(benchmark::State& state)
{
    std::string text = "registration refused";
    int port = 5060;
    for (auto _ : state) {
        // Built piece by piece with no reserve, so the string may have to grow on the way: with a
        // four-digit port the line is 31 characters.
        std::string out = "Port ";
        out += std::to_string(port);
        out += ": ";
        out += text;
        benchmark::DoNotOptimize(out);
        port++;
    }
}
BENCHMARK(BM_PortLine_StdString);

// A longer protocol-style line with four texts and three numbers.
static void BM_CallLine_StrFormat(benchmark::State& state)
{
    str method = str_from_cstr("INVITE");
    str from = str_from_cstr("sip:alice@example.com");
    str to = str_from_cstr("sip:bob@example.com;user=phone");
    str call_id = str_from_cstr("a84b4c76e66710@pc33.example.com");
    int bytes = 812;
    for (auto _ : state) {
        str out;
        // One counter feeds all three numbers: 812 prints as 812, 2436 and 00812. The mask holds
        // the last one in 0 to 1023, so %05d adds at least one zero; when the counter reaches 1024
        // it prints 00000.
        str_format7(out, "SIP: %s from %s to %s (Call-ID %s), %d bytes, cseq %d, port %05d",
                    format_arg_string(method), format_arg_string(from), format_arg_string(to),
                    format_arg_string(call_id), format_arg_int(bytes), format_arg_int(bytes * 3),
                    format_arg_int(bytes & 1023));
        benchmark::DoNotOptimize(out);
        bytes++;
    }
}
BENCHMARK(BM_CallLine_StrFormat);

static void BM_CallLine_Snprintf(benchmark::State& state)
{
    int bytes = 812;
    char buf[512];
    for (auto _ : state) {
        int n = snprintf(buf, sizeof buf,
                         "SIP: %s from %s to %s (Call-ID %s), %d bytes, cseq %d, port %05d",
                         "INVITE", "sip:alice@example.com", "sip:bob@example.com;user=phone",
                         "a84b4c76e66710@pc33.example.com", bytes, bytes * 3, bytes & 1023);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
        bytes++;
    }
}
BENCHMARK(BM_CallLine_Snprintf);

static void BM_CallLine_StdString(benchmark::State& state)
{
    std::string method = "INVITE";
    std::string from = "sip:alice@example.com";
    std::string to = "sip:bob@example.com;user=phone";
    std::string call_id = "a84b4c76e66710@pc33.example.com";
    int bytes = 812;
    for (auto _ : state) {
        std::string port = std::to_string(bytes & 1023);
        std::string out = "SIP: ";
        out += method;
        out += " from ";
        out += from;
        out += " to ";
        out += to;
        out += " (Call-ID ";
        out += call_id;
        out += "), ";
        out += std::to_string(bytes);
        out += " bytes, cseq ";
        out += std::to_string(bytes * 3);
        out += ", port ";
        // Does the work of %05d by hand: "812" is three long and gets two zeros. The test guards
        // the unsigned subtraction, which would wrap for a text longer than five.
        if (port.size() < 5) out.append(5 - port.size(), '0');
        out += port;
        benchmark::DoNotOptimize(out);
        bytes++;
    }
}
BENCHMARK(BM_CallLine_StdString);

BENCHMARK_MAIN();
