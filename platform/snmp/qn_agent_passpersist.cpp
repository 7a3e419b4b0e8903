/* qn_agent_passpersist [--config FILE]
 *
 * Hosts the status agent under net-snmp's snmpd as the SNMP service would:
 * loads "QN_Agent.dll" from the program's folder, binds its five entry
 * points, starts it and answers snmpd's pass_persist requests on stdin and
 * stdout, one flushed answer per request, until end of input, SIGTERM or
 * SIGINT (then the agent is closed and the exit status is 0).
 *
 * snmpd reads the child's stderr and stdout as one stream, so only answers
 * may reach it: the protocol goes to a private copy of stdout, and stdout
 * and stderr point at /dev/null before the agent is loaded. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "OS_Config.h"
#include "OS_Library.h"
#include "SnmpApi.h"

namespace {

// Longest request line kept; snmpd's own lines are far shorter (128 arcs
// of ten digits), a longer one is read to its end and answered NONE.
constexpr size_t kMaxLine = 4096;

struct AgentProcs {
    SnmpExtensionInitProc init = nullptr;
    SnmpExtensionInitExProc initEx = nullptr;
    SnmpExtensionQueryProc query = nullptr;
    SnmpExtensionTrapProc trap = nullptr;
    SnmpExtensionCloseProc close = nullptr;
};

// Reads stdin line by line while watching for SIGTERM and SIGINT.
class LineReader {
public:
    LineReader(int input, int signals) : m_input(input), m_signals(signals) {}

    // false at end of input or on a stop signal. An over-long line comes
    // back as `overlong` with its text dropped.
    bool next(std::string& line, bool& overlong)
    {
        for (;;) {
            const size_t end = m_buffer.find('\n', m_scanned);
            if (end != std::string::npos) {
                line.assign(m_buffer, 0, end);
                m_buffer.erase(0, end + 1);
                m_scanned = 0;
                overlong = m_skipping || line.size() > kMaxLine;
                m_skipping = false;
                if (overlong)
                    line.clear();
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return true;
            }
            if (m_buffer.size() > kMaxLine) {
                m_buffer.clear();
                m_skipping = true;
            }
            m_scanned = m_buffer.size();
            if (m_eof || !fill())
                return false;
        }
    }

    bool stopped() const { return m_stopped; }

private:
    bool fill()
    {
        pollfd fds[2] = {{m_input, POLLIN, 0}, {m_signals, POLLIN, 0}};
        for (;;) {
            const int ready = poll(fds, m_signals >= 0 ? 2 : 1, -1);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (m_signals >= 0 && (fds[1].revents & POLLIN)) {
                m_stopped = true;
                return false;
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char chunk[4096];
                const ssize_t got = read(m_input, chunk, sizeof chunk);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0) {
                    m_eof = true;
                    return false;
                }
                m_buffer.append(chunk, static_cast<size_t>(got));
                return true;
            }
        }
    }

    int m_input;
    int m_signals;
    std::string m_buffer;
    size_t m_scanned = 0;
    bool m_skipping = false;
    bool m_eof = false;
    bool m_stopped = false;
};

// Dotted decimal arcs, optionally with a leading '.', each at most
// 4294967295, 1 to SNMP_MAX_OID_LEN of them.
bool parseOid(const std::string& text, std::vector<UINT>& arcs)
{
    arcs.clear();
    size_t i = (!text.empty() && text[0] == '.') ? 1 : 0;
    if (i >= text.size())
        return false;
    while (i <= text.size()) {
        uint64_t value = 0;
        size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            if (value > UINT32_MAX)
                return false;
            ++i;
            ++digits;
        }
        if (digits == 0 || arcs.size() == SNMP_MAX_OID_LEN)
            return false;
        arcs.push_back(static_cast<UINT>(value));
        if (i == text.size())
            return true;
        if (text[i] != '.')
            return false;
        ++i;
    }
    return false;
}

std::string formatOid(const AsnObjectIdentifier& oid)
{
    std::string text;
    for (UINT i = 0; i < oid.idLength; ++i)
        text += "." + std::to_string(oid.ids[i]);
    return text;
}

bool isPrefix(const AsnObjectIdentifier& prefix, const AsnObjectIdentifier& oid)
{
    if (oid.idLength <= prefix.idLength)
        return false;
    for (UINT i = 0; i < prefix.idLength; ++i) {
        if (oid.ids[i] != prefix.ids[i])
            return false;
    }
    return true;
}

// The value as pass_persist's type line and value line; false for a type
// snmpd cannot be given.
bool formatValue(const AsnAny& value, std::string& out)
{
    char number[32];
    switch (value.asnType) {
    case ASN_GAUGE32:
    case ASN_UNSIGNED32:
        snprintf(number, sizeof number, "%u", value.asnValue.gauge);
        out = std::string("gauge\n") + number + "\n";
        return true;
    case ASN_COUNTER32:
        snprintf(number, sizeof number, "%u", value.asnValue.counter);
        out = std::string("counter\n") + number + "\n";
        return true;
    case ASN_TIMETICKS:
        snprintf(number, sizeof number, "%u", value.asnValue.ticks);
        out = std::string("timeticks\n") + number + "\n";
        return true;
    case ASN_INTEGER:
        snprintf(number, sizeof number, "%d", value.asnValue.number);
        out = std::string("integer\n") + number + "\n";
        return true;
    case ASN_COUNTER64:
        snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(value.asnValue.counter64));
        out = std::string("counter64\n") + number + "\n";
        return true;
    case ASN_OBJECTIDENTIFIER:
        if (value.asnValue.object.idLength == 0)
            return false;
        out = "objectid\n" + formatOid(value.asnValue.object) + "\n";
        return true;
    case ASN_OCTETSTRING: {
        const AsnOctetString& s = value.asnValue.string;
        if (s.length && !s.stream)
            return false;
        // A control byte (a line end above all) would split the answer, so
        // such a text goes as hex bytes, which snmpd reads back unchanged.
        bool plain = true;
        for (UINT i = 0; i < s.length && plain; ++i)
            plain = s.stream[i] >= 0x20 && s.stream[i] != 0x7F;
        if (plain) {
            out = "string\n" + std::string(reinterpret_cast<const char*>(s.stream), s.length) + "\n";
        } else {
            out = "octet\n";
            for (UINT i = 0; i < s.length; ++i) {
                snprintf(number, sizeof number, i ? " %02X" : "%02X", s.stream[i]);
                out += number;
            }
            out += "\n";
        }
        return true;
    }
    default:
        return false;
    }
}

// Frees what a binding holds, as the service does after an answer.
void freeBinding(SnmpVarBind& binding)
{
    SnmpUtilOidFree(&binding.name);
    switch (binding.value.asnType) {
    case ASN_OCTETSTRING:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
        if (binding.value.asnValue.string.dynamic)
            SnmpUtilMemFree(binding.value.asnValue.string.stream);
        break;
    case ASN_OBJECTIDENTIFIER:
        SnmpUtilOidFree(&binding.value.asnValue.object);
        break;
    default:
        break;
    }
    memset(&binding, 0, sizeof binding);
}

class Host {
public:
    Host(const AgentProcs* agent, const AsnObjectIdentifier& view) : m_agent(agent), m_view(view) {}

    std::string get(BYTE requestType, const std::string& oidText)
    {
        std::vector<UINT> arcs;
        if (!m_agent || !parseOid(oidText, arcs))
            return "NONE\n";
        SnmpVarBind binding;
        memset(&binding, 0, sizeof binding);
        binding.value.asnType = ASN_NULL;
        const AsnObjectIdentifier asked = {static_cast<UINT>(arcs.size()), arcs.data()};
        if (SnmpUtilOidCpy(&binding.name, &asked) != SNMPAPI_NOERROR)
            return "NONE\n";
        SnmpVarBindList list = {&binding, 1};
        AsnInteger32 status = SNMP_ERRORSTATUS_GENERR;
        AsnInteger32 index = 0;
        m_agent->query(requestType, &list, &status, &index);
        std::string answer = "NONE\n";
        std::string value;
        // A GETNEXT must move forward and stay in the view; the past-view
        // identifier that ends the agent's walk is neither inside it.
        const bool forward = requestType != SNMP_PDU_GETNEXT ||
                             (isPrefix(m_view, binding.name) && SnmpUtilOidCmp(&binding.name, &asked) > 0);
        if (status == SNMP_ERRORSTATUS_NOERROR && binding.name.idLength && forward &&
            formatValue(binding.value, value))
            answer = formatOid(binding.name) + "\n" + value;
        freeBinding(binding);
        return answer;
    }

    // The table has no writable variable: every set is refused with one
    // word that every snmpd release reads as a refusal, whatever the agent
    // answered.
    std::string set(const std::string& oidText, const std::string& valueLine)
    {
        std::vector<UINT> arcs;
        if (m_agent && parseOid(oidText, arcs)) {
            SnmpVarBind binding;
            memset(&binding, 0, sizeof binding);
            const AsnObjectIdentifier asked = {static_cast<UINT>(arcs.size()), arcs.data()};
            if (SnmpUtilOidCpy(&binding.name, &asked) == SNMPAPI_NOERROR) {
                setValue(binding.value, valueLine);
                SnmpVarBindList list = {&binding, 1};
                AsnInteger32 status = 0;
                AsnInteger32 index = 0;
                m_agent->query(SNMP_PDU_SET, &list, &status, &index);
                // The value's text belongs to this function, not the agent.
                if (binding.value.asnType == ASN_OCTETSTRING && !binding.value.asnValue.string.dynamic)
                    binding.value.asnType = ASN_NULL;
                freeBinding(binding);
            }
        }
        return "not-writable\n";
    }

private:
    // snmpd's "<type> <value>" as the binding's value; the text stays
    // owned by the line.
    void setValue(AsnAny& value, const std::string& line)
    {
        const size_t space = line.find(' ');
        const std::string type = line.substr(0, space);
        const std::string text = space == std::string::npos ? std::string() : line.substr(space + 1);
        value.asnType = ASN_NULL;
        if (type == "string") {
            m_setText = text;
            value.asnType = ASN_OCTETSTRING;
            value.asnValue.string.stream = reinterpret_cast<BYTE*>(m_setText.data());
            value.asnValue.string.length = static_cast<UINT>(m_setText.size());
            value.asnValue.string.dynamic = FALSE;
        } else if (type == "integer") {
            value.asnType = ASN_INTEGER;
            value.asnValue.number = static_cast<AsnInteger32>(strtol(text.c_str(), nullptr, 10));
        } else if (type == "gauge" || type == "unsigned" || type == "counter" || type == "timeticks") {
            value.asnType = type == "counter" ? ASN_COUNTER32 : type == "timeticks" ? ASN_TIMETICKS : ASN_GAUGE32;
            value.asnValue.unsigned32 = static_cast<AsnUnsigned32>(strtoul(text.c_str(), nullptr, 10));
        }
    }

    const AgentProcs* m_agent;
    AsnObjectIdentifier m_view;
    std::string m_setText;
};

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

template <typename Proc>
bool bind(OS_Library library, const char* name, Proc& proc)
{
    void* address = nullptr;
    if (OS_LibraryGetProcAddress(library, name, &address) != 0)
        return false;
    proc = reinterpret_cast<Proc>(address);
    return true;
}

// The agent library beside this program; null when it cannot be loaded or
// lacks an entry point.
bool loadAgent(AgentProcs& agent)
{
    char exe[PATH_MAX];
    if (OS_LibraryGetFileName(OS_LibraryGetCurrent(), exe, sizeof exe) != 0)
        return false;
    std::string path = exe;
    path = path.substr(0, path.rfind('/') + 1) + "QN_Agent.dll";
    OS_Library library = nullptr;
    if (OS_LibraryLoad(path.c_str(), &library) != 0)
        return false;
    return bind(library, "SnmpExtensionInit", agent.init) && bind(library, "SnmpExtensionInitEx", agent.initEx) &&
           bind(library, "SnmpExtensionQuery", agent.query) && bind(library, "SnmpExtensionTrap", agent.trap) &&
           bind(library, "SnmpExtensionClose", agent.close);
}

pid_t g_server = 0;

void forwardStop(int signal)
{
    if (g_server > 0)
        kill(g_server, signal);
}

// snmpd ends a pass_persist program with SIGKILL, which would leave the
// agent no chance to close: its "client_port" would stay behind and
// producers would go on answering a port nobody reads. So the process
// snmpd starts only waits, passing stop signals on, while a child runs the
// agent; the child is told when its parent dies and closes the agent as
// at the end of input. Returns in the child; the parent exits here.
void serveFromChild()
{
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0)
        return; // serve from this process, as well as it goes
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            raise(SIGTERM); // the parent is gone already
        return;
    }
    g_server = child;
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = forwardStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

DWORD uptimeReference()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<DWORD>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

} // namespace

int main(int argc, char** argv)
{
    const DWORD started = uptimeReference();
    const char* config = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--config") == 0 && i + 1 < argc && !config) {
            config = argv[++i];
        } else {
            fprintf(stderr, "usage: qn_agent_passpersist [--config FILE]\n");
            return 2;
        }
    }
    // Stop signals are taken through a descriptor; threads the agent
    // starts inherit the mask and never see them. Blocked before the fork,
    // a stop that comes early waits for the child.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    serveFromChild();
    const int signals = signalfd(-1, &stops, SFD_CLOEXEC);
    signal(SIGPIPE, SIG_IGN);

    // The agent carries its own copy of the OS layer, which finds its
    // configuration through the environment.
    if (config) {
        setenv("MPEG4_CONFIG", config, 1);
        OS_SetConfigFileName(config);
    }

    const int protocol = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (protocol < 0 || devNull < 0)
        return 1;
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    close(devNull);

    AgentProcs agent;
    bool running = loadAgent(agent);
    HANDLE trapEvent = nullptr;
    AsnObjectIdentifier view = {0, nullptr};
    if (running)
        running = agent.init(started, &trapEvent, &view) != FALSE;
    if (running) {
        AsnObjectIdentifier next = {0, nullptr};
        agent.initEx(&next);
    }

    Host host(running ? &agent : nullptr, view);
    LineReader reader(STDIN_FILENO, signals);
    std::string line;
    std::string oid;
    std::string value;
    bool overlong = false;
    bool overlongOid = false;
    bool alive = true;
    while (alive && reader.next(line, overlong)) {
        std::string answer;
        if (overlong) {
            answer = "NONE\n";
        } else if (line == "PING") {
            answer = "PONG\n";
        } else if (line == "get" || line == "getnext") {
            if (!reader.next(oid, overlongOid))
                break;
            answer = overlongOid ? "NONE\n" : host.get(line == "get" ? SNMP_PDU_GET : SNMP_PDU_GETNEXT, oid);
        } else if (line == "set") {
            bool overlongValue = false;
            if (!reader.next(oid, overlongOid) || !reader.next(value, overlongValue))
                break;
            answer = overlongOid ? "not-writable\n" : host.set(oid, value);
        } else {
            answer = "NONE\n";
        }
        alive = writeAll(protocol, answer);
    }
    if (running)
        agent.close();
    return 0;
}
