/* Media types, samples and the sample pool. */
#include <gtest/gtest.h>

#include <string.h>

#include <array>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CFK_MediaSample.h"
#include "CFK_MediaTypes.h"
#include "FK_TestFakes.h"

namespace {

TEST(FkMediaTypeTest, NewTypesAreZeroExceptPixelFormat)
{
    CFK_VideoMediaType v;
    EXPECT_EQ(FK_MEDIA_VIDEO, v.getKind());
    EXPECT_EQ(5, v.getPixelFormat());
    EXPECT_EQ(0, v.getWidth());
    EXPECT_EQ(0, v.getHeight());
    EXPECT_EQ(0.0, v.getFrameRate());
    EXPECT_EQ(0, v.getStride());
    EXPECT_EQ(0, v.getPlaneHeight());
    EXPECT_EQ(0u, v.getTimeScale());
    CFK_AudioMediaType a;
    EXPECT_EQ(FK_MEDIA_AUDIO, a.getKind());
    EXPECT_EQ(0, a.getSampleRate());
    EXPECT_EQ(0, a.getChannels());
    EXPECT_EQ(0, a.getSampleFormat());
    EXPECT_EQ(0u, a.getTimeScale());
    CFK_StreamMediaType s;
    EXPECT_EQ(FK_MEDIA_STREAM, s.getKind());
    EXPECT_EQ(0u, s.getTimeScale());
    EXPECT_EQ(0u, s.getBufferSize());
    EXPECT_EQ(0u, s.getMaxBitrate());
    EXPECT_EQ(0u, s.getAvgBitrate());
    EXPECT_EQ(0.0, s.getFrameRate());
    const void* data = &s;
    uint32_t len = 1;
    s.getDecoderInfo(&data, &len);
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, len);
    EXPECT_EQ(0, s.getStreamType() + s.getObjectType() + s.getWidth() + s.getHeight() + s.getExtra16());
}

TEST(FkMediaTypeTest, QueryInterfaceByClassAndCommonId)
{
    IFK_VideoMediaType* v = makeVideoType(10, 10);
    void* out = v;
    EXPECT_EQ(FK_E_NOINTERFACE, v->QueryInterface(IID_IFK_AudioMediaType, &out));
    EXPECT_EQ(nullptr, out);
    ASSERT_EQ(0u, v->QueryInterface(IID_IFK_MediaType, &out));
    EXPECT_EQ(static_cast<IFK_MediaType*>(v), out);
    EXPECT_EQ(1, v->Release()); /* the query added exactly one reference */
    v->Release();
}

TEST(FkMediaTypeTest, CloneIsIndependentAndHoldsTheFirstReference)
{
    CFK_StreamMediaType* s = new CFK_StreamMediaType();
    s->AddRef();
    unsigned char dsi[30];
    for (int i = 0; i < 30; ++i)
        dsi[i] = static_cast<unsigned char>(i);
    ASSERT_EQ(0u, s->setDecoderInfo(dsi, 30));
    s->setObjectType(32);
    s->setFrameRate(29.97);
    s->setExtra16(0xBEEF);
    IFK_MediaType* c = nullptr;
    ASSERT_EQ(0u, s->clone(&c));
    void* itf = nullptr;
    ASSERT_EQ(0u, c->QueryInterface(IID_IFK_StreamMediaType, &itf));
    IFK_StreamMediaType* cs = static_cast<IFK_StreamMediaType*>(itf);
    EXPECT_EQ(1, c->Release()); /* clone gave 1, the query 1 more */

    unsigned char other[30];
    memset(other, 0xFF, sizeof(other));
    s->setDecoderInfo(other, 30);
    const void* data = nullptr;
    uint32_t len = 0;
    cs->getDecoderInfo(&data, &len);
    ASSERT_EQ(30u, len);
    EXPECT_EQ(0, memcmp(dsi, data, 30));
    EXPECT_EQ(32, cs->getObjectType());
    EXPECT_EQ(29.97, cs->getFrameRate());
    EXPECT_EQ(0xBEEF, cs->getExtra16());
    EXPECT_EQ(0, cs->Release());
    s->Release();
}

TEST(FkMediaTypeTest, NullDecoderInfoKeepsLengthWithoutBlock)
{
    CFK_StreamMediaType s;
    const unsigned char one[1] = {7};
    s.setDecoderInfo(one, 1);
    EXPECT_EQ(0u, s.setDecoderInfo(nullptr, 12));
    const void* data = one;
    uint32_t len = 0;
    s.getDecoderInfo(&data, &len);
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(12u, len);
}

/* ---- interface tables ---- */

/* A component built elsewhere to the published tables, as a C compiler
 * would lay it out: an object whose first word points at an array of
 * functions, one a slot, each recording the slot it stands in. A call
 * through our interface lands on the slot the compiler gave that
 * operation. (A virtual destructor takes two slots: complete object, then
 * deleting.) */
int g_reachedSlot = -1;

template <int Slot> void recordSlot() { g_reachedSlot = Slot; }

constexpr int kTableSlots = 48;

template <size_t... Slot> std::array<void (*)(), sizeof...(Slot)> slotTable(std::index_sequence<Slot...>)
{
    return { &recordSlot<static_cast<int>(Slot)>... };
}

struct TableObject
{
    const void* table;
};

template <class Interface> struct Operation
{
    const char* name; /* "destructor" takes two slots */
    std::function<void(Interface*)> call;
};

/* For each operation in the order given: the slot it should have and the
 * slot a call through the interface reached. */
template <class Interface>
std::vector<std::pair<int, int>> slotsOf(const std::vector<Operation<Interface>>& operations)
{
    static const std::array<void (*)(), kTableSlots> table = slotTable(std::make_index_sequence<kTableSlots>());
    TableObject object{ table.data() };
    std::vector<std::pair<int, int>> slots;
    int slot = 0;
    for (const Operation<Interface>& operation : operations) {
        Interface* component = reinterpret_cast<Interface*>(&object);
        /* The compiler must not know the object, or it could call the
         * operation directly. */
        asm volatile("" : "+r"(component));
        g_reachedSlot = -1;
        operation.call(component);
        slots.emplace_back(slot, g_reachedSlot);
        slot += std::string(operation.name) == "destructor" ? 2 : 1;
    }
    return slots;
}

/* The operations every media type begins with, in table order. */
template <class Interface> std::vector<Operation<Interface>> commonOperations()
{
    return {
        { "QueryInterface",
          [](Interface* t) {
              void* out = nullptr;
              t->QueryInterface(IID_IFK_MediaType, &out);
          } },
        { "AddRef", [](Interface* t) { t->AddRef(); } },
        { "Release", [](Interface* t) { t->Release(); } },
        { "getKind", [](Interface* t) { t->getKind(); } },
        { "setTimeScale", [](Interface* t) { t->setTimeScale(1); } },
        { "getTimeScale", [](Interface* t) { t->getTimeScale(); } },
        { "clone",
          [](Interface* t) {
              IFK_MediaType* out = nullptr;
              t->clone(&out);
          } },
    };
}

template <class Interface>
void expectTableOrder(std::vector<Operation<Interface>> operations, const char* type)
{
    std::vector<Operation<Interface>> all = commonOperations<Interface>();
    all.insert(all.end(), operations.begin(), operations.end());
    ASSERT_LT(all.size() + 1, static_cast<size_t>(kTableSlots));
    const std::vector<std::pair<int, int>> slots = slotsOf(all);
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(slots[i].first, slots[i].second) << type << " " << all[i].name;
}

/* The operations keep the slots components built elsewhere call them by:
 * the published order, the destructor after the last published operation
 * and later additions after it. */
TEST(FkMediaTypeTest, OperationsKeepThePublishedTableOrder)
{
    using V = IFK_VideoMediaType;
    expectTableOrder<V>(
        {
            { "setWidth", [](V* v) { v->setWidth(1); } },
            { "setHeight", [](V* v) { v->setHeight(1); } },
            { "setFrameRate", [](V* v) { v->setFrameRate(1.0); } },
            { "setStride", [](V* v) { v->setStride(1); } },
            { "setPlaneHeight", [](V* v) { v->setPlaneHeight(1); } },
            { "setPixelFormat", [](V* v) { v->setPixelFormat(1); } },
            { "getWidth", [](V* v) { v->getWidth(); } },
            { "getHeight", [](V* v) { v->getHeight(); } },
            { "getFrameRate", [](V* v) { v->getFrameRate(); } },
            { "getStride", [](V* v) { v->getStride(); } },
            { "getPlaneHeight", [](V* v) { v->getPlaneHeight(); } },
            { "getPixelFormat", [](V* v) { v->getPixelFormat(); } },
            { "destructor", [](V* v) { v->~V(); } },
            { "setPixelAspect", [](V* v) { v->setPixelAspect(1, 1); } },
            { "getPixelAspect",
              [](V* v) {
                  int32_t num = 0;
                  int32_t den = 0;
                  v->getPixelAspect(&num, &den);
              } },
        },
        "video");
    using A = IFK_AudioMediaType;
    expectTableOrder<A>(
        {
            { "setSampleRate", [](A* a) { a->setSampleRate(1); } },
            { "setChannels", [](A* a) { a->setChannels(1); } },
            { "setSampleFormat", [](A* a) { a->setSampleFormat(1); } },
            { "getSampleRate", [](A* a) { a->getSampleRate(); } },
            { "getChannels", [](A* a) { a->getChannels(); } },
            { "getSampleFormat", [](A* a) { a->getSampleFormat(); } },
            { "destructor", [](A* a) { a->~A(); } },
            { "setChannelLayout", [](A* a) { a->setChannelLayout(3); } },
            { "getChannelLayout", [](A* a) { a->getChannelLayout(); } },
        },
        "audio");
    using S = IFK_StreamMediaType;
    expectTableOrder<S>(
        {
            { "setStreamType", [](S* s) { s->setStreamType(1); } },
            { "setObjectType", [](S* s) { s->setObjectType(1); } },
            { "setBufferSize", [](S* s) { s->setBufferSize(1); } },
            { "setMaxBitrate", [](S* s) { s->setMaxBitrate(1); } },
            { "setAvgBitrate", [](S* s) { s->setAvgBitrate(1); } },
            { "setDecoderInfo", [](S* s) { s->setDecoderInfo(nullptr, 0); } },
            { "setWidth", [](S* s) { s->setWidth(1); } },
            { "setHeight", [](S* s) { s->setHeight(1); } },
            { "setFrameRate", [](S* s) { s->setFrameRate(1.0); } },
            { "setExtra16", [](S* s) { s->setExtra16(1); } },
            { "getStreamType", [](S* s) { s->getStreamType(); } },
            { "getObjectType", [](S* s) { s->getObjectType(); } },
            { "getBufferSize", [](S* s) { s->getBufferSize(); } },
            { "getMaxBitrate", [](S* s) { s->getMaxBitrate(); } },
            { "getAvgBitrate", [](S* s) { s->getAvgBitrate(); } },
            { "getDecoderInfo",
              [](S* s) {
                  const void* data = nullptr;
                  uint32_t length = 0;
                  s->getDecoderInfo(&data, &length);
              } },
            { "getWidth", [](S* s) { s->getWidth(); } },
            { "getHeight", [](S* s) { s->getHeight(); } },
            { "getFrameRate", [](S* s) { s->getFrameRate(); } },
            { "getExtra16", [](S* s) { s->getExtra16(); } },
            { "destructor", [](S* s) { s->~S(); } },
            { "setEncoderDelay", [](S* s) { s->setEncoderDelay(1); } },
            { "getEncoderDelay", [](S* s) { s->getEncoderDelay(); } },
        },
        "stream");
}

TEST(FkMediaSampleTest, AttributesAndFlags)
{
    CFK_MediaSample* s = CFK_MediaSample::Create(0);
    s->AddRef();
    EXPECT_EQ(nullptr, s->getData());
    s->setAttribute(4, 99);
    EXPECT_EQ(0, s->getAttribute(4));
    s->setAttribute(3, -1);
    s->setFlags(4, 1);
    EXPECT_EQ(1, s->testFlags(6));
    EXPECT_EQ(0, s->testFlags(8));
    s->setFlags(256, 1);
    s->setFlags(4, 0);
    EXPECT_EQ(256, s->getAttribute(0));

    CFK_MediaSample* t = CFK_MediaSample::Create(16);
    t->AddRef();
    EXPECT_EQ(16u, t->getSize());
    s->copyAttributesTo(t);
    EXPECT_EQ(-1, t->getAttribute(3));
    EXPECT_EQ(1, t->testFlags(256));
    s->clearAttributes();
    EXPECT_EQ(0, s->testFlags(0xFFFFFFFFu));
    EXPECT_EQ(0, s->getAttribute(3));
    t->Release();
    s->Release();
}

IFK_SamplePool* makePool(int size, int count)
{
    CFK_SamplePool* pool = new CFK_SamplePool();
    pool->AddRef();
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setInt("sampleSize", size);
    bag->setInt("sampleCount", count);
    EXPECT_EQ(0u, pool->configure(bag));
    bag->Release();
    return pool;
}

TEST(FkSamplePoolTest, HandsOutLastFreeFirstThenFreshSamples)
{
    IFK_SamplePool* pool = makePool(1000, 3);
    IFK_MediaSample* s[4] = {};
    for (auto& p : s)
        ASSERT_EQ(0u, pool->getSample(1000, &p));
    EXPECT_NE(s[0], s[1]);
    EXPECT_NE(s[1], s[2]);
    EXPECT_NE(s[0], s[2]);
    EXPECT_EQ(1000u, s[3]->getSize());
    /* The fresh one is not pooled: its release destroys it. */
    EXPECT_EQ(0, s[3]->Release());
    void* first = s[0];
    EXPECT_EQ(1, s[0]->Release()); /* back to the pool's reference */
    IFK_MediaSample* again = nullptr;
    ASSERT_EQ(0u, pool->getSample(500, &again));
    EXPECT_EQ(first, again);

    IFK_MediaSample* big = nullptr;
    ASSERT_EQ(0u, pool->getSample(1001, &big));
    EXPECT_EQ(1001u, big->getSize());
    EXPECT_EQ(0, big->Release());
    IFK_MediaSample* empty = nullptr;
    ASSERT_EQ(0u, pool->getSample(0, &empty));
    EXPECT_EQ(nullptr, empty->getData());
    EXPECT_EQ(0u, empty->getSize());
    EXPECT_EQ(0, empty->Release());

    again->Release();
    s[1]->Release();
    s[2]->Release();
    pool->Release();
}

TEST(FkSamplePoolTest, SampleReleasedOnAnotherThreadReturnsToThePool)
{
    IFK_SamplePool* pool = makePool(64, 1);
    IFK_MediaSample* s = nullptr;
    ASSERT_EQ(0u, pool->getSample(64, &s));
    void* pooled = s;
    std::thread([s] { s->Release(); }).join();
    IFK_MediaSample* t = nullptr;
    ASSERT_EQ(0u, pool->getSample(64, &t));
    EXPECT_EQ(pooled, t);
    t->Release();
    pool->Release();
}

TEST(FkSamplePoolTest, ZeroSizeOrCountAlwaysMakesFreshSamples)
{
    const int shapes[][2] = {{0, 3}, {100, 0}};
    for (const auto& shape : shapes) {
        IFK_SamplePool* pool = makePool(shape[0], shape[1]);
        IFK_MediaSample* a = nullptr;
        ASSERT_EQ(0u, pool->getSample(50, &a));
        EXPECT_EQ(50u, a->getSize());
        EXPECT_EQ(0, a->Release()); /* only the caller held it */
        pool->Release();
    }
}

TEST(FkSamplePoolTest, HeldSampleOutlivesThePool)
{
    IFK_SamplePool* pool = makePool(32, 2);
    IFK_MediaSample* s = nullptr;
    ASSERT_EQ(0u, pool->getSample(32, &s));
    memset(s->getData(), 0x11, 32);
    EXPECT_EQ(0, pool->Release());
    /* Still usable (run under valgrind to catch a stale buffer). */
    memset(s->getData(), 0x22, 32);
    EXPECT_EQ(32u, s->getSize());
    EXPECT_EQ(0, s->Release());
}

} // namespace
