#include "KV_Slice.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

#include "KV_KernelBinding.h"
#include "KV_PixelCopy.h"
#include "ME_IppMvfast.h"
#include "OS_Log.h"

namespace {

// Lambda by QP - 12 (QP 12..51); QPs up to 12 use the first entry.
constexpr int QP2QUANT[40] = {1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  4,  4,  4,  5,  6,  6,  7,  8,  9,
                              10, 11, 13, 14, 16, 18, 20, 23, 25, 29, 32, 36, 40, 45, 51, 57, 64, 72, 81, 91};

}  // namespace

int KV_Slice::lambdaOf(int qp) { return QP2QUANT[qp > 12 ? qp - 12 : 0]; }

KV_Slice::KV_Slice(const KV_SliceParameters& params)
    : m_p(params), m_widthMbs(params.width / 16), m_bandMbRows(params.height / 16),
      m_count(params.width / 16 * (params.height / 16)),
      m_random(static_cast<unsigned>(params.sliceIndex + 1)) {
    const int w = m_p.width, h = m_p.height;
    const int lumaPitch = w + 32, chromaPitch = w / 2 + 16;
    const bool mbaff = m_p.interlace >= 3;
    const int lumaPlane = (h + 64) * lumaPitch + (m_p.halfPelOnly ? 0 : 2 * lumaPitch);
    const int fieldPlane = (h / 2 + 32) * lumaPitch + (m_p.halfPelOnly ? 0 : lumaPitch);
    const int chromaPlane = (h / 2 + (mbaff ? 36 : 34)) * chromaPitch;
    try {
        const int rows4 = h / 4, cols4 = w / 4;
        m_refIdx.assign(static_cast<size_t>(rows4) * cols4, 0);
        m_mv.assign(static_cast<size_t>(rows4) * cols4 * 2, 0);
        m_refIdxRowPtrs.resize(rows4);
        m_mvRowPtrs.resize(rows4);
        if (mbaff) m_ownFieldMap.assign(static_cast<size_t>(m_widthMbs) * (m_bandMbRows / 2), 1);
        if (mbaff) m_codedFieldMap.assign(m_ownFieldMap.size(), 0);
        for (int r = 0; r < rows4; ++r) {
            m_refIdxRowPtrs[r] = m_refIdx.data() + static_cast<size_t>(r) * cols4;
            m_mvRowPtrs[r] = m_mv.data() + static_cast<size_t>(r) * cols4 * 2;
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    m_bitstream = KV_Bitstream__create(4 * w * h, m_p.bitstreamBuffer);
    if (!m_bitstream) return;
    if (m_p.entropyMode == 0) {
        auto* cabac = new (std::nothrow) KV_SyntaxElementCabac(m_bitstream, m_refIdxRowPtrs.data());
        if (cabac && !cabac->isValid()) {
            delete cabac;
            cabac = nullptr;
        }
        m_writer = cabac;
    } else {
        m_writer = new (std::nothrow) KV_SyntaxElementCavlc(m_bitstream, m_refIdxRowPtrs.data());
    }
    m_mbs = new (std::nothrow) KV_Macroblock[m_count];
    m_tmp = new (std::nothrow) KV_Tmpbuff(w, m_p.entropyMode != 0);
    m_motion = new (std::nothrow) KV_Motion(w, h, m_refIdxRowPtrs.data(), m_mvRowPtrs.data());
    m_loopFilter = new (std::nothrow) KV_LoopFilter(w, h, m_refIdxRowPtrs.data(), m_mvRowPtrs.data(), m_mbs,
                                                    m_p.interlace);
    m_frameBuffer = new (std::nothrow) KV_FrameBuffer(m_p.numRef, w, h, lumaPlane, fieldPlane, chromaPlane,
                                                      m_p.halfPelOnly, m_p.interlace, m_p.lumaBuffers);
    if (!m_writer || !m_mbs || !m_tmp || !m_motion || !m_loopFilter || !m_frameBuffer || !m_frameBuffer->isValid())
        return;
    try {
        m_codedIntraModes.assign(static_cast<size_t>(m_count) * 16, 0);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (int i = 0; i < m_count; ++i) {
        if (!m_mbs[i].init(m_p.entropyMode, m_writer, &m_codedIntraModes[static_cast<size_t>(i) * 16])) return;
    }
    if (!m_motion->init(m_p.sliceIndex, m_p.sliceCount, m_p.searchRange, m_p.numRef, m_frameBuffer, lumaPlane,
                        m_p.halfPelOnly, m_p.aboveHeight, m_p.belowHeight, m_p.subMbLimit, m_p.speed, m_p.interlace,
                        fieldPlane))
        return;
    if (!m_interpolation.init(w, h, m_p.sliceIndex, m_p.sliceCount, m_frameBuffer, lumaPlane, fieldPlane,
                              m_p.halfPelOnly, m_p.aboveHeight, m_p.belowHeight))
        return;
    m_valid = true;
}

KV_Slice::KV_Slice(KV_Slice& master, int workerIndex)
    : m_p(master.m_p), m_widthMbs(master.m_widthMbs), m_bandMbRows(master.m_bandMbRows), m_count(master.m_count),
      m_refIdxRowPtrs(master.m_refIdxRowPtrs), m_mvRowPtrs(master.m_mvRowPtrs),
      m_random(static_cast<unsigned>(master.m_p.sliceIndex + 1)), m_master(&master), m_workerIndex(workerIndex) {
    const int w = m_p.width, h = m_p.height;
    const int lumaPitch = w + 32;
    const int lumaPlane = (h + 64) * lumaPitch + (m_p.halfPelOnly ? 0 : 2 * lumaPitch);
    const int fieldPlane = (h / 2 + 32) * lumaPitch + (m_p.halfPelOnly ? 0 : lumaPitch);
    m_mbs = master.m_mbs;
    m_frameBuffer = master.m_frameBuffer;
    m_tmp = new (std::nothrow) KV_Tmpbuff(w, m_p.entropyMode != 0);
    m_motion = new (std::nothrow) KV_Motion(w, h, m_refIdxRowPtrs.data(), m_mvRowPtrs.data());
    if (!m_tmp || !m_motion) return;
    if (!m_motion->init(m_p.sliceIndex, m_p.sliceCount, m_p.searchRange, m_p.numRef, m_frameBuffer, lumaPlane,
                        m_p.halfPelOnly, m_p.aboveHeight, m_p.belowHeight, m_p.subMbLimit, m_p.speed, m_p.interlace,
                        fieldPlane))
        return;
    m_valid = true;
}

KV_Slice::~KV_Slice() {
    finishPicture();
    stopWorker();
    m_helpers.clear();
    if (m_master) {
        // The records and references belong to the master.
        m_mbs = nullptr;
        m_frameBuffer = nullptr;
    }
    delete m_frameBuffer;
    delete m_loopFilter;
    delete m_motion;
    delete m_tmp;
    delete[] m_mbs;
    delete m_writer;
    if (m_bitstream) KV_Bitstream__delete(m_bitstream);
}

void KV_Slice::set_high_rec(uint8_t* y, uint8_t* u, uint8_t* v) {
    m_highY = y;
    m_interpolation.set_high_imgY(y);
    m_highU = u;
    m_highV = v;
}

void KV_Slice::set_low_rec(uint8_t* y, uint8_t* u, uint8_t* v) {
    m_lowY = y;
    m_interpolation.set_low_imgY(y);
    m_lowU = u;
    m_lowV = v;
}

void KV_Slice::copyCurrentMB(uint8_t* dst, const uint8_t* src, int pitch) { copy16x16_8to8_mmx(dst, 16, src, pitch); }

int KV_Slice::Dequant(int previousQp) {
    const int r1 = static_cast<int>(m_random() & 0x7FFF);
    const int r2 = static_cast<int>(m_random() & 0x7FFF);
    int qp = previousQp + (1 - r1 % 3) * (r2 % 3 + 1);
    if (qp < m_qp - 3) qp = m_qp - 3;
    if (qp > m_qp + 3) qp = m_qp + 3;
    return qp;
}

void KV_Slice::init_lagrange() {
    m_lambda = lambdaOf(m_qp);
    m_intra4x4Cost = 24 * m_lambda;
    m_intraModeCost = 2 * m_lambda;
    m_intra16x16Cost = 5 * m_lambda;
    m_motionCosts[0] = m_motionCosts[1] = m_motionCosts[2] = m_motionCosts[3] = 0;
    m_motionCosts[4] = -8 * m_lambda;
    m_motionThresholds[0] = m_lambda - 1;
    m_motionThresholds[1] = 3 * m_lambda - 1;
    m_motionThresholds[2] = 3 * m_lambda - 1;
    m_motionThresholds[3] = 5 * m_lambda - 1;
}

void KV_Slice::init_slice(const KV_SliceInitParameters& init) {
    m_type = init.type;
    m_qp = init.qp;
    m_framesSinceIdr = init.framesSinceIdr;
    m_idrPicId = init.idrPicId;
    m_idc = init.idc;
    m_idr = init.type == 0 ? init.idr : 0;
    m_refsInUse = init.framesSinceIdr < m_p.numRef ? init.framesSinceIdr : m_p.numRef;
    m_numRefIdxActiveMinus1 = m_refsInUse - 1 > 0 ? m_refsInUse - 1 : 0;
    m_inY = init.y;
    m_inU = init.u;
    m_inV = init.v;
    m_inPitch = init.lumaInputPitch;
    m_inChromaPitch = init.chromaInputPitch;
    m_intraHint = init.intraHint;
    m_tmp->setChromaInputPitch(m_inChromaPitch);
    m_frameBuffer->setFrames();
    m_frameBuffer->updateReferences(&m_recY, &m_recU, &m_recV);
    m_mbIndex = 0;
    init_lagrange();
    m_laRecords = init.lookAheadRecords;
    m_motion->init_img(init.lookAheadRecords);
    m_motion->init_frame(m_type, m_refsInUse, m_lambda, -8 * m_lambda);
    KV_Bitstream__reset(m_bitstream);
    m_bitstream->mvLength = 0;
    m_bitstream->textureLength = 0;
    m_pictureCounter = (m_pictureCounter + 1) % 1024;
    start_slice();
}

void KV_Slice::start_slice() {
    m_writer->initSlice(m_type, m_qp);
    slice_header();
    if (m_p.entropyMode == 0) KV_Bitstream__arienco_start_encoding(m_bitstream);  // cabac_alignment_one_bit
    m_writer->startEncodingSliceData();
}

void KV_Slice::slice_header() {
    KV_Bitstream* b = m_bitstream;
    KV_Bitstream__ue_v(b, static_cast<unsigned>(m_p.interlace >= 3 ? m_p.firstMb / 2 : m_p.firstMb));
    static const int kSliceType[5] = {7, 5, 6, 0, 6};
    KV_Bitstream__ue_v(b, static_cast<unsigned>(kSliceType[m_type]));
    KV_Bitstream__ue_v(b, 0);
    KV_Bitstream__u_v(b, 8, static_cast<uint32_t>(m_framesSinceIdr) & 0xFF);
    if (m_p.interlace != 0) KV_Bitstream__u_1(b, 0);
    if (m_idr) KV_Bitstream__ue_v(b, static_cast<unsigned>(m_idrPicId));
    if (m_p.pocType == 0)
        KV_Bitstream__u_v(b, 8, static_cast<uint32_t>(2 * m_framesSinceIdr) & 0xFF);
    else if (m_p.pocType == 1 && !m_p.deltaPocZero)
        KV_Bitstream__se_v(b, 0);
    if (m_type == 1 || m_type == 2 || m_type == 3) {
        KV_Bitstream__u_1(b, 1);
        KV_Bitstream__ue_v(b, static_cast<unsigned>(m_numRefIdxActiveMinus1));
    }
    if (m_type != 0) KV_Bitstream__u_1(b, 0);  // ref_pic_list_reordering_flag_l0
    if (m_type == 2 || m_type == 4) KV_Bitstream__u_1(b, 0);
    if (m_type != 2) {
        if (m_idr) {
            KV_Bitstream__u_1(b, 0);  // no_output_of_prior_pics_flag
            KV_Bitstream__u_1(b, 0);  // long_term_reference_flag
        } else {
            KV_Bitstream__u_1(b, 0);  // adaptive_ref_pic_marking_mode_flag
        }
    }
    if (m_p.entropyMode == 0 && m_type != 0)
        KV_Bitstream__ue_v(b, static_cast<unsigned>(static_cast<KV_SyntaxElementCabac*>(m_writer)->getCtxModelNumber()));
    KV_Bitstream__se_v(b, m_qp - 26);
    if (m_p.deblockControl) {
        KV_Bitstream__ue_v(b, static_cast<unsigned>(m_idc));
        if (m_idc != 1) {
            KV_Bitstream__se_v(b, 0);
            KV_Bitstream__se_v(b, 0);
        }
    }
}

void KV_Slice::deblockAndPad() {
    m_loopFilter->init_slice(m_recY, m_recU, m_recV);
    m_loopFilter->set_slice_params(m_idc, 0, 0);
    m_loopFilter->deblockSlice(m_type);
    horPadd_16_c(m_recY, m_p.width, m_p.height);
    horPadd_8_c(m_recU, m_p.width / 2, m_p.height / 2);
    horPadd_8_c(m_recV, m_p.width / 2, m_p.height / 2);
}

int KV_Slice::encode_slice(const KV_SliceInitParameters& init) {
    finishPicture();
    // A while after the waiters found the machine busy, they look again.
    if (m_busy.load(std::memory_order_relaxed) > 0) m_busy.fetch_sub(1, std::memory_order_relaxed);
    m_coded = 0;
    m_planesBuiltFor = nullptr;  // the reconstruction is coded again
    if (init.allSkip) return encode_slice_asPskip(init);
    m_bitstream->nbIntraMBs = 0;
    init_slice(init);
    m_previousQp = m_qp;
    m_tmp->init_qp(m_qp, m_type);
    m_motion->init_slice();
    const int count = init.mbCount < m_count ? init.mbCount : m_count;
    const bool mbaff = m_p.interlace >= 3;
    if (mbaff) selectFieldMap(init);
    bool topSkipped = false;
    m_fieldMb = false;
    if (wavefrontUsable()) return encode_slice_wavefront(count);
    for (int index = 0; index < count; ++index) {
        if (mbaff && (index & 1) == 0) begin_pair(index);
        const int type = encode_one_macroblock(index);
        const int before = KV_Bitstream__getBitsWritten(m_bitstream);
        const int set = mbaff ? (index & 1) : 0;  // MBAFF bottoms keep the second set
        // end_of_slice_flag follows every macroblock, in MBAFF pictures every pair.
        m_mb->write_one_macroblock(m_tmp->get_mem_DCcoeff(set), m_tmp->get_mem_ACcoeff(set),
                                   !mbaff || (index & 1) != 0, index == count - 1,
                                   m_numRefIdxActiveMinus1, 0, m_type, &topSkipped, 4 * m_mbX, 4 * m_mbY,
                                   m_refIdxRowPtrs.data(), m_motion->vectors(), m_motion->predictions());
        m_bitstream->textureLength += KV_Bitstream__getBitsWritten(m_bitstream) - before;
        if (m_mb->qp == 0) m_mb->qp = m_previousQp;
        m_previousQp = m_mb->qp;
        if (type == 9 || type == 10) ++m_bitstream->nbIntraMBs;
        ++m_coded;
        // A skipped top whose pair is not coded as a decoder would infer it
        // needs the bottom to carry mb_field_decoding_flag.
        if (mbaff && (index & 1) == 0) m_skipForbidden = m_type != 0 && type == 0 && m_fieldMb != m_inferredField;
    }
    const int minimum = m_writer->stopEncodingSliceData(count);
    KV_Bitstream__RBSPtoEBSP(m_bitstream, minimum);
    if (m_idc != 0 || m_p.sliceCount == 1) deblockAndPad();
    return m_coded;
}

bool KV_Slice::wavefrontUsable() const {
    if (m_helpers.empty() || m_p.interlace >= 3 || m_p.sliceCount != 1 || m_bandMbRows < 2) return false;
    if (m_type == 0) return true;
    // A search that seeds from a shape not searched for this macroblock (or
    // a 16x16 window centre not set for it) would read what the previous
    // macroblock in coding order left behind.
    const int* k = m_p.partitions;  // 16x16, 16x8, 8x16, 8x8, 8x4, 4x8, 4x4
    if (!k[0]) return false;
    if ((k[4] || k[5]) && !k[3]) return false;
    if (k[6] && !k[4]) return false;
    return true;
}

void KV_Slice::beginHelperPicture() {
    const KV_Slice& m = *m_master;
    m_type = m.m_type;
    m_qp = m.m_qp;
    m_previousQp = m.m_qp;
    m_framesSinceIdr = m.m_framesSinceIdr;
    m_idc = m.m_idc;
    m_idr = m.m_idr;
    m_refsInUse = m.m_refsInUse;
    m_numRefIdxActiveMinus1 = m.m_numRefIdxActiveMinus1;
    m_inY = m.m_inY;
    m_inU = m.m_inU;
    m_inV = m.m_inV;
    m_inPitch = m.m_inPitch;
    m_inChromaPitch = m.m_inChromaPitch;
    m_intraHint = m.m_intraHint;
    m_recY = m.m_recY;
    m_recU = m.m_recU;
    m_recV = m.m_recV;
    m_fieldMb = false;
    m_skipForbidden = false;
    m_tmp->setChromaInputPitch(m_inChromaPitch);
    init_lagrange();
    m_motion->init_img(m.m_laRecords);
    m_motion->init_frame(m_type, m_refsInUse, m_lambda, -8 * m_lambda);
    m_tmp->init_qp(m_qp, m_type);
    m_motion->init_slice();
}

void KV_Slice::keepMacroblock(int index) {
    KV_Slice& m = *m_master;
    const int type = m_mbs[index].mbType;
    if (type == 0 && m_type != 0) return;  // a skipped macroblock writes no levels and no vectors
    KeptCoefficients& kept = m.m_keptCoefficients[static_cast<size_t>(index)];
    std::memcpy(kept.dc, m_tmp->get_mem_DCcoeff(0), sizeof kept.dc);
    std::memcpy(kept.ac, m_tmp->get_mem_ACcoeff(0), sizeof kept.ac);
    if (m_type == 0 || type == 9 || type == 10) return;
    int16_t* vectors = &m.m_keptVectors[static_cast<size_t>(index) * 2 * m.m_vectorSetSize];
    std::memcpy(vectors, &m_motion->vectors()[0][0][0][0][0], sizeof(int16_t) * m.m_vectorSetSize);
    std::memcpy(vectors + m.m_vectorSetSize, &m_motion->predictions()[0][0][0][0][0],
                sizeof(int16_t) * m.m_vectorSetSize);
}

namespace {

// A waiter first polls without a break (about a third of a macroblock's
// analysis on a CIF picture: the usual short wait behind the row above),
// then polls giving its processor to any other runnable thread every few
// rounds, and sleeps only after that: a sleeping thread takes tens of
// microseconds to wake (more on a virtual machine), which on the wavefront's
// chain of rows adds up over every row, while a yielding poller holds back
// no other thread.
constexpr auto kSpinTime = std::chrono::microseconds(12);
// How long an analyser polls for the row above before it sleeps: about the
// analysis of a row.
constexpr auto kRowPollTime = std::chrono::microseconds(500);
// How long a helper polls for the next picture, and the caller for the
// helpers' end of a picture, before sleeping. A helper left without a row
// waits through the picture's last rows as well as the engine's work between
// two pictures (together up to a millisecond on a CIF picture); one that
// slept by then starts its first row of the next picture a wake-up late, and
// the rows below it with it. Short beside the time between pictures of a
// live source, where the helpers sleep.
constexpr auto kCommandPollTime = std::chrono::microseconds(2000);
// A yield that takes this long gave the processor to another thread.
constexpr auto kPreemptedTime = std::chrono::microseconds(2500);
// Pictures coded with short waits after a yield was found late.
constexpr int kBusyPictures = 32;
// How long the picture coder polls for the last row's slice data (about the
// last row's lag behind the row above and its writing), and for the last
// rows' planes at the next picture.
constexpr auto kLastRowSpinTime = std::chrono::microseconds(200);
// How long a helper with no row left polls for the next macroblock to write
// before it leaves the writing to the helpers that finish the rows: a few
// macroblocks' analysis.
constexpr auto kWriterPollTime = std::chrono::microseconds(50);

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Polls until ready() holds: without a break for spin, then yielding the
// processor every few polls until total. Returns whether ready() held.
// A yield that returns late means another thread had this processor: the
// machine has more runnable threads than processors, and a poller there
// takes time from the thread it waits for, so it stops, marks the machine
// busy, and while busy is set only the short spin is made.
template <typename Ready>
bool pollUntil(Ready ready, std::chrono::microseconds spin, std::chrono::microseconds total,
               std::atomic<int>& busy) {
    if (ready()) return true;
    if (busy.load(std::memory_order_relaxed) > 0) total = spin;
    const auto start = std::chrono::steady_clock::now();
    const auto yieldFrom = start + spin, until = start + total;
    auto last = start;
    bool yielding = false;
    for (int round = 1;; ++round) {
        // Between yields a few pauses: a yield is a system call.
        if (yielding && (round & 15) == 0)
            sched_yield();
        else
            cpuRelax();
        if (ready()) return true;
        if ((round & 15) == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (yielding && now - last >= kPreemptedTime) {
                busy.store(kBusyPictures, std::memory_order_relaxed);
                return false;
            }
            if (now >= until) return false;
            last = now;
            yielding = now >= yieldFrom;
        }
    }
}

// Sleeps while the counter still holds old, for at most a millisecond; the
// callers look at the counter again and sleep again, so a wake-up that never
// comes costs a millisecond, not the picture.
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "the counters are futex words");
void sleepWhile(std::atomic<int>& counter, int old) {
    const timespec limit{0, 1000000};
    syscall(SYS_futex, reinterpret_cast<int*>(&counter), FUTEX_WAIT_PRIVATE, old, &limit, nullptr, 0);
}

void wakeAll(std::atomic<int>& counter) {
    syscall(SYS_futex, reinterpret_cast<int*>(&counter), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace

int KV_Slice::rowLength(int row) const {
    return std::min(m_widthMbs, m_wavefrontCount - row * m_widthMbs);
}

bool KV_Slice::rowAnalysed(int row) const {
    return m_rowProgress[row].done.load(std::memory_order_seq_cst) >= rowLength(row);
}

void KV_Slice::waitForRow(int row, int needed) {
    RowProgress& p = m_rowProgress[row];
    if (pollUntil([&] { return p.done.load(std::memory_order_acquire) >= needed; }, kSpinTime, kRowPollTime, m_busy))
        return;
    // Announce, then look once more: either the analyser of the row sees the
    // announcement after its publication, or this thread sees the publication.
    p.wanted.store(needed, std::memory_order_seq_cst);
    for (;;) {
        const int done = p.done.load(std::memory_order_seq_cst);
        if (done >= needed) break;
        sleepWhile(p.done, done);
    }
    p.wanted.store(INT_MAX, std::memory_order_seq_cst);
}

void KV_Slice::publishRow(int row, int done) {
    RowProgress& p = m_rowProgress[row];
    p.done.store(done, std::memory_order_seq_cst);
    if (p.wanted.load(std::memory_order_seq_cst) <= done) wakeAll(p.done);
}

void KV_Slice::analyseRows() {
    KV_Slice& m = *m_master;
    const int rows = m.m_wavefrontRows;
    // Rows go to whichever helper is free, so a helper that the system
    // holds back keeps no row waiting that another could take.
    for (int row = m.m_nextRow.fetch_add(1); row < rows; row = m.m_nextRow.fetch_add(1)) {
        const int length = m.rowLength(row);
        for (int x = 0; x < length; ++x) {
            const int index = row * m_widthMbs + x;
            // Intra prediction and the vector predictor read the upper-right neighbour.
            if (row > 0) m.waitForRow(row - 1, std::min(x + 2, m_widthMbs));
            encode_one_macroblock(index);
            keepMacroblock(index);
            m.publishRow(row, x + 1);
        }
        m.finishRows();
    }
}

void KV_Slice::finishRows() {
    writeRows();
    filterRows();
}

// Writing and filtering are two stages, each held by one helper at a time
// (a try-lock): while one helper writes the rows analysed so far, another
// may filter and interpolate the rows written, so neither stage waits for
// the other and the last row's slice data follows its analysis at once.
void KV_Slice::writeRows() {
    const int rows = m_wavefrontRows;
    for (;;) {
        if (m_writing.exchange(true, std::memory_order_seq_cst)) return;  // the helper inside sees this row
        int next = m_writtenRows.load(std::memory_order_relaxed);
        int written = m_writtenInRow;
        auto lastPoll = std::chrono::steady_clock::time_point{};
        for (int spin = 0; next < rows;) {
            const int length = rowLength(next);
            const int done = m_rowProgress[next].done.load(std::memory_order_seq_cst);
            if (done > written) {
                writeMacroblocks(next, written, done);
                written = done;
                spin = 0;
                lastPoll = {};
                if (written < length) continue;
                written = 0;
                ++next;
                if (next == rows) {
                    // Before the count: the filter's last state comes after this one.
                    m_pictureFinished.store(kSliceWritten, std::memory_order_seq_cst);
                    wakeAll(m_pictureFinished);
                } else if (next == rows - 1) {
                    m_pictureFinished.store(kLastRowPending, std::memory_order_seq_cst);
                    wakeAll(m_pictureFinished);
                }
                m_writtenRows.store(next, std::memory_order_seq_cst);
                continue;
            }
            // Once every row is taken, a helper with nothing left to analyse
            // follows the last rows macroblock by macroblock, so that the
            // slice data is complete right after the last one is analysed.
            // It polls for a bounded time only: the helper that finishes a
            // row always comes here as well.
            if (m_nextRow.load(std::memory_order_relaxed) < rows) break;
            cpuRelax();
            if ((++spin & 15) == 0) {
                const auto now = std::chrono::steady_clock::now();
                if (lastPoll == std::chrono::steady_clock::time_point{})
                    lastPoll = now;
                else if (now - lastPoll >= kWriterPollTime)
                    break;
            }
        }
        m_writtenInRow = written;
        m_writing.store(false, std::memory_order_seq_cst);
        // A row finished while this helper was inside was left to it.
        if (next == rows || !rowAnalysed(next)) return;
    }
}

void KV_Slice::filterRows() {
    const int rows = m_wavefrontRows;
    for (;;) {
        if (m_filtering.exchange(true, std::memory_order_seq_cst)) return;  // the helper inside sees the new rows
        const int written = m_writtenRows.load(std::memory_order_seq_cst);
        if (m_pictureFinished.load(std::memory_order_acquire) == kReconstructionDone) {
            m_filtering.store(false, std::memory_order_seq_cst);
            return;
        }
        if (written == rows) {
            // The slice data is complete (the picture coder may already hand
            // it on): the last rows are filtered and interpolated.
            m_loopFilter->deblockRows(m_deblockedRows, m_bandMbRows, static_cast<KV_FrameType>(m_type));
            m_deblockedRows = m_bandMbRows;
            finishLines(m_p.height, true);
            m_pictureFinished.store(kReconstructionDone, std::memory_order_seq_cst);
            m_filtering.store(false, std::memory_order_seq_cst);
            wakeAll(m_pictureFinished);
            return;
        }
        // Row r - 1 is filtered once row r is analysed (the analysis of a row
        // reads the unfiltered last line of the row above) and written (the
        // writing settles the quantiser the filter reads).
        if (written - 1 > m_deblockedRows) {
            m_loopFilter->deblockRows(m_deblockedRows, written - 1, static_cast<KV_FrameType>(m_type));
            m_deblockedRows = written - 1;
            // Filtering a row changes up to three lines of the row above.
            finishLines(std::max(0, 16 * m_deblockedRows - 4), false);
        }
        m_filtering.store(false, std::memory_order_seq_cst);
        // Rows written while this helper was inside were left to it.
        if (m_writtenRows.load(std::memory_order_seq_cst) == written) return;
    }
}

void KV_Slice::writeMacroblocks(int row, int from, int to) {
    const int count = m_wavefrontCount;
    const int first = row * m_widthMbs, end = first + to;
    for (int index = first + from; index < end; ++index) {
        const int x = index - first;
        m_mb = &m_mbs[index];
        const int type = m_mb->mbType;
        KeptCoefficients& kept = m_keptCoefficients[static_cast<size_t>(index)];
        int16_t* vectors = &m_keptVectors[static_cast<size_t>(index) * 2 * m_vectorSetSize];
        const int before = KV_Bitstream__getBitsWritten(m_bitstream);
        m_mb->write_one_macroblock(kept.dc, kept.ac, true, index == count - 1, m_numRefIdxActiveMinus1, 0, m_type,
                                   &m_topSkipped, 4 * x, 4 * row, m_refIdxRowPtrs.data(),
                                   reinterpret_cast<KV_MotionVectorSet>(vectors),
                                   reinterpret_cast<KV_MotionVectorSet>(vectors + m_vectorSetSize));
        m_bitstream->textureLength += KV_Bitstream__getBitsWritten(m_bitstream) - before;
        if (m_mb->qp == 0) m_mb->qp = m_previousQp;
        m_previousQp = m_mb->qp;
        if (type == 9 || type == 10) ++m_bitstream->nbIntraMBs;
        ++m_coded;
    }
}

void KV_Slice::finishLines(int lumaLines, bool last) {
    const int lumaPitch = m_p.width + 32, chromaPitch = m_p.width / 2 + 16;
    if (lumaLines > m_paddedLines) {
        horPadd_16_c(m_recY + m_paddedLines * lumaPitch, m_p.width, lumaLines - m_paddedLines);
        m_paddedLines = lumaLines;
    }
    // Chroma filtering changes one line of the row above.
    const int chromaLines = last ? m_p.height / 2 : std::max(0, 8 * m_deblockedRows - 2);
    if (chromaLines > m_paddedChromaLines) {
        const int n = chromaLines - m_paddedChromaLines;
        horPadd_8_c(m_recU + m_paddedChromaLines * chromaPitch, m_p.width / 2, n);
        horPadd_8_c(m_recV + m_paddedChromaLines * chromaPitch, m_p.width / 2, n);
        m_paddedChromaLines = chromaLines;
    }
    // The sub-sample planes of the reconstruction, as far as its final lines
    // reach: half-sample row r reads lines r - 34 .. r - 29 (32 margin rows
    // above the picture), a quarter-sample row the half-sample row below.
    const int passRows = m_interpolation.passRows(0);
    if (last) {
        // The pass's last quarter row reads past its end into the first rows
        // of the next planes, which the other quarter rows write: it comes last.
        shareTailRows(false, m_halfRows, passRows);
        shareTailRows(true, m_quarterRows, passRows - 1);
        m_halfRows = passRows;
        m_quarterRows = passRows - 1;
        m_interpolation.runQuarterRows(0, 0, passRows - 1, passRows);
        return;
    }
    const int halfEnd = lumaLines > 0 ? std::min(passRows, lumaLines + 29) : 0;
    if (halfEnd > m_halfRows) {
        m_interpolation.runRows(m_recY, 0, 0, m_halfRows, halfEnd);
        m_halfRows = halfEnd;
    }
    // The pass's last quarter row reads past its end into the first rows of
    // the next planes, which the other quarter rows write: it comes last.
    const int quarterEnd = std::min(passRows - 1, m_halfRows - 1);
    if (quarterEnd > m_quarterRows) {
        m_interpolation.runQuarterRows(0, 0, m_quarterRows, quarterEnd);
        m_interpolation.finishQuarterRow(0, 0, quarterEnd - 1);
        m_quarterRows = quarterEnd;
    }
}

// Opens a phase over rows [first, end), takes its ranges with whoever helps,
// and returns once every range is built.
void KV_Slice::shareTailRows(bool quarter, int first, int end) {
    if (first >= end) return;
    if (!m_tailRanges.open(quarter, first, end)) {  // rows beyond the word's: built here
        buildTailRows(quarter, first, end);
        return;
    }
    helpTail();
    // Ranges that other threads took: they are short.
    while (!m_tailRanges.allBuilt()) cpuRelax();
}

// Half-sample rows, or quarter-sample rows finished against the row below.
void KV_Slice::buildTailRows(bool quarter, int first, int end) {
    if (quarter) {
        m_interpolation.runQuarterRows(0, 0, first, end);
        m_interpolation.finishQuarterRow(0, 0, end - 1);
    } else {
        m_interpolation.runRows(m_recY, 0, 0, first, end);
    }
}

// Builds ranges of the open phase while any is left to take.
void KV_Slice::helpTail() {
    KV_RowRanges::Range r;
    while (m_tailRanges.take(&r)) {
        buildTailRows(r.quarter, r.first, r.end);
        m_tailRanges.built();
    }
}

void KV_Slice::interpolateRows(bool quarter) {
    KV_Interpolation& interpolation = m_master->m_interpolation;
    const int rows = interpolation.passRows(0) - (quarter ? 1 : 0), n = m_master->analysisWorkers();
    const int first = rows * m_workerIndex / n, end = rows * (m_workerIndex + 1) / n;
    if (quarter)
        interpolation.runQuarterRows(0, 0, first, end);
    else
        interpolation.runRows(m_master->m_interpolationSource, 0, 0, first, end);
}

int KV_Slice::encode_slice_wavefront(int count) {
    m_wavefrontCount = count;
    m_wavefrontRows = std::min(m_bandMbRows, (count + m_widthMbs - 1) / m_widthMbs);
    for (int r = 0; r < m_bandMbRows; ++r) {
        m_rowProgress[r].done.store(0, std::memory_order_relaxed);
        m_rowProgress[r].wanted.store(INT_MAX, std::memory_order_relaxed);
    }
    m_nextRow.store(0, std::memory_order_relaxed);
    m_writing.store(false, std::memory_order_relaxed);
    m_filtering.store(false, std::memory_order_relaxed);
    m_pictureFinished.store(kRowsPending, std::memory_order_relaxed);
    m_writtenRows.store(0, std::memory_order_relaxed);
    m_writtenInRow = 0;
    m_deblockedRows = m_paddedLines = m_paddedChromaLines = 0;
    m_halfRows = m_quarterRows = 0;
    m_topSkipped = false;
    m_loopFilter->init_slice(m_recY, m_recU, m_recV);
    m_loopFilter->set_slice_params(m_idc, 0, 0);
    // The reconstruction is coded into the frame store's last slot; its
    // sub-sample planes are built there as its rows become final.
    const Frame* target = m_frameBuffer->slot(m_frameBuffer->slotCount() - 1);
    m_interpolation.setTarget(target);
    // The helpers wake one another (each its two successors), so that
    // neither the wake-ups nor their preparation queue up on one thread.
    m_helpers[0]->command(kAnalyse, nullptr);
    // Asleep until only the last row is left, then awake for it: the slice
    // data is handed on without a wake-up's delay.
    waitForPicture(kLastRowPending);
    pollUntil([this] { return m_pictureFinished.load(std::memory_order_acquire) >= kSliceWritten; }, kLastRowSpinTime,
              kLastRowSpinTime, m_busy);
    waitForPicture(kSliceWritten);
    m_pendingPlanes = target;
    m_wavefrontPending = true;
    const int minimum = m_writer->stopEncodingSliceData(count);
    KV_Bitstream__RBSPtoEBSP(m_bitstream, minimum);
    return m_coded;
}

void KV_Slice::waitForPicture(int state) {
    for (int now = m_pictureFinished.load(std::memory_order_acquire); now < state;
         now = m_pictureFinished.load(std::memory_order_acquire))
        sleepWhile(m_pictureFinished, now);
}

void KV_Slice::finishPicture() {
    if (!m_wavefrontPending) return;
    // The last rows' planes may still be in the making: their ranges are
    // taken here too, for a while, before sleeping.
    pollUntil(
        [this] {
            if (m_pictureFinished.load(std::memory_order_acquire) >= kReconstructionDone) return true;
            helpTail();
            return false;
        },
        kLastRowSpinTime, kLastRowSpinTime, m_busy);
    waitForPicture(kReconstructionDone);
    for (auto& h : m_helpers) h->waitDone();
    m_interpolation.setTarget(nullptr);
    m_planesBuiltFor = m_pendingPlanes;
    m_wavefrontPending = false;
}

int KV_Slice::encode_slice_asPskip(const KV_SliceInitParameters& init) {
    init_slice(init);
    m_previousQp = m_qp;
    const int count = init.mbCount < m_count ? init.mbCount : m_count;
    const int lumaPitch = m_p.width + 32, chromaPitch = m_p.width / 2 + 16;
    const uint8_t* refY = m_frameBuffer->lumaRef(0);
    const uint8_t* refU = m_frameBuffer->uRef(0);
    const uint8_t* refV = m_frameBuffer->vRef(0);
    if (refY) {
        for (int r = 0; r < m_p.height; ++r) std::memcpy(m_recY + r * lumaPitch, refY + r * lumaPitch, m_p.width);
        for (int r = 0; r < m_p.height / 2; ++r) {
            std::memcpy(m_recU + r * chromaPitch, refU + r * chromaPitch, m_p.width / 2);
            std::memcpy(m_recV + r * chromaPitch, refV + r * chromaPitch, m_p.width / 2);
        }
    }
    std::fill(m_refIdx.begin(), m_refIdx.end(), 0);
    std::fill(m_mv.begin(), m_mv.end(), 0);
    // Every neighbour is skipped, so each mb_skip_flag takes the context of
    // a macroblock without coded neighbours.
    const bool pairs = m_p.interlace >= 3;
    for (int i = 0; i < count; ++i) {
        m_mbs[i].set_parameters(m_qp, 0, 0, 1, 0);
        m_mbs[i].resetMBAvailable();
        m_mbs[i].upperPair = nullptr;
        m_mbs[i].resetIntraPredModes();
        m_writer->set_parameters(false, &m_mbs[i]);
        m_writer->writeMB_skip(0);
        if (m_p.entropyMode == 0 && (!pairs || (i & 1) != 0)) m_writer->writeEndOfSlice(i == count - 1);
    }
    const int minimum = m_writer->stopEncodingSliceData(count);
    KV_Bitstream__RBSPtoEBSP(m_bitstream, minimum);
    if (m_idc != 0 || m_p.sliceCount == 1) {
        horPadd_16_c(m_recY, m_p.width, m_p.height);
        horPadd_8_c(m_recU, m_p.width / 2, m_p.height / 2);
        horPadd_8_c(m_recV, m_p.width / 2, m_p.height / 2);
    }
    m_coded = count;
    return count;
}

void KV_Slice::interpolate() {
    finishPicture();
    // The just-coded reconstruction becomes reference 0 and gets its
    // sub-sample planes: the frame's, and for MBAFF also each field's.
    m_frameBuffer->add_frame(m_pictureCounter, true, true, 0);
    const uint8_t* source = m_frameBuffer->lumaRef(0);
    const int pitch = m_p.width + 32;
    const bool built = m_planesBuiltFor != nullptr && m_planesBuiltFor == m_frameBuffer->slot(0);
    m_planesBuiltFor = nullptr;
    if (built) {
        // The wavefront built the planes while it coded the picture.
    } else if (!m_helpers.empty() && m_p.interlace < 3 && source) {
        // The half-sample rows in one range per helper, then the quarter samples.
        m_interpolationSource = source;
        for (auto& h : m_helpers) h->command(kInterpolateRows, nullptr);
        for (auto& h : m_helpers) h->waitDone();
        // The pass's last row reads a sample past its end, in the first row
        // of the next plane, that a range writes: it comes after the ranges.
        for (auto& h : m_helpers) h->command(kQuarterRows, nullptr);
        for (auto& h : m_helpers) h->waitDone();
        const int rows = m_interpolation.passRows(0) - 1, n = analysisWorkers();
        for (int i = 1; i <= n; ++i) m_interpolation.finishQuarterRow(0, 0, rows * i / n - 1);
        m_interpolation.runQuarterRows(0, 0, rows, rows + 1);
    } else if (m_p.interlace < 4) {
        m_interpolation.run(source, 0, 0, m_p.interlace);
    }
    if (m_p.interlace >= 3) {
        m_interpolation.run(source, 1, 1, m_p.interlace);
        m_interpolation.run(source + pitch, 1, 0, m_p.interlace);
    }
    recopyChromaForInterpolation();
}

void KV_Slice::recopyChromaForInterpolation() {
    // Chroma rows above and below the band, so that chroma prediction may
    // reach past the band's edges: the neighbouring bands' rows inside the
    // picture, the band's edge row repeated at the picture's top and bottom.
    // A neighbouring band shorter than the margin gives what it has, and its
    // outermost row is repeated: its own margins are being written by its
    // worker at the same time.
    const int margin = m_p.interlace >= 3 ? 18 : 17;
    const int pitch = m_p.width / 2 + 16, rows = m_p.height / 2;
    uint8_t* planes[2] = {m_frameBuffer->uRef(0), m_frameBuffer->vRef(0)};
    const uint8_t* high[2] = {m_highU, m_highV};
    const uint8_t* low[2] = {m_lowU, m_lowV};
    for (int c = 0; c < 2; ++c) {
        if (!planes[c]) continue;
        uint8_t* first = planes[c] - 8;
        uint8_t* last = first + (rows - 1) * pitch;
        const int fromAbove = (m_p.sliceIndex > 0 && high[c]) ? std::min(margin, m_p.aboveHeight / 2) : 0;
        for (int r = 1; r <= fromAbove; ++r) std::memcpy(first - r * pitch, high[c] - r * pitch, pitch);
        const uint8_t* topRow = fromAbove > 0 ? first - fromAbove * pitch : first;
        for (int r = fromAbove + 1; r <= margin; ++r) std::memcpy(first - r * pitch, topRow, pitch);
        const int fromBelow =
            (m_p.sliceIndex < m_p.sliceCount - 1 && low[c]) ? std::min(margin, m_p.belowHeight / 2) : 0;
        for (int r = 1; r <= fromBelow; ++r) std::memcpy(last + r * pitch, low[c] + (r - 1) * pitch, pitch);
        const uint8_t* bottomRow = fromBelow > 0 ? last + fromBelow * pitch : last;
        for (int r = fromBelow + 1; r <= margin; ++r) std::memcpy(last + r * pitch, bottomRow, pitch);
    }
}

void KV_Slice::set_MB_parameters(int index) {
    const int lumaPitch = m_p.width + 32, chromaPitch = m_p.width / 2 + 16;
    int inPitch = m_inPitch;
    m_curInChromaPitch = m_inChromaPitch;
    if (m_p.interlace >= 3) {
        // Pairs in coding order. The records (and the block rows of the
        // vector field) are indexed 2 x pair row + bottom; the samples of a
        // field macroblock are every other line of its pair, from line 0 for
        // the top and line 1 for the bottom macroblock.
        const int pair = index / 2, bottom = index & 1;
        m_mbX = pair % m_widthMbs;
        m_mbY = 2 * (pair / m_widthMbs) + bottom;
        m_pixX = 16 * m_mbX;
        if (m_fieldMb) {
            m_pixY = 32 * (pair / m_widthMbs) + bottom;
            m_chromaRow = 16 * (pair / m_widthMbs) + bottom;
            inPitch *= 2;
            m_curInChromaPitch *= 2;
        } else {
            m_pixY = 16 * m_mbY;
            m_chromaRow = 8 * m_mbY;
        }
    } else {
        m_mbX = index % m_widthMbs;
        m_mbY = index / m_widthMbs;
        m_pixX = 16 * m_mbX;
        m_pixY = 16 * m_mbY;
        m_chromaRow = 8 * m_mbY;
    }
    m_mbRecY = m_recY + m_pixY * lumaPitch + m_pixX;
    m_mbRecU = m_recU + m_chromaRow * chromaPitch + m_pixX / 2;
    m_mbRecV = m_recV + m_chromaRow * chromaPitch + m_pixX / 2;
    m_tmp->setChromaInputPitch(m_curInChromaPitch);
    copyCurrentMB(m_source, m_inY + m_pixY * m_inPitch + m_pixX, inPitch);
    if (m_type == 0) return;
    if (m_p.interlace >= 3)
        m_motion->init_local_MBAFF(m_mbX, m_mbY, m_pixX, m_pixY, 4 * m_mbX, 4 * m_mbY, m_fieldMb ? 1 : 0,
                                   (index & 1) ? 0 : 1, m_codedFieldMap.data());
    else
        m_motion->init_local(m_mbX, m_mbY, m_pixX, m_pixY, 4 * m_mbX, 4 * m_mbY, index);
}

void KV_Slice::checkAvailabilityOfNeighbors() {
    KV_Macroblock* mb = m_mb;
    mb->resetMBAvailable();
    if (m_pixX >= 16) mb->left = mb - 1;
    if (m_pixY >= 16) {
        mb->up = mb - m_widthMbs;
        if (m_pixX >= 16) mb->upLeft = mb - m_widthMbs - 1;
        if (m_pixX < m_p.width - 16) mb->upRight = mb - m_widthMbs + 1;
    }
    m_leftAvailable = mb->left != nullptr;
    m_upAvailable = mb->up != nullptr;
}

void KV_Slice::checkAvailabilityOfNeighbors_MBAFF() {
    // ITU-T H.264 Table 6-4 for the first sample row of the macroblock; rows
    // are counted inside the band, so its first pair row has nothing above.
    KV_Macroblock* mb = m_mb;
    mb->resetMBAvailable();
    mb->upperPair = nullptr;
    KV_Macroblock* top = mb->topOfPair ? mb : mb - 1;
    const int w2 = 2 * m_widthMbs;
    const int pairRow = m_mbY / 2;
    KV_Macroblock* leftPair = m_mbX > 0 ? top - 2 : nullptr;
    KV_Macroblock* above = pairRow > 0 ? top - w2 : nullptr;
    KV_Macroblock* aboveLeft = above && m_mbX > 0 ? above - 2 : nullptr;
    KV_Macroblock* aboveRight = above && m_mbX < m_widthMbs - 1 ? above + 2 : nullptr;
    // The member of a pair whose last line lies above the macroblock's first line.
    auto over = [&](KV_Macroblock* pair) -> KV_Macroblock* {
        if (!pair) return nullptr;
        if (m_fieldMb && mb->topOfPair && pair->fieldMb) return pair;
        return pair + 1;
    };
    if (leftPair) mb->left = (!mb->topOfPair && leftPair->fieldMb == m_fieldMb) ? leftPair + 1 : leftPair;
    if (!m_fieldMb && !mb->topOfPair) {
        mb->up = top;
        mb->upLeft = leftPair;
        mb->upRight = nullptr;
    } else {
        mb->up = over(above);
        mb->upLeft = over(aboveLeft);
        mb->upRight = over(aboveRight);
    }
    mb->upperPair = above;
    m_leftAvailable = mb->left != nullptr;
    m_upAvailable = mb->up != nullptr;
}

void KV_Slice::start_macroblock(int index) {
    int qp = m_previousQp;
    if (m_p.borderQpOption && ((m_p.sliceIndex != m_p.sliceCount - 1 && index > m_count - m_widthMbs) ||
                               (m_p.sliceIndex != 0 && index < m_widthMbs))) {
        qp = m_qp - 3 < 0 ? 0 : m_qp - 3;
        m_tmp->init_qp(qp, m_type);
    } else if (m_p.borderQpOption && qp != m_tmp->qp()) {
        m_tmp->init_qp(qp, m_type);
    }
    m_mbIndex = index;
    m_mb = &m_mbs[index];
    set_MB_parameters(index);
    m_mb->set_parameters(qp, 0, 0, 1, qp - m_previousQp);
    m_tmp->init_mb(m_mb);
    checkAvailabilityOfNeighbors();
}

void KV_Slice::start_macroblock_MBAFF(int index) {
    const bool top = (index & 1) == 0;
    int qp = m_previousQp;
    if (m_p.borderQpOption) {
        // Pairs dither their QP around the slice QP; the bottom macroblock
        // takes the QP its top left behind.
        if (top) qp = Dequant(m_previousQp);
        m_tmp->init_qp(qp, m_type);
    }
    m_mbIndex = index;
    m_mb = &m_mbs[index];
    set_MB_parameters(index);
    m_mb->set_parameters(qp, 1, m_fieldMb ? 1 : 0, top ? 1 : 0, qp - m_previousQp);
    m_tmp->init_mb_MBAFF(m_fieldMb ? 1 : 0, top ? 1 : 0, m_mb);
    checkAvailabilityOfNeighbors_MBAFF();
}

bool KV_Slice::isOverscan(int mbX, int rowTop, int rowBottom) const {
    const uint8_t* ov = m_p.overscan;
    if (!ov[0]) return false;
    const bool left = mbX < ov[1];
    const bool right = mbX >= m_widthMbs - ov[2];
    const bool top = rowTop < ov[3] && m_p.sliceIndex == 0;
    const bool bottom = rowBottom >= m_bandMbRows - ov[4] && m_p.sliceIndex == m_p.sliceCount - 1;
    return left || right || top || bottom;
}

void KV_Slice::selectFieldMap(const KV_SliceInitParameters& init) {
    if (m_p.interlace >= 4) {
        m_fieldMap = m_ownFieldMap.data();  // all ones
    } else if (m_p.externalFieldMap && init.fieldMap) {
        m_fieldMap = init.fieldMap;
    } else {
        computeMbaffFieldMap();
        m_fieldMap = m_ownFieldMap.data();
    }
}

void KV_Slice::computeMbaffFieldMap() {
    const int pairRows = m_bandMbRows / 2;
    for (int r = 0; r < pairRows; ++r)
        for (int c = 0; c < m_widthMbs; ++c)
            m_ownFieldMap[static_cast<size_t>(r) * m_widthMbs + c] =
                estimMbaffInterlace_c(m_inY + static_cast<size_t>(r) * 32 * m_inPitch + 16 * c, m_inPitch, 12) >= 112
                    ? 1
                    : 0;
}

void KV_Slice::begin_pair(int index) {
    const int pair = index / 2;
    const int pairRow = pair / m_widthMbs, pairCol = pair % m_widthMbs;
    m_fieldMb = m_fieldMap && m_fieldMap[pair] != 0;
    // Overscan pairs are coded as frames.
    if (isOverscan(pairCol, 2 * pairRow, 2 * pairRow + 1)) m_fieldMb = false;
    m_codedFieldMap[pair] = m_fieldMb ? 1 : 0;
    if (pairCol > 0)
        m_inferredField = m_mbs[index - 2].fieldMb != 0;
    else if (pairRow > 0)
        m_inferredField = m_mbs[index - 2 * m_widthMbs].fieldMb != 0;
    else
        m_inferredField = false;
    m_skipForbidden = false;
}

int KV_Slice::encode_one_macroblock(int index) {
    const bool mbaff = m_p.interlace >= 3;
    if (mbaff) {
        start_macroblock_MBAFF(index);
    } else {
        start_macroblock(index);
        m_skipForbidden = false;
    }
    const uint8_t* ov = m_p.overscan;
    const int rowTop = mbaff ? (m_mbY & ~1) : m_mbY, rowBottom = mbaff ? rowTop + 1 : m_mbY;
    if (isOverscan(m_mbX, rowTop, rowBottom)) {
        if (m_type == 0) {
            const bool top = rowTop < ov[3] && m_p.sliceIndex == 0;
            const bool bottom = rowBottom >= m_bandMbRows - ov[4] && m_p.sliceIndex == m_p.sliceCount - 1;
            int mode = (top || bottom) ? 1 : 0;
            mode = (m_mbX == 0 && m_mbY == 0) ? 2 : (m_mbX == 0 ? 0 : (m_mbY == 0 ? 1 : mode));
            if (m_p.sliceIndex != 0 && m_mbY == 0 && m_mbX == m_widthMbs - ov[2]) mode = 99;
            if (mode == 2 || mode == 99) {
                // Blank source: black luma, grey chroma.
                std::memset(m_source, 0, sizeof m_source);
                const bool saved = m_intra4x4Allowed;
                m_intra4x4Allowed = false;
                m_blankChroma = true;
                encode_one_macroblock_I();
                m_blankChroma = false;
                m_intra4x4Allowed = saved;
            } else {
                encode_one_macroblock_I_overscan(mode);
            }
            return m_mb->mbType;
        }
        encode_one_macroblock_P_overscan();
        return m_mb->mbType;
    }
    if (m_type == 0)
        encode_one_macroblock_I();
    else
        encode_one_macroblock_P();
    return m_mb->mbType;
}

void KV_Slice::IntraChromaPrediction8x8(bool* up, bool* left) {
    *up = m_upAvailable;
    *left = m_leftAvailable;
    m_tmp->predictions_chroma(*up, *left, m_mbRecU, 0);
    m_tmp->predictions_chroma(*up, *left, m_mbRecV, 1);
    const uint8_t* srcU = m_inU + m_chromaRow * m_inChromaPitch + m_pixX / 2;
    const uint8_t* srcV = m_inV + m_chromaRow * m_inChromaPitch + m_pixX / 2;
    int best = m_tmp->setDiff_cr(srcU, srcV, 0);
    if (best > 1048576) best = 1048576;
    int mode = 0;
    const bool allowed[4] = {true, *left, *up, *up && *left};
    for (int m = 1; m < 4; ++m) {
        if (!allowed[m]) continue;
        const int c = m_tmp->setDiff_cr(srcU, srcV, m);
        if (c < best) {
            best = c;
            mode = m;
        }
    }
    m_mb->chromaPredMode = mode;
}

void KV_Slice::IntraChromaResidualCoding() {
    int chromaCbp = 0;
    const uint8_t* src[2] = {m_inU + m_chromaRow * m_inChromaPitch + m_pixX / 2,
                             m_inV + m_chromaRow * m_inChromaPitch + m_pixX / 2};
    uint8_t* rec[2] = {m_mbRecU, m_mbRecV};
    alignas(16) uint8_t grey[8 * 16];
    if (m_blankChroma) {
        std::memset(grey, 128, sizeof grey);
        m_tmp->setChromaInputPitch(16);
    }
    for (int c = 0; c < 2; ++c) {
        m_tmp->useChromaIntraPrediction(c, m_mb->chromaPredMode);
        m_tmp->setM7imgUV(rec[c], m_blankChroma ? grey : src[c], &chromaCbp, c);
    }
    if (m_blankChroma) m_tmp->setChromaInputPitch(m_curInChromaPitch);
    m_mb->cbp += chromaCbp * 16;
}

void KV_Slice::encode_one_macroblock_I() {
    bool allow4 = m_intra4x4Allowed, allow16 = m_intra16x16Allowed;
    if (m_intraHint && allow4 && allow16) {
        const uint8_t h = m_intraHint[m_mbY * m_widthMbs + m_mbX];
        allow4 = h != 0;
        allow16 = h != 255;
    }
    int best = 0x7FFFFFFF;
    int type = 10, cbp = 0, mode16 = 2;
    if (allow4) {
        int cost = 0;
        const int cbp4 = m_tmp->Mode_Decision_for_Intra4x4Macroblock(m_mb, m_intra4x4Cost, m_intraModeCost, &cost,
                                                                     1048576, m_source, m_mbRecY);
        if (cost <= 1048576) {
            type = 9;
            best = cost;
            cbp = cbp4;
        }
    }
    if (allow16) {
        const bool left = m_leftAvailable, up = m_upAvailable;
        m_tmp->intrapred_luma_16x16(m_mbRecY, left, up);
        const int cost = m_tmp->find_sad_16x16(&mode16, m_source, left, up, best);
        if (cost < best) {
            type = 10;
            m_mb->codedLumaMask = 0;
            cbp = m_tmp->dct_luma_16x16(mode16, m_source, m_mbRecY);
        }
    }
    m_mb->mbType = type;
    m_mb->cbp = cbp;
    m_motion->SetFinalModeAndParams(m_mb, type, 4 * m_mbX, 4 * m_mbY);
    if (type != 9) m_mb->resetIntraPredModes();
    bool up = false, left = false;
    IntraChromaPrediction8x8(&up, &left);
    IntraChromaResidualCoding();
    if (type == 10) m_mb->setI16Offset(mode16);
}

void KV_Slice::encode_one_macroblock_P() {
    bool allow4 = m_intra4x4Allowed, allow16 = m_intra16x16Allowed;
    if (m_intraHint && allow4 && allow16) {
        const uint8_t h = m_intraHint[m_mbY * m_widthMbs + m_mbX];
        allow4 = h != 0;
        allow16 = h != 255;
    }
    int16_t vector[2];
    int mode = 1;
    int enabled[9] = {0};
    for (int k = 0; k < 7; ++k) enabled[k + 1] = m_p.partitions[k] ? 1 : 0;
    enabled[8] = enabled[4] | enabled[5] | enabled[6] | enabled[7];
    int best = m_motion->motionSearch(enabled, m_motionCosts, m_motionThresholds, vector, &mode, m_source);
    int type = mode, cbp = 0, mode16 = 2;
    if (allow4) {
        int cost = 0;
        const int cbp4 = m_tmp->Mode_Decision_for_Intra4x4Macroblock(m_mb, m_intra4x4Cost, m_intraModeCost, &cost,
                                                                     best, m_source, m_mbRecY);
        if (cost <= best) {
            type = 9;
            best = cost;
            cbp = cbp4;
        }
    }
    if (allow16) {
        const bool left = m_leftAvailable, up = m_upAvailable;
        m_tmp->intrapred_luma_16x16(m_mbRecY, left, up);
        const int cost =
            m_tmp->find_sad_16x16(&mode16, m_source, left, up, best - m_intra16x16Cost) + m_intra16x16Cost;
        if (cost < best) {
            type = 10;
            m_mb->codedLumaMask = 0;
            cbp = m_tmp->dct_luma_16x16(mode16, m_source, m_mbRecY);
        }
    }
    if (type != 9 && type != 10 && best >= KV_Motion::kNoInterCost) {
        // Nothing usable from the search (no reference): intra 16x16.
        const bool left = m_leftAvailable, up = m_upAvailable;
        m_tmp->intrapred_luma_16x16(m_mbRecY, left, up);
        m_tmp->find_sad_16x16(&mode16, m_source, left, up);
        type = 10;
        m_mb->codedLumaMask = 0;
        cbp = m_tmp->dct_luma_16x16(mode16, m_source, m_mbRecY);
    }
    m_mb->mbType = type;
    m_mb->cbp = cbp;
    m_motion->SetFinalModeAndParams(m_mb, type, 4 * m_mbX, 4 * m_mbY);
    if (type != 9) m_mb->resetIntraPredModes();
    if (type == 9 || type == 10) {
        bool up = false, left = false;
        IntraChromaPrediction8x8(&up, &left);
        IntraChromaResidualCoding();
        if (type == 10) m_mb->setI16Offset(mode16);
        return;
    }
    LumaPrediction16x16();
    LumaResidualCoding();
    ChromaResidualCoding();
    int16_t skipVector[2];
    m_motion->pSkipVector(skipVector);
    const signed char* refRow = m_refIdxRowPtrs[4 * m_mbY];
    const int16_t* mvRow = m_mvRowPtrs[4 * m_mbY];
    if (!m_skipForbidden && m_mb->mbType == 1 && m_mb->cbp == 0 && refRow[4 * m_mbX] == 0 &&
        mvRow[8 * m_mbX] == skipVector[0] && mvRow[8 * m_mbX + 1] == skipVector[1]) {
        m_mb->mbType = 0;
        for (int i = 0; i < 4; ++i) m_mb->subMbType[i] = 0;
    }
}

void KV_Slice::LumaPrediction16x16() {
    uint8_t* mpr = m_tmp->mpr();
    const int first = m_mb->subMbType[0];
    if (first < 2) {
        m_motion->getLumaPredictionNxN(mpr, 16, 0, 0, 4);
        return;
    }
    for (int q = 0; q < 4; ++q) {
        const int bx = 2 * (q & 1), by = 2 * (q >> 1);
        if (m_mb->mbType != 8 || m_mb->subMbType[q] <= 4) {
            m_motion->getLumaPredictionNxN(mpr + 4 * by * 16 + 4 * bx, 16, bx, by, 2);
        } else {
            for (int b = 0; b < 4; ++b)
                m_motion->getLumaPredictionNxN(mpr + 4 * (by + b / 2) * 16 + 4 * (bx + b % 2), 16, bx + b % 2,
                                               by + b / 2, 1);
        }
    }
}

void KV_Slice::LumaResidualCoding() {
    const int pitch = m_tmp->lumaPitch();
    uint8_t* mpr = m_tmp->mpr();
    m_mb->cbp = 0;
    m_mb->codedLumaMask = 0;
    int total = 0;
    for (int b = 0; b < 4; ++b) {
        const int x0 = 8 * (b & 1), y0 = 8 * (b >> 1);
        int cost = 0;
        for (int k = 0; k < 4; ++k) {
            const int x = x0 + 4 * (k & 1), y = y0 + 4 * (k >> 1);
            if (m_tmp->preQuantifDequantif(m_source, x, y, &cost, 0, m_mbRecY)) m_mb->cbp |= 1 << b;
        }
        if (cost <= 4) {
            // A few isolated small levels cost more bits than they save.
            cost = 0;
            m_mb->cbp &= ~(1 << b);
            for (int k = 0; k < 4; ++k)
                m_mb->codedLumaMask &= ~(1u << ((y0 / 4 + k / 2) * 4 + x0 / 4 + k % 2));
            for (int r = 0; r < 8; ++r) std::memcpy(m_mbRecY + (y0 + r) * pitch + x0, mpr + (y0 + r) * 16 + x0, 8);
        }
        total += cost;
    }
    if (total < 6) {
        m_mb->cbp &= ~15;
        m_mb->codedLumaMask = 0;
        for (int r = 0; r < 16; ++r) std::memcpy(m_mbRecY + r * pitch, mpr + r * 16, 16);
    }
}

void KV_Slice::OneComponentChromaPrediction4x4(const uint8_t* refPlane, uint8_t* dst, int bx, int by, int subMode) {
    // (bx, by): the 4x4 chroma block, 0..1 each; its luma quadrant has the same index.
    const int chromaW = m_p.width / 2, chromaH = m_p.height / 2, pitch = m_p.width / 2 + 16;
    const bool first = m_p.sliceIndex == 0, last = m_p.sliceIndex == m_p.sliceCount - 1;
    auto projectX = [&](int mvx, int cx, int size) {
        return std::max(-8 * cx - 64, std::min(mvx, (chromaW - cx - size + 7) * 8));
    };
    auto project = [&](int mvx, int mvy, int cx, int cy, int size, int* ox, int* oy) {
        *ox = projectX(mvx, cx, size);
        int y = mvy;
        if (first) y = std::max(y, -8 * cy - 128);
        if (last) y = std::min(y, (chromaH - cy - size + 16) * 8);
        *oy = y;
    };
    // A field macroblock predicts from the field of its own parity: every
    // other row of the frame plane. The margins above and below the picture
    // repeat frame rows, not field rows, so rows outside the picture are
    // clamped to the field's edge row one by one, as a decoder does.
    const bool field = m_p.interlace >= 3 && m_fieldMb;
    const int parity = m_mbY & 1;
    auto predictField = [&](const int16_t* mv, int cx, int cyField, int size, uint8_t* out) {
        const int mx = projectX(mv[0], cx, size);
        const int y0 = cyField + (mv[1] >> 3);
        alignas(16) uint8_t rows[8 * 16] = {};
        for (int j = 0; j <= size; ++j) {
            int fy = y0 + j;
            if (first) fy = std::max(fy, 0);
            if (last) fy = std::min(fy, chromaH / 2 - 1);
            std::memcpy(rows + j * 16, refPlane + (2 * fy + parity) * pitch + cx + (mx >> 3),
                        static_cast<size_t>(size + 1));
        }
        if (size == 4)
            KV_boundKernels.interpolateUV4x4(out, 16, rows, 16, mx & 7, mv[1] & 7);
        else
            KV_boundKernels.interpolateUV2x2(out, 16, rows, 16, mx & 7, mv[1] & 7);
    };
    const int cx0 = m_pixX / 2 + 4 * bx, cy0 = m_chromaRow + 4 * by;
    const int cyField0 = (m_chromaRow >> 1) + 4 * by;
    const int lumaX = 4 * m_mbX + 2 * bx, lumaY = 4 * m_mbY + 2 * by;
    if (subMode > 4) {
        for (int k = 0; k < 4; ++k) {
            const int i = k & 1, j = k >> 1;
            const int16_t* mv = m_mvRowPtrs[lumaY + j] + 2 * (lumaX + i);
            const int cx = cx0 + 2 * i, cy = cy0 + 2 * j;
            if (field) {
                predictField(mv, cx, cyField0 + 2 * j, 2, dst + 2 * j * 16 + 2 * i);
                continue;
            }
            int mx, my;
            project(mv[0], mv[1], cx, cy, 2, &mx, &my);
            KV_boundKernels.interpolateUV2x2(dst + 2 * j * 16 + 2 * i, 16, refPlane + cy * pitch + cx, pitch, mx, my);
        }
    } else {
        const int16_t* mv = m_mvRowPtrs[lumaY] + 2 * lumaX;
        if (field) {
            predictField(mv, cx0, cyField0, 4, dst);
            return;
        }
        int mx, my;
        project(mv[0], mv[1], cx0, cy0, 4, &mx, &my);
        KV_boundKernels.interpolateUV4x4(dst, 16, refPlane + cy0 * pitch + cx0, pitch, mx, my);
    }
}

void KV_Slice::ChromaResidualCoding() {
    int chromaCbp = 0;
    const uint8_t* src[2] = {m_inU + m_chromaRow * m_inChromaPitch + m_pixX / 2,
                             m_inV + m_chromaRow * m_inChromaPitch + m_pixX / 2};
    uint8_t* rec[2] = {m_mbRecU, m_mbRecV};
    uint8_t* mpr = m_tmp->mpr();
    for (int c = 0; c < 2; ++c) {
        for (int q = 0; q < 4; ++q) {
            const int bx = q & 1, by = q >> 1;
            const int ref = m_motion->frameRef(m_refIdxRowPtrs[4 * m_mbY + 2 * by][4 * m_mbX + 2 * bx]);
            const uint8_t* plane = c == 0 ? m_frameBuffer->uRef(ref) : m_frameBuffer->vRef(ref);
            OneComponentChromaPrediction4x4(plane, mpr + 4 * by * 16 + 4 * bx, bx, by, m_mb->subMbType[q]);
        }
        m_tmp->setM7imgUV(rec[c], src[c], &chromaCbp, c);
    }
    m_mb->cbp += chromaCbp * 16;
}

void KV_Slice::encode_one_macroblock_P_overscan() {
    int16_t vector[2], skipVector[2];
    m_motion->PartitionMotionSearch_overscan(vector);
    m_mb->mbType = 1;
    for (int i = 0; i < 4; ++i) m_mb->subMbType[i] = 1;
    m_mb->cbp = 0;
    m_motion->SetFinalModeAndParams(m_mb, 1, 4 * m_mbX, 4 * m_mbY);
    m_mb->resetIntraPredModes();
    // Vector (0, 0) on reference 0: the prediction is a copy, with no residual.
    const int lumaPitch = m_p.width + 32, chromaPitch = m_p.width / 2 + 16;
    const uint8_t* refY = m_frameBuffer->lumaRef(0);
    const uint8_t* refU = m_frameBuffer->uRef(0);
    const uint8_t* refV = m_frameBuffer->vRef(0);
    if (refY) {
        for (int r = 0; r < 16; ++r)
            std::memcpy(m_mbRecY + r * lumaPitch, refY + (m_pixY + r) * lumaPitch + m_pixX, 16);
        for (int r = 0; r < 8; ++r) {
            std::memcpy(m_mbRecU + r * chromaPitch, refU + (m_pixY / 2 + r) * chromaPitch + m_pixX / 2, 8);
            std::memcpy(m_mbRecV + r * chromaPitch, refV + (m_pixY / 2 + r) * chromaPitch + m_pixX / 2, 8);
        }
    }
    m_motion->pSkipVector(skipVector);
    if (!m_skipForbidden && vector[0] == skipVector[0] && vector[1] == skipVector[1]) {
        m_mb->mbType = 0;
        for (int i = 0; i < 4; ++i) m_mb->subMbType[i] = 0;
    }
}

void KV_Slice::encode_one_macroblock_I_overscan(int mode) {
    m_mb->mbType = 10;
    m_mb->cbp = 0;
    const int lumaMode = mode == 2 ? 2 : (mode != 0 ? 1 : 0);
    const int chromaMode = mode == 2 ? 0 : (mode != 0 ? 1 : 2);
    const bool left = m_leftAvailable, up = m_upAvailable;
    m_tmp->intrapred_luma_16x16_overscan(m_mbRecY, left, up, lumaMode);
    // Empty residual: the luma DC and every AC list end at once.
    KV_LevelRun* dc = m_tmp->get_mem_DCcoeff(0);
    dc[0].levels[0] = dc[1].levels[0] = dc[2].levels[0] = 0;
    m_tmp->predictions_chroma_overscan(m_upAvailable, m_leftAvailable, m_mbRecU, chromaMode);
    m_tmp->predictions_chroma_overscan(m_upAvailable, m_leftAvailable, m_mbRecV, chromaMode);
    m_mb->chromaPredMode = chromaMode;
    m_motion->SetFinalModeAndParams(m_mb, 10, 4 * m_mbX, 4 * m_mbY);
    m_mb->resetIntraPredModes();
    m_mb->setI16Offset(lumaMode);
}

// --- Worker machinery ---------------------------------------------------------

bool KV_Slice::startHelpers() {
    const int workers = std::min(m_p.workers, m_bandMbRows);
    if (workers < 2 || m_p.sliceCount != 1 || m_p.interlace >= 3) return true;
    try {
        m_rowProgress = std::make_unique<RowProgress[]>(static_cast<size_t>(m_bandMbRows));
        m_vectorSetSize = m_motion->vectorSetSize();
        m_keptCoefficients.resize(static_cast<size_t>(m_count));
        m_keptVectors.assign(static_cast<size_t>(m_count) * 2 * m_vectorSetSize, 0);
        for (int i = 0; i < workers; ++i) {
            std::unique_ptr<KV_Slice> helper(new KV_Slice(*this, i));
            if (!helper->isValid() || !helper->startWorker()) return false;
            m_helpers.push_back(std::move(helper));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool KV_Slice::startWorker() {
    try {
        m_running = true;
        m_thread = std::thread([this] { run_sliceThread(); });
    } catch (...) {
        m_running = false;
        return false;
    }
    return true;
}

void KV_Slice::command(int cmd, const KV_SliceInitParameters* init) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_command = cmd;
    if (init) m_init = init;
    m_startSet = true;
    m_signal.notify_all();
}

void KV_Slice::waitDone() {
    pollUntil([this] { return m_doneSet.load(std::memory_order_acquire); }, kSpinTime, kCommandPollTime, busyFlag());
    std::unique_lock<std::mutex> lock(m_lock);
    m_signal.wait(lock, [this] { return m_doneSet.load(std::memory_order_relaxed); });
    m_doneSet = false;
}

void KV_Slice::run_sliceThread() {
    for (;;) {
        int cmd;
        const KV_SliceInitParameters* init;
        // A helper left without a row builds ranges of the last rows' planes
        // while it waits for the next picture.
        pollUntil(
            [this] {
                return m_startSet.load(std::memory_order_acquire) || (m_master && m_master->m_tailRanges.anyLeft());
            },
            kSpinTime, kCommandPollTime, busyFlag());
        if (m_master && !m_startSet.load(std::memory_order_acquire) && m_master->m_tailRanges.anyLeft()) {
            m_master->helpTail();
            continue;
        }
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_signal.wait(lock, [this] { return m_startSet.load(std::memory_order_relaxed); });
            m_startSet = false;
            cmd = m_command;
            init = m_init;
        }
        if (cmd == kInterpolate) interpolate();
        if (cmd == kAnalyse) {
            const auto& helpers = m_master->m_helpers;
            for (size_t next = 2 * static_cast<size_t>(m_workerIndex) + 1;
                 next <= 2 * static_cast<size_t>(m_workerIndex) + 2 && next < helpers.size(); ++next)
                helpers[next]->command(kAnalyse, nullptr);
            beginHelperPicture();
            analyseRows();
        }
        if (cmd == kInterpolateRows) interpolateRows(false);
        if (cmd == kQuarterRows) interpolateRows(true);
        if (cmd == kEncode && init) encode_slice(*init);
        std::lock_guard<std::mutex> lock(m_lock);
        m_doneSet = true;
        m_signal.notify_all();
        if (cmd == kQuit) {
            m_running = false;
            return;
        }
    }
}

void KV_Slice::stopWorker() {
    if (!m_thread.joinable()) return;
    command(kQuit, nullptr);
    waitDone();
    m_thread.join();
}

KV_Slice* createSlice(const KV_SliceParameters& params) {
    KV_Slice* slice = new (std::nothrow) KV_Slice(params);
    if (!slice) return nullptr;
    if (!slice->isValid() || !slice->startWorker() || !slice->startHelpers()) {
        delete slice;
        return nullptr;
    }
    return slice;
}

// A band gets its reconstruction when it codes its first picture; until then
// it has no rows to lend its neighbours (and no picture is interpolated).
static uint8_t* rowsOf(uint8_t* plane, std::ptrdiff_t offset) { return plane ? plane + offset : nullptr; }

int encodeSlices(KV_Slice** slices, int count, const KV_SliceInitParameters* records, int* bytes) {
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            KV_Slice* above = slices[i - 1];
            const std::ptrdiff_t lumaPitch = above->frameBuffer()->lumaPitch();
            const std::ptrdiff_t chromaPitch = above->frameBuffer()->chromaPitch();
            slices[i]->set_high_rec(rowsOf(above->recY(), above->height() * lumaPitch - 16),
                                    rowsOf(above->recU(), (above->height() / 2) * chromaPitch - 8),
                                    rowsOf(above->recV(), (above->height() / 2) * chromaPitch - 8));
        }
        if (i < count - 1) {
            KV_Slice* below = slices[i + 1];
            slices[i]->set_low_rec(rowsOf(below->recY(), -16), rowsOf(below->recU(), -8), rowsOf(below->recV(), -8));
        }
    }
    if (count == 1) {
        // One slice: the caller, which would only wait, codes it itself.
        if (records[0].interpolate) slices[0]->interpolate();
        slices[0]->encode_slice(records[0]);
        *bytes += KV_Bitstream__getBytePos(slices[0]->getBitstream());
        return slices[0]->codedMacroblocks();
    }
    if (records[0].interpolate) {
        for (int i = 0; i < count; ++i) slices[i]->command(KV_Slice::kInterpolate, nullptr);
        for (int i = 0; i < count; ++i) slices[i]->waitDone();
    }
    for (int i = 0; i < count; ++i) slices[i]->command(KV_Slice::kEncode, &records[i]);
    int coded = 0;
    for (int i = 0; i < count; ++i) {
        slices[i]->waitDone();
        *bytes += KV_Bitstream__getBytePos(slices[i]->getBitstream());
        coded += slices[i]->codedMacroblocks();
    }
    return coded;
}

int getbitstreams(KV_Slice** slices, int count, KV_Bitstream** out) {
    for (int i = 0; i < count; ++i) out[i] = slices[i]->getBitstream();
    return 0;
}

void deleteSlices(KV_Slice** slices, int count) {
    for (int i = 0; i < count; ++i) {
        delete slices[i];
        slices[i] = nullptr;
    }
}
