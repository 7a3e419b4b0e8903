/* qn_status_producer [--set KEY=VALUE | --set S.KEY=VALUE]... | -j JOB [-i IN] [-o OUT]
 *
 * Makes an engine and reports whether its status link runs ("status link
 * on port <p>", or "status link off" and exit 2). --set publishes the given
 * status values (S.KEY: stream S's audio or video value, by the key's
 * prefix); -j runs the job as the console does and then keeps refreshing
 * the finished status. Serves until SIGINT or SIGTERM; exit 0. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "CLI_Options.h"
#include "CLI_Requests.h"
#include "CQN_Engine.h"
#include "CQN_StatusTable.h"
#include "OS_Time.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
    CLI_CurrentSettings.stopRequested = 1;
}

int usage()
{
    fprintf(stderr, "usage: qn_status_producer [--set KEY=VALUE | --set S.KEY=VALUE]... | -j JOB [-i IN] [-o OUT]\n");
    return 1;
}

IFK_Properties* newBag(IQN_Engine* engine)
{
    IFK_Properties* bag = nullptr;
    return engine->createProperties(&bag) == 0 ? bag : nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> sets;
    const char* job = nullptr;
    const char* input = nullptr;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--set" && i + 1 < argc)
            sets.push_back(argv[++i]);
        else if (a == "-j" && i + 1 < argc)
            job = argv[++i];
        else if (a == "-i" && i + 1 < argc)
            input = argv[++i];
        else if (a == "-o" && i + 1 < argc)
            output = argv[++i];
        else
            return usage();
    }
    if (job && !sets.empty())
        return usage();

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    IQN_Engine* engine = nullptr;
    if (QN_CreateEngine(&engine) != 0 || !engine) {
        fprintf(stderr, "qn_status_producer: no engine\n");
        return 1;
    }
    CQN_Engine* core = static_cast<CQN_Engine*>(engine);
    snmpInterface* server = core->getStatusServer();
    if (!server || !server->isRunning()) {
        printf("status link off\n");
        fflush(stdout);
        engine->Release();
        return 2;
    }
    printf("status link on port %d\n", server->getServerPort());
    fflush(stdout);

    if (!sets.empty()) {
        IFK_Properties* status = newBag(engine);
        QN_StatusStreamBags streams = {};
        int32_t streamCount = 0;
        bool countGiven = false;
        for (auto& pair : streams)
            for (IFK_Properties*& bag : pair)
                bag = newBag(engine);
        for (const std::string& s : sets) {
            const size_t eq = s.find('=');
            if (eq == std::string::npos || !status)
                continue;
            std::string key = s.substr(0, eq);
            const std::string value = s.substr(eq + 1);
            const size_t dot = key.find('.');
            if (dot != std::string::npos && dot > 0 && key.find_first_not_of("0123456789") == dot) {
                const int index = atoi(key.substr(0, dot).c_str());
                key = key.substr(dot + 1);
                if (index < 0 || index >= QN_STATUS_STREAMS)
                    continue;
                IFK_Properties* bag = streams[index][key.rfind("video", 0) == 0 ? 1 : 0];
                if (bag)
                    bag->setText(key.c_str(), value.c_str());
                if (index + 1 > streamCount)
                    streamCount = index + 1;
            } else {
                status->setText(key.c_str(), value.c_str());
                countGiven = countGiven || strcasecmp(key.c_str(), "streamCount") == 0;
            }
        }
        if (status) {
            if (!countGiven)
                status->setInt("streamCount", streamCount);
            status->setPointer("streamTable", &streams);
            core->getStatusTable()->publish(status);
            status->Release();
        }
        for (auto& pair : streams)
            for (IFK_Properties*& bag : pair)
                FK_SafeRelease(bag);
    } else if (job) {
        CLI_ResetSettings();
        CLI_CurrentSettings.jobPath = strdup(job);
        if (input)
            CLI_CurrentSettings.inputPath = strdup(input);
        if (output)
            CLI_CurrentSettings.outputPath = strdup(output);
        const OS_Error result = CLI_RunJob(engine, job);
        printf("job result %x\n", static_cast<unsigned>(result));
        fflush(stdout);
    }

    while (!g_stop) {
        if (job)
            engine->setStatus(7);
        OS_Sleep(10);
    }
    if (job)
        CLI_ResetSettings();
    engine->Release();
    return 0;
}
