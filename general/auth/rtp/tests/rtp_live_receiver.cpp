// A loopback receiver for live RTP broadcasts, for the end-to-end test:
// listens on 127.0.0.1 (RTP on each given port, RTCP on the port above),
// reads one H.264 stream (RFC 6184, 90 kHz) and/or one AMR-NB stream
// (RFC 4867 octet-aligned, 8 kHz) and checks, per stream: sequence numbers
// without gaps, the RTP timestamps of consecutive packets against the
// frames they carry, and the media time received against the expected
// duration; that the sender reports map RTP time to the time they arrive
// alike from the first on (their media time against their arrival moves
// by at most the allowed step); and that the first packets of the two
// streams arrive within the allowed offset of each other. The pictures
// received are printed: how many were made is for the caller to know.
//
// usage: rtp_live_receiver --seconds S --expect D [--h264 PORT] [--amr PORT]
//                          [--fps F] [--min-share R] [--max-start-offset MS]
//                          [--max-report-step MS]
//        rtp_live_receiver --free-base
// PORT 0 takes the ports from a free base: each stream in turn the next pair
// of it. Prints "listening BASE" once bound (BASE: the first stream's port),
// then one line per stream and the checks that failed; exit status 0 when
// every check passed, 1 otherwise, 2 on bad arguments or sockets.
// --free-base prints an even port base with four free ports and exits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

uint16_t be16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

int bindLoopback(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Octet-aligned AMR-NB frame sizes by frame type, without the ToC byte:
// modes 0 to 7, SID (8), three reserved for other SIDs, and NO_DATA (15).
const int kAmrFrameBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, -1, -1, -1, -1, -1, -1, 0};

struct Stream {
    const char* name = "";
    bool h264 = false;
    uint16_t port = 0;
    int fd[2] = {-1, -1};
    bool bye = false;
    // what arrived
    long packets = 0;
    long sequenceGaps = 0;
    long timestampFaults = 0;
    long payloadFaults = 0;
    long frames = 0;          // AMR frames, or H.264 pictures (distinct timestamps)
    long missedSlots = 0;     // H.264 picture periods skipped between pictures
    bool started = false;
    Clock::time_point first;
    uint16_t lastSequence = 0;
    uint32_t lastTimestamp = 0;
    uint32_t firstTimestamp = 0;
    uint32_t expectedIncrement = 0;  // AMR: from the frames of the last packet
    bool lastMarker = true;
    bool inFragment = false;
    // sender reports: the first one's RTP time and arrival, and how far the
    // later ones' media time moved against their arrival from it
    long reports = 0;
    uint32_t firstReportTimestamp = 0;
    Clock::time_point firstReport;
    double reportStep = 0;  // milliseconds, the largest either way

    void report(uint32_t ts, Clock::time_point arrival)
    {
        if (reports++ == 0) {
            firstReportTimestamp = ts;
            firstReport = arrival;
            return;
        }
        const double rate = h264 ? 90000.0 : 8000.0;
        const double media = double(int32_t(ts - firstReportTimestamp)) / rate * 1000.0;
        const double passed = std::chrono::duration<double, std::milli>(arrival - firstReport).count();
        reportStep = std::max(reportStep, std::abs(media - passed));
    }

    void amr(const uint8_t* p, size_t n, uint32_t ts)
    {
        if (packets > 1 && ts - lastTimestamp != expectedIncrement)
            ++timestampFaults;
        // CMR byte, then ToC bytes while F is set, then the frames.
        size_t at = 1;
        std::vector<int> types;
        for (;;) {
            if (at >= n) {
                ++payloadFaults;
                return;
            }
            const uint8_t toc = p[at++];
            types.push_back((toc >> 3) & 0x0F);
            if (!(toc & 0x80))
                break;
        }
        size_t bytes = 0;
        for (int t : types) {
            if (kAmrFrameBytes[t] < 0) {
                ++payloadFaults;
                return;
            }
            bytes += size_t(kAmrFrameBytes[t]);
        }
        if (at + bytes != n)
            ++payloadFaults;
        frames += long(types.size());
        expectedIncrement = uint32_t(160 * types.size());
    }

    void video(const uint8_t* p, size_t n, uint32_t ts, bool marker, uint32_t period)
    {
        if (n < 1) {
            ++payloadFaults;
            return;
        }
        if (packets == 1 || ts != lastTimestamp) {
            if (packets > 1) {
                // A new picture: the last one ended with the marker, and the
                // step is a whole number of picture periods.
                const uint32_t step = ts - lastTimestamp;
                if (!lastMarker || inFragment || step == 0 || step % period != 0 || step > 100 * period)
                    ++timestampFaults;
                else
                    missedSlots += long(step / period) - 1;
            }
            ++frames;
        } else if (lastMarker) {
            ++timestampFaults;  // a picture went on after its marker
        }
        const int type = p[0] & 0x1F;
        if (type == 28) {  // FU-A: start, middle or end of one NAL unit
            if (n < 2) {
                ++payloadFaults;
                return;
            }
            const bool s = p[1] & 0x80, e = p[1] & 0x40;
            if (s == inFragment)
                ++payloadFaults;
            inFragment = !e;
        } else if (type == 24) {  // STAP-A: sizes must add up
            size_t at = 1;
            while (at + 2 <= n) {
                at += 2 + be16(p + at);
            }
            if (at != n)
                ++payloadFaults;
        } else if (type == 0 || type > 23) {
            ++payloadFaults;
        }
        lastMarker = marker;
    }
};

// An even base whose `count` ports bind on every address: the port the
// system gives a wildcard bind, rounded down to even. 0 when none is found.
uint16_t freePortBase(int count)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int probe = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t length = sizeof a;
        if (probe < 0 || bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            if (probe >= 0)
                close(probe);
            return 0;
        }
        close(probe);
        const int base = ntohs(a.sin_port) & ~1;
        if (base < 1024 || base + count > 65535)
            continue;
        std::vector<int> held;
        for (int k = 0; k < count; ++k) {
            const int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in b{};
            b.sin_family = AF_INET;
            b.sin_port = htons(uint16_t(base + k));
            if (fd < 0)
                break;
            if (bind(fd, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) {
                close(fd);
                break;
            }
            held.push_back(fd);
        }
        const bool free = int(held.size()) == count;
        for (int fd : held)
            close(fd);
        if (free)
            return uint16_t(base);
    }
    return 0;
}

// Reads a compound RTCP packet: true when it holds a BYE; each sender
// report's RTP time goes to the stream.
bool readRtcp(const uint8_t* p, size_t n, Stream& s, Clock::time_point arrival)
{
    bool bye = false;
    for (size_t at = 0; at + 4 <= n;) {
        if ((p[at] >> 6) != 2)
            break;
        if (p[at + 1] == 203)
            bye = true;
        if (p[at + 1] == 200 && at + 20 <= n)
            s.report(be32(p + at + 16), arrival);  // after SSRC and the NTP time
        at += 4 * (size_t(be16(p + at + 2)) + 1);
    }
    return bye;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 0, expect = 0, fps = 25, minShare = 0.95, maxStartOffset = 100, maxReportStep = 120;
    std::vector<Stream> streams;
    if (argc == 2 && strcmp(argv[1], "--free-base") == 0) {
        const uint16_t base = freePortBase(4);
        if (!base)
            return 2;
        printf("%d\n", base);
        return 0;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--seconds")
            seconds = atof(value);
        else if (key == "--expect")
            expect = atof(value);
        else if (key == "--fps")
            fps = atof(value);
        else if (key == "--min-share")
            minShare = atof(value);
        else if (key == "--max-start-offset")
            maxStartOffset = atof(value);
        else if (key == "--max-report-step")
            maxReportStep = atof(value);
        else if (key == "--h264" || key == "--amr") {
            Stream s;
            s.h264 = key == "--h264";
            s.name = s.h264 ? "h264" : "amr";
            s.port = uint16_t(atoi(value));
            streams.push_back(s);
        } else {
            fprintf(stderr, "rtp_live_receiver: unknown option %s\n", key.c_str());
            return 2;
        }
    }
    if ((argc - 1) % 2 != 0 || seconds <= 0 || expect <= 0 || fps <= 0 || streams.empty()) {
        fprintf(stderr,
                "usage: rtp_live_receiver --seconds S --expect D [--h264 PORT] [--amr PORT] [--fps F] "
                "[--min-share R] [--max-start-offset MS] [--max-report-step MS]\n");
        return 2;
    }
    const uint32_t period = uint32_t(90000 / fps + 0.5);
    bool automatic = false;
    for (const Stream& s : streams)
        automatic |= s.port == 0;
    if (automatic) {
        const uint16_t base = freePortBase(int(2 * streams.size()));
        if (!base) {
            fprintf(stderr, "rtp_live_receiver: no free ports\n");
            return 2;
        }
        for (size_t k = 0; k < streams.size(); ++k)
            streams[k].port = uint16_t(base + 2 * k);
    }
    std::vector<pollfd> fds;
    std::vector<std::pair<size_t, int>> owner;  // stream, 0 RTP / 1 RTCP
    for (size_t k = 0; k < streams.size(); ++k) {
        for (int j = 0; j < 2; ++j) {
            streams[k].fd[j] = bindLoopback(uint16_t(streams[k].port + j));
            if (streams[k].fd[j] < 0) {
                fprintf(stderr, "rtp_live_receiver: cannot bind 127.0.0.1:%d\n", streams[k].port + j);
                return 2;
            }
            fds.push_back(pollfd{streams[k].fd[j], POLLIN, 0});
            owner.emplace_back(k, j);
        }
    }
    printf("listening %d\n", streams[0].port);
    fflush(stdout);

    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    Clock::time_point allBye{};
    bool everyBye = false;
    std::vector<uint8_t> buffer(70000);
    while (Clock::now() < end) {
        // A moment after the last BYE for datagrams still on their way.
        if (everyBye && Clock::now() - allBye > std::chrono::milliseconds(300))
            break;
        if (::poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            const ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                continue;
            Stream& s = streams[owner[i].first];
            const uint8_t* p = buffer.data();
            if (owner[i].second == 1) {
                if (readRtcp(p, size_t(n), s, Clock::now()) && !s.bye) {
                    s.bye = true;
                    everyBye = true;
                    for (const Stream& t : streams)
                        everyBye &= t.bye;
                    if (everyBye)
                        allBye = Clock::now();
                }
                continue;
            }
            if (n < 12 || (p[0] >> 6) != 2) {
                ++s.payloadFaults;
                continue;
            }
            // Header: CSRCs and an extension move the payload on.
            size_t header = 12 + 4 * size_t(p[0] & 0x0F);
            if ((p[0] & 0x10) && size_t(n) >= header + 4)
                header += 4 + 4 * size_t(be16(p + header + 2));
            size_t length = size_t(n);
            if ((p[0] & 0x20) && length > header)
                length -= p[length - 1];
            if (length < header) {
                ++s.payloadFaults;
                continue;
            }
            const uint16_t sequence = be16(p + 2);
            const uint32_t ts = be32(p + 4);
            ++s.packets;
            if (!s.started) {
                s.started = true;
                s.first = Clock::now();
                s.firstTimestamp = ts;
            } else if (uint16_t(sequence - s.lastSequence) != 1) {
                ++s.sequenceGaps;
            }
            if (s.h264)
                s.video(p + header, length - header, ts, (p[1] & 0x80) != 0, period);
            else
                s.amr(p + header, length - header, ts);
            s.lastSequence = sequence;
            s.lastTimestamp = ts;
        }
    }

    bool ok = true;
    auto fail = [&](const char* name, const char* what) {
        printf("rtp_live_receiver: %s: %s failed\n", name, what);
        ok = false;
    };
    const Stream* firstStarted = nullptr;
    for (Stream& s : streams) {
        // Media time: AMR frames of 20 ms; pictures from the first timestamp
        // to one period past the last.
        double media = 0;
        if (s.h264 && s.frames > 0)
            media = double(s.lastTimestamp - s.firstTimestamp + period) / 90000.0;
        else if (!s.h264)
            media = double(s.frames) * 0.020;
        printf("%s: packets %ld, sequence gaps %ld, timestamp faults %ld, payload faults %ld, %s %ld", s.name,
               s.packets, s.sequenceGaps, s.timestampFaults, s.payloadFaults, s.h264 ? "pictures" : "frames",
               s.frames);
        if (s.h264)
            printf(", missed picture periods %ld", s.missedSlots);
        printf(", media %.3f s of %.3f s, sender reports %ld (step %.1f ms), bye %s\n", media, expect, s.reports,
               s.reportStep, s.bye ? "yes" : "no");
        if (!s.started) {
            fail(s.name, "any packet");
            continue;
        }
        if (s.sequenceGaps)
            fail(s.name, "sequence numbers");
        if (s.timestampFaults)
            fail(s.name, "timestamps against frames");
        if (s.payloadFaults)
            fail(s.name, "payloads");
        if (media < minShare * expect || media > expect + 0.5)
            fail(s.name, "media time");
        if (!s.bye)
            fail(s.name, "BYE");
        if (s.reports < 2)
            fail(s.name, "sender reports");
        else if (s.reportStep > maxReportStep)
            fail(s.name, "sender report times");
        if (!firstStarted || s.first < firstStarted->first)
            firstStarted = &s;
    }
    if (streams.size() > 1 && firstStarted) {
        double offset = 0;
        for (const Stream& s : streams) {
            if (s.started) {
                const double ms = std::chrono::duration<double, std::milli>(s.first - firstStarted->first).count();
                if (ms > offset)
                    offset = ms;
            }
        }
        printf("first packets within %.1f ms\n", offset);
        if (offset > maxStartOffset)
            fail("streams", "start offset");
    }
    for (Stream& s : streams) {
        for (int fd : s.fd)
            if (fd >= 0)
                close(fd);
    }
    return ok ? 0 : 1;
}
