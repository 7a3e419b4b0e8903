// A full GETNEXT walk of the table with 1, 10 and 100 producers, and the
// reply parser on a 5000-byte status text.
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>
#include <vector>

#include "Agent.h"

namespace {

std::vector<uint32_t> g_ports;

// Replaces the registry reader in the poll context. It writes without a bound, so g_ports must not
// exceed AGENT_MAX_PORTS, which the largest run just reaches.
int readPorts(uint32_t* ports)
{
    for (size_t i = 0; i < g_ports.size(); ++i)
        ports[i] = g_ports[i];
    return static_cast<int>(g_ports.size());
}

int held(uint32_t)
{
    return 1;
}

// Reports no answer at once, so building the table costs no network wait.
int silent(Agent_Producer*)
{
    return 0;
}

void BM_GetNextWalk(benchmark::State& state)
{
    Agent_CreateLock();
    Agent_PollContext context{};
    // The defaults go in first; the three replacements below would be overwritten otherwise.
    Agent_FillPollContext(&context);
    context.readProducerPorts = readPorts;
    context.producerPortHeld = held;
    context.askProducer = silent;
    g_ports.clear();
    for (int i = 0; i < state.range(0); ++i)
        g_ports.push_back(5446 + static_cast<uint32_t>(i));
    Agent_PollCycle(&context, 0);
    const AsnObjectIdentifier* view = Agent_View();
    size_t answers = 0;
    for (auto _ : state) {
        // Each walk starts from the bare view, which sorts before the first variable. Every
        // answer's name then serves as the next request.
        SnmpVarBind binding{};
        SnmpUtilOidCpy(&binding.name, view);
        binding.value.asnType = ASN_NULL;
        SnmpVarBindList list{&binding, 1};
        for (;;) {
            AsnInteger32 status = 0, index = 0;
            SnmpExtensionQuery(SNMP_PDU_GETNEXT, &list, &status, &index);
            // The end of the table is no error: the binding gets the eight-arc identifier past the
            // view with status 0, so its length ends the walk.
            if (status != 0 || binding.name.idLength != AGENT_VARIABLE_ARCS)
                break;
            ++answers;
        }
        SnmpUtilOidFree(&binding.name);
        if (binding.value.asnType == ASN_OCTETSTRING && binding.value.asnValue.string.dynamic)
            SnmpUtilMemFree(binding.value.asnValue.string.stream);
    }
    // Averaged over the walks, this should show 142 variables per producer.
    state.counters["variables"] = static_cast<double>(answers) / static_cast<double>(state.iterations());
    Agent_FreeAllProducers(&context);
}
BENCHMARK(BM_GetNextWalk)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_ParseReply5000(benchmark::State& state)
{
    std::string text = "37:";
    for (int i = 0; i < 10; ++i)
        text += "\"" + std::string(300, 'a' + i) + "\":";
    text += "4096:384000:8:";
    for (int s = 0; s < AGENT_STREAM_COUNT; ++s) {
        text += "\"AAC\":\"mp4a\":64000:44100:10:5:\"H.264\":\"h264\":371800:370000:40:20:90:25:30:20:";
    }
    // The fields take 3663 characters; spaces after the last one fill the text up to 5000.
    text.resize(5000, ' ');
    Agent_ValueRecord values;
    for (auto _ : state) {
        Agent_ParseReply(text.c_str(), &values);
        benchmark::DoNotOptimize(values.streams[7].videoFpsMin);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 5000);
}
BENCHMARK(BM_ParseReply5000);

}  // namespace

BENCHMARK_MAIN();
