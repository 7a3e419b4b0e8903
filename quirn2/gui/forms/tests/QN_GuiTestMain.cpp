// Main of the offscreen form tests: one QApplication, the settings store in
// a temporary folder, and every test run twice, first with the C locale as
// the default and then with German (whose decimal point is a comma).
#include "QN_GuiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFocusEvent>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include <cstring>

std::vector<std::string> bagKeys(IFK_Properties* bag)
{
    std::vector<std::string> keys;
    int32_t count = 0;
    bag->getCount(&count);
    for (int32_t i = 0; i < count; ++i) {
        const char* key = nullptr;
        char buffer[4096];
        uint32_t length = 0;
        if (bag->getEntryText(i, sizeof buffer, &key, buffer, &length))
            keys.emplace_back(key);
    }
    return keys;
}

QString ScriptedPrompter::next()
{
    if (answers.empty())
        return QString();
    QString answer = answers.front();
    answers.pop_front();
    return answer;
}

QString ScriptedPrompter::getOpenFileName(QWidget*, const QString& objectName, const QString& caption,
                                          const QString& start, const QString& filter)
{
    calls.push_back({QStringLiteral("open"), objectName, caption, start, filter});
    return next();
}

QStringList ScriptedPrompter::getOpenFileNames(QWidget*, const QString& objectName, const QString& caption,
                                               const QString& start, const QString& filter)
{
    calls.push_back({QStringLiteral("open files"), objectName, caption, start, filter});
    const QString answer = next();
    return answer.isEmpty() ? QStringList() : answer.split(QLatin1Char('\n'));
}

QString ScriptedPrompter::getSaveFileName(QWidget*, const QString& objectName, const QString& caption,
                                          const QString& start, const QString& filter)
{
    calls.push_back({QStringLiteral("save"), objectName, caption, start, filter});
    return next();
}

void ScriptedPrompter::warning(QWidget*, const QString& caption, const QString& text)
{
    calls.push_back({QStringLiteral("warning"), QString(), caption, text, QString()});
}

void ScriptedPrompter::critical(QWidget*, const QString& caption, const QString& text)
{
    calls.push_back({QStringLiteral("critical"), QString(), caption, text, QString()});
}

int ScriptedPrompter::ask(QWidget*, QMessageBox::Icon, const QString& caption, const QString& text,
                          const QStringList& buttons, int, int escapeButton)
{
    calls.push_back({QStringLiteral("ask"), buttons.join(QLatin1Char('|')), caption, text, QString()});
    if (choices.empty())
        return escapeButton;
    const int choice = choices.front();
    choices.pop_front();
    return choice;
}

QString ScriptedPrompter::getExistingDirectory(QWidget*, const QString& objectName, const QString& caption,
                                               const QString& start)
{
    calls.push_back({QStringLiteral("directory"), objectName, caption, start, QString()});
    return next();
}

QString guiTestOutDir()
{
    QString dir = QStringLiteral(QN_GUI_TEST_OUT_DIR);
    QDir().mkpath(dir);
    return dir;
}

void sendFocusOut(QWidget* widget)
{
    QFocusEvent event(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(widget, &event);
}

namespace {

class LocalePerIteration : public testing::EmptyTestEventListener
{
    void OnTestIterationStart(const testing::UnitTest&, int iteration) override
    {
        QLocale::setDefault(iteration % 2 == 0 ? QLocale::c() : QLocale(QLocale::German, QLocale::Germany));
    }
};

}  // namespace

int main(int argc, char** argv)
{
    bool repeatGiven = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_repeat", 14) == 0)
            repeatGiven = true;
    testing::InitGoogleTest(&argc, argv);
    if (!repeatGiven)
        GTEST_FLAG_SET(repeat, 2);
    // Test discovery runs the program without the test's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The tests never touch the operator's own settings.
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    testing::UnitTest::GetInstance()->listeners().Append(new LocalePerIteration);
    return RUN_ALL_TESTS();
}
