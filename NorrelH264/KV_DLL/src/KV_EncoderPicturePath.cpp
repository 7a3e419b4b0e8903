#include "KV_EncoderPicturePath.h"

#include <new>

#include "KV_Engine.h"
#include "LA_Frame.h"

namespace {

LA_FieldImage* imageOf(LA_Frame* frame) { return frame ? frame->m_image : nullptr; }

class KV_EncoderPicturePath : public KV_PicturePath {
public:
    explicit KV_EncoderPicturePath(KV_Engine* engine) : m_engine(engine) {}

    bool codes() const override { return m_engine->encoder() != nullptr; }
    int encode(LA_Frame* frame, KV_AUParams* units) override {
        KV_Encoder* e = m_engine->encoder();
        return e ? e->encode(imageOf(frame), units) : 1004;
    }
    int getbitstream() override {
        KV_Encoder* e = m_engine->encoder();
        return e ? e->getbitstream() : 1;
    }
    int writebitstream(int* count, LA_Frame* frame, KV_OutputParams* output) override {
        KV_Encoder* e = m_engine->encoder();
        return e ? e->writebitstream(count, imageOf(frame), output) : 42;
    }
    int getReconstructed(KV_ReconstructedYuv* reconstructed) override {
        KV_Encoder* e = m_engine->encoder();
        return e ? e->getReconstructed(reconstructed) : 1;
    }

private:
    KV_Engine* m_engine;
};

}  // namespace

std::unique_ptr<KV_PicturePath> KV_CreatePicturePath(KV_Engine* engine) {
    return std::unique_ptr<KV_PicturePath>(new (std::nothrow) KV_EncoderPicturePath(engine));
}
