/* Producer status replies: the bytes are one datagram as the agent
 * receives it (at most 5000 bytes, terminated with a zero after the bytes
 * received) and are parsed into a producer's value record. */
#include <stdint.h>
#include <string.h>

#include <vector>

#include "Agent_Poll.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t received = size < AGENT_REPLY_SIZE ? size : AGENT_REPLY_SIZE;
    std::vector<char> text(received + 1, '\0');
    if (received > 0)
        memcpy(text.data(), data, received);
    static Agent_ValueRecord values;
    Agent_ParseReply(text.data(), &values);
    Agent_ParseReply("", &values);
    Agent_ClearValues(&values);
    return 0;
}
