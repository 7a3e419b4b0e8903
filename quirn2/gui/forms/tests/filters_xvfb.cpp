// The filters tab of the graphical program on a real X server, as a new
// user meets it: a new 3GPPv5 job is given a 720 x 576 clip; the tab shows
// the job's own resize (its phone box, the shape kept), "Maintain aspect
// ratio" unticked and ticked again by mouse leaves the job as it was, and
// the job saved from the window codes a phone-sized picture, every one of
// its pictures, when the console program runs it (checked with ffprobe).
// With pixels wider than square and with turned pictures, a width typed
// with the shape kept shows the height the job codes.
#include "IFK_Properties.h"
#include "IQN_Job.h"
#include "QM_TestSupport.h"
#include "QN_ControlThread.h"
#include "QN_FiltersForm.h"
#include "QN_FormSupport.h"
#include "QN_InputOutputForm.h"
#include "QN_MainWindow.h"
#include "QN_WaitFor.h"
#include "QN_Wizard.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

namespace {

// Seconds of the clip and its rate; the job codes at most 15 pictures/s.
constexpr int kSeconds = 3;
constexpr int kClipRate = 30;
constexpr int kJobRate = 15;

class SaveAsPrompter : public QN_Prompter
{
public:
    explicit SaveAsPrompter(QString name) : m_name(std::move(name)) { QN_Prompter::setInstance(this); }
    ~SaveAsPrompter() override { QN_Prompter::setInstance(nullptr); }
    QString getSaveFileName(QWidget*, const QString&, const QString&, const QString&, const QString&) override
    {
        return m_name;
    }

private:
    QString m_name;
};

// A 720 x 576 clip that moves: a test picture panned, then a hard cut to
// a zoom into a picture of the Mandelbrot set, speech over both.
bool makeClip(const qmtest::TempDir& dir, std::string* log)
{
    const auto speech = qmtest::run("espeak-ng -w " + dir.file("speech.wav") +
                                    " 'The picture keeps its shape inside the phone frame.' 2>&1");
    const int shot = kSeconds * kClipRate / 2;
    const std::string rate = std::to_string(kClipRate), seconds = std::to_string(kSeconds);
    const auto made = qmtest::run(
        "ffmpeg -v error -y -f lavfi -i 'testsrc2=s=1440x1152:r=" + rate + ",trim=end_frame=" + std::to_string(shot) +
        ",crop=720:576:x=t*300:y=t*200' -f lavfi -i \"mandelbrot=s=1440x1152:maxiter=256:start_scale=1.5,"
        "trim=end_frame=1,zoompan=z='1+on/30':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=" + std::to_string(shot) +
        ":s=720x576:fps=" + rate + "\" -i " + dir.file("speech.wav") +
        " -filter_complex '[0:v][1:v]concat=n=2:v=1:a=0,format=yuv420p[v];[2:a]apad,atrim=0:" + seconds +
        "[a]' -map '[v]' -map '[a]' -c:v libx264 -preset veryfast -crf 20 -c:a aac -t " + seconds + " " +
        dir.file("clip.mp4") + " 2>&1");
    *log = speech.out + made.out;
    return speech.exitCode == 0 && made.exitCode == 0;
}

struct Resize {
    bool enabled = false;
    int width = -1, height = -1;
    int keepShape = -1;  // -1: no key
};

std::ostream& operator<<(std::ostream& out, const Resize& r)
{
    return out << (r.enabled ? "resize " : "no resize ") << r.width << "x" << r.height << " keep shape "
               << r.keepShape;
}

// The resize the window's job holds now.
Resize jobResize(QN_MainWindow& window)
{
    Resize r;
    IFK_Properties* bag = nullptr;
    if (!window.currentJob || !window.controlThread->createProperties(&bag))
        return r;
    window.currentJob->getVideoPreFilters(bag);
    r.enabled = bag->getBoolDefault("enableResize", 0) != 0;
    r.width = bag->getIntDefault("resizeWidth", -1);
    r.height = bag->getIntDefault("resizeHeight", -1);
    r.keepShape = bag->getBoolDefault("resizeKeepAspectRatio", -1);
    bag->Release();
    return r;
}

// What the resize box of the tab shows.
std::string shown(const QN_FiltersForm* f)
{
    std::ostringstream out;
    out << (f->scaleGroupBox->isChecked() ? "Resize ticked, " : "Resize unticked, ")
        << f->scaleComboBox->currentText().toStdString() << ", " << f->widthSpinBox->value() << " x "
        << f->heightSpinBox->value() << ", Maintain aspect ratio "
        << (f->ratioCheckBox->isChecked() ? "ticked" : "unticked");
    return out.str();
}

// A mouse click on the check box's own square.
void clickIndicator(QCheckBox* box)
{
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect square = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, square.center());
}

std::string element(const std::string& xml, const std::string& name)
{
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    const size_t a = xml.find(open);
    if (a == std::string::npos)
        return "<absent>";
    const size_t b = xml.find(close, a);
    return b == std::string::npos ? "<open>" : xml.substr(a + open.size(), b - a - open.size());
}

// The window shown, the wizard closed, and a new job of the 3GPPv5 export
// type chosen as the operator does.
void startWithNewJob(QN_MainWindow& window)
{
    window.startControl();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    if (window.wizard)
        window.wizard->hide();
    ASSERT_TRUE(waitFor([&] { return window.currentJob != nullptr; }));
    const int type = window.exportTypeComboBox->findText(QStringLiteral("3GPPv5"));
    ASSERT_GE(type, 0);
    IQN_Job* before = window.currentJob;
    window.exportTypeComboBox->setCurrentIndex(type);
    emit window.exportTypeComboBox->textActivated(window.exportTypeComboBox->currentText());
    ASSERT_TRUE(waitFor([&] { return window.currentJob != before && window.currentJob != nullptr; }, 20000));
}

// The input typed into its field, until the filters tab has its picture
// size and pixel shape and the window is ready.
void typeInput(QN_MainWindow& window, const std::string& path, QSize size, QSize aspect = QSize(1, 1))
{
    QN_InputOutputForm* io = window.inputOutputForm;
    window.configurationTabWidget->setCurrentWidget(window.inputOutputPage);
    io->inputFilenameLineEdit->setFocus();
    io->inputFilenameLineEdit->clear();
    QTest::keyClicks(io->inputFilenameLineEdit, QString::fromStdString(path));
    QTest::keyClick(io->inputFilenameLineEdit, Qt::Key_Return);
    QN_FiltersForm* filters = window.filtersForm;
    ASSERT_TRUE(waitFor(
        [&] { return filters->inputSize() == size && filters->inputPixelAspect() == aspect && window.state == 2; },
        30000))
        << path << ": state " << window.state << ", input " << filters->inputSize().width() << "x"
        << filters->inputSize().height() << " of " << filters->inputPixelAspect().width() << ":"
        << filters->inputPixelAspect().height();
}

// The window's job saved with File > Save As; the text saved.
std::string saveAs(QN_MainWindow& window, const std::string& path)
{
    SaveAsPrompter prompter(QString::fromStdString(path));
    window.fileSaveAsAction->trigger();
    return qmtest::readFile(path);
}

// A saved job as the console program runs it.
qmtest::CommandResult runJob(const std::string& jobPath)
{
    const std::string bin = QCoreApplication::applicationDirPath().toStdString();
    return qmtest::run("cd '" + bin + "' && ./qmkcli -j '" + jobPath + "' 2>&1");
}

TEST(FiltersOnX, NewJobShowsTicksAndSavesItsResize)
{
    qmtest::TempDir dir("qmkstudio-filters");
    ASSERT_FALSE(dir.path().empty());
    std::string log;
    ASSERT_TRUE(makeClip(dir, &log)) << log;

    QN_MainWindow window;
    ASSERT_NO_FATAL_FAILURE(startWithNewJob(window));
    ASSERT_NO_FATAL_FAILURE(typeInput(window, dir.file("clip.mp4"), QSize(720, 576)));
    QN_FiltersForm* filters = window.filtersForm;

    // The tab shows what the job does: its phone box, the shape kept.
    window.configurationTabWidget->setCurrentWidget(window.filtersPage);
    QApplication::processEvents();
    const std::string expected = "Resize ticked, QCIF, 176 x 144, Maintain aspect ratio ticked";
    EXPECT_EQ(expected, shown(filters));
    Resize r = jobResize(window);
    EXPECT_TRUE(r.enabled && r.width == 176 && r.height == 144 && r.keepShape == 1) << r;
    const QPixmap picture = window.grab();
    EXPECT_TRUE(picture.save(QStringLiteral(QN_GUI_TEST_OUT_DIR "/filters-new-3gppv5.png")));

    // Unticked the job stretches to its box; ticked again it is as it was.
    for (bool on : {false, true}) {
        clickIndicator(filters->ratioCheckBox);
        EXPECT_EQ(on, filters->ratioCheckBox->isChecked());
        r = jobResize(window);
        EXPECT_TRUE(r.enabled && r.width == 176 && r.height == 144 && r.keepShape == (on ? 1 : 0))
            << (on ? "ticked: " : "unticked: ") << r;
        EXPECT_EQ(176, filters->widthSpinBox->value());
        EXPECT_EQ(144, filters->heightSpinBox->value());
        ASSERT_TRUE(waitFor([&] { return window.controlThread->currentState() == 2 && window.state == 2; }, 30000))
            << "state " << window.state;
    }
    EXPECT_EQ(expected, shown(filters));

    // Saved from the window with File > Save As.
    const std::string jobPath = dir.file("job.xml");
    const std::string saved = saveAs(window, jobPath);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ("true", element(saved, "enableResize"));
    EXPECT_EQ("176", element(saved, "resizeWidth"));
    EXPECT_EQ("144", element(saved, "resizeHeight"));
    EXPECT_EQ("true", element(saved, "resizeKeepAspectRatio"));
    const std::string output = dir.file("clip.3gp");
    EXPECT_NE(std::string::npos, saved.find("<fileName>" + output + "</fileName>")) << saved;

    // The saved job as the console program runs it.
    const auto run = runJob(jobPath);
    ASSERT_EQ(0, run.exitCode) << run.out;
    const auto probe = qmtest::run("ffprobe -v error -count_frames -show_entries "
                                   "stream=codec_type,width,height,nb_read_frames,duration -of csv=p=0 '" +
                                   output + "' 2>&1");
    ASSERT_EQ(0, probe.exitCode) << probe.out;
    int width = 0, height = 0, pictures = 0;
    double videoSeconds = 0, audioSeconds = 0;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);) {
        char kind[16] = {};
        int w = 0, h = 0, n = 0;
        double d = 0;
        if (std::sscanf(line.c_str(), "%15[^,],%d,%d,%lf,%d", kind, &w, &h, &d, &n) == 5 &&
            std::string(kind) == "video") {
            width = w, height = h, videoSeconds = d, pictures = n;
        } else if (std::sscanf(line.c_str(), "audio,%lf", &d) == 1) {
            audioSeconds = d;
        }
    }
    // A phone's picture inside the job's box with the input's shape (5:4),
    // not the input's 720 x 576.
    EXPECT_LE(width, 176) << probe.out;
    EXPECT_LE(height, 144) << probe.out;
    EXPECT_GE(width, 128) << probe.out;
    EXPECT_NEAR(720.0 / 576.0, static_cast<double>(width) / std::max(height, 1), 0.05 * 720.0 / 576.0) << probe.out;
    EXPECT_EQ(kSeconds * kJobRate, pictures) << probe.out;
    EXPECT_NEAR(kSeconds, videoSeconds, 0.15) << probe.out;
    EXPECT_NEAR(kSeconds, audioSeconds, 0.15) << probe.out;
    const auto decoded = qmtest::run("ffmpeg -v error -xerror -i '" + output + "' -map 0:v -f null - 2>&1");
    EXPECT_EQ(0, decoded.exitCode) << decoded.out;
}

// A clip of two seconds that moves, stored as width x height pixels of the
// shape sar, turned by the container's rotate tag when turn is not empty.
bool makeShapedClip(const qmtest::TempDir& dir, const std::string& name, int width, int height, const char* sar,
                    const char* turn, std::string* log)
{
    const std::string size = std::to_string(width) + ":" + std::to_string(height);
    const auto speech = qmtest::run("espeak-ng -w " + dir.file(name + ".wav") +
                                    " 'Wide pixels and turned pictures.' 2>&1");
    const auto made = qmtest::run(
        "ffmpeg -v error -y -f lavfi -i 'testsrc2=s=" + std::to_string(2 * width) + "x" + std::to_string(2 * height) +
        ":r=25,crop=" + size + ":x=t*120:y=t*80,setsar=" + sar + ",format=yuv420p' -i " + dir.file(name + ".wav") +
        " -filter_complex '[1:a]apad,atrim=0:2[a]' -map 0:v -map '[a]' -c:v libx264 -preset veryfast -crf 22 "
        "-c:a aac -t 2 " + dir.file(name + "-stored.mp4") + " 2>&1");
    // The muxer writes a display matrix for the tag only when it copies.
    const auto turned = qmtest::run("ffmpeg -v error -y -i " + dir.file(name + "-stored.mp4") + " -c copy " +
                                    (*turn ? std::string("-metadata:s:v:0 rotate=") + turn + " " : std::string()) +
                                    dir.file(name + ".mp4") + " 2>&1");
    *log = speech.out + made.out + turned.out;
    return speech.exitCode == 0 && made.exitCode == 0 && turned.exitCode == 0;
}

// The coded picture size of a file's video stream, by ffprobe.
QSize codedSize(const std::string& path, std::string* log)
{
    const auto probe =
        qmtest::run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + path +
                    "' 2>&1");
    *log = probe.out;
    int w = 0, h = 0;
    if (probe.exitCode != 0 || std::sscanf(probe.out.c_str(), "%d,%d", &w, &h) != 2)
        return QSize();
    return QSize(w, h);
}

// "Maintain aspect ratio" ticked, a width typed: the height the tab shows
// (and writes into the job) is the height the job codes, for pixels wider
// than square and for pictures the container turns, where the job keeps the
// shape a player shows. Widths whose first two digits are below the spin
// box's least value are typed whole before the box takes them.
TEST(FiltersOnX, TypedWidthGivesTheHeightCoded)
{
    qmtest::TempDir dir("qmkstudio-shapes");
    ASSERT_FALSE(dir.path().empty());
    const struct {
        const char* name;
        int width, height;  // stored
        const char* sar;
        const char* turn;
        QSize upright, aspect;  // the picture as the importer hands it on
        const char* typed;
        QSize coded;  // the displayed shape kept inside the box typed
    } cases[] = {
        {"wide", 720, 576, "64/45", "", QSize(720, 576), QSize(64, 45), "256", QSize(256, 144)},
        // The same size again, shown in another shape.
        {"square", 720, 576, "1/1", "", QSize(720, 576), QSize(1, 1), "300", QSize(300, 240)},
        {"turned", 640, 480, "1/1", "90", QSize(480, 640), QSize(1, 1), "304", QSize(304, 404)},
        {"wideturned", 720, 576, "64/45", "90", QSize(576, 720), QSize(45, 64), "288", QSize(288, 512)},
    };
    for (const auto& c : cases) {
        std::string log;
        ASSERT_TRUE(makeShapedClip(dir, c.name, c.width, c.height, c.sar, c.turn, &log)) << c.name << ": " << log;
    }

    QN_MainWindow window;
    ASSERT_NO_FATAL_FAILURE(startWithNewJob(window));
    QN_FiltersForm* filters = window.filtersForm;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(typeInput(window, dir.file(std::string(c.name) + ".mp4"), c.upright, c.aspect));
        window.configurationTabWidget->setCurrentWidget(window.filtersPage);
        QApplication::processEvents();
        ASSERT_TRUE(filters->scaleGroupBox->isChecked());
        ASSERT_TRUE(filters->ratioCheckBox->isChecked());
        ASSERT_NE(QString::fromLatin1(c.typed), QString::number(filters->widthSpinBox->value()));

        filters->widthSpinBox->setFocus();
        QTest::keyClick(filters->widthSpinBox, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(filters->widthSpinBox, QString::fromLatin1(c.typed));
        const QSize shown(filters->widthSpinBox->value(), filters->heightSpinBox->value());
        const Resize r = jobResize(window);
        EXPECT_TRUE(r.enabled && r.width == shown.width() && r.height == shown.height() && r.keepShape == 1) << r;
        ASSERT_TRUE(waitFor([&] { return window.controlThread->currentState() == 2 && window.state == 2; }, 30000))
            << "state " << window.state;

        const std::string jobPath = dir.file(std::string(c.name) + ".xml");
        const std::string saved = saveAs(window, jobPath);
        ASSERT_FALSE(saved.empty());
        const auto run = runJob(jobPath);
        ASSERT_EQ(0, run.exitCode) << run.out;
        std::string log;
        const QSize coded = codedSize(dir.file(std::string(c.name) + ".3gp"), &log);
        std::printf("%s: %dx%d stored, %s typed, %dx%d shown, %dx%d coded\n", c.name, c.width, c.height, c.typed,
                    shown.width(), shown.height(), coded.width(), coded.height());
        EXPECT_EQ(c.coded, coded) << log;
        EXPECT_EQ(shown, coded) << "shown " << shown.width() << "x" << shown.height() << ", coded " << log;
        const auto decoded = qmtest::run("ffmpeg -v error -xerror -i '" + dir.file(std::string(c.name) + ".3gp") +
                                         "' -map 0:v -f null - 2>&1");
        EXPECT_EQ(0, decoded.exitCode) << decoded.out;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // The operator's own settings stay out of the run.
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    QDir().mkpath(QStringLiteral(QN_GUI_TEST_OUT_DIR));
    return RUN_ALL_TESTS();
}
