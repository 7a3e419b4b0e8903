#include "KV_Frame.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "KV_PixelCopy.h"
#include "KV_Vbv.h"
#include "LA_FieldImage.h"
#include "OS_Log.h"

namespace {

// Room for the slices (4 bytes per pixel), their start codes and headers,
// the SEI unit and the largest filler unit of a picture.
int64_t outputCapacity(int width, int height, int64_t bytesPerFrame) {
    return int64_t{4} * width * height + bytesPerFrame + 256;
}

}  // namespace

KV_Frame::KV_Frame(int width, int height, int numRefFrames, int deActivateQPel)
    : m_width(width), m_height(height), m_numMBs(width * height / 256), m_numRefFrames(numRefFrames),
      m_deActivateQPel(deActivateQPel) {
    const int64_t capacity = outputCapacity(width, height, 0);
    if (width > 0 && height > 0 && capacity <= INT32_MAX) {
        m_output = io_buf_create(static_cast<uint32_t>(capacity));
        m_sliceBuffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(4) * width * height, 1));
    }
    m_sequence = new (std::nothrow) KV_Sequence();
    m_loopFilter = new (std::nothrow) KV_LoopFilter(width);
    if (!isValid()) OS_LogError("KV_ENGINE", __FILE__, __LINE__, "Out of memory for a %dx%d picture coder", width, height);
}

KV_Frame::~KV_Frame() {
    deleteSlices(m_slices, m_numSlices);
    io_buf_delete(m_output);
    delete m_sequence;
    delete m_loopFilter;
    std::free(m_sliceBuffer);
    if (m_pendingSei) FreeNALU(m_pendingSei);
}

int KV_Frame::init_encoder_params(const KV_EncodingParams& params, int deltaPocFlag) {
    if (params.timeScale > 0) {
        const int64_t bytesPerFrame =
            static_cast<int64_t>(params.bitRate / 8) * params.frameDuration / params.timeScale;
        const int64_t capacity = outputCapacity(m_width, m_height, bytesPerFrame);
        if (capacity > INT32_MAX) return 1001;
        io_buf* larger = io_buf_create(static_cast<uint32_t>(capacity));
        if (!larger) return 1001;
        io_buf_delete(m_output);
        m_output = larger;
    }
    m_vbvSize = params.vbvSize;
    m_bitRate = params.bitRate;
    m_clockTick = params.frameDuration % 1001 == 0 ? 1001 : 1000;
    m_sei = params.useSeiMessage > 0;
    m_idrTimeOlder = params.firstDts;
    m_idrTimeNewer = params.firstDts;
    return m_sequence->initEncoderParams(params, deltaPocFlag, m_sei ? 1 : 0);
}

void KV_Frame::initMBTypes(int use16x16, int use16x8, int use8x16, int use8x8, int use8x4, int use4x8, int use4x4) {
    const int switches[7] = {use16x16, use16x8, use8x16, use8x8, use8x4, use4x8, use4x4};
    for (int i = 0; i < 7; ++i) m_useInterSearch[i] = switches[i];
}

int KV_Frame::writeParameterSet(NALU_t* unit, uint8_t* buffer, int* length, int capacity) {
    if (!unit) return 42;
    if (*length < 0 || *length > capacity) {
        FreeNALU(unit);
        return 42;
    }
    io_buf view = io_buf_view(buffer + *length, static_cast<uint32_t>(capacity - *length));
    const int bits = ::WriteNALU(&view, unit);
    FreeNALU(unit);
    if (bits < 0) {
        OS_LogError("KV_ENGINE", __FILE__, __LINE__, "Parameter set does not fit the %d-byte buffer", capacity);
        return 42;
    }
    *length += static_cast<int>(view.pos);
    return 0;
}

int KV_Frame::start_sequence_seq(uint8_t* buffer, int* length, int capacity) {
    return writeParameterSet(m_sequence->GenerateSeq_parameter_set_NALU(), buffer, length, capacity);
}

int KV_Frame::start_sequence_pic(uint8_t* buffer, int* length, int capacity) {
    return writeParameterSet(m_sequence->GeneratePic_parameter_set_NALU(), buffer, length, capacity);
}

int KV_Frame::workerCount(int configured, int processors, int height) {
    int n = configured > 0 ? configured : processors;
    const int rows = height / 16;
    if (n > rows) n = rows;
    return n < 1 ? 1 : n;
}

void KV_Frame::layoutSlices(int rows, int count, bool pairs, int* heights) {
    const int unit = pairs ? 2 : 1;
    const int each = ((rows / unit) / count) * unit;
    for (int i = 0; i < count; ++i) heights[i] = each;
    int rest = rows - count * each;
    if (rest > 0) {
        heights[count - 1] += unit;
        rest -= unit;
    }
    for (int i = 0; rest > 0; i = (i + 1) % count) {
        heights[i] += unit;
        rest -= unit;
    }
}

int KV_Frame::initGlobal(int numSlices, int searchRange, int interlace, int deblockingControl, int pocType,
                         int sliceBorderQp, int entropyMode, int deltaPoc, int, int, int, int speed, int useOverScan,
                         int overscanLeft, int overscanRight, int overscanTop, int overscanBottom) {
    deleteSlices(m_slices, m_numSlices);
    m_numSlices = 0;
    m_interlace = interlace;
    const uint8_t overscan[5] = {static_cast<uint8_t>(useOverScan), static_cast<uint8_t>(overscanLeft),
                                 static_cast<uint8_t>(overscanRight), static_cast<uint8_t>(overscanTop),
                                 static_cast<uint8_t>(overscanBottom)};

    const bool pairs = interlace >= 3;
    const int rows = m_height / 16;
    int count = numSlices < 1 ? 1 : (numSlices > kMaxSlices ? kMaxSlices : numSlices);
    while (count > 1 && (rows / (pairs ? 2 : 1)) < count) --count;
    int heights[kMaxSlices];
    layoutSlices(rows, count, pairs, heights);
    const int widthMbs = m_width / 16;
    int firstRow = 0, firstMb = 0;
    int sliceFirstMb[kMaxSlices];
    for (int i = 0; i < count; ++i) {
        m_sliceHeight[i] = heights[i] * 16;
        m_sliceFirstRow[i] = firstRow;
        m_sliceMbCount[i] = heights[i] * widthMbs;
        sliceFirstMb[i] = i < count - 1 ? firstMb : m_numMBs - m_sliceMbCount[i];
        firstRow += m_sliceHeight[i];
        firstMb += m_sliceMbCount[i];
    }
    for (int i = 0; i < count; ++i) {
        KV_SliceParameters p;
        std::memset(&p, 0, sizeof p);
        p.width = m_width;
        p.height = m_sliceHeight[i];
        p.numRef = m_numRefFrames;
        p.sliceIndex = i;
        p.sliceCount = count;
        p.firstMb = sliceFirstMb[i];
        p.deblockControl = deblockingControl;
        p.pocType = pocType;
        p.halfPelOnly = m_deActivateQPel;
        for (int k = 0; k < 7; ++k) p.partitions[k] = m_useInterSearch[k];
        p.entropyMode = entropyMode;
        p.searchRange = searchRange;
        p.interlace = interlace;
        p.borderQpOption = static_cast<uint8_t>(sliceBorderQp);
        p.deltaPocZero = static_cast<uint8_t>(deltaPoc);
        p.speed = speed;
        p.aboveHeight = i > 0 ? m_sliceHeight[i - 1] : 0;
        p.belowHeight = i < count - 1 ? m_sliceHeight[i + 1] : 0;
        std::memcpy(p.overscan, overscan, 5);
        p.externalFieldMap = 1;
        p.subMbLimit = m_sequence->m_maxSubMbLimit;
        p.workers = count == 1 ? m_workers : 1;
        p.bitstreamBuffer = m_sliceBuffer + static_cast<size_t>(4) * m_width * m_sliceFirstRow[i];
        m_slices[i] = createSlice(p);
        if (!m_slices[i]) {
            OS_LogError("KV_ENGINE", __FILE__, __LINE__, "Out of memory for slice %d of %d", i, count);
            deleteSlices(m_slices, i);
            return 1001;
        }
    }
    m_numSlices = count;
    return 0;
}

void KV_Frame::setDtsAndPreviousSkipAndVbvFilling(uint32_t dts, bool previousDropped, double vbvFilling) {
    if (!previousDropped) m_idrTimeOlder = m_idrTimeNewer;
    m_vbvFilling = vbvFilling;
    m_dts = dts;
}

void KV_Frame::init_frame(int type, LA_FieldImage*) {
    m_type = type;
}

bool KV_Frame::encode_one_frame(int qp, int type, int deblockingMode, bool idr, int reserved, bool previousDropped,
                                LA_FieldImage* picture, int* bytes, KV_AUParams*, bool codingAgain, bool allSkip,
                                bool interpolate) {
    m_deblockingMode = deblockingMode;
    m_idr = idr;
    m_lastError = 0;
    if (!previousDropped && !codingAgain) {
        m_previousFrameNum = m_frameNum;
        m_previousIdrPicId = m_idrPicId;
    }
    if (idr) {
        m_frameNum = 0;
        m_idrPicId = m_previousIdrPicId % 2 + 1;
        if (m_previousIdrPicId < 0) m_idrPicId = 0;
    } else {
        m_frameNum = m_previousFrameNum + 1;
        m_idrPicId = m_previousIdrPicId;
    }
    fseek_buf(m_output, 0, 0);
    init_frame(type, picture);
    if (!picture || m_numSlices == 0) return false;

    const uint8_t* y = picture->m_Ydata;
    const uint8_t* u = picture->m_Udata;
    const uint8_t* v = picture->m_Vdata;
    const int pitch = static_cast<int>(picture->m_pitchE);
    const int widthMbs = m_width / 16;
    int mbsAbove = 0;
    for (int i = 0; i < m_numSlices; ++i) {
        KV_SliceInitParameters& r = m_records[i];
        const int row = m_sliceFirstRow[i];
        r.framesSinceIdr = m_frameNum;
        r.idrPicId = m_idrPicId;
        r.type = type;
        r.qp = qp;
        r.idc = deblockingMode;
        r.y = y + static_cast<size_t>(row) * pitch;
        r.u = u + static_cast<size_t>(row / 2) * (pitch / 2);
        r.v = v + static_cast<size_t>(row / 2) * (pitch / 2);
        r.mbCount = m_sliceMbCount[i];
        r.idr = idr ? 1 : 0;
        r.reserved = reserved;
        r.lookAheadRecords = picture->m_useMotionVectors && picture->m_blocks
                                 ? picture->m_blocks + static_cast<size_t>(widthMbs) * (row / 16)
                                 : nullptr;
        r.intraHint = picture->m_useMotionVectors && picture->m_intra4x4Map ? picture->m_intra4x4Map + mbsAbove
                                                                             : nullptr;
        r.fieldMap = picture->m_fieldMap ? picture->m_fieldMap + mbsAbove / 2 : nullptr;
        r.interpolate = interpolate ? 1 : 0;
        r.codingAgain = codingAgain ? 1 : 0;
        r.allSkip = allSkip ? 1 : 0;
        r.lumaInputPitch = pitch;
        r.chromaInputPitch = pitch / 2;
        mbsAbove += m_sliceMbCount[i];
    }
    m_mvLength = 0;
    m_textureLength = 0;
    const int coded = encodeSlices(m_slices, m_numSlices, m_records, bytes);
    *bytes += 5 * m_numSlices;
    for (int i = 0; i < m_numSlices; ++i) {
        if (KV_Bitstream__hasOverflowed(m_slices[i]->getBitstream())) {
            OS_LogError("KV_ENGINE", __FILE__, __LINE__, "Slice %d overflows its %d-byte share", i,
                        KV_Bitstream__getCapacity(m_slices[i]->getBitstream()));
            m_lastError = 42;
        }
    }
    if (coded == m_numMBs && deblockingMode == 0 && m_numSlices >= 2 && !allSkip) deblockSlices(type);
    else if (coded == m_numMBs && deblockingMode == 0 && m_numSlices >= 2) padSlices();
    return false;
}

void KV_Frame::deblockSlices(int type) {
    for (int i = 0; i < m_numSlices; ++i) {
        KV_Slice* s = m_slices[i];
        KV_Slice* a = i > 0 ? m_slices[i - 1] : nullptr;
        m_loopFilter->init_slice_LF0(m_interlace, s->height(), s->recY(), s->recU(), s->recV(), s->refIdxRows(),
                                     s->mvRows(), s->getMbBuffer(), a ? a->height() : 0, a ? a->recY() : nullptr,
                                     a ? a->recU() : nullptr, a ? a->recV() : nullptr,
                                     a ? a->refIdxRows() : nullptr, a ? a->mvRows() : nullptr,
                                     a ? a->getMbBuffer() : nullptr);
        m_loopFilter->set_slice_params(m_deblockingMode, 0, 0);
        m_loopFilter->deblockSlice(type);
    }
    padSlices();
}

void KV_Frame::padSlices() {
    for (int i = 0; i < m_numSlices; ++i) {
        KV_Slice* s = m_slices[i];
        horPadd_16_c(s->recY(), m_width, s->height());
        horPadd_8_c(s->recU(), m_width / 2, s->height() / 2);
        horPadd_8_c(s->recV(), m_width / 2, s->height() / 2);
    }
}

void KV_Frame::start_sequence_sei() {
    if (m_idr) m_idrTimeNewer = m_dts;
    const double v = m_vbvSize, b = m_bitRate > 0 ? m_bitRate : 1, f = m_vbvFilling;
    const int delay = static_cast<int>((v - 8 * f) * 90000 / b + 0.50001);
    const int offset = static_cast<int>(v * 90000 / b + 0.50001) - delay;
    // Decoding times are 32-bit and may wrap forwards; a difference that reads
    // as negative means the host's time stepped back, and the picture is then
    // due at once rather than some 2^32 ticks later.
    const int32_t sinceIdr = static_cast<int32_t>(m_dts - m_idrTimeOlder);
    const int cpbRemovalDelay =
        sinceIdr > 0 ? static_cast<int>((static_cast<int64_t>(sinceIdr) + m_clockTick / 2) / m_clockTick) : 0;
    if (m_pendingSei) FreeNALU(m_pendingSei);
    m_pendingSei = m_sequence->GenerateSei_Messages_NALU(m_idr, delay, offset, cpbRemovalDelay, 0);
}

int KV_Frame::getbitstream(int* size) {
    int total = 0;
    if (m_sei) {
        start_sequence_sei();
        if (m_pendingSei) total += 4 + m_pendingSei->len;
    }
    if (m_idr)
        total += 5 * m_numSlices;
    else
        total += 4 * m_numSlices + (m_pendingSei ? 0 : 1);
    m_mvLength = 0;
    m_textureLength = 0;
    for (int i = 0; i < m_numSlices; ++i) {
        KV_Bitstream* b = m_slices[i]->getBitstream();
        total += KV_Bitstream__getBytePos(b);
        m_mvLength += KV_Bitstream__getMVLength(b);
        m_textureLength += KV_Bitstream__getTextureLength(b);
    }
    *size = total;
    return 0;
}

int KV_Frame::writeUnit(KV_Bitstream* sliceStream) {
    const bool fourBytes = m_output->pos == 0 || m_idr;
    const uint8_t header = m_idr ? 0x65 : (m_type == 2 ? 0x01 : 0x41);
    const uint8_t startCode[5] = {0, 0, 0, 1, header};
    if (fwrite_buf(startCode + (fourBytes ? 0 : 1), 1, fourBytes ? 5 : 4, m_output) < 0) return 42;
    const int n = KV_Bitstream__getBytePos(sliceStream);
    if (n > 0 && fwrite_buf(KV_Bitstream__getStreamBuffer(sliceStream), 1, static_cast<size_t>(n), m_output) < 0)
        return 42;
    return 0;
}

int KV_Frame::writebitstream(KV_Vbv* vbv, uint8_t** data, uint32_t* length) {
    int result = m_lastError;
    if (m_pendingSei) {
        m_pendingSei->startcodeprefix_len = 4;
        if (::WriteNALU(m_output, m_pendingSei) < 0) result = 42;
        FreeNALU(m_pendingSei);
        m_pendingSei = nullptr;
    }
    m_intraMBs = 0;
    for (int i = 0; i < m_numSlices && result == 0; ++i) {
        result = writeUnit(m_slices[i]->getBitstream());
        m_intraMBs += KV_Bitstream__getNbOfIntraMBs(m_slices[i]->getBitstream());
    }
    if (result == 0 && vbv && vbv->m_stuffing != 0) {
        if (!(vbv->m_stuffing >= 5)) OS_Assert("NorrelH264/KV_Core/KV_Frame", 889, "vbv->m_stuffing >= 5");
        NALU_t* filler = GenerateFillerNALU(vbv->m_stuffing - 5 > 0 ? vbv->m_stuffing - 5 : 0);
        if (!filler || ::WriteNALU(m_output, filler) < 0) result = 42;
        if (filler) FreeNALU(filler);
    }
    *data = m_output->data;
    *length = m_output->pos;
    return result;
}

int KV_Frame::getReconstructed(KV_ReconstructedYuv* reconstructed) {
    if (!reconstructed || !reconstructed->planes) return 1;
    // A caller that states its array's length is never written past it.
    if (reconstructed->sliceCount != 0 && reconstructed->sliceCount < static_cast<uint32_t>(m_numSlices)) return 8;
    reconstructed->sliceCount = static_cast<uint32_t>(m_numSlices);
    for (int i = 0; i < m_numSlices; ++i) {
        m_slices[i]->finishPicture();
        KV_ReconstructedPlane& p = reconstructed->planes[i];
        p.y = m_slices[i]->recY();
        p.cb = m_slices[i]->recU();
        p.cr = m_slices[i]->recV();
        p.width = static_cast<uint32_t>(m_width);
        p.height = static_cast<uint32_t>(m_slices[i]->height());
        p.stride = static_cast<uint32_t>(m_width + 32);
    }
    return 0;
}
