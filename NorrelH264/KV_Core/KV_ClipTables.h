// Clip and square lookup tables addressed with negative indices, and the
// inline clips to a range and to a sample.
#pragma once

#include <cstdint>

// v limited to [lo, hi].
inline int clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }
// v limited to a sample, 0..255.
inline uint8_t clip1(int v) { return static_cast<uint8_t>(clip3(0, 255, v)); }

// Clip table for [lo, hi]: entries for indices -256 .. hi + 255, entry v =
// lo below lo, hi above hi, v otherwise. Returns a pointer to entry 0, or
// nullptr when the range is empty (hi below -511) or memory runs out.
int* setclip(int lo, int hi);
// Frees a table from setclip; nullptr is ignored.
void delclip(int* table);
// Square table: entries v * v for indices -256 .. 255; pointer to entry 0,
// nullptr when memory runs out.
int* setquad();
// Frees a table from setquad; nullptr is ignored.
void delquad(int* table);

// The four clip-table slots of one encoder instance. Each instance owns its
// own record: two instances in one process (the look-ahead's second encoder,
// the audiences of a multi-rate job) must never free or replace tables the
// other is still reading, which a process-wide set of slots would do.
enum { KV_CLIP_SLOT_COUNT = 4, KV_CLIP_SLOT_HEIGHT = 3 };
struct KV_ClipSlots {
    int* slot[KV_CLIP_SLOT_COUNT] = {nullptr, nullptr, nullptr, nullptr};
};

// Frees the tables of all four slots and empties them; empty slots are skipped.
void free_clips(KV_ClipSlots* slots);
// Frees the table of the height slot and empties it.
void free_clips_height(KV_ClipSlots* slots);
