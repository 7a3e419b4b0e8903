// libQN_Agent.so as the SNMP service meets it: loaded by its original name,
// five functions bound by name and nothing else visible, its own OS layer
// reading the registry root from the configuration, and a producer's
// status read back through it.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "Agent_Poll.h"
#include "OS_Library.h"
#include "OS_NamedMutex.h"
#include "OS_Registry.h"
#include "QM_TestSupport.h"
#include "SnmpApi.h"

#include "AgentTestSupport.h"

namespace {

struct Api {
    SnmpExtensionInitProc init = nullptr;
    SnmpExtensionInitExProc initEx = nullptr;
    SnmpExtensionQueryProc query = nullptr;
    SnmpExtensionTrapProc trap = nullptr;
    SnmpExtensionCloseProc close = nullptr;
};

template <typename F>
void bindProc(OS_Library lib, const char* name, F* slot)
{
    void* address = nullptr;
    ASSERT_EQ(0u, OS_LibraryGetProcAddress(lib, name, &address)) << name;
    *slot = reinterpret_cast<F>(address);
}

TEST(AgentLibrary, ExportsFiveFunctionsAndServesAProducer)
{
    // The library reads its registry root from MPEG4_CONFIG (set for this
    // test); this program's own OS layer is pointed at the same root.
    const std::string root = AGENT_LIBRARY_TEST_ROOT;
    qmtest::run("rm -rf '" + root + "'");
    OS_RegistrySetRootForTest(root.c_str());
    const std::string key = root + "/SOFTWARE/Tessaro/QN_Agent/CurrentVersion";

    OS_Library lib = nullptr;
    ASSERT_EQ(0u, OS_LibraryLoad("QN_Agent.dll", &lib));
    Api api;
    bindProc(lib, "SnmpExtensionInit", &api.init);
    bindProc(lib, "SnmpExtensionInitEx", &api.initEx);
    bindProc(lib, "SnmpExtensionQuery", &api.query);
    bindProc(lib, "SnmpExtensionTrap", &api.trap);
    bindProc(lib, "SnmpExtensionClose", &api.close);
    for (const char* hidden : {"OS_Init", "OS_RegistrySetRootForTest", "Agent_Query", "Agent_ParseReply",
                               "SnmpUtilOidCpy", "_ZN13UT_TextCursor14parseUnsignedEv"})
        EXPECT_EQ(nullptr, dlsym(lib, hidden)) << hidden;

    std::unique_ptr<agenttest::Udp> held;  // the first free port from 5446
    for (int p = AGENT_FIRST_PRODUCER_PORT; (!held || !held->ok()) && p < 6500; ++p)
        held = std::make_unique<agenttest::Udp>(p);
    ASSERT_TRUE(held->ok());
    agenttest::Udp& producer = *held;
    ASSERT_EQ(0u, OS_RegistryCreateKey(AGENT_KEY));
    const std::string port = std::to_string(producer.port());
    ASSERT_EQ(0u, OS_RegistrySetString(AGENT_KEY, ("server." + port).c_str(), port.c_str()));

    HANDLE trap = nullptr;
    AsnObjectIdentifier view{};
    ASSERT_EQ(TRUE, api.init(0, &trap, &view));
    EXPECT_EQ(agenttest::viewArcs(), agenttest::arcsOf(view));
    EXPECT_EQ(0, access((root + "/QN_Agent_dll.lock").c_str(), F_OK));
    EXPECT_EQ(FALSE, api.initEx(nullptr));
    const std::string clientPort = qmtest::readFile(key + "/client_port");
    ASSERT_FALSE(clientPort.empty());

    // Answer the first request from the producer's port.
    std::string request;
    int from = 0;
    ASSERT_TRUE(producer.receive(&request, &from, 3000));
    EXPECT_EQ("inf", request);
    EXPECT_EQ(clientPort, std::to_string(from)) << "requests leave from the advertised port";
    producer.sendTo(from, agenttest::statusText(37, {"/media/in.avi"}, 0, 0, 0));

    std::string text;
    for (int i = 0; i < 100 && text != "/media/in.avi"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        agenttest::Bindings b({agenttest::variableArcs(2, static_cast<UINT>(producer.port()))});
        AsnInteger32 status = -1, index = -1;
        EXPECT_EQ(TRUE, api.query(SNMP_PDU_GET, b.list(), &status, &index));
        if (status == 0)
            text = b.text(0);
    }
    EXPECT_EQ("/media/in.avi", text);
    EXPECT_EQ(FALSE, api.trap(nullptr, nullptr, nullptr, nullptr, nullptr));
    api.close();
    EXPECT_NE(0, access((key + "/client_port").c_str(), F_OK));
    EXPECT_EQ(0, OS_NamedMutexProbe(AGENT_MUTEX_NAME, nullptr)) << "held after close, while loaded";
    OS_LibraryUnload(lib);
    EXPECT_NE(0, OS_NamedMutexProbe(AGENT_MUTEX_NAME, nullptr)) << "released with the library";
    OS_RegistrySetRootForTest(nullptr);
    qmtest::run("rm -rf '" + root + "'");
}

}  // namespace
