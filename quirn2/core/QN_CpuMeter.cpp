/* Processor-load meter over /proc/stat. */
#include "QN_CpuMeter.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "OS_Time.h"

namespace {

std::mutex g_pathLock;
std::string g_statPath = "/proc/stat"; /* guarded by g_pathLock */

} // namespace

void QN_CpuMeter::setStatPathForTest(const char* path)
{
    std::lock_guard<std::mutex> guard(g_pathLock);
    g_statPath = path ? path : "/proc/stat";
}

QN_CpuMeter::QN_CpuMeter()
{
    std::lock_guard<std::mutex> guard(g_pathLock);
    m_path = g_statPath;
}

bool QN_CpuMeter::readTimes(uint64_t* total, uint64_t* idle) const
{
    FILE* f = fopen(m_path.c_str(), "r");
    if (!f)
        return false;
    char line[512];
    bool found = false;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "cpu ", 4) != 0)
            continue;
        unsigned long long v[10] = {};
        const int n = sscanf(line + 4, "%llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2],
                             &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
        if (n >= 4) {
            /* user nice system idle iowait irq softirq steal; guest time is
             * already inside user and nice. */
            *total = 0;
            for (int i = 0; i < n && i < 8; ++i)
                *total += v[i];
            *idle = v[3] + (n > 4 ? v[4] : 0);
            found = true;
        }
        break;
    }
    fclose(f);
    return found;
}

bool QN_CpuMeter::measure(double* load) { return measureAt(OS_GetCurrentTime(), load); }

bool QN_CpuMeter::measureAt(int64_t nowMs, double* load)
{
    if (m_hasTime && nowMs - m_lastTime < 999) {
        *load = m_lastLoad;
        return true;
    }
    uint64_t total = 0, idle = 0;
    if (!readTimes(&total, &idle)) {
        *load = 0;
        return false;
    }
    double value = 0;
    if (m_hasPrevious && total > m_lastTotal) {
        const double dTotal = static_cast<double>(total - m_lastTotal);
        const double dIdle = idle >= m_lastIdle ? static_cast<double>(idle - m_lastIdle) : 0.0;
        value = 100.0 - dIdle / dTotal * 100.0 + 0.5;
        if (value < 0)
            value = 0;
    }
    m_hasPrevious = true;
    m_lastTotal = total;
    m_lastIdle = idle;
    m_lastTime = nowMs;
    m_hasTime = true;
    m_lastLoad = value;
    *load = value;
    return true;
}
