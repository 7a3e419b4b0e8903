/* The session tests' fixture: an engine, its error list, the demo job with
 * its input and output set, and the demo clip made once per program. */
#ifndef QN_SESSIONFIXTURE_H
#define QN_SESSIONFIXTURE_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CQN_GraphBuilder.h"
#include "IQN_Engine.h"
#include "OS_Time.h"
#include "QM_TestSupport.h"
#include "QN_JobTestSupport.h"
#include "QN_Results.h"

namespace {

qmtest::TempDir* g_temp = nullptr;
std::string g_dir;

struct Message
{
    std::string text;
    int32_t kind;
};

class Session : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_temp = new qmtest::TempDir("qm_session");
        g_dir = g_temp->path();
        ASSERT_FALSE(g_dir.empty());
        ASSERT_EQ(0, system((std::string(QM_SOURCE_DIR "/tools/demo/make_clip.sh ") + g_dir).c_str()));
    }
    static void TearDownTestSuite()
    {
        delete g_temp;
        g_temp = nullptr;
    }

    void SetUp() override
    {
        ASSERT_EQ(0u, QN_CreateEngine(&m_engine));
        ASSERT_EQ(0u, m_engine->getErrors(&m_errors));
    }
    void TearDown() override
    {
        FK_SafeRelease(m_job);
        FK_SafeRelease(m_engine);
    }

    /* The demo job with its input and output set. */
    void loadJob(const std::string& input, const std::string& output)
    {
        FK_SafeRelease(m_job); /* a test may load several jobs in turn */
        ASSERT_EQ(0u, m_engine->loadJob(&m_job, QM_SOURCE_DIR "/tools/demo/e2e_h264_amrnb.xml"));
        IFK_Properties* bag = newBag();
        ASSERT_EQ(0u, m_job->getInput(bag));
        bag->setString("fileName", input.c_str());
        ASSERT_EQ(0u, m_job->setInput(bag));
        bag->Release();
        bag = newBag();
        m_job->getFileOutput(bag);
        bag->setString("fileName", output.c_str());
        ASSERT_EQ(0u, m_job->setFileOutput(bag));
        bag->Release();
    }
    template <class Setter>
    void setKey(OS_Error (IQN_Job::*get)(IFK_Properties*), OS_Error (IQN_Job::*set)(IFK_Properties*), Setter apply)
    {
        IFK_Properties* bag = newBag();
        (m_job->*get)(bag);
        apply(bag);
        ASSERT_EQ(0u, (m_job->*set)(bag));
        bag->Release();
    }
    void setInputTime(const char* key, double value)
    {
        setKey(&IQN_Job::getInput, &IQN_Job::setInput, [&](IFK_Properties* b) { b->setDouble(key, value); });
    }
    std::vector<Message> messages()
    {
        std::vector<Message> list;
        int32_t count = 0;
        m_errors->getCount(&count);
        for (int32_t i = 0; i < count; ++i) {
            char text[1024] = {};
            int32_t kind = -1;
            m_errors->getEntry(i, text, sizeof text, &kind);
            list.push_back({text, kind});
        }
        return list;
    }
    bool hasMessage(const std::string& text)
    {
        for (const Message& m : messages())
            if (m.text == text)
                return true;
        return false;
    }

    IQN_Engine* m_engine = nullptr;
    IFK_ErrorList* m_errors = nullptr;
    IQN_Job* m_job = nullptr;
};

} // namespace

#endif /* QN_SESSIONFIXTURE_H */
