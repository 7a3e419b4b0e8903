// Sub-sample reference planes of one slice band: as soon as a reconstructed
// picture becomes reference 0, the band's worker turns it into one plane
// per sub-sample phase, so that motion search and compensation read every
// candidate like an integer one.
#pragma once
#include <cstdint>

#include "KV_FrameBuffer.h"

class KV_Interpolation {
public:
    KV_Interpolation() = default;
    ~KV_Interpolation();
    KV_Interpolation(const KV_Interpolation&) = delete;
    KV_Interpolation& operator=(const KV_Interpolation&) = delete;

    // Once per slice worker. aboveHeight and belowHeight are the heights of
    // the neighbouring bands (0 at the picture's edges): rows further away
    // are never read. False when the work buffers cannot be allocated.
    bool init(int width, int sliceHeight, int sliceIndex, int sliceCount, KV_FrameBuffer* frameBuffer,
              int framePlaneSize, int fieldPlaneSize, int subpelShift, int aboveHeight, int belowHeight);
    // One row past the last row of the band above / the first row of the
    // band below, at column -16 of their reconstructions.
    void set_low_imgY(const uint8_t* rows) { m_lowRows = rows; }
    void set_high_imgY(const uint8_t* rows) { m_highRows = rows; }
    // Builds the planes of reference 0 from the band's reconstruction
    // (column 0 of its first line; the bottom field's source starts one line
    // lower): the frame planes for field 0, else the planes of one field.
    void run(const uint8_t* source, int field, int topField, int interlaceType);
    // run in two steps, the first by row ranges (possibly on several threads
    // at once, each range once): the rows of plane 0 and the half-sample
    // planes of rows [first, end) of passRows; then the quarter-sample planes.
    int passRows(int field) const;
    void runRows(const uint8_t* source, int field, int topField, int first, int end);
    void runQuarter(int field, int topField);
    // runQuarter by row ranges, once the half-sample rows are all built: a
    // range's last row lacks the row below, so finishQuarterRow completes
    // its planes (1, 3) x (1, 3) with it once the range below is done too.
    void runQuarterRows(int field, int topField, int first, int end);
    void finishQuarterRow(int field, int topField, int row);

    // The planes of another slot than reference 0 (null: reference 0), e.g.
    // of the reconstruction while its rows become final.
    void setTarget(const Frame* target) { m_target = target; }
    // The plane set run writes for a pass (plane 0 at band position (-16, -pad)).
    uint8_t* planeSet(int field, int topField) const;
    int planeSize(int field) const { return field ? m_fieldPlaneSize : m_framePlaneSize; }

private:
    // Rows [0, top) and [bottom, passRows) of a pass are alike: beyond the
    // picture's edge every tap reads the edge line.
    void alikeRows(int field, int* top, int* bottom) const;
    static void repeatRow(uint8_t* plane, int pitch, int from, int first, int end);
    int m_width = 0, m_sliceHeight = 0, m_sliceIndex = 0, m_sliceCount = 1;
    KV_FrameBuffer* m_frameBuffer = nullptr;
    const Frame* m_target = nullptr;
    int m_framePlaneSize = 0, m_fieldPlaneSize = 0;
    int m_subpelShift = 0;
    int m_aboveHeight = 0, m_belowHeight = 0;
    const uint8_t* m_lowRows = nullptr;
    const uint8_t* m_highRows = nullptr;
    int16_t* m_intermediate = nullptr;
};
