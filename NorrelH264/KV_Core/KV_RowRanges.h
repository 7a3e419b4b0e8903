// Rows shared out in ranges among threads: the thread that opens a phase over
// rows [first, end) takes ranges of kRows rows, and so does any thread that
// comes by with nothing else to do; the opener then waits until every range
// is built. One word describes the open phase and its next range (phase
// number, kind, first and end row, next range): a range is taken by
// advancing that word, so a thread that read the word of an earlier phase
// can take nothing that mixes it with a later one.
#pragma once
#include <atomic>
#include <cstdint>

class KV_RowRanges {
public:
    static constexpr int kRows = 8;
    // Rows of a phase the word can describe.
    static constexpr int kMaxRows = 0x7FFF;

    struct Range {
        bool quarter;  // the phase's kind, as opened
        int first, end;
    };

    // Opens a phase (only one thread opens phases, one after the other, once
    // the last phase is built). false when the rows do not fit the word.
    bool open(bool quarter, int first, int end) {
        if (first < 0 || first >= end || end > kMaxRows) return false;
        m_left.store((end - first + kRows - 1) / kRows, std::memory_order_relaxed);
        m_claim.store(pack({++m_phases, quarter, first, end, 0}), std::memory_order_release);
        return true;
    }
    // The word as a thread finds it, to take from later.
    uint64_t word() const { return m_claim.load(std::memory_order_acquire); }
    // Takes the next range of the phase open now into r; false when none is
    // left. A thread that took a range calls built() once it is built.
    bool take(Range* r) { return takeFrom(word(), r); }
    // take, starting from a word read before: a word with no range left
    // takes nothing; otherwise, when the word has moved on since (another
    // range taken, another phase opened), the range taken is the next one of
    // the word as it is now.
    bool takeFrom(uint64_t seen, Range* r) {
        for (;;) {
            const Word w = unpack(seen);
            if (!left(w)) return false;
            if (!m_claim.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_acquire))
                continue;
            r->quarter = w.quarter;
            r->first = w.first + w.next * kRows;
            r->end = r->first + kRows < w.end ? r->first + kRows : w.end;
            return true;
        }
    }
    void built() { m_left.fetch_sub(1, std::memory_order_acq_rel); }
    // Whether the open phase has a range left to take.
    bool anyLeft() const { return left(unpack(word())); }
    // Whether every range of the open phase is built; what they wrote is
    // then visible to the caller.
    bool allBuilt() const { return m_left.load(std::memory_order_acquire) <= 0; }

private:
    struct Word {
        uint32_t phase;
        bool quarter;
        int first, end, next;
    };
    // Phase number (16 bits), kind (1), first row (15), end row (16), next range (16).
    static uint64_t pack(const Word& w) {
        return static_cast<uint64_t>(w.phase & 0xFFFF) << 48 | static_cast<uint64_t>(w.quarter ? 1 : 0) << 47 |
               static_cast<uint64_t>(w.first & 0x7FFF) << 32 | static_cast<uint64_t>(w.end & 0xFFFF) << 16 |
               static_cast<uint64_t>(w.next & 0xFFFF);
    }
    static Word unpack(uint64_t v) {
        return {static_cast<uint32_t>(v >> 48), ((v >> 47) & 1) != 0, static_cast<int>((v >> 32) & 0x7FFF),
                static_cast<int>((v >> 16) & 0xFFFF), static_cast<int>(v & 0xFFFF)};
    }
    static bool left(const Word& w) { return w.first + w.next * kRows < w.end; }

    std::atomic<uint64_t> m_claim{0};
    std::atomic<int> m_left{0};
    uint32_t m_phases = 0;  // owned by the opening thread
};
