/* The pass_persist host against the test agent: stdin lines in, stdout
 * answers out, compared whole. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QM_TestSupport.h"

namespace {

const std::string kView = ".1.3.6.1.4.1.32473.3";
// This string ends in a dot so that a test can append the last two arcs, as in 1.5446. It is built
// from kView, which must therefore stay defined above it.
const std::string kCol = kView + ".1.1.";

// The table fills this by position. Here in holds one complete request with all its lines and out
// the complete answer, because the single-session test joins the entries end to end.
struct Exchange {
    const char* name;
    std::string in;
    std::string out;
};

// An identifier of exactly count arcs. kCol has 10 arcs and "1.5446" brings them to 12, so the
// loop starts at 12: manyArcs(128) appends 116 zeros. The result extends 1.5446 and so sorts after
// it but before 1.5447, which is why getnext on 128 arcs answers with 1.5447. A count below 12
// still gives 12 arcs.
std::string manyArcs(int count)
{
    std::string oid = kCol + "1.5446";
    for (int i = 12; i < count; ++i)
        oid += ".0";
    return oid;
}

const std::vector<Exchange>& exchanges()
{
    // Text holding a newline (0A), tab (09), delete (7F) or NUL (00) is expected as hex under
    // octet, while quotes and UTF-8 bytes stay a plain string. A raw newline would otherwise split
    // the value over two answer lines. A refused request still has to produce exactly one line,
    // whatever is wrong with it.
    static const std::vector<Exchange> table = {
        {"ping", "PING\n", "PONG\n"},
        {"gauge", "get\n" + kCol + "1.5446\n", kCol + "1.5446\ngauge\n37\n"},
        {"gauge max", "get\n" + kCol + "1.5447\n", kCol + "1.5447\ngauge\n4294967295\n"},
        {"no leading dot", "get\n" + kCol.substr(1) + "2.5446\n", kCol + "2.5446\nstring\n/media/in.avi\n"},
        {"empty text", "get\n" + kCol + "2.5447\n", kCol + "2.5447\nstring\n\n"},
        {"newline", "get\n" + kCol + "3.5446\n", kCol + "3.5446\noctet\n74 77 6F 0A 6C 69 6E 65 73\n"},
        {"tab", "get\n" + kCol + "3.5447\n", kCol + "3.5447\noctet\n74 61 62 09 68 65 72 65\n"},
        {"delete", "get\n" + kCol + "4.5446\n", kCol + "4.5446\noctet\n64 65 6C 7F\n"},
        {"high bytes and quotes", "get\n" + kCol + "4.5447\n", kCol + "4.5447\nstring\ncaf\xc3\xa9 say \"hi\"\n"},
        {"nul", "get\n" + kCol + "5.5446\n", kCol + "5.5446\noctet\n6E 75 6C 00 65 6E 64\n"},
        {"crlf", "get\r\n" + kCol + "1.5446\r\n", kCol + "1.5446\ngauge\n37\n"},
        {"unknown", "get\n" + kCol + "143.5446\n", "NONE\n"},
        {"get of the view", "get\n" + kView + "\n", "NONE\n"},
        {"getnext of the view", "getnext\n" + kView + "\n", kCol + "1.5446\ngauge\n37\n"},
        {"getnext between", "getnext\n" + kCol + "5\n", kCol + "5.5446\noctet\n6E 75 6C 00 65 6E 64\n"},
        {"getnext past the last", "getnext\n" + kCol + "5.5446\n", "NONE\n"},
        {"getnext not moving", "getnext\n" + kView + ".9.1\n", "NONE\n"},
        {"128 arcs", "getnext\n" + manyArcs(128) + "\n", kCol + "1.5447\ngauge\n4294967295\n"},
        {"129 arcs", "getnext\n" + manyArcs(129) + "\n", "NONE\n"},
        {"top arc", "getnext\n.4294967295\n", "NONE\n"},
        {"arc too big", "get\n.1.3.4294967296\n", "NONE\n"},
        {"letters", "get\n.1.3.x\n", "NONE\n"},
        {"empty arc", "get\n.1..3\n", "NONE\n"},
        {"trailing dot", "get\n.1.3.\n", "NONE\n"},
        {"dot alone", "get\n.\n", "NONE\n"},
        {"empty oid", "get\n\n", "NONE\n"},
        {"sign", "get\n-1.3\n", "NONE\n"},
        {"blank", "get\n 1.3\n", "NONE\n"},
        {"set", "set\n" + kCol + "1.5446\ngauge 5\n", "not-writable\n"},
        {"set text", "set\n" + kCol + "2.5446\nstring new\n", "not-writable\n"},
        {"set unknown", "set\n" + kCol + "143.5446\ngauge 5\n", "not-writable\n"},
        {"set malformed", "set\n.1.x\ninteger 1\n", "not-writable\n"},
        {"unknown command", "walk\n", "NONE\n"},
        {"lower-case ping", "ping\n", "NONE\n"},
        {"overlong line", std::string(5000, '1') + "\n", "NONE\n"},
        {"overlong oid", "get\n." + std::string(5000, '1') + "\n", "NONE\n"},
    };
    return table;
}

// Returned by position from run(), so the order of the three strings matters: swapping two would
// still compile.
struct HostRun {
    std::string out, err, log;
    int exitCode;
};

class PassPersistHost : public ::testing::Test {
protected:
    // Runs one host process through the shell until its input ends. The extra text stands before
    // the host in the command, so it has to be an environment assignment such as NAME=value; the
    // host text may carry arguments.
    HostRun run(const std::string& input, const std::string& host = SNMP_FAKE_HOST, const std::string& extra = "")
    {
        const std::string in = dir.file("in"), out = dir.file("out"), err = dir.file("err"), log = dir.file("log");
        qmtest::writeFile(in, input);
        // A test may call run() several times with the same log path. Without this, a run that
        // never starts the agent would show the log of the run before it.
        unlink(log.c_str());
        const qmtest::CommandResult r =
            qmtest::run("SNMP_FAKE_AGENT_LOG=" + log + " " + extra + " " + host + " < " + in + " > " + out + " 2> " + err);
        return {qmtest::readFile(out), qmtest::readFile(err), qmtest::readFile(log), r.exitCode};
    }
    // GoogleTest builds a new fixture for each test, so these files are shared only between the
    // runs of one test.
    qmtest::TempDir dir{"snmphost"};
};

// A fresh host for each entry keeps a failure confined to the entry named in the message.
TEST_F(PassPersistHost, AnswersEachRequestAlone)
{
    for (const Exchange& e : exchanges()) {
        const HostRun r = run(e.in);
        EXPECT_EQ(e.out, r.out) << e.name;
        EXPECT_EQ(0, r.exitCode) << e.name;
        EXPECT_EQ("", r.err) << e.name;
    }
}

TEST_F(PassPersistHost, AnswersAllRequestsInOneSession)
{
    // One host gets every request joined together. If it read a line too many or too few for any
    // entry, such as the three lines of a set, all the later answers would shift and the whole
    // comparison would fail.
    std::string in, out;
    for (const Exchange& e : exchanges()) {
        in += e.in;
        out += e.out;
    }
    // A refused set leaves the value as it was.
    in += "get\n" + kCol + "1.5446\n";
    out += kCol + "1.5446\ngauge\n37\n";
    const HostRun r = run(in);
    EXPECT_EQ(out, r.out);
    EXPECT_EQ("", r.err); // the agent's noise stays away from snmpd
    EXPECT_EQ(0, r.exitCode);
    // Started once, every set went to the agent, closed at end of input.
    EXPECT_EQ(0u, r.log.find("init "));
    // The newlines on both sides make this match a whole line that is not the first one.
    EXPECT_NE(std::string::npos, r.log.find("\ninitex\n"));
    EXPECT_NE(std::string::npos, r.log.find("query 163 " + kCol + "1.5446\n"));
    // "close\n" has 6 characters, so finding its last occurrence at size - 6 means that the log
    // ends with it.
    EXPECT_EQ(r.log.size() - 6, r.log.rfind("close\n"));
}

TEST_F(PassPersistHost, PassesItsConfigurationToTheAgent)
{
    const std::string config = dir.file("q.cfg");
    qmtest::writeFile(config, "registry.root=" + dir.path() + "\n");
    HostRun r = run("PING\n", SNMP_FAKE_HOST " --config " + config);
    EXPECT_EQ("PONG\n", r.out);
    EXPECT_NE(std::string::npos, r.log.find("config=" + config + "\n"));
    // The same setting through the environment. The input is empty, so this also needs the agent
    // to be started before any request arrives.
    r = run("", SNMP_FAKE_HOST, "MPEG4_CONFIG=" + config);
    EXPECT_NE(std::string::npos, r.log.find("config=" + config + "\n"));
    // The option without its value has to end the host with status 2 before the agent is touched,
    // hence the empty log.
    r = run("", SNMP_FAKE_HOST " --config");
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ("", r.log);
}

TEST_F(PassPersistHost, RefusedStartOrMissingAgentAnswersNone)
{
    const std::string in = "PING\nget\n" + kCol + "1.5446\ngetnext\n" + kView + "\nset\n" + kCol + "1.5446\ngauge 5\n";
    // PING is answered without the agent. The set must still consume its three lines, or its value
    // line would draw an extra NONE.
    const std::string out = "PONG\nNONE\nNONE\nnot-writable\n";
    HostRun r = run(in, SNMP_FAKE_HOST, "SNMP_FAKE_AGENT_FAIL_INIT=1");
    EXPECT_EQ(out, r.out);
    EXPECT_EQ(0, r.exitCode);
    // The service does not use an agent whose start failed.
    EXPECT_EQ(std::string::npos, r.log.find("initex"));
    EXPECT_EQ(std::string::npos, r.log.find("query"));
    EXPECT_EQ(std::string::npos, r.log.find("close"));

    r = run(in, SNMP_LONE_HOST);
    EXPECT_EQ(out, r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0, r.exitCode);
}

// A live session: each answer arrives before the next request is sent;
// SIGTERM or SIGINT closes the agent and ends the host with status 0, and
// SIGKILL, with which snmpd ends its helpers, still lets the agent close.
TEST_F(PassPersistHost, AnswersAtOnceAndStopsOnSignal)
{
    for (int stop : {SIGTERM, SIGINT, SIGKILL}) {
        const std::string log = dir.file("live.log");
        // The log path is the same for all three signals; a "close" left from the previous round
        // would satisfy the check at the end.
        unlink(log.c_str());
        int toHost[2], fromHost[2];
        ASSERT_EQ(0, pipe(toHost));
        ASSERT_EQ(0, pipe(fromHost));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(toHost[0], 0);
            dup2(fromHost[1], 1);
            // The child gives up the parent's ends. Holding the write end of its own input would
            // keep it from ever seeing end of file.
            close(toHost[1]);
            close(fromHost[0]);
            setenv("SNMP_FAKE_AGENT_LOG", log.c_str(), 1);
            execl(SNMP_FAKE_HOST, SNMP_FAKE_HOST, static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit leaves without running the exit handlers or
            // flushing the buffers copied from the test process.
            _exit(127);
        }
        close(toHost[0]);
        // With the parent's copy closed, a host that dies shows up as end of file instead of a
        // wait for the full poll timeout.
        close(fromHost[1]);
        // Sends a request and reads until the answer is complete: PONG, NONE, or three lines of
        // identifier, type and value. An answer cut after "gauge\n" has only two newlines, so
        // reading goes on. On timeout or end of file the partial text is returned and the caller's
        // comparison fails.
        auto ask = [&](const std::string& request) {
            // EXPECT rather than ASSERT, since a fatal assertion returns void and this lambda
            // returns a string.
            EXPECT_EQ(static_cast<ssize_t>(request.size()), write(toHost[1], request.data(), request.size()));
            std::string answer;
            pollfd p = {fromHost[0], POLLIN, 0};
            // An answer is one write; wait generously for the host to start.
            while (answer.empty() || answer.back() != '\n' ||
                   (answer != "PONG\n" && answer != "NONE\n" && std::count(answer.begin(), answer.end(), '\n') < 3)) {
                if (poll(&p, 1, 20000) <= 0)
                    break;
                char buffer[256];
                const ssize_t n = read(fromHost[0], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                answer.append(buffer, static_cast<size_t>(n));
            }
            return answer;
        };
        EXPECT_EQ("PONG\n", ask("PING\n"));
        EXPECT_EQ(kCol + "1.5446\ngauge\n37\n", ask("getnext\n" + kView + "\n"));
        EXPECT_EQ("NONE\n", ask("get\n.1.3\n"));
        // The write end of the host's input is still open here, so only the signal can be what
        // ends it.
        kill(child, stop);
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        // SIGKILL cannot be caught, so the close is logged by something that outlives the host and
        // may come after waitpid returns. The loop allows it 200 times 50 ms, about 10 seconds.
        if (stop == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status));
            // Input still open: the agent closes because its host died.
            for (int i = 0; i < 200 && qmtest::readFile(log).find("close\n") == std::string::npos; ++i)
                usleep(50000);
            close(toHost[1]);
        } else {
            EXPECT_TRUE(WIFEXITED(status)) << stop;
            EXPECT_EQ(0, WEXITSTATUS(status)) << stop;
            close(toHost[1]);
        }
        // After SIGTERM and SIGINT there is no waiting: the close must already be logged when the
        // host has exited.
        EXPECT_NE(std::string::npos, qmtest::readFile(log).find("close\n")) << stop;
        close(fromHost[0]);
    }
}

} // namespace
