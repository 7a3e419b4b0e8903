/* A transport stream's program tables: the bytes are read as 188-byte
 * transport packets (the sync byte is not asked for), each packet's
 * payload after its adaptation field handed to the tables with its PID
 * and its payload unit start indicator, as the scan of a transport stream
 * does; then every PID seen is asked after, and the key of each PID a new
 * coding was put on a PID of its own for. */
#include <stddef.h>
#include <stdint.h>

#include <set>

#include "DS_MpegTables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kPacket = 188;
    ds::DS_MpegTables tables;
    std::set<int> pids;
    for (size_t at = 0; at + 4 <= size; at += kPacket) {
        const uint8_t* p = data + at;
        const size_t length = size - at < kPacket ? size - at : kPacket;
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        const bool unitStart = (p[1] & 0x40) != 0;
        const int control = (p[3] >> 4) & 3;
        size_t payload = 4;
        if (control & 2) {
            if (length < 5)
                continue;
            payload = 5 + p[4];
        }
        if (!(control & 1) || payload > length)
            continue;
        pids.insert(pid);
        tables.packet(pid, p + payload, length - payload, unitStart);
    }
    for (const int pid : pids)
        (void)tables.mapPid(pid);
    for (const auto& [pid, root] : tables.follows())
        (void)tables.mapPid(root);
    for (const auto& [pid, root] : tables.clockFollows())
        (void)tables.mapPid(root);
    for (const auto& [named, own] : tables.renames())
        (void)tables.key(named.first);
    return 0;
}
