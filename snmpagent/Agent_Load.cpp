/* Load and unload hooks of libQN_Agent.so: its own copy of the OS layer
 * learns its module; an agent unloaded without SnmpExtensionClose stops
 * its poll thread before its code goes away, and the mutex that tells
 * producers an agent runs goes with the library. */
#include "Agent.h"
#include "OS_Time.h"

namespace {

__attribute__((constructor)) void agentLoad()
{
    OS_Init(reinterpret_cast<void*>(&agentLoad));
}

__attribute__((destructor)) void agentUnload()
{
    if (Agent_PollThreadRunning())
        SnmpExtensionClose();
    Agent_ReleaseProcessResources();
    OS_Deinit();
}

} // namespace
