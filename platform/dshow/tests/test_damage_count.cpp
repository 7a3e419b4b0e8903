/* The decoder's damage count: what is held back, when the stream settles
 * and what a break between two packets forgives, played as scripts of the
 * events the decode thread reports. */
#include "DS_DamageCount.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Script {
    const char* name;
    bool video;
    /* Where the file breaks (a join, a hole, lost bytes). */
    std::vector<int64_t> breaks;
    /* Events by their file positions: P packet, D damaged frame, C clean
     * frame, R refused packet, T packet taken, S a new run (no position);
     * "=n" checks the count so far. */
    const char* events;
    int64_t counted;
};

class DamageCount : public ::testing::TestWithParam<Script> {};

TEST_P(DamageCount, CountsByItsRules)
{
    const Script& s = GetParam();
    ds::DS_DamageCount count(s.video);
    const auto broken = [&](int64_t from, int64_t to) {
        for (const int64_t b : s.breaks)
            if (b >= from && b <= to)
                return true;
        return false;
    };
    std::istringstream in(s.events);
    std::string event;
    while (in >> event) {
        const int64_t pos = event.size() > 1 ? std::atoll(event.c_str() + 1) : -1;
        switch (event[0]) {
        case 'P': count.packet(pos, broken); break;
        case 'D': count.damaged(pos); break;
        case 'C': count.clean(pos); break;
        case 'R': count.refused(pos); break;
        case 'T': count.taken(); break;
        case 'S': count.startRun(); break;
        case '=': EXPECT_EQ(pos, count.counted()) << s.name << " at " << event; break;
        default: FAIL() << "unknown event " << event;
        }
    }
    EXPECT_EQ(s.counted, count.counted()) << s.name << ": " << s.events;
}

const Script kScripts[] = {
    /* Nothing counts before the stream's first clean frame. */
    {"settles from the run's start", true, {}, "P0 D0 P10 D10 R10 P20 C20 =0", 0},
    {"held until a clean frame follows", false, {}, "P0 C0 P10 D10 =0 P20 C20", 1},
    {"held and never confirmed", false, {}, "P0 C0 P10 D10 P20 D20 R30", 0},
    {"several held, one clean frame confirms them", false, {}, "P0 C0 P10 D10 P20 D20 P30 R30 C40", 3},
    /* Held damage is forgotten where the file breaks: the break's words
     * tell it. */
    {"forgotten across a break", true, {15}, "P0 C0 P10 D10 P20 D20 P30 C30", 0},
    {"counted again after the break settles", true, {15}, "P0 C0 P10 P20 D20 C20 P30 C30 D30 P40 C40", 1},
    /* Pictures are reordered: a clean one from before the break does not
     * end the settling, and damaged ones from the packets on either side
     * of it do not count. */
    {"reordered across a break", true, {15},
     "P0 C0 P10 P20 C10 D25 P30 C30 D20 D10 P40 D40 C40", 1},
    {"unknown positions are no packets of the break", true, {15}, "P0 C0 P10 P20 C-1 D-1 P30 C30", 1},
    {"no break between packets", true, {}, "P0 C0 P10 D10 P20 C20 P5 D5 C5", 2},
    /* A garbled picture the parser cut in pieces is refused piece after
     * piece: once. Sound frames are each their own. */
    {"pictures refused in a row count once", true, {}, "P0 C0 P10 R10 P11 R11 P12 R12 P13 T C13", 1},
    {"pictures refused apart count apart", true, {}, "P0 C0 P10 R10 P11 T P12 R12 P13 T C13", 2},
    {"sound refused in a row counts each", false, {}, "P0 C0 P10 R10 P11 R11 P12 R12 P13 T C13", 3},
    /* A new run tells its own damage. */
    {"a new run starts again", false, {}, "P0 C0 P10 D10 C10 =1 S =0 P0 D0 C0 P10 D10 C10", 1},
};

INSTANTIATE_TEST_SUITE_P(Scripts, DamageCount, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<Script>& info) {
                             std::string n;
                             for (const char* c = info.param.name; *c; ++c)
                                 n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return n;
                         });

} // namespace
