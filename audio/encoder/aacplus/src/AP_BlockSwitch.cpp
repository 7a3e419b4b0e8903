// Block switching: an attack detector one frame ahead chooses the window
// sequence (ONLY_LONG 0, LONG_START 1, EIGHT_SHORT 2, LONG_STOP 3) and the
// grouping of the eight short windows; a pair is then synchronised.
#include <algorithm>
#include <cstring>

#include "ap_internal.h"

namespace {

// Group lengths of the four groups by the window of the attack.
constexpr int32_t kGrouping[8][4] = {
    {1, 3, 3, 1}, {1, 1, 3, 3}, {2, 1, 3, 2}, {3, 1, 3, 1}, {3, 1, 1, 3}, {3, 2, 1, 2}, {3, 3, 1, 1}, {3, 3, 1, 1},
};

// Common sequence of a pair: [first][second].
constexpr int32_t kSync[4][4] = {{0, 1, 2, 3}, {1, 1, 2, 2}, {2, 2, 2, 2}, {3, 2, 2, 3}};

void OneGroup(AP_BlockSwitchState* state)
{
    state->groupCount = 1;
    state->groupLengths[0] = 1;
    for (int32_t i = 1; i < 8; ++i)
        state->groupLengths[i] = 0;
}

}  // namespace

int32_t AP_InitBlockSwitch(AP_BlockSwitchState* state, int32_t bitRate, int32_t channels)
{
    // Every field starts defined (the attack indices select a grouping row),
    // with long windows; the caller sets the time signal before each call.
    const float* timeSignal = state->timeSignal;
    std::memset(state, 0, sizeof(*state));
    state->timeSignal = timeSignal;
    const bool fast = (channels == 1 && bitRate > 24000) || (channels > 1 && bitRate / channels > 16000);
    state->attackRatio = fast ? 10.0f : 18.0f;
    OneGroup(state);
    return 1;
}

int32_t AP_BlockSwitch(AP_BlockSwitchState* state, int32_t isLfe)
{
    if (isLfe != 0) {
        state->windowSequence = 0;
        state->groupCount = 1;
        state->groupLengths[0] = 1;
        return 0;
    }

    // 1. The largest window energy of the previous call, for the pair's grouping.
    float maxEnergy = state->windowEnergy[1][0];
    for (int32_t w = 1; w < 8; ++w)
        maxEnergy = std::max(maxEnergy, state->windowEnergy[1][w]);
    state->maxWindowEnergy = maxEnergy;

    // 2. Grouping from the attack found last time.
    state->attackIndex = state->lastAttackIndex;
    state->groupCount = 4;
    for (int32_t g = 0; g < 4; ++g)
        state->groupLengths[g] = kGrouping[state->attackIndex][g];

    // 3. Current energies become the previous ones.
    for (int32_t w = 0; w < 8; ++w) {
        state->windowEnergy[0][w] = state->windowEnergy[1][w];
        state->filteredWindowEnergy[0][w] = state->filteredWindowEnergy[1][w];
    }

    // 4. Window energies, plain and through the first-order high-pass.
    const float* x = state->timeSignal;
    float xPrev = state->filterInputState;
    float yPrev = state->filterOutputState;
    for (int32_t w = 0; w < 8; ++w) {
        float plain = 0.0f;
        float filtered = 0.0f;
        for (int32_t n = 0; n < 128; ++n) {
            const float s = x[128 * w + n];
            const float y = 0.7548f * (s - xPrev) + 0.5095f * yPrev;
            xPrev = s;
            yPrev = y;
            plain += s * s;
            filtered += y * y;
        }
        state->windowEnergy[1][w] = plain;
        state->filteredWindowEnergy[1][w] = filtered;
    }
    state->filterInputState = xPrev;
    state->filterOutputState = yPrev;

    // 5. Attack: a window's energy well above the running mean.
    int32_t attack = 0;
    float ePrev = state->filteredWindowEnergy[0][7];
    float largest = 0.0f;
    for (int32_t w = 0; w < 8; ++w) {
        const float e = state->filteredWindowEnergy[1][w];
        state->accumulatedEnergy = 0.7f * state->accumulatedEnergy + 0.3f * ePrev;
        if (e > state->attackRatio * state->accumulatedEnergy) {
            attack = 1;
            state->lastAttackIndex = w;
        }
        ePrev = e;
        largest = std::max(largest, e);
    }

    // 6. Silence (or a value that is not a number) never attacks.
    if (!(largest >= 0.001f))
        attack = 0;

    // 7. An attack at the very end of the last call keeps the next frame short.
    if (attack == 0 && state->lastAttack != 0) {
        attack = state->attackIndex == 7 ? 1 : 0;
        state->lastAttack = 0;
    } else {
        state->lastAttack = attack;
    }
    state->attack = attack;

    // 8. This frame's sequence.
    const int32_t proposal = state->nextWindowSequence;
    if (attack == 0) {
        state->windowSequence = proposal;
    } else if (proposal == 3) {
        state->windowSequence = 2;
        state->groupCount = 3;
        state->groupLengths[0] = 3;
        state->groupLengths[1] = 3;
        state->groupLengths[2] = 2;
    } else {
        state->windowSequence = proposal == 0 ? 1 : proposal;
    }

    // 9. The proposal for the next frame.
    if (attack != 0)
        state->nextWindowSequence = 2;
    else
        state->nextWindowSequence = state->windowSequence == 2 ? 3 : 0;
    return 1;
}

int32_t AP_SyncBlockSwitch(AP_BlockSwitchState* first, AP_BlockSwitchState* second, int32_t channels,
                           int32_t synchronise, int32_t isLfe)
{
    if (isLfe != 0)
        return 0;
    if (channels == 1) {
        if (first->windowSequence != 2)
            OneGroup(first);
        return 1;
    }
    if (synchronise != 0) {
        const int32_t s = kSync[kSync[0][first->windowSequence]][second->windowSequence];
        first->windowSequence = s;
        second->windowSequence = s;
        if (s != 2) {
            OneGroup(first);
            OneGroup(second);
        } else {
            // The louder channel's grouping; on a tie the second channel's.
            const AP_BlockSwitchState* from = first->maxWindowEnergy > second->maxWindowEnergy ? first : second;
            AP_BlockSwitchState* to = from == first ? second : first;
            to->groupCount = from->groupCount;
            for (int32_t i = 0; i < 8; ++i)
                to->groupLengths[i] = from->groupLengths[i];
        }
    } else {
        if (first->windowSequence != 2)
            OneGroup(first);
        if (second->windowSequence != 2)
            OneGroup(second);
    }
    return 1;
}
