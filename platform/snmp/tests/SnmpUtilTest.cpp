/*
 * Exercises the object identifier and memory helpers of SnmpApi.h: copy, append, compare, free and
 * reallocate. Sources are descriptors that borrow the arcs of a local vector, while destinations
 * start zeroed, receive storage from the library and go back through SnmpUtilOidFree. The last
 * test also steers the allocator through a switch that stays in force between calls, so it has to
 * be turned off again.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "SnmpApi.h"

namespace {

struct Oid {
    std::vector<UINT> arcs;
    // The result points into the vector, so it is valid only while this object lives and its arcs
    // are not resized, and it must not be passed to SnmpUtilOidFree.
    AsnObjectIdentifier view() { return {static_cast<UINT>(arcs.size()), arcs.empty() ? nullptr : arcs.data()}; }
};

std::vector<UINT> arcsOf(const AsnObjectIdentifier& oid)
{
    return std::vector<UINT>(oid.ids, oid.ids + oid.idLength);
}

TEST(SnmpUtil, CopyAppendFree)
{
    Oid view{{1, 3, 6, 1, 4, 1, 32473, 3}};
    Oid own{{1, 1, 142, 5448}};
    AsnObjectIdentifier full{};
    AsnObjectIdentifier source = view.view();
    ASSERT_EQ(SNMPAPI_NOERROR, SnmpUtilOidCpy(&full, &source));
    source = own.view();
    ASSERT_EQ(SNMPAPI_NOERROR, SnmpUtilOidAppend(&full, &source));
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((std::vector<UINT>{1, 3, 6, 1, 4, 1, 32473, 3, 1, 1, 142, 5448}), arcsOf(full));
    // The copy owns its arcs: changing the source leaves it alone.
    view.arcs[7] = 4;
    EXPECT_EQ(3u, full.ids[7]);
    SnmpUtilOidFree(&full);
    EXPECT_EQ(0u, full.idLength);
    EXPECT_EQ(nullptr, full.ids);
    SnmpUtilOidFree(&full); // a second free is harmless

    Oid empty;
    source = empty.view();
    ASSERT_EQ(SNMPAPI_NOERROR, SnmpUtilOidCpy(&full, &source));
    EXPECT_EQ(0u, full.idLength);
    // An empty copy holds no buffer at all, unlike SnmpUtilMemReAlloc with size 0.
    EXPECT_EQ(nullptr, full.ids);
}

TEST(SnmpUtil, LengthLimit)
{
    // The limit is inclusive: exactly SNMP_MAX_OID_LEN arcs can be copied, and one more is refused
    // by append and by copy alike.
    Oid longest{std::vector<UINT>(SNMP_MAX_OID_LEN, 7)};
    Oid one{{1}};
    AsnObjectIdentifier copy{};
    AsnObjectIdentifier source = longest.view();
    ASSERT_EQ(SNMPAPI_NOERROR, SnmpUtilOidCpy(&copy, &source));
    source = one.view();
    EXPECT_EQ(SNMPAPI_ERROR, SnmpUtilOidAppend(&copy, &source));
    EXPECT_EQ(UINT(SNMP_MAX_OID_LEN), copy.idLength); // unchanged
    SnmpUtilOidFree(&copy);

    Oid tooLong{std::vector<UINT>(SNMP_MAX_OID_LEN + 1, 7)};
    source = tooLong.view();
    EXPECT_EQ(SNMPAPI_ERROR, SnmpUtilOidCpy(&copy, &source));
    EXPECT_EQ(0u, copy.idLength);
}

TEST(SnmpUtil, CompareIsLexicographicWithPrefixFirst)
{
    struct Case {
        std::vector<UINT> a, b;
        int sign;
    };
    // The first differing arc decides before length does: {1, 3, 7} follows {1, 3, 6, 9} because 7
    // > 6.
    const Case cases[] = {
        {{1, 3, 6}, {1, 3, 6}, 0},
        {{1, 3}, {1, 3, 6}, -1},
        {{1, 3, 6}, {1, 3}, 1},
        {{1, 3, 7}, {1, 3, 6, 9}, 1},
        {{1, 3, 5, 9}, {1, 3, 6}, -1},
        {{}, {0}, -1},
        {{}, {}, 0},
        // Arcs compare unsigned: the top arc sorts last.
        {{4294967295u}, {0x7FFFFFFF}, 1},
    };
    for (const Case& c : cases) {
        Oid a{c.a}, b{c.b};
        AsnObjectIdentifier x = a.view(), y = b.view();
        const int r = SnmpUtilOidCmp(&x, &y);
        // Only the sign of the result is compared, reduced to -1, 0 or 1, so its magnitude is left
        // open.
        EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << c.a.size() << " vs " << c.b.size();
    }
}

TEST(SnmpUtil, AllocatorFailureLeavesStateIntact)
{
    void* buffer = SnmpUtilMemReAlloc(nullptr, 0);
    ASSERT_NE(nullptr, buffer); // size 0 is still a buffer
    buffer = SnmpUtilMemReAlloc(buffer, 16);
    ASSERT_NE(nullptr, buffer);
    memset(buffer, 'x', 16);

    SnmpUtilFailAllocationsForTest(0);
    // The result is not stored in buffer, which still has to be freed at the end.
    EXPECT_EQ(nullptr, SnmpUtilMemReAlloc(buffer, 32));
    EXPECT_EQ('x', static_cast<char*>(buffer)[15]); // the old buffer is kept
    Oid view{{1, 3, 6}};
    AsnObjectIdentifier copy{};
    AsnObjectIdentifier source = view.view();
    EXPECT_EQ(SNMPAPI_ERROR, SnmpUtilOidCpy(&copy, &source));
    EXPECT_EQ(nullptr, copy.ids);

    // One allocation succeeds and the next fails: the copy gets its 3 arcs, the append does not.
    // After -1 the same append works and gives 6.
    SnmpUtilFailAllocationsForTest(1);
    ASSERT_EQ(SNMPAPI_NOERROR, SnmpUtilOidCpy(&copy, &source));
    EXPECT_EQ(SNMPAPI_ERROR, SnmpUtilOidAppend(&copy, &source));
    EXPECT_EQ(3u, copy.idLength);
    SnmpUtilFailAllocationsForTest(-1);
    EXPECT_EQ(SNMPAPI_NOERROR, SnmpUtilOidAppend(&copy, &source));
    EXPECT_EQ(6u, copy.idLength);
    SnmpUtilOidFree(&copy);
    SnmpUtilMemFree(buffer);
}

} // namespace
