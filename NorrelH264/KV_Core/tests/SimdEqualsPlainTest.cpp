// Every SIMD kernel against its plain partner on seeded random inputs drawn
// from the domain the encoder feeds them: results, arrays written back, and
// the bytes around every written block compared bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KV_PixelCopy.h"
#include "KV_Quant.h"
#include "KV_RunLevel.h"
#include "KV_Sad.h"
#include "KV_Satd.h"
#include "KV_Transform.h"
#include "KernelTestSupport.h"

using kvtest::GuardedBytes;
using kvtest::Rng;

namespace {

// One line of the test table. The SIMD name does triple duty: it labels the test, appears in the
// trace and feeds the random seed, so it has to be unique and usable as a test name. The domain is
// descriptive text; the inputs are really chosen inside check.
struct PairCase {
    std::string simd;
    std::string plain;
    std::string domain;
    std::function<void(Rng&)> check;
};

// GoogleTest finds this overload through the type's namespace and prints the two names where it
// would otherwise dump the bytes of the object.
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.simd << " vs " << c.plain; }

using SadFn = int (*)(const uint8_t*, const uint8_t*, int);
using CopyFn = void (*)(uint8_t*, int, const uint8_t*, int);

// A picture block somewhere in a buffer: random offset 0..15, random pitch
// from the block width to 64 + width.
struct PictureBlock {
    // The unaligned offset and a pitch that need not be a multiple of 16 make an aligned load or
    // an assumed pitch in a kernel show up.
    PictureBlock(Rng& rng, int width, int height) {
        pitch = rng.range(width, 64 + width);
        offset = rng.range(0, 15);
        // The 16 bytes after the last row keep a full-register load that starts inside the block
        // within the buffer.
        storage.resize(static_cast<size_t>(pitch) * height + offset + 16);
        rng.fill(storage.data(), storage.size());
    }
    const uint8_t* block() const { return storage.data() + offset; }
    int pitch;
    int offset;
    std::vector<uint8_t> storage;
};

// A compact / fixed-pitch block at a random offset 0..15.
struct FixedBlock {
    // The 32 extra bytes cover the largest offset, 15, and leave at least 17 bytes after the block
    // for wide loads.
    FixedBlock(Rng& rng, size_t bytes) : offset(rng.range(0, 15)), storage(bytes + 32) {
        rng.fill(storage.data(), storage.size());
    }
    const uint8_t* block() const { return storage.data() + offset; }
    int offset;
    std::vector<uint8_t> storage;
};

// Compares in two steps: the plain kernel against a loop written out here, then the SIMD kernel
// against the plain one. An error shared by both kernels therefore still fails. blockPitch is the
// fixed pitch the kernel assumes for its first argument.
void checkSad(Rng& rng, SadFn simd, SadFn plain, int w, int h, int blockPitch) {
    FixedBlock block(rng, static_cast<size_t>(blockPitch) * h);
    PictureBlock picture(rng, w, h);
    // One round in four. Random pictures give large sums almost without exception; changing just
    // the two low bits keeps each difference at 3 or less, so a 16x16 sum is at most 768. The
    // exclusive or also keeps the sample within 8 bits.
    if (rng.range(0, 3) == 0)  // near matches, as in a motion search
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                picture.storage[picture.offset + r * picture.pitch + c] =
                    static_cast<uint8_t>(block.block()[r * blockPitch + c] ^ rng.range(0, 3));
    int direct = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) direct += std::abs(block.block()[r * blockPitch + c] - picture.block()[r * picture.pitch + c]);
    const int expected = plain(block.block(), picture.block(), picture.pitch);
    ASSERT_EQ(expected, direct) << "plain against direct loop, pitch " << picture.pitch;
    ASSERT_EQ(simd(block.block(), picture.block(), picture.pitch), expected) << "pitch " << picture.pitch;
}

// A fixedDstPitch of 0 means the kernel takes a destination pitch, which is then drawn at random;
// another value is the compact pitch built into the kernel.
void checkCopy(Rng& rng, CopyFn simd, CopyFn plain, int w, int h, int fixedDstPitch) {
    PictureBlock src(rng, w, h);
    const int dstPitch = fixedDstPitch ? fixedDstPitch : rng.range(w, 64 + w);
    const int dstOffset = rng.range(0, 15);
    // Both destinations have the same geometry, so the complete buffers can be compared, including
    // the gaps between rows.
    GuardedBytes a(w, h, dstPitch, dstOffset), b(w, h, dstPitch, dstOffset);
    simd(a.block(), dstPitch, src.block(), src.pitch);
    plain(b.block(), dstPitch, src.block(), src.pitch);
    ASSERT_EQ(a.storage, b.storage);
    // Needed besides the comparison above: if both kernels wrote past the block in the same way,
    // their buffers would still be equal.
    ASSERT_EQ(kvtest::touchedOutside(a.storage, a.block(), w, h, dstPitch), 0);
    // Checks against the source too, since two kernels that both fail to copy would agree with
    // each other.
    for (int r = 0; r < h; ++r) ASSERT_EQ(0, std::memcmp(a.block() + r * dstPitch, src.block() + r * src.pitch, w));
}

// 16-bit output arrays with guard values after them.
struct GuardedShorts {
    // The whole array starts with the guard pattern, not just the 8 values at the end. An output
    // entry that one kernel writes and the other skips therefore differs when the arrays are
    // compared.
    explicit GuardedShorts(size_t n) : count(n), values(n + 8, int16_t(0x5A5A)) {}
    // Looks at the values past count. It catches an overrun that both kernels share, which
    // comparing their arrays cannot show.
    bool guardIntact() const {
        for (size_t i = count; i < values.size(); ++i)
            if (values[i] != int16_t(0x5A5A)) return false;
        return true;
    }
    size_t count;
    std::vector<int16_t> values;
};

using ResidualFn = void (*)(int16_t*, const uint8_t*, const uint8_t*, int);

// predPitch is what the kernel assumes for the prediction: 16 for setm7 and 4 for setm7_new.
// Passing the wrong one would make the kernel read a different area from the one sized here.
void checkResidual(Rng& rng, ResidualFn simd, ResidualFn plain, int predPitch) {
    PictureBlock src(rng, 4, 4);
    FixedBlock pred(rng, static_cast<size_t>(predPitch) * 4);
    GuardedShorts a(16), b(16);
    simd(a.values.data(), src.block(), pred.block(), src.pitch);
    plain(b.values.data(), src.block(), pred.block(), src.pitch);
    ASSERT_EQ(a.values, b.values);
    ASSERT_TRUE(a.guardIntact());
}

// Separate from checkResidual because the arguments come in another order, with the source pitch
// before the prediction. The 256 prediction bytes are 16 rows at pitch 16.
void checkCopysub16x16(Rng& rng) {
    PictureBlock src(rng, 16, 16);
    FixedBlock pred(rng, 256);
    GuardedShorts a(256), b(256);
    copysub16x16_8to16_sse2(a.values.data(), src.block(), src.pitch, pred.block());
    copysub16x16_8to16_c(b.values.data(), src.block(), src.pitch, pred.block());
    ASSERT_EQ(a.values, b.values);
    ASSERT_TRUE(a.guardIntact());
}

using RunLevelFn = int (*)(const int16_t*, const int16_t*, int*, int16_t*, int16_t*);

// Quantised blocks as the transform stage makes them: empty, sparse or
// dense, mostly magnitude 1, a few up to the CAVLC limit; signs from coef.
void checkRunLevel(Rng& rng, RunLevelFn simd, RunLevelFn plain) {
    // The two arrays are drawn independently: magnitude decides which entries are coded and how
    // large they are, coef supplies the signs.
    int16_t coef[16], magnitude[16];
    const int density = rng.range(0, 3);  // 0: empty; then about 1/8, 1/2, 7/8 nonzero
    for (int i = 0; i < 16; ++i) {
        coef[i] = static_cast<int16_t>(rng.range(-4000, 4000));
        // Density 1 accepts one draw of eight, density 2 four and density 3 seven; density 0
        // leaves the block empty, the case where no level is found.
        const bool nonzero = density != 0 && rng.range(0, 7) < (density == 1 ? 1 : density == 2 ? 4 : 7);
        // Three of four nonzero entries become 1, and the rest spread over 2 to 2063, so both the
        // common small level and the large one occur.
        magnitude[i] = static_cast<int16_t>(!nonzero ? 0 : rng.range(0, 3) != 0 ? 1 : rng.range(2, 2063));
    }
    // Both costs start from the same random number. A kernel that adds to the cost and one that
    // overwrites it then give different results, which a start of 0 would hide.
    const int start = rng.range(0, 5000);
    int costA = start, costB = start;
    // The level arrays have room for one entry more than the 16 coefficients; the run arrays have
    // exactly 16.
    GuardedShorts levelsA(17), levelsB(17), runsA(16), runsB(16);
    const int a = simd(coef, magnitude, &costA, levelsA.values.data(), runsA.values.data());
    const int b = plain(coef, magnitude, &costB, levelsB.values.data(), runsB.values.data());
    ASSERT_EQ(a, b);
    ASSERT_EQ(costA, costB);
    // Compares the complete arrays, not just the entries counted by the return value, so the
    // kernels must also agree on which later entries they leave untouched.
    ASSERT_EQ(levelsA.values, levelsB.values);
    ASSERT_EQ(runsA.values, runsB.values);
}

// This kernel has two outputs, 16-bit values and a 4x4 byte block at pitch 16. Both are compared,
// and each has its own guard check. The prediction is compact, 16 bytes for the block.
void checkGetpred(Rng& rng) {
    PictureBlock src(rng, 4, 4);
    FixedBlock pred(rng, 16);
    GuardedShorts blockA(16), blockB(16);
    const int off = rng.range(0, 15);
    GuardedBytes outA(4, 4, 16, off), outB(4, 4, 16, off);
    getpred_mmx(blockA.values.data(), outA.block(), pred.block(), src.block(), src.pitch);
    getpred_c(blockB.values.data(), outB.block(), pred.block(), src.block(), src.pitch);
    ASSERT_EQ(blockA.values, blockB.values);
    ASSERT_TRUE(blockA.guardIntact());
    ASSERT_EQ(outA.storage, outB.storage);
    ASSERT_EQ(kvtest::touchedOutside(outA.storage, outA.block(), 4, 4, 16), 0);
}

void checkSd4x4(Rng& rng) {
    PictureBlock src(rng, 4, 4);
    // 64 bytes are four rows at the prediction pitch of 16.
    FixedBlock pred(rng, 64);
    ASSERT_EQ(sd4x4_sse(src.block(), src.pitch, pred.block()), sd4x4_c(src.block(), src.pitch, pred.block()));
}

// setm4_c's sixteen sums (taken with the SIMD member) against the plain member per block.
void checkSetm4(Rng& rng) {
    PictureBlock src(rng, 16, 16);
    FixedBlock pred(rng, 256);
    int16_t m[16];
    // Fills all sixteen sums in one call; the loop below recomputes each with the plain kernel.
    setm4_c(m, src.block(), src.pitch, pred.block());
    // The sums are stored by column: block column 2 in row 1 is m[4 x 2 + 1] = m[9]. Its samples
    // start 4 rows down and 8 across, which is prediction byte 64 + 8 = 72 at pitch 16.
    for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 4; ++bx)
            ASSERT_EQ(m[4 * bx + by], sd4x4_c(src.block() + 4 * by * src.pitch + 4 * bx, src.pitch, pred.block() + 64 * by + 4 * bx));
}

// The transforms work in place, so each kernel needs its own copy of the input. The plain partner
// is fixed, which lets two SIMD variants be held to the same result.
void checkForward(Rng& rng, void (*simd)(int16_t*)) {
    int16_t a[16], b[16];
    // The full range of a difference between two 8-bit samples, which is what the transform
    // receives.
    rng.fill(a, 16, -255, 255);
    std::memcpy(b, a, sizeof a);
    simd(a);
    itrans16_c(b);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a));
}

// Dequantised coefficients as the encoder reconstructs them.
void dequantisedCoefficients(Rng& rng, int16_t* coef) {
    // Sends random coefficients through the plain quantiser and back, so reconstruction sees sets
    // that can really arise at some QP. Independent 16-bit noise would test sums that this path
    // does not produce.
    const kvtest::QuantSetup q = kvtest::randomQuantSetup(rng);
    int16_t levels[16];
    kvtest::randomCoefficients(rng, coef);
    quantize_c(levels, coef, q.quantRow, q.offset, q.shift);
    // Overwrites coef, which until here held the forward coefficients, with the dequantised ones
    // the caller wants.
    dequantize_c(coef, levels, q.dequantRow, q.dequantShift);
}

void checkReconstruct(Rng& rng, void (*simd)(uint8_t*, int, const int16_t*, const uint8_t*)) {
    int16_t coef[16], scratch[16];
    dequantisedCoefficients(rng, coef);
    // The plain kernel writes back into its coefficients while the SIMD kernel takes them as
    // const, so the plain one works on a copy made before either runs.
    std::memcpy(scratch, coef, sizeof coef);
    FixedBlock pred(rng, 64);
    const int pitch = rng.range(4, 68), off = rng.range(0, 15);
    GuardedBytes a(4, 4, pitch, off), b(4, 4, pitch, off);
    simd(a.block(), pitch, coef, pred.block());
    reconst16_c(b.block(), pitch, scratch, pred.block());  // its write-back is checked separately
    ASSERT_EQ(a.storage, b.storage);
    ASSERT_EQ(kvtest::touchedOutside(a.storage, a.block(), 4, 4, pitch), 0);
}

// The fused forward path against the three SIMD kernels it replaces, in
// turn (any source pitch, QP 0..51), and against the plain composition.
void checkForwardQuantize(Rng& rng) {
    // The source here takes a free pitch from 4 to 68, while the prediction stays at pitch 16.
    const int pitch = rng.range(4, 68);
    FixedBlock src(rng, static_cast<size_t>(pitch) * 4), pred(rng, 64);
    const kvtest::QuantSetup q = kvtest::randomQuantSetup(rng);
    int16_t coef[16], levels[16], coefSteps[16], levelSteps[16], coefPlain[16], levelPlain[16];
    forwardQuantize4x4_sse2(coef, levels, src.block(), pitch, pred.block(), q.quantRow, q.offset, q.shift);
    // Residual, transform, quantisation: each step reads what the one before left in coefSteps, so
    // the order cannot change. setm7_mmx takes the pitch last, unlike the fused kernel.
    setm7_mmx(coefSteps, src.block(), pred.block(), pitch);
    itrans16_mmx(coefSteps);
    quantize_mmx(levelSteps, coefSteps, q.quantRow, q.offset, q.shift);
    // The coefficients are an output of their own: they must be the transformed values before
    // quantisation, not just an intermediate.
    ASSERT_EQ(0, std::memcmp(coef, coefSteps, sizeof coef));
    ASSERT_EQ(0, std::memcmp(levels, levelSteps, sizeof levels));
    forwardQuantize4x4_c(coefPlain, levelPlain, src.block(), pitch, pred.block(), q.quantRow, q.offset, q.shift);
    ASSERT_EQ(0, std::memcmp(coef, coefPlain, sizeof coef));
    ASSERT_EQ(0, std::memcmp(levels, levelPlain, sizeof levels));
}

// Any DC the chroma path can hand over, from the whole 16-bit range.
void checkReconstructDc(Rng& rng) {
    FixedBlock pred(rng, 64);
    const int pitch = rng.range(4, 68), off = rng.range(0, 15);
    // One round in four uses the whole 16-bit range, the others a moderate one. Near 32767 the
    // standard's rounding, adding 32 before the shift by 6, no longer fits in 16 bits, so the
    // extremes tell apart a kernel that wraps from one that does not.
    const int dc = rng.range(0, 3) == 0 ? rng.range(-32768, 32767) : rng.range(-2000, 2000);
    GuardedBytes a(4, 4, pitch, off), b(4, 4, pitch, off);
    reconst16DC_sse2(a.block(), pitch, dc, pred.block());
    reconst16DC_c(b.block(), pitch, dc, pred.block());
    ASSERT_EQ(a.storage, b.storage) << "dc " << dc;
}

void checkHadamard(Rng& rng) {
    // Counts 16-bit values, not bytes. The rows lie up to 68 values apart in one buffer.
    const int stride = rng.range(4, 68);
    std::vector<int16_t> a(static_cast<size_t>(stride) * 4 + 8);
    rng.fill(a.data(), a.size(), -255, 255);
    std::vector<int16_t> b = a;
    hadamard16_sse(a.data(), stride);
    hadamard16_c(b.data(), stride);
    // Compares the complete buffers, so the values between the rows and the 8 at the end are
    // covered as well as the transformed 4x4 block.
    ASSERT_EQ(a, b) << "stride " << stride;
}

void checkQuantize(Rng& rng) {
    const kvtest::QuantSetup q = kvtest::randomQuantSetup(rng);
    int16_t coef[16], copy[16];
    kvtest::randomCoefficients(rng, coef);
    // Kept to prove that quantisation leaves its input alone. The check at the end runs after both
    // kernels, so it covers the two of them.
    std::memcpy(copy, coef, sizeof coef);
    GuardedShorts a(16), b(16);
    quantize_mmx(a.values.data(), coef, q.quantRow, q.offset, q.shift);
    quantize_c(b.values.data(), coef, q.quantRow, q.offset, q.shift);
    ASSERT_EQ(a.values, b.values) << "QP " << q.qp << " offset " << q.offset;
    ASSERT_TRUE(a.guardIntact());
    ASSERT_EQ(0, std::memcmp(coef, copy, sizeof coef)) << "coefficients must stay unchanged";
}

// One body for both variants: the AC kernels take the QP remainder modulo 6, the others a pointer
// to the row of factors. At QP 28 the remainder is 4.
void checkDequantize(Rng& rng, bool acOnly) {
    const kvtest::QuantSetup q = kvtest::randomQuantSetup(rng);
    int16_t coef[16], levels[16];
    kvtest::randomCoefficients(rng, coef);
    quantize_c(levels, coef, q.quantRow, q.offset, q.shift);
    GuardedShorts a(16), b(16);
    // Both outputs start with the same coefficients and not with the guard pattern. An entry that
    // a kernel is meant to leave alone then keeps a realistic value, and one that a single kernel
    // changes shows as a difference.
    std::memcpy(a.values.data(), coef, sizeof coef);
    std::memcpy(b.values.data(), coef, sizeof coef);
    if (acOnly) {
        dequantizeAC_mmx(a.values.data(), levels, q.qp % 6, q.dequantShift);
        dequantizeAC_c(b.values.data(), levels, q.qp % 6, q.dequantShift);
    } else {
        dequantize_mmx(a.values.data(), levels, q.dequantRow, q.dequantShift);
        dequantize_c(b.values.data(), levels, q.dequantRow, q.dequantShift);
    }
    ASSERT_EQ(a.values, b.values) << "QP " << q.qp;
    ASSERT_TRUE(a.guardIntact());
}

void checkSaddiff(Rng& rng) {
    int16_t v[16];
    // Leaves out -32768, whose absolute value does not fit in 16 bits.
    rng.fill(v, 16, -32767, 32767);
    ASSERT_EQ(saddiff_sse(v), saddiff_c(v));
}

void checkSumabs16(Rng& rng) {
    int16_t v[256];
    // Half the 16-bit range: two such values add up to at most 32766 in magnitude, which still
    // fits. The total over 256 values is at most 4194048, well within an int.
    rng.fill(v, 256, -16383, 16383);
    ASSERT_EQ(sumabs16_16x16_sse(v), sumabs16_16x16_c(v));
}

void checkSad4x4dc(Rng& rng) {
    PictureBlock src(rng, 4, 4);
    // A single level in the 8-bit sample range, compared with the 16 samples of the block.
    const int dc = rng.range(0, 255);
    ASSERT_EQ(sad4x4dc_sse(dc, src.block(), src.pitch), sad4x4dc_c(dc, src.block(), src.pitch)) << "dc " << dc;
}

void checkMinMax(Rng& rng) {
    PictureBlock mb(rng, 16, 16);
    // Half of the rounds replace the random samples with sixteen flat 4x4 blocks. In pure noise
    // the block averages crowd around the middle; flat blocks spread them over 0 to 255 and so
    // exercise the minimum and maximum.
    if (rng.range(0, 1))  // flat blocks make the extremes exact
        for (int by = 0; by < 4; ++by)
            for (int bx = 0; bx < 4; ++bx) {
                const uint8_t v = rng.byte();
                for (int r = 0; r < 4; ++r) std::memset(&mb.storage[mb.offset + (4 * by + r) * mb.pitch + 4 * bx], v, 4);
            }
    ASSERT_EQ(sad4x4dcMinMaxDifferenceInMacroblock_sse2(mb.block(), mb.pitch),
              sad4x4dcMinMaxDifferenceInMacroblock_c(mb.block(), mb.pitch));
}

void checkMinusDc(Rng& rng) {
    PictureBlock a(rng, 16, 16), b(rng, 16, 16);
    // Signed, because it stands for a difference between two 8-bit levels. The two pictures have
    // independent pitches, so a kernel that mixes them up is caught.
    const int dc = rng.range(-255, 255);
    ASSERT_EQ(sad16x16minusdc_sse(a.block(), a.pitch, b.block(), b.pitch, dc),
              sad16x16minusdc_c(a.block(), a.pitch, b.block(), b.pitch, dc))
        << "dc " << dc;
}

void checkPad(Rng& rng) {
    PictureBlock a(rng, 16, 16), b(rng, 16, 16);
    // Different start values on purpose: a kernel that never writes its deviation would leave 1
    // against 2 and fail, where equal starts would pass.
    uint32_t devA = 1, devB = 2;
    const int maxA = KV_pad16x16_sse(a.block(), b.block(), a.pitch, b.pitch, &devA);
    const int maxB = KV_pad16x16_c(a.block(), b.block(), a.pitch, b.pitch, &devB);
    ASSERT_EQ(maxA, maxB);
    ASSERT_EQ(devA, devB);
}

void checkFsad(Rng& rng) {
    // 256 differences and 8 zeros after them. The comparison at the end takes in the zeros, so a
    // write past the macroblock by one kernel is seen.
    std::vector<int16_t> a(256 + 8);
    for (size_t i = 0; i < 256; ++i) a[i] = static_cast<int16_t>(rng.byte() - rng.byte());
    std::vector<int16_t> b = a;
    ASSERT_EQ(fsad16x16_mmx(a.data()), fsad16x16_c(b.data()));
    // The kernels get a writable buffer, so whatever they leave in it must agree, besides the
    // returned sum.
    ASSERT_EQ(a, b);
}

void checkSetMpr(Rng& rng) {
    const int off = rng.range(0, 15);
    GuardedBytes a(8, 8, 8, off), b(8, 8, 8, off);
    // Drawn into variables first, since the order in which function arguments are evaluated is
    // unspecified and a seed would not give the same inputs with each compiler.
    const int v0 = rng.byte(), v1 = rng.byte(), v2 = rng.byte(), v3 = rng.byte();
    set_mpr_mmx(a.block(), v0, v1, v2, v3);
    set_mpr_c(b.block(), v0, v1, v2, v3);
    ASSERT_EQ(a.storage, b.storage);
    ASSERT_EQ(kvtest::touchedOutside(a.storage, a.block(), 8, 8, 8), 0);
}

// Builds the table that the suite is instantiated from. A new kernel pair needs one entry here,
// and a check function if no existing one fits its signature and input range.
std::vector<PairCase> allPairs() {
    std::vector<PairCase> cases;
    struct SadRow {
        const char* simd;
        const char* plain;
        SadFn s;
        SadFn p;
        int w, h, blockPitch;
    };
    // blockPitch equals the width for the compact kernels and is 16 for the stride16 ones. The
    // 16-wide kernels need no second variant, as both pitches are the same there.
    const SadRow sads[] = {
        {"KV_sad4x4_sse", "KV_sad4x4_c", KV_sad4x4_sse, KV_sad4x4_c, 4, 4, 4},
        {"KV_sad4x8_sse", "KV_sad4x8_c", KV_sad4x8_sse, KV_sad4x8_c, 4, 8, 4},
        {"KV_sad8x4_sse", "KV_sad8x4_c", KV_sad8x4_sse, KV_sad8x4_c, 8, 4, 8},
        {"KV_sad8x8_sse", "KV_sad8x8_c", KV_sad8x8_sse, KV_sad8x8_c, 8, 8, 8},
        {"KV_sad8x16_sse", "KV_sad8x16_c", KV_sad8x16_sse, KV_sad8x16_c, 8, 16, 8},
        {"KV_sad4x4_stride16_sse", "KV_sad4x4_stride16_c", KV_sad4x4_stride16_sse, KV_sad4x4_stride16_c, 4, 4, 16},
        {"KV_sad4x8_stride16_sse", "KV_sad4x8_stride16_c", KV_sad4x8_stride16_sse, KV_sad4x8_stride16_c, 4, 8, 16},
        {"KV_sad8x4_stride16_sse", "KV_sad8x4_stride16_c", KV_sad8x4_stride16_sse, KV_sad8x4_stride16_c, 8, 4, 16},
        {"KV_sad8x8_stride16_sse", "KV_sad8x8_stride16_c", KV_sad8x8_stride16_sse, KV_sad8x8_stride16_c, 8, 8, 16},
        {"KV_sad8x16_stride16_sse", "KV_sad8x16_stride16_c", KV_sad8x16_stride16_sse, KV_sad8x16_stride16_c, 8, 16, 16},
        {"KV_sad16x8_sse2", "KV_sad16x8_c", KV_sad16x8_sse2, KV_sad16x8_c, 16, 8, 16},
        {"KV_sad16x16_sse2", "KV_sad16x16_c", KV_sad16x16_sse2, KV_sad16x16_c, 16, 16, 16},
    };
    // The row is captured by value: the table is local, and the stored function runs long after
    // this function has returned.
    for (const SadRow& row : sads)
        cases.push_back({row.simd, row.plain, "8-bit samples",
                         [row](Rng& rng) { checkSad(rng, row.s, row.p, row.w, row.h, row.blockPitch); }});

    struct CopyRow {
        const char* simd;
        const char* plain;
        CopyFn s;
        CopyFn p;
        int w, h, fixedDstPitch;
    };
    // The last three kernels have no destination pitch. Lambdas without captures adapt them to
    // CopyFn by dropping that argument, and the final column tells checkCopy the pitch they write
    // with: 16, 8 and 8.
    const CopyRow copies[] = {
        {"copy4x4_8to8_mmx", "copy4x4_8to8_c", copy4x4_8to8_mmx, copy4x4_8to8_c, 4, 4, 0},
        {"copy16x16_8to8_mmx", "copy16x16_8to8_c", copy16x16_8to8_mmx, copy16x16_8to8_c, 16, 16, 0},
        {"copy16x8_mmx", "copy16x8_c", [](uint8_t* d, int, const uint8_t* s, int p) { copy16x8_mmx(d, s, p); },
         [](uint8_t* d, int, const uint8_t* s, int p) { copy16x8_c(d, s, p); }, 16, 8, 16},
        {"copy8x16_mmx", "copy8x16_c", [](uint8_t* d, int, const uint8_t* s, int p) { copy8x16_mmx(d, s, p); },
         [](uint8_t* d, int, const uint8_t* s, int p) { copy8x16_c(d, s, p); }, 8, 16, 8},
        {"copy8x8_mmx", "copy8x8_c", [](uint8_t* d, int, const uint8_t* s, int p) { copy8x8_mmx(d, s, p); },
         [](uint8_t* d, int, const uint8_t* s, int p) { copy8x8_c(d, s, p); }, 8, 8, 8},
    };
    for (const CopyRow& row : copies)
        cases.push_back({row.simd, row.plain, "8-bit samples",
                         [row](Rng& rng) { checkCopy(rng, row.s, row.p, row.w, row.h, row.fixedDstPitch); }});

    const std::string samples = "8-bit samples";
    cases.push_back({"setm7_mmx", "setm7_c", samples, [](Rng& r) { checkResidual(r, setm7_mmx, setm7_c, 16); }});
    cases.push_back({"setm7_new_mmx", "setm7_new_c", samples, [](Rng& r) { checkResidual(r, setm7_new_mmx, setm7_new_c, 4); }});
    cases.push_back({"getpred_mmx", "getpred_c", samples, checkGetpred});
    cases.push_back({"copysub16x16_8to16_sse2", "copysub16x16_8to16_c", samples, checkCopysub16x16});
    const std::string levels = "quantised levels, empty to dense";
    cases.push_back({"vlc_sse", "vlc_c", levels, [](Rng& r) { checkRunLevel(r, vlc_sse, vlc_c); }});
    cases.push_back({"vlc_mbaff_sse", "vlc_mbaff_c", levels, [](Rng& r) { checkRunLevel(r, vlc_mbaff_sse, vlc_mbaff_c); }});
    cases.push_back({"vlcAC_sse", "vlcAC_c", levels, [](Rng& r) { checkRunLevel(r, vlcAC_sse, vlcAC_c); }});
    cases.push_back({"vlcAC_mbaff_sse", "vlcAC_mbaff_c", levels,
                     [](Rng& r) { checkRunLevel(r, vlcAC_mbaff_sse, vlcAC_mbaff_c); }});
    cases.push_back({"sd4x4_sse", "sd4x4_c", samples, checkSd4x4});
    // The exception to the naming: the first column is not a SIMD kernel by its name, but a
    // function whose sixteen sums are checked block by block against sd4x4_c.
    cases.push_back({"setm4_c", "sd4x4_c", "16x16 of 8-bit samples", checkSetm4});
    cases.push_back({"set_mpr_mmx", "set_mpr_c", "dc 0..255", checkSetMpr});
    // This variant and the one below share a plain partner, so they are also held equal to each
    // other.
    cases.push_back({"itrans16_mmx", "itrans16_c", "residuals -255..255", [](Rng& r) { checkForward(r, itrans16_mmx); }});
    cases.push_back({"itrans16_mmxold", "itrans16_c", "residuals -255..255", [](Rng& r) { checkForward(r, itrans16_mmxold); }});
    cases.push_back({"reconst16_mmx", "reconst16_c", "dequantised coefficients QP 0..51",
                     [](Rng& r) { checkReconstruct(r, reconst16_mmx); }});
    cases.push_back({"reconst16_mmxold", "reconst16_c", "dequantised coefficients QP 0..51",
                     [](Rng& r) { checkReconstruct(r, reconst16_mmxold); }});
    cases.push_back({"reconst16DC_sse2", "reconst16DC_c", "dc -32768..32767", checkReconstructDc});
    cases.push_back({"forwardQuantize4x4_sse2", "forwardQuantize4x4_c", "8-bit samples, QP 0..51", checkForwardQuantize});
    cases.push_back({"hadamard16_sse", "hadamard16_c", "residuals -255..255", checkHadamard});
    cases.push_back({"quantize_mmx", "quantize_c", "forward coefficients QP 0..51", checkQuantize});
    cases.push_back({"dequantize_mmx", "dequantize_c", "levels QP 0..51", [](Rng& r) { checkDequantize(r, false); }});
    cases.push_back({"dequantizeAC_mmx", "dequantizeAC_c", "levels QP 0..51", [](Rng& r) { checkDequantize(r, true); }});
    cases.push_back({"saddiff_sse", "saddiff_c", "-32767..32767", checkSaddiff});
    cases.push_back({"sumabs16_16x16_sse", "sumabs16_16x16_c", "-16383..16383", checkSumabs16});
    cases.push_back({"sad4x4dc_sse", "sad4x4dc_c", "dc 0..255", checkSad4x4dc});
    cases.push_back({"sad4x4dcMinMaxDifferenceInMacroblock_sse2", "sad4x4dcMinMaxDifferenceInMacroblock_c", samples,
                     checkMinMax});
    cases.push_back({"sad16x16minusdc_sse", "sad16x16minusdc_c", "dc -255..255", checkMinusDc});
    cases.push_back({"KV_pad16x16_sse", "KV_pad16x16_c", samples, checkPad});
    cases.push_back({"fsad16x16_mmx", "fsad16x16_c", "differences of 8-bit samples", checkFsad});
    return cases;
}

class SimdEqualsPlain : public ::testing::TestWithParam<PairCase> {};

TEST_P(SimdEqualsPlain, OnRandomInputsOfTheEncoderDomain) {
    KV_SEED_TRACE();
    const PairCase& c = GetParam();
    SCOPED_TRACE(c.simd + " vs " + c.plain + " on " + c.domain);
    // Mixing in the kernel name gives each pair its own random stream, which does not depend on
    // the order of the tests or on which ones are selected. The value of std::hash is left to the
    // library, so a seed repeats the same inputs only with the same standard library.
    Rng rng(kvtest::testSeed() ^ static_cast<uint32_t>(std::hash<std::string>{}(c.simd)));
    const int rounds = kvtest::testRounds(2000);
    // A failed ASSERT inside a check returns from that check alone, not from this loop. Testing
    // HasFatalFailure ends the loop at the first failing round, so one broken kernel does not
    // report thousands of times.
    for (int i = 0; i < rounds && !HasFatalFailure(); ++i) c.check(rng);
}

// Names each test after its SIMD kernel, so a single pair can be picked with a filter. GoogleTest
// requires these names to be unique and free of blanks and punctuation, which is why the bare
// function name is used.
INSTANTIATE_TEST_SUITE_P(Kernels, SimdEqualsPlain, ::testing::ValuesIn(allPairs()),
                         [](const ::testing::TestParamInfo<PairCase>& info) { return info.param.simd; });

}  // namespace
