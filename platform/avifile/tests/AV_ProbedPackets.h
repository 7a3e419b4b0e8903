/* The packets ffprobe reads of a file: each one's stream, place and size,
 * and its start and end in seconds where it has a time. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "QM_ShellQuote.h"
#include "QM_TestSupport.h"

namespace av_test {

struct ProbedPacket
{
    size_t stream;
    int64_t pos;
    int64_t size;
    double start; /* s; -1 without a time */
    double end;   /* start + duration; -1 without a time */
};

inline std::vector<ProbedPacket> probedPackets(const std::string& path)
{
    const qmtest::CommandResult r = qmtest::run(
        "ffprobe -v quiet -show_entries packet=stream_index,pts_time,dts_time,duration_time,pos,size -of csv=p=0 " +
        qm_test::shellQuoted(path));
    std::vector<ProbedPacket> packets;
    size_t from = 0;
    while (from < r.out.size()) {
        size_t to = r.out.find('\n', from);
        if (to == std::string::npos)
            to = r.out.size();
        const std::string line = r.out.substr(from, to - from);
        from = to + 1;
        std::vector<std::string> fields;
        for (size_t p = 0, q; p <= line.size(); p = q + 1) {
            q = line.find(',', p);
            if (q == std::string::npos)
                q = line.size();
            fields.push_back(line.substr(p, q - p));
        }
        if (fields.size() < 6 || fields[0].empty() || fields[4] == "N/A" || fields[5] == "N/A")
            continue;
        ProbedPacket p{static_cast<size_t>(atoi(fields[0].c_str())), atoll(fields[5].c_str()),
                       atoll(fields[4].c_str()), -1, -1};
        const std::string& time = fields[1] != "N/A" ? fields[1] : fields[2];
        if (time != "N/A") {
            p.start = atof(time.c_str());
            p.end = p.start + (fields[3] != "N/A" ? atof(fields[3].c_str()) : 0);
        }
        packets.push_back(p);
    }
    return packets;
}

} // namespace av_test
