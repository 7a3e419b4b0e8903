/* The SNMP utility functions over the C heap. The agent and its host link
 * the same C library, so a buffer one side allocates the other may free. */
#include "SnmpApi.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {

// Successful allocations left before the next one fails; negative: none
// fails. Only tests set it.
std::atomic<int> g_successesBeforeFailure{-1};

bool allocationAllowed()
{
    int left = g_successesBeforeFailure.load();
    while (left >= 0) {
        if (left == 0)
            return false;
        if (g_successesBeforeFailure.compare_exchange_weak(left, left - 1))
            return true;
    }
    return true;
}

void* reallocate(void* pointer, size_t size)
{
    if (!allocationAllowed())
        return nullptr;
    // realloc(p, 0) may free p and give null, which a caller would read as
    // failure; a one-byte buffer keeps "null means no memory" true.
    return realloc(pointer, size ? size : 1);
}

} // namespace

extern "C" {

void SnmpUtilFailAllocationsForTest(int successes)
{
    g_successesBeforeFailure.store(successes < 0 ? -1 : successes);
}

int SnmpUtilOidCpy(AsnObjectIdentifier* dst, const AsnObjectIdentifier* src)
{
    if (!dst)
        return SNMPAPI_ERROR;
    dst->idLength = 0;
    dst->ids = nullptr;
    if (!src || src->idLength > SNMP_MAX_OID_LEN || (src->idLength && !src->ids))
        return SNMPAPI_ERROR;
    if (src->idLength == 0)
        return SNMPAPI_NOERROR;
    UINT* ids = static_cast<UINT*>(reallocate(nullptr, src->idLength * sizeof(UINT)));
    if (!ids)
        return SNMPAPI_ERROR;
    memcpy(ids, src->ids, src->idLength * sizeof(UINT));
    dst->ids = ids;
    dst->idLength = src->idLength;
    return SNMPAPI_NOERROR;
}

int SnmpUtilOidAppend(AsnObjectIdentifier* dst, const AsnObjectIdentifier* src)
{
    if (!dst || !src || (src->idLength && !src->ids))
        return SNMPAPI_ERROR;
    if (src->idLength == 0)
        return SNMPAPI_NOERROR;
    const size_t total = size_t(dst->idLength) + src->idLength;
    if (total > SNMP_MAX_OID_LEN)
        return SNMPAPI_ERROR;
    UINT* ids = static_cast<UINT*>(reallocate(dst->ids, total * sizeof(UINT)));
    if (!ids)
        return SNMPAPI_ERROR;
    memcpy(ids + dst->idLength, src->ids, src->idLength * sizeof(UINT));
    dst->ids = ids;
    dst->idLength = static_cast<UINT>(total);
    return SNMPAPI_NOERROR;
}

int SnmpUtilOidCmp(const AsnObjectIdentifier* a, const AsnObjectIdentifier* b)
{
    const UINT common = a->idLength < b->idLength ? a->idLength : b->idLength;
    for (UINT i = 0; i < common; ++i) {
        if (a->ids[i] != b->ids[i])
            return a->ids[i] < b->ids[i] ? -1 : 1;
    }
    if (a->idLength == b->idLength)
        return 0;
    return a->idLength < b->idLength ? -1 : 1;
}

void SnmpUtilOidFree(AsnObjectIdentifier* oid)
{
    if (!oid)
        return;
    free(oid->ids);
    oid->ids = nullptr;
    oid->idLength = 0;
}

void* SnmpUtilMemReAlloc(void* pointer, UINT size)
{
    return reallocate(pointer, size);
}

void SnmpUtilMemFree(void* pointer)
{
    free(pointer);
}

} // extern "C"
