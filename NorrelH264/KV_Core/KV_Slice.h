// Slice coder: codes one horizontal band of every picture on a worker thread
// of its own, with its own bit writer, syntax writer, macroblock records,
// work area, motion estimator, deblocking filter and reference store.
#pragma once
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "KV_Bitstream.h"
#include "KV_FrameBuffer.h"
#include "KV_Interpolation.h"
#include "KV_LoopFilter.h"
#include "KV_Macroblock.h"
#include "KV_Motion.h"
#include "KV_RowRanges.h"
#include "KV_SyntaxElementCabac.h"
#include "KV_SyntaxElementCavlc.h"
#include "KV_Tmpbuff.h"

struct KV_SliceParameters {
    int width;
    int height;  // band height in luma rows
    int numRef;
    int sliceIndex;
    int sliceCount;
    int firstMb;
    int deblockControl;
    int pocType;
    int halfPelOnly;
    int partitions[7];
    int entropyMode;
    int searchRange;
    int interlace;
    uint8_t borderQpOption;
    uint8_t deltaPocZero;
    int speed;
    int aboveHeight;
    int belowHeight;
    uint8_t overscan[5];  // useOverScan, left, right, top, bottom (macroblocks)
    uint8_t externalFieldMap;
    uint8_t* lumaBuffers[2];
    int subMbLimit;
    uint8_t* bitstreamBuffer;  // 4 x width x height bytes
    // Analysis threads of a one-slice picture (1: the slice's own thread
    // codes every macroblock). Several slices keep one thread each.
    int workers;
};

struct KV_SliceInitParameters {
    int framesSinceIdr;
    int idrPicId;
    int type;
    int qp;
    int idc;
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    int mbCount;
    int idr;
    int reserved;
    const void* lookAheadRecords;
    const uint8_t* intraHint;
    const uint8_t* fieldMap;
    int interpolate;
    int codingAgain;
    int allSkip;
    int lumaInputPitch;    // the look-ahead picture's pitches
    int chromaInputPitch;
};

class KV_Slice {
public:
    // Worker commands.
    enum { kEncode = 1, kInterpolate = 2, kQuit = 3, kAnalyse = 4, kInterpolateRows = 5, kQuarterRows = 6 };

    explicit KV_Slice(const KV_SliceParameters& params);
    ~KV_Slice();
    KV_Slice(const KV_Slice&) = delete;
    KV_Slice& operator=(const KV_Slice&) = delete;
    // False when a buffer or owned object could not be allocated.
    bool isValid() const { return m_valid; }

    int encode_slice(const KV_SliceInitParameters& init);
    // A one-slice picture returns once its slice data is written; its last
    // rows are filtered, padded and interpolated meanwhile. This waits for
    // them (every use of the reconstruction or the references does).
    void finishPicture();
    void interpolate();
    void recopyChromaForInterpolation();

    KV_Macroblock* getMbBuffer() { return m_mbs; }
    KV_Bitstream* getBitstream() { return m_bitstream; }
    void set_high_rec(uint8_t* y, uint8_t* u, uint8_t* v);
    void set_low_rec(uint8_t* y, uint8_t* u, uint8_t* v);
    static void copyCurrentMB(uint8_t* dst, const uint8_t* src, int pitch);

    uint8_t* recY() const { return m_recY; }
    uint8_t* recU() const { return m_recU; }
    uint8_t* recV() const { return m_recV; }
    signed char** refIdxRows() { return m_refIdxRowPtrs.data(); }
    int16_t** mvRows() { return m_mvRowPtrs.data(); }
    int height() const { return m_p.height; }
    int pictureCounter() const { return m_pictureCounter; }
    int codedMacroblocks() const { return m_coded; }
    const KV_FrameBuffer* frameBuffer() const { return m_frameBuffer; }

    // Lagrange constants of the current QP.
    static int lambdaOf(int qp);
    int lambda() const { return m_lambda; }
    int intra4x4Cost() const { return m_intra4x4Cost; }
    int intraModeCost() const { return m_intraModeCost; }
    int intra16x16Cost() const { return m_intra16x16Cost; }
    const int* motionThresholds() const { return m_motionThresholds; }

    // Boundary-QP dither of MBAFF pairs, one generator per slice so that
    // streams repeat whatever the scheduling.
    int Dequant(int previousQp);

    // Worker machinery (driven by the picture coder).
    bool startWorker();
    // The analysis threads of a one-slice picture, when the parameters ask for them.
    bool startHelpers();
    void command(int cmd, const KV_SliceInitParameters* init);
    void waitDone();
    void stopWorker();
    bool running() const { return m_running; }
    // Analysis threads the slice has beside its own (0 without a wavefront).
    int analysisWorkers() const { return static_cast<int>(m_helpers.size()); }

private:
    struct Helper;  // tag of the analysis-only constructor
    // An analysis worker of master: own work area and motion estimator over
    // the master's records, vector field, reconstruction and references.
    KV_Slice(KV_Slice& master, int workerIndex);
    bool wavefrontUsable() const;
    int encode_slice_wavefront(int count);
    void beginHelperPicture();
    void analyseRows();
    void keepMacroblock(int index);
    // Rows of the new reference's half-sample (then quarter-sample) planes
    // that this helper builds.
    void interpolateRows(bool quarter);
    void init_slice(const KV_SliceInitParameters& init);
    void start_slice();
    void slice_header();
    void init_lagrange();
    int encode_slice_asPskip(const KV_SliceInitParameters& init);
    void deblockAndPad();
    int encode_one_macroblock(int index);
    void start_macroblock(int index);
    void start_macroblock_MBAFF(int index);
    void set_MB_parameters(int index);
    void checkAvailabilityOfNeighbors();
    void checkAvailabilityOfNeighbors_MBAFF();
    bool isOverscan(int mbX, int rowTop, int rowBottom) const;
    void selectFieldMap(const KV_SliceInitParameters& init);
    void computeMbaffFieldMap();
    void begin_pair(int index);
    void encode_one_macroblock_I();
    void encode_one_macroblock_P();
    void encode_one_macroblock_I_overscan(int mode);
    void encode_one_macroblock_P_overscan();
    void IntraChromaPrediction8x8(bool* up, bool* left);
    void IntraChromaResidualCoding();
    void run_sliceThread();
    // Inter coding of a decided P macroblock: prediction, luma and chroma residuals.
    void LumaPrediction16x16();
    void LumaResidualCoding();
    void ChromaResidualCoding();
    void OneComponentChromaPrediction4x4(const uint8_t* refPlane, uint8_t* dst, int blockX, int blockY, int subMode);

    KV_SliceParameters m_p;
    bool m_valid = false;
    int m_widthMbs;
    int m_bandMbRows;
    int m_count;
    KV_Bitstream* m_bitstream = nullptr;
    KV_SyntaxElementCore* m_writer = nullptr;  // CABAC or CAVLC by entropyMode
    KV_Macroblock* m_mbs = nullptr;
    std::vector<signed char> m_codedIntraModes;  // 16 per macroblock
    KV_Tmpbuff* m_tmp = nullptr;
    KV_Motion* m_motion = nullptr;
    KV_LoopFilter* m_loopFilter = nullptr;
    KV_FrameBuffer* m_frameBuffer = nullptr;
    KV_Interpolation m_interpolation;
    std::vector<signed char> m_refIdx;
    std::vector<signed char*> m_refIdxRowPtrs;
    std::vector<int16_t> m_mv;
    std::vector<int16_t*> m_mvRowPtrs;
    int m_pictureCounter = -1;
    std::vector<uint8_t> m_ownFieldMap;  // one byte per pair: the computed map, or all ones
    const uint8_t* m_fieldMap = nullptr;
    std::vector<uint8_t> m_codedFieldMap;  // one byte per pair: how each pair was coded (1 = field)

    // Per picture.
    int m_type = 0, m_qp = 0, m_previousQp = 0, m_framesSinceIdr = 0, m_idrPicId = 0, m_idc = 0, m_idr = 0;
    int m_refsInUse = 0, m_numRefIdxActiveMinus1 = 0;
    const uint8_t *m_inY = nullptr, *m_inU = nullptr, *m_inV = nullptr;
    int m_inPitch = 0, m_inChromaPitch = 0;
    const uint8_t* m_intraHint = nullptr;
    uint8_t *m_recY = nullptr, *m_recU = nullptr, *m_recV = nullptr;
    uint8_t *m_highY = nullptr, *m_highU = nullptr, *m_highV = nullptr;
    uint8_t *m_lowY = nullptr, *m_lowU = nullptr, *m_lowV = nullptr;
    alignas(16) uint8_t m_source[256];

    // Per macroblock.
    int m_mbIndex = 0, m_mbX = 0, m_mbY = 0, m_pixX = 0, m_pixY = 0;
    int m_chromaRow = 0;          // chroma line of the macroblock's first line
    int m_curInChromaPitch = 0;   // doubled for field macroblocks
    bool m_fieldMb = false;       // the current pair is coded as two fields
    bool m_inferredField = false; // the flag a decoder infers for a skipped pair
    bool m_leftAvailable = false, m_upAvailable = false;
    KV_Macroblock* m_mb = nullptr;
    uint8_t* m_mbRecY = nullptr;
    uint8_t* m_mbRecU = nullptr;
    uint8_t* m_mbRecV = nullptr;
    bool m_skipForbidden = false;
    bool m_intra4x4Allowed = true;
    bool m_intra16x16Allowed = true;
    bool m_blankChroma = false;  // overscan corner: grey chroma source

    int m_lambda = 1, m_intra4x4Cost = 24, m_intraModeCost = 2, m_intra16x16Cost = 5;
    int m_motionCosts[5] = {};
    int m_motionThresholds[4] = {};
    int m_coded = 0;
    std::minstd_rand m_random;

    // Worker: the caller writes command and record before signalling start and
    // reads results after done; the flags change under m_lock, and a waiter
    // may poll them for a while before it sleeps on m_signal.
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_signal;
    std::atomic<bool> m_startSet{false};
    std::atomic<bool> m_doneSet{false};
    bool m_running = false;
    int m_command = 0;
    const KV_SliceInitParameters* m_init = nullptr;

    // Wavefront of a one-slice picture: macroblock rows are analysed by the
    // helpers in turn (row r by helper r mod n), each row trailing the row
    // above by two macroblocks (its upper-right neighbour); the slice's own
    // thread writes the macroblocks in order behind them. The analysis of a
    // macroblock reads only what the analysis of earlier macroblocks wrote,
    // never the entropy coder's state, so the bytes are those of one thread.
    struct KeptCoefficients {
        KV_LevelRun dc[3];
        KV_LevelRun ac[6][4];
    };
    // Progress of one macroblock row. The row's analyser publishes after
    // every macroblock; the analyser of the row below, when it has to sleep,
    // first announces the count it needs, and only the publication reaching
    // that count wakes it (a sleep and a wake-up per macroblock would cost
    // more than the macroblock).
    struct alignas(64) RowProgress {
        std::atomic<int> done{0};           // macroblocks analysed
        std::atomic<int> wanted{INT_MAX};   // count a sleeping waiter needs
    };
    void waitForRow(int row, int needed);
    void publishRow(int row, int done);
    bool rowAnalysed(int row) const;
    int rowLength(int row) const;
    // Whole analysed rows, in order, by whichever helper finishes a row while
    // no other helper does this: entropy coding, deblocking one row behind,
    // edge padding and the sub-sample planes of the rows that are final.
    void finishRows();
    void writeRows();
    void filterRows();
    void writeMacroblocks(int row, int from, int to);
    void finishLines(int lumaLines, bool last);
    std::vector<std::unique_ptr<KV_Slice>> m_helpers;
    KV_Slice* m_master = nullptr;
    int m_workerIndex = 0;
    std::unique_ptr<RowProgress[]> m_rowProgress;
    std::atomic<int> m_nextRow{0};          // next row a helper takes
    std::atomic<bool> m_writing{false};     // a helper writes rows
    std::atomic<bool> m_filtering{false};   // a helper filters and interpolates rows
    std::atomic<int> m_busy{0};             // pictures left with short waits: no processor to spare
    // The picture coder's flag, which its helpers share.
    std::atomic<int>& busyFlag() { return m_master ? m_master->m_busy : m_busy; }
    enum { kRowsPending = 0, kLastRowPending = 1, kSliceWritten = 2, kReconstructionDone = 3 };
    std::atomic<int> m_pictureFinished{kRowsPending};
    void waitForPicture(int state);
    bool m_wavefrontPending = false;  // the picture's last rows are still being finished
    const Frame* m_pendingPlanes = nullptr;
    // State of finishRows, owned by the helper inside it.
    std::atomic<int> m_writtenRows{0};
    int m_writtenInRow = 0;  // macroblocks of the next row written
    int m_deblockedRows = 0, m_paddedLines = 0, m_paddedChromaLines = 0;
    int m_halfRows = 0, m_quarterRows = 0;
    // The last rows' sub-sample planes are built in ranges of rows once the
    // slice data is complete: the helper that filters them takes ranges, and
    // so do the helpers left without a row and the picture coder on its way
    // to the next picture.
    KV_RowRanges m_tailRanges;
    void shareTailRows(bool quarter, int first, int end);
    void buildTailRows(bool quarter, int first, int end);
    void helpTail();
    bool m_topSkipped = false;
    std::vector<KeptCoefficients> m_keptCoefficients;
    std::vector<int16_t> m_keptVectors;  // per macroblock: vectors then predictions
    int m_vectorSetSize = 0;             // int16 per set: numRef x 8 x 16 pairs
    int m_wavefrontCount = 0;            // macroblocks of the picture being analysed
    int m_wavefrontRows = 0;
    const void* m_laRecords = nullptr;
    const uint8_t* m_interpolationSource = nullptr;  // the new reference, while helpers interpolate it
    // The reconstruction slot whose sub-sample planes the wavefront built
    // while coding it: the next interpolate finds them done.
    const Frame* m_planesBuiltFor = nullptr;
};

// The worker functions of the picture coder.
KV_Slice* createSlice(const KV_SliceParameters& params);
int encodeSlices(KV_Slice** slices, int count, const KV_SliceInitParameters* records, int* bytes);
int getbitstreams(KV_Slice** slices, int count, KV_Bitstream** out);
void deleteSlices(KV_Slice** slices, int count);
