// Time/frequency grid generator: turns the transient detector's and frame
// splitter's decisions into FIXFIX, FIXVAR, VARFIX or VARVAR grids, keeps the
// borders that fall into the next frame, and derives the frame information
// the envelope and tonality tools read.
#include <cstring>

#include "ap_internal.h"

namespace {

constexpr int kListCapacity = 11;
constexpr int kCarryCapacity = 5;
constexpr int kNone = -99;

// Bounded list edits: the lists hold at most 11 borders; a grid that would
// need more (never with the encoder's segment lengths) loses its extras.
void Push(int32_t* list, int32_t* count, int32_t value)
{
    if (*count < kListCapacity)
        AP_Append(list, count, value);
}

void PushFront(int32_t* list, int32_t* count, int32_t value)
{
    if (*count < kListCapacity)
        AP_PrependValue(list, count, value);
}

void PushFrontList(int32_t* list, int32_t* count, const int32_t* src, int32_t n)
{
    if (*count + n <= kListCapacity)
        AP_PrependList(list, count, src, n);
}

void DropLast(int32_t* count)
{
    if (*count > 0)
        --*count;
}

void DropFirst(int32_t* list, int32_t* count)
{
    if (*count <= 0)
        return;
    std::memmove(list, list + 1, static_cast<size_t>(*count - 1) * sizeof(int32_t));
    --*count;
}

// Parts of a gap of length L: d = floor((L / parts - 2) / 2) x 2 + 2, capped,
// with parts raised until the remainder fits in maxSegment.
int32_t SplitGap(int32_t L, int32_t limit, int32_t maxSegment, int32_t* d)
{
    int32_t parts = 1;
    for (;;) {
        const int32_t q = L / parts;
        const int32_t half = q - 2 >= 0 ? (q - 2) / 2 : -((3 - q) / 2);  // floor((q - 2) / 2)
        int32_t dd = half * 2 + 2;
        if (dd > limit)
            dd = limit;
        if (L - dd * (parts - 1) <= maxSegment || parts >= 16 || dd <= 0) {
            *d = dd;
            return parts;
        }
        ++parts;
    }
}

struct Placement {
    int32_t t;           // transient border
    int32_t parts;       // post-fill parts (with the spread one)
    int32_t commonIndex;
    int32_t transientIndex;
};

// Post-fill after the transient segments, the short last segment, the common
// border and the carry into the next frame (shared by FIXVAR and VARVAR).
void PostFillAndCarry(AP_SbrFrameGenerator* g, int32_t lastTransientBorder, int32_t postFillLimit, Placement* p)
{
    const int32_t N = g->grid.slotCount;
    int32_t* B = g->borders;
    int32_t* R = g->freqRes;
    int32_t parts = 1;
    int32_t rest = 2 * N - lastTransientBorder;
    if (rest < 1) {
        DropLast(&g->borderCount);
        DropLast(&g->freqResCount);
    } else {
        int32_t d = 0;
        parts = SplitGap(rest, postFillLimit, g->maxSegment, &d);
        for (int32_t i = 1; i < parts; ++i) {
            Push(B, &g->borderCount, lastTransientBorder + i * d);
            Push(R, &g->freqResCount, g->postFillFreqRes);
        }
        rest -= d * (parts - 1);
    }

    // AP_SpreadOrShorten: a last segment too short to stand alone.
    if (parts == 1 && rest < g->minSegment && g->borderCount > 0) {
        if (g->spreadAllowed) {
            g->spreadPending = 1;
            Push(B, &g->borderCount, B[g->borderCount - 1] + 8);
            Push(R, &g->freqResCount, 1);
            ++parts;
        } else if (rest == 1) {
            DropLast(&g->borderCount);
            DropLast(&g->freqResCount);
        } else {
            const int32_t n = g->borderCount;
            const int32_t before = n >= 2 ? B[n - 2] : 0;
            if (B[n - 1] - before > 2) {
                B[n - 1] -= 2;
                if (g->freqResCount > 0)
                    R[g->freqResCount - 1] = 0;
            }
        }
    }

    // Every grid must reach the frame end; the segment rules guarantee it,
    // this keeps the lists sound if they ever did not.
    if (g->borderCount == 0 || B[g->borderCount - 1] < N) {
        Push(B, &g->borderCount, N);
        Push(R, &g->freqResCount, g->postFillFreqRes);
    }

    int32_t commonIndex = 0;
    while (B[commonIndex] < N)
        ++commonIndex;
    int32_t transientIndex = kNone;
    for (int32_t i = 0; i < g->borderCount; ++i)
        if (B[i] >= p->t) {
            transientIndex = i;
            break;
        }

    g->carryCount = 0;
    g->carryFreqResCount = 0;
    for (int32_t i = commonIndex; i < g->borderCount && g->carryCount < kCarryCapacity; ++i) {
        g->carryBorders[g->carryCount++] = B[i] - N;
        g->carryFreqRes[g->carryFreqResCount++] = i < g->freqResCount ? R[i] : g->postFillFreqRes;
    }
    g->carryTransient = transientIndex == kNone ? kNone : transientIndex - commonIndex;
    g->carryFill = g->borderCount - commonIndex - parts + 1;

    p->parts = parts;
    p->commonIndex = commonIndex;
    p->transientIndex = transientIndex;
}

int32_t Pointer(const Placement& p)
{
    if (p.transientIndex == kNone || p.transientIndex > p.commonIndex)
        return 0;
    return p.commonIndex - p.transientIndex + 1;
}

// AP_FillFromCarry: a VARVAR frame starts where the previous one's borders end.
int32_t FillFromCarry(AP_SbrFrameGenerator* g, int32_t firstTransientBorder)
{
    int32_t kept = g->carryCount;
    if (g->carryFill > 0 && g->carryFill < kept)
        kept = g->carryFill;
    while (kept > 1 && g->carryBorders[kept - 1] > firstTransientBorder)
        --kept;
    if (kept < 1)
        kept = 1;
    int32_t startRelCount = kept - 1;
    const int32_t lastKept = g->carryBorders[kept - 1];
    const int32_t gap = firstTransientBorder - lastKept;
    if (gap > g->maxSegment) {
        int32_t d = 0;
        const int32_t parts = SplitGap(gap, 8, g->maxSegment, &d);
        for (int32_t i = 1; i < parts; ++i) {
            PushFront(g->borders, &g->borderCount, firstTransientBorder - i * d);
            PushFront(g->freqRes, &g->freqResCount, g->preFillFreqRes);
        }
        PushFrontList(g->borders, &g->borderCount, g->carryBorders, kept);
        PushFrontList(g->freqRes, &g->freqResCount, g->carryFreqRes, kept);
    } else if (gap < g->minSegment) {
        if (kept > 1) {
            PushFrontList(g->borders, &g->borderCount, g->carryBorders, kept - 1);
            PushFrontList(g->freqRes, &g->freqResCount, g->carryFreqRes, kept - 1);
            --startRelCount;
        } else {
            DropFirst(g->borders, &g->borderCount);
            DropFirst(g->freqRes, &g->freqResCount);
            PushFront(g->borders, &g->borderCount, lastKept);
            PushFront(g->freqRes, &g->freqResCount, g->carryFreqRes[0]);
        }
    } else {
        PushFrontList(g->borders, &g->borderCount, g->carryBorders, kept);
        PushFrontList(g->freqRes, &g->freqResCount, g->carryFreqRes, kept);
    }
    // Borders must rise; a carried start past the transient (only after a
    // spread frame) swallows the transient borders it covers.
    for (int32_t i = 1; i < g->borderCount;) {
        if (g->borders[i] <= g->borders[i - 1]) {
            std::memmove(g->borders + i, g->borders + i + 1, static_cast<size_t>(g->borderCount - i - 1) * 4);
            --g->borderCount;
            if (i < g->freqResCount) {
                std::memmove(g->freqRes + i, g->freqRes + i + 1, static_cast<size_t>(g->freqResCount - i - 1) * 4);
                --g->freqResCount;
            }
        } else {
            ++i;
        }
    }
    return startRelCount < 0 ? 0 : startRelCount;
}

void BuildFixVar(AP_SbrFrameGenerator* g, const Placement& p)
{
    AP_SbrGrid& grid = g->grid;
    const int32_t ci = p.commonIndex < 4 ? p.commonIndex : 3;
    grid.varBorder = g->borders[p.commonIndex];
    grid.relCount = ci;
    for (int32_t j = 0; j < ci; ++j)
        grid.relBorders[j] = g->borders[p.commonIndex - j] - g->borders[p.commonIndex - j - 1];
    for (int32_t j = 0; j < ci; ++j)
        grid.freqRes[j] = g->freqRes[p.commonIndex - 1 - j];
    grid.freqRes[ci] = g->preFillFreqRes;
    grid.pointer = Pointer(p);
}

void BuildVarVar(AP_SbrFrameGenerator* g, const Placement& p, int32_t startRelCount)
{
    AP_SbrGrid& grid = g->grid;
    const int32_t ci = p.commonIndex;
    int32_t rel0 = startRelCount < 3 ? startRelCount : 3;
    int32_t rel1 = ci - startRelCount - 1;
    if (rel1 < 0)
        rel1 = 0;
    if (rel1 > 3)
        rel1 = 3;
    grid.varBorder0 = g->borders[0];
    grid.varBorder1 = g->borders[ci];
    grid.relCount0 = rel0;
    grid.relCount1 = rel1;
    for (int32_t j = 0; j < rel0; ++j)
        grid.relBorders0[j] = g->borders[j + 1] - g->borders[j];
    for (int32_t j = 0; j < rel1; ++j)
        grid.relBorders1[j] = g->borders[ci - j] - g->borders[ci - j - 1];
    for (int32_t j = 0; j < ci && j < 5; ++j)
        grid.freqResVar[j] = g->freqRes[j];
    grid.pointer = Pointer(p);
}

void BuildVarFixFromCarry(AP_SbrFrameGenerator* g)
{
    AP_SbrGrid& grid = g->grid;
    const int32_t C = g->carryCount;
    grid.varBorder = g->carryBorders[0];
    grid.relCount = C - 1 < 3 ? C - 1 : 3;
    for (int32_t i = 0; i < grid.relCount; ++i)
        grid.relBorders[i] = g->carryBorders[i + 1] - g->carryBorders[i];
    for (int32_t i = 0; i <= grid.relCount; ++i)
        grid.freqRes[i] = g->carryFreqRes[i];
    grid.pointer = g->carryTransient >= 0 ? g->carryTransient + 1 : 0;
}

void BuildSpreadVarVar(AP_SbrFrameGenerator* g)
{
    AP_SbrGrid& grid = g->grid;
    const int32_t C = g->carryCount;
    grid.varBorder0 = g->carryBorders[0];
    grid.varBorder1 = g->carryBorders[C - 1];
    grid.relCount0 = C - 2 < 2 ? (C - 2 > 0 ? C - 2 : 0) : 2;
    grid.relCount1 = C - 4 > 0 ? C - 4 : 0;
    for (int32_t i = 0; i < grid.relCount0; ++i)
        grid.relBorders0[i] = g->carryBorders[i + 1] - g->carryBorders[i];
    for (int32_t j = 0; j < grid.relCount1; ++j)
        grid.relBorders1[j] = g->carryBorders[C - 1 - j] - g->carryBorders[C - 2 - j];
    for (int32_t i = 0; i < C - 1; ++i)
        grid.freqResVar[i] = g->carryFreqRes[i];
    grid.pointer = g->carryTransient > 0 ? C - g->carryTransient : 0;

    g->spreadPending = 0;
    g->carryBorders[0] = grid.varBorder1 - grid.slotCount;
    g->carryFreqRes[0] = 1;
    g->carryCount = 1;
    g->carryFreqResCount = 1;
    g->carryTransient = -4711;
    g->carryFill = -4711;
}

}  // namespace

int32_t AP_TransientFillLimit(int32_t position)
{
    if (position <= 3)
        return 6;
    if (position <= 5)
        return 4;
    return 8;
}

int32_t AP_ClassifyFrame(AP_SbrFrameGenerator* generator, int32_t transientFlag)
{
    AP_SbrFrameGenerator& g = *generator;
    int32_t frameClass;
    if (g.alwaysFixFix) {
        frameClass = AP_FIXFIX;
        g.grid.envCount = g.staticEnvelopeCount;
    } else if (g.previousFrameClass == AP_FIXFIX || g.previousFrameClass == AP_VARFIX) {
        frameClass = transientFlag ? AP_FIXVAR : AP_FIXFIX;
    } else if (transientFlag) {
        frameClass = AP_VARVAR;
        g.spreadPending = 0;
    } else {
        frameClass = g.spreadPending ? AP_VARVAR : AP_VARFIX;
    }
    g.previousFrameClass = frameClass;
    g.grid.frameClass = frameClass;
    return frameClass;
}

ErrorStatus AP_StaticFrameInfo(AP_SbrFrameInfo* info, int32_t envelopeCount, int32_t slotCount)
{
    if (envelopeCount != 1 && envelopeCount != 2 && envelopeCount != 4)
        return &genericError;
    std::memset(info, 0, sizeof(*info));
    info->envCount = envelopeCount;
    // Evenly spaced borders (NINT(N / count) apart) with the last at N.
    const int32_t step = (2 * slotCount + envelopeCount) / (2 * envelopeCount);
    for (int32_t e = 0; e < envelopeCount; ++e) {
        info->borders[e] = e * step;
        info->freqRes[e] = 1;
    }
    info->borders[envelopeCount] = slotCount;
    info->shortEnvelope = 0;
    info->noiseEnvCount = envelopeCount == 1 ? 1 : 2;
    info->noiseBorders[0] = 0;
    if (envelopeCount == 1) {
        info->noiseBorders[1] = slotCount;
    } else {
        info->noiseBorders[1] = info->borders[envelopeCount / 2];
        info->noiseBorders[2] = slotCount;
    }
    return nullptr;
}

void AP_GridToFrameInfo(const AP_SbrGrid* grid, AP_SbrFrameInfo* info, int32_t fixfixFreqRes)
{
    const int32_t N = grid->slotCount;
    if (grid->frameClass == AP_FIXFIX) {
        if (AP_StaticFrameInfo(info, grid->envCount, N) != nullptr)
            AP_StaticFrameInfo(info, 1, N);
        if (fixfixFreqRes == 0)
            for (int32_t e = 0; e < info->envCount; ++e)
                info->freqRes[e] = 0;
        return;
    }

    // Absolute borders plus relative lengths, ISO/IEC 14496-3 SBR grid rules.
    int32_t lead, trail, nLead, nTrail;
    const int32_t* relLead = nullptr;
    const int32_t* relTrail = nullptr;
    switch (grid->frameClass) {
    case AP_FIXVAR:
        lead = 0;
        trail = grid->varBorder;
        nLead = 0;
        nTrail = grid->relCount;
        relTrail = grid->relBorders;
        break;
    case AP_VARFIX:
        lead = grid->varBorder;
        trail = N;
        nLead = grid->relCount;
        nTrail = 0;
        relLead = grid->relBorders;
        break;
    default:
        lead = grid->varBorder0;
        trail = grid->varBorder1;
        nLead = grid->relCount0;
        nTrail = grid->relCount1;
        relLead = grid->relBorders0;
        relTrail = grid->relBorders1;
        break;
    }
    int32_t L = nLead + nTrail + 1;
    if (L > 5)
        L = 5;
    std::memset(info, 0, sizeof(*info));
    info->envCount = L;
    info->borders[0] = lead;
    info->borders[L] = trail;
    for (int32_t l = 1; l <= nLead && l < L; ++l)
        info->borders[l] = info->borders[l - 1] + relLead[l - 1];
    for (int32_t l = L - 1; l > nLead; --l)
        info->borders[l] = info->borders[l + 1] - relTrail[L - 1 - l];

    for (int32_t e = 0; e < L; ++e) {
        if (grid->frameClass == AP_FIXVAR)
            info->freqRes[e] = grid->freqRes[L - 1 - e];  // signalled latest first
        else if (grid->frameClass == AP_VARFIX)
            info->freqRes[e] = grid->freqRes[e];
        else
            info->freqRes[e] = grid->freqResVar[e];
    }

    const int32_t pointer = grid->pointer;
    if (grid->frameClass == AP_VARFIX)
        info->shortEnvelope = pointer >= 2 ? pointer - 1 : 0;
    else
        info->shortEnvelope = pointer > 0 ? L + 1 - pointer : 0;

    info->noiseBorders[0] = info->borders[0];
    if (L == 1) {
        info->noiseEnvCount = 1;
        info->noiseBorders[1] = info->borders[1];
    } else {
        int32_t middle;
        if (grid->frameClass == AP_VARFIX) {
            if (pointer == 0)
                middle = 1;
            else if (pointer == 1)
                middle = L - 1;
            else
                middle = pointer - 1;
        } else {
            middle = pointer > 1 ? L + 1 - pointer : L - 1;
        }
        if (middle < 1 || middle > L - 1)
            middle = L - 1;
        info->noiseEnvCount = 2;
        info->noiseBorders[1] = info->borders[middle];
        info->noiseBorders[2] = info->borders[L];
    }
}

AP_SbrFrameInfo* AP_GenerateFrameInfo(AP_SbrFrameGenerator* generator, const int32_t* transientInfo)
{
    AP_SbrFrameGenerator* g = generator;
    const int32_t position = transientInfo[0];
    const int32_t flag = transientInfo[1];
    const int32_t spreadBefore = g->spreadPending;
    const int32_t frameClass = AP_ClassifyFrame(g, flag);
    g->borderCount = 0;
    g->freqResCount = 0;

    if (frameClass == AP_FIXFIX) {
        if (!g->alwaysFixFix)
            g->grid.envCount = position != 0 ? 2 : 1;
    } else if (frameClass == AP_VARFIX) {
        BuildVarFixFromCarry(g);
    } else if (frameClass == AP_VARVAR && !flag && spreadBefore) {
        BuildSpreadVarVar(g);
    } else {
        // Transient segments: the transient border and the two segments after it.
        Placement p{};
        p.t = g->frameStartOffset + position;
        int32_t border = p.t;
        Push(g->borders, &g->borderCount, border);
        Push(g->freqRes, &g->freqResCount, g->transientFreqRes[0]);
        if (g->transientSegments[0] > 0) {
            border += g->transientSegments[0];
            Push(g->borders, &g->borderCount, border);
            Push(g->freqRes, &g->freqResCount, g->transientFreqRes[1]);
        }
        if (g->transientSegments[1] > 0) {
            border += g->transientSegments[1];
            Push(g->borders, &g->borderCount, border);
            Push(g->freqRes, &g->freqResCount, g->postFillFreqRes);
        }
        const int32_t firstTransientBorder = p.t;
        const int32_t lastTransientBorder = border;
        const int32_t postFillLimit = AP_TransientFillLimit(position);

        int32_t startRelCount = 0;
        if (frameClass == AP_FIXVAR) {
            int32_t d = 0;
            const int32_t parts = SplitGap(firstTransientBorder, 8, g->maxSegment, &d);
            for (int32_t i = 1; i < parts; ++i) {
                PushFront(g->borders, &g->borderCount, firstTransientBorder - i * d);
                PushFront(g->freqRes, &g->freqResCount, g->preFillFreqRes);
            }
        } else {
            startRelCount = FillFromCarry(g, firstTransientBorder);
        }
        PostFillAndCarry(g, lastTransientBorder, postFillLimit, &p);
        if (frameClass == AP_FIXVAR)
            BuildFixVar(g, p);
        else
            BuildVarVar(g, p, startRelCount);
    }
    AP_GridToFrameInfo(&g->grid, &g->frameInfo, g->fixfixFreqRes);
    return &g->frameInfo;
}
