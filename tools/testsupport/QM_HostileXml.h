// What the tests of the XML readers throw at them: an entity bomb, and a
// TCP listener on a loopback port the system chose, to show that a reader
// connects nowhere (an http:// entity or schema location it should never
// fetch).
#ifndef QM_HOSTILE_XML_H
#define QM_HOSTILE_XML_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace qmtest {

/* count elements, each inside the one before: "<a><a>...</a></a>". */
inline std::string nestedElements(size_t count, const std::string& name = "a")
{
    std::string open = "<" + name + ">", close = "</" + name + ">";
    std::string text;
    text.reserve(count * (open.size() + close.size()));
    for (size_t i = 0; i < count; ++i)
        text += open;
    for (size_t i = 0; i < count; ++i)
        text += close;
    return text;
}

/* Nested internal entity declarations: &a9; expands to 10^9 characters
 * from about a kilobyte. */
inline std::string entityBomb()
{
    std::string declarations = "<!ENTITY a0 \"xxxxxxxxxx\">";
    for (int i = 1; i <= 9; ++i) {
        std::string value;
        for (int k = 0; k < 10; ++k)
            value += "&a" + std::to_string(i - 1) + ";";
        declarations += "<!ENTITY a" + std::to_string(i) + " \"" + value + "\">";
    }
    return declarations;
}

class LoopbackListener
{
public:
    LoopbackListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_fd, 8) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback listener: " << strerror(errno);
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackListener()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return m_port; }
    /* The connections made so far (a connect completes in the kernel's
     * backlog before the reader's parse returns). */
    int takeConnections()
    {
        int count = 0;
        for (int fd; (fd = accept(m_fd, nullptr, nullptr)) >= 0; ++count)
            close(fd);
        return count;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace qmtest

#endif
