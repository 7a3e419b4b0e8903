#include "KV_Engine.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "OS_Log.h"

namespace {

// Log lines keep the source positions hosts have always filtered on.
constexpr const char* kFile = "KV_Engine";
constexpr int kDsiWorkBufferSize = 16384;

}  // namespace

KV_Engine::KV_Engine(KV_LookAheadFactory lookAheadFactory, std::unique_ptr<KV_PicturePath> picturePath)
    : m_magicNumber(12345), m_lookAheadFactory(lookAheadFactory), m_picturePath(std::move(picturePath)) {
    OS_LogWarning("KV_ENGINE", kFile, 120, "A KV_Engine has been created\n");
}

KV_Engine::~KV_Engine() {
    if (m_lookAhead && m_poppedFrame) m_lookAhead->release(m_poppedFrame);
    delete m_encoder;
    std::free(m_params);
    m_magicNumber = 0;
}

void KV_Engine::initParamsAck(const KV_EncodingParams& params) {
    std::memcpy(m_params, &params, sizeof params);
    m_forceTimestamps = params.forceTimestamps != 0;
    // Exact bytes per frame: (bitRate / 8) * frameDuration / timeScale as a
    // whole part and a remainder in 1/timeScale bytes, in 64 bits.
    const uint64_t bytesPerSecond = params.bitRate / 8;
    const uint64_t timeScale = params.timeScale;
    if (timeScale == 0) {
        m_bytesPerFrame = m_bytesPerFrame2 = m_bytesPerFrameRemainder = 0;
        return;
    }
    const uint64_t q = bytesPerSecond / timeScale;
    const uint64_t r = bytesPerSecond % timeScale;
    const uint64_t duration = params.frameDuration;
    m_bytesPerFrame = static_cast<uint32_t>(q * duration + (r * duration) / timeScale);
    m_bytesPerFrameRemainder = static_cast<uint32_t>((r * duration) % timeScale);
    m_bytesPerFrame2 = m_bytesPerFrame;
}

int KV_Engine::init(const KV_EncodingParams* params) {
    if (!params) return 1;
    std::free(m_params);
    m_params = static_cast<KV_EncodingParams*>(std::calloc(1, sizeof(KV_EncodingParams)));
    if (!m_params) return 1;
    m_frameCounter = 0;
    m_runningTime = 0;
    OS_LogWarning("KV_ENGINE", kFile, 153, "INIT BEGIN ...\n");

    initParamsAck(*params);
    m_avgBitrate = params->bitRate;
    m_maxBitrate = params->bitRate;
    m_bufferSize = params->vbvSize;

    delete m_encoder;
    m_encoder = new (std::nothrow) KV_Encoder();
    if (!m_encoder) {
        OS_LogWarning("KV_ENGINE", kFile, 176, "ERROR\n");
        return 1;
    }
    const uint64_t vbvBytes = (uint64_t{params->vbvSize} + 7) / 8;
    if (m_encoder->createVbv(static_cast<int>(vbvBytes), static_cast<int>(params->vbvFilling),
                             static_cast<int>(params->vbvFillingRemainder), static_cast<int>(m_bytesPerFrame),
                             static_cast<int>(m_bytesPerFrameRemainder), static_cast<int>(params->timeScale),
                             static_cast<int>(m_bytesPerFrame2), 1) != 0) {
        OS_LogWarning("KV_ENGINE", kFile, 176, "ERROR\n");
        return 1;
    }
    const int result = m_encoder->initParams(*params);
    m_forceTimestamps = params->forceTimestamps != 0;

    if (params->lookAhead) {
        m_doubleEncoding = params->doubleEncoding != 0;
        if (m_doubleEncoding && params->width != 720) {
            OS_LogWarning("KV_ENGINE", kFile, 234, "Input has to be full D1 to use DoubleEncoding\n");
            m_doubleEncoding = false;
        }
        if (params->numRefFrames > 5) return 1;
        if (m_lookAheadFactory) {
            if (m_lookAhead && m_poppedFrame) m_lookAhead->release(m_poppedFrame);
            m_lookAhead = m_lookAheadFactory(*m_params, m_doubleEncoding);
            if (!m_lookAhead) return 1;
        }
    }
    m_poppedFrame = nullptr;
    OS_LogWarning("KV_ENGINE", kFile, 255, "INIT END   ...\n");
    return result;
}

int KV_Engine::encodeDSI(uint8_t** data, uint32_t* length) {
    *data = nullptr;
    *length = 0;
    if (!m_encoder) return 3;
    auto* work = static_cast<uint8_t*>(std::malloc(kDsiWorkBufferSize));
    if (!work) return 1001;
    const int written = m_encoder->encodeDSI(work, kDsiWorkBufferSize);
    if (written < 0) {
        std::free(work);
        return 42;
    }
    auto* exact = static_cast<uint8_t*>(std::malloc(written > 0 ? static_cast<size_t>(written) : 1));
    if (!exact) {
        std::free(work);
        return 1001;
    }
    std::memcpy(exact, work, static_cast<size_t>(written));
    std::free(work);
    *data = exact;
    *length = static_cast<uint32_t>(written);
    return 0;
}

int KV_Engine::encodeCurrentFrame(uint32_t timestamp, uint8_t* data, KV_AUParams* units) {
    if (!m_lookAhead || !m_picturePath || !m_picturePath->codes()) return 1004;
    if (m_poppedFrame) {
        m_lookAhead->release(m_poppedFrame);
        m_poppedFrame = nullptr;
    }
    const int width = static_cast<int>(m_params->width);
    const int height = static_cast<int>(m_params->height);
    const size_t lumaSize = static_cast<size_t>(width) * height;
    const int pushed = data ? m_lookAhead->push(data, data + lumaSize, data + lumaSize * 5 / 4, width, width / 2,
                                                int64_t{timestamp})
                            : m_lookAhead->push(nullptr, nullptr, nullptr, width, width / 2, int64_t{timestamp});
    if (pushed != 0) return 54;

    LA_Frame* frame = nullptr;
    const int popped = m_lookAhead->pop(&frame);
    if (popped == 9) return 9;
    if (popped == 4) return 3;
    if (popped != 0 || !frame) return 55;
    m_poppedFrame = frame;
    m_codingFrame = frame;
    m_currentTimestamp = m_lookAhead->timestampOf(frame);
    // The adaptive spatial filter rewrites the picture in place, and the
    // look-ahead's thread may still read it as the reference of the newest
    // picture.
    if (m_params->adaptiveSpatialFilter) m_lookAhead->finishAnalysis();
    // A picture released by a call without data (the flush at the end of
    // input) is coded like any other.
    const int coded = m_picturePath->encode(frame, units);
    if (coded != 0) return coded;
    m_pendingPicture = true;
    return 0;
}

int KV_Engine::getbitstream(KV_OutputParams* output) {
    if (!m_pendingPicture || !m_picturePath || !output || !output->auParams) return 3;
    m_pendingPicture = false;
    m_runningTime += m_params->frameDuration;
    output->nbAUs = 0;
    m_encoder->setDtsForFrame(m_currentTimestamp);
    int count = 0;
    if (m_picturePath->getbitstream() != 0 || m_picturePath->writebitstream(&count, m_codingFrame, output) != 0) {
        return 42;
    }
    for (int i = 0; i < count; ++i) {
        const KV_AUParams& unit = output->auParams[i];
        const uint32_t time = m_forceTimestamps ? m_currentTimestamp : m_runningTime;
        output->reserved04 = 0;
        if (unit.length == 0) {
            OS_LogWarning("KV_ENGINE", kFile, 480, "%8d(%d) HAS BEEN SKIPPED BY RC, Q=%2d\n",
                          static_cast<int>(m_frameCounter), static_cast<int>(unit.frameType),
                          static_cast<int>(unit.qp));
            continue;
        }
        if (!(m_refCts0 <= time)) OS_Assert(kFile, 515, "m_ref_CTS_0 <= cts");
        if (unit.frameType == 0 || unit.frameType == 1) {
            m_refCts0 = m_refCts1;
            m_refCts1 = time;
        }
        KV_AUParams& entry = output->auParams[output->nbAUs];
        entry.dts = time;
        entry.cts = time;
        ++output->nbAUs;
    }
    if (m_lookAhead) {
        output->laFrame = m_poppedFrame;
        if (m_codingFrame) m_lookAhead->update(m_codingFrame, output->auParams[0]);
    }
    ++m_frameCounter;
    return 0;
}

int KV_Engine::getReconstructed(KV_ReconstructedYuv* reconstructed) {
    if (!m_picturePath) return 1004;
    return m_picturePath->getReconstructed(reconstructed);
}

int KV_Engine::deInit() {
    delete m_encoder;
    m_encoder = nullptr;
    return 0;
}
