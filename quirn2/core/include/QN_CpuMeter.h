/* Processor load of the whole machine from the "cpu" line of /proc/stat
 * (the line sums all processors), measured at most once per 999 ms. */
#ifndef QN_CPUMETER_H
#define QN_CPUMETER_H

#include <stdint.h>

#include <string>

class QN_CpuMeter
{
public:
    QN_CpuMeter();
    /* The load in percent: 100 - idle share x 100 + 0.5 (idle and iowait
     * count as idle); 0 at the first reading; false (load 0) when the
     * statistics cannot be read. A call within 999 ms of the last
     * measurement returns that one's value. */
    bool measure(double* load);
    bool measureAt(int64_t nowMs, double* load);

    /* Test-only: another statistics file for the meters made afterwards. */
    static void setStatPathForTest(const char* path);

private:
    bool readTimes(uint64_t* total, uint64_t* idle) const;

    std::string m_path;
    bool m_hasPrevious = false;
    bool m_hasTime = false;
    int64_t m_lastTime = 0;
    uint64_t m_lastTotal = 0;
    uint64_t m_lastIdle = 0;
    double m_lastLoad = 0;
};

#endif /* QN_CPUMETER_H */
