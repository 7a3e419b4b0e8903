/* raw_producer --config FILE --port P REPLY...
 *
 * A status producer for tests that sends exactly the bytes it is given:
 * binds 127.0.0.1:P, registers "server.P" under the registry root of FILE
 * and answers the n-th request with the n-th REPLY (the last one repeats),
 * sent to 127.0.0.1 and the agent's "client_port" as a producer does.
 * REPLY is a file whose whole content is one datagram; "-" sends nothing,
 * "@FILE" sends from another port, "+FILE" sends 1.2 s late.
 * Prints "raw producer on port P", then "request N" after each request is
 * handled. SIGTERM or SIGINT unregisters and exits 0. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "OS_Config.h"
#include "OS_Registry.h"

namespace {

const char kKey[] = "SOFTWARE\\Tessaro\\QN_Agent\\CurrentVersion";

volatile sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

struct Reply {
    enum Kind { Normal, Silent, OtherPort, Late } kind = Normal;
    std::string bytes;
};

bool readWhole(const char* name, std::string& out)
{
    FILE* file = fopen(name, "rb");
    if (!file)
        return false;
    char buffer[65536];
    size_t n;
    out.clear();
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        out.append(buffer, n);
    fclose(file);
    return true;
}

int udpSocket(uint16_t port)
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// The agent's port as producers read it for every answer; 0 when absent.
uint16_t agentPort()
{
    char text[32] = {};
    if (OS_RegistryGetString(kKey, "client_port", text, sizeof text, nullptr) != 0)
        return 0;
    char* end = nullptr;
    const long port = strtol(text, &end, 10);
    return (end != text && *end == 0 && port > 0 && port < 65536) ? static_cast<uint16_t>(port) : 0;
}

void sendTo(int s, const std::string& bytes)
{
    const uint16_t port = agentPort();
    if (!port)
        return;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

int usage()
{
    fprintf(stderr, "usage: raw_producer --config FILE --port P REPLY...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const char* config = nullptr;
    long port = 0;
    std::vector<Reply> replies;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
            config = argv[++i];
        } else if (strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = strtol(argv[++i], nullptr, 10);
        } else {
            Reply reply;
            const char* name = argv[i];
            if (strcmp(name, "-") == 0) {
                reply.kind = Reply::Silent;
            } else {
                if (name[0] == '@' || name[0] == '+') {
                    reply.kind = name[0] == '@' ? Reply::OtherPort : Reply::Late;
                    ++name;
                }
                if (!readWhole(name, reply.bytes)) {
                    fprintf(stderr, "raw_producer: cannot read %s\n", name);
                    return 1;
                }
            }
            replies.push_back(reply);
        }
    }
    if (!config || port <= 0 || port > 65535 || replies.empty())
        return usage();
    OS_SetConfigFileName(config);

    const int server = udpSocket(static_cast<uint16_t>(port));
    const int other = udpSocket(0);
    if (server < 0 || other < 0) {
        fprintf(stderr, "raw_producer: cannot bind 127.0.0.1:%ld\n", port);
        return 1;
    }
    const std::string name = "server." + std::to_string(port);
    if (OS_RegistryCreateKey(kKey) != 0 || OS_RegistrySetString(kKey, name.c_str(), std::to_string(port).c_str()) != 0) {
        fprintf(stderr, "raw_producer: cannot register %s under %s\n", name.c_str(), OS_RegistryGetRoot());
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    printf("raw producer on port %ld\n", port);
    fflush(stdout);

    size_t served = 0;
    while (!g_stop) {
        pollfd p = {server, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        char request[5001];
        if (recv(server, request, sizeof request, 0) < 0)
            continue;
        const Reply& reply = replies[served < replies.size() ? served : replies.size() - 1];
        ++served;
        switch (reply.kind) {
        case Reply::Normal:
            sendTo(server, reply.bytes);
            break;
        case Reply::Silent:
            break;
        case Reply::OtherPort:
            sendTo(other, reply.bytes);
            break;
        case Reply::Late:
            usleep(1200 * 1000);
            sendTo(server, reply.bytes);
            break;
        }
        printf("request %zu\n", served);
        fflush(stdout);
    }
    OS_RegistryDeleteValue(kKey, name.c_str());
    close(server);
    close(other);
    return 0;
}
