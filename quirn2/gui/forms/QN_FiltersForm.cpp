#include "QN_FiltersForm.h"

#include "IFK_Properties.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace {

struct Preset {
    const char* name;
    int width;
    int height;
};

// Index order of scaleComboBox; "HVGA" is 640 x 240 on purpose.
constexpr Preset kPresets[] = {
    {"Custom", 0, 0}, {"CIF", 352, 288}, {"QCIF", 176, 144}, {"SQCIF", 128, 96}, {"HVGA", 640, 240}, {"QVGA", 320, 240},
};

void setBlocked(QSpinBox* box, int value)
{
    QSignalBlocker block(box);
    box->setValue(value);
}

void setBlocked(QGroupBox* box, bool checked)
{
    QSignalBlocker block(box);
    box->setChecked(checked);
}

void setBlocked(QComboBox* combo, int index)
{
    QSignalBlocker block(combo);
    combo->setCurrentIndex(index);
}

}  // namespace

QN_FiltersForm::QN_FiltersForm(QWidget* parent, const char* name, Qt::WindowFlags fl) : QWidget(parent, fl)
{
    setObjectName(QString::fromLatin1(name ? name : "QN_FiltersForm"));
    auto named = [](QWidget* w, const char* objectName) { w->setObjectName(QString::fromLatin1(objectName)); };
    auto spin = [&](QWidget* parent, const char* objectName, int min, int max, int step, int start,
                    const char* tip = nullptr) {
        auto* s = new QSpinBox(parent);
        named(s, objectName);
        s->setRange(min, max);
        s->setSingleStep(step);
        s->setValue(start);
        if (tip)
            m_captions.add(s, nullptr, tip);
        return s;
    };
    auto slider = [&](QWidget* parent, const char* objectName, int min, int max, int tick) {
        auto* s = new QSlider(Qt::Horizontal, parent);
        named(s, objectName);
        s->setRange(min, max);
        s->setValue(0);
        s->setTickPosition(QSlider::TicksBelow);
        s->setTickInterval(tick);
        return s;
    };
    auto label = [&](QWidget* parent, const char* text, const char* objectName = nullptr) {
        auto* l = new QLabel(parent);
        if (objectName)
            named(l, objectName);
        m_captions.add(l, text);
        return l;
    };
    auto checkableBox = [&](QWidget* parent, const char* objectName, const char* title) {
        auto* b = new QGroupBox(parent);
        named(b, objectName);
        b->setCheckable(true);
        b->setChecked(false);
        m_captions.add(b, title);
        return b;
    };

    auto* column = new QVBoxLayout(this);

    audioGroupBox = new QGroupBox(this);
    named(audioGroupBox, "audioGroupBox");
    m_captions.add(audioGroupBox, "Audio filters");
    auto* audioGrid = new QGridLayout(audioGroupBox);
    volumeSpinBox = spin(audioGroupBox, "volumeSpinBox", -20, 40, 1, 0, "-20 .. +40");
    volumeSlider = slider(audioGroupBox, "volumeSlider", -20, 40, 20);
    balanceSpinBox = spin(audioGroupBox, "balanceSpinBox", -100, 100, 1, 0, "-100 .. 100");
    balanceSlider = slider(audioGroupBox, "balanceSlider", -100, 100, 50);
    audioGrid->addWidget(label(audioGroupBox, "Gain:"), 0, 0);
    audioGrid->addWidget(volumeSpinBox, 0, 1);
    audioGrid->addWidget(label(audioGroupBox, "-20 dB"), 0, 2);
    audioGrid->addWidget(volumeSlider, 0, 3);
    audioGrid->addWidget(label(audioGroupBox, "+40 dB"), 0, 4);
    audioGrid->addWidget(label(audioGroupBox, "Channel Balance:"), 0, 5);
    audioGrid->addWidget(balanceSpinBox, 0, 6);
    audioGrid->addWidget(label(audioGroupBox, "L"), 0, 7);
    audioGrid->addWidget(balanceSlider, 0, 8);
    audioGrid->addWidget(label(audioGroupBox, "R"), 0, 9);
    audioGrid->setColumnStretch(3, 1);
    audioGrid->setColumnStretch(8, 1);
    column->addWidget(audioGroupBox);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    column->addWidget(line);

    videoFiltersGroupBox = new QGroupBox(this);
    named(videoFiltersGroupBox, "videoFiltersGroupBox");
    m_captions.add(videoFiltersGroupBox, "Video filters");
    auto* columns = new QHBoxLayout(videoFiltersGroupBox);
    groupBox24 = new QGroupBox(videoFiltersGroupBox);
    named(groupBox24, "groupBox24");
    groupBox25 = new QGroupBox(videoFiltersGroupBox);
    named(groupBox25, "groupBox25");
    groupBox26 = new QGroupBox(videoFiltersGroupBox);
    named(groupBox26, "groupBox26");
    auto* c1 = new QVBoxLayout(groupBox24);
    auto* c2 = new QVBoxLayout(groupBox25);
    auto* c3 = new QVBoxLayout(groupBox26);
    columns->addWidget(groupBox24);
    columns->addWidget(groupBox25);
    columns->addWidget(groupBox26);

    // Column 1: cropping above resizing.
    cropGroupBox = checkableBox(groupBox24, "cropGroupBox", "Cropping");
    auto* cropGrid = new QGridLayout(cropGroupBox);
    cropLeftSpinBox = spin(cropGroupBox, "cropLeftSpinBox", 0, 2048, 1, 0);
    cropTopSpinBox = spin(cropGroupBox, "cropTopSpinBox", 0, 2048, 1, 0);
    cropWidthSpinBox = spin(cropGroupBox, "cropWidthSpinBox", 32, 2048, 4, 64, "min 32");
    cropHeightSpinBox = spin(cropGroupBox, "cropHeightSpinBox", 32, 2048, 4, 64, "min 32");
    cropGrid->addWidget(label(cropGroupBox, "Left:"), 0, 0);
    cropGrid->addWidget(cropLeftSpinBox, 0, 1);
    cropGrid->addWidget(label(cropGroupBox, "Top:"), 0, 2);
    cropGrid->addWidget(cropTopSpinBox, 0, 3);
    cropGrid->addWidget(label(cropGroupBox, "Width:"), 1, 0);
    cropGrid->addWidget(cropWidthSpinBox, 1, 1);
    cropGrid->addWidget(label(cropGroupBox, "Height:"), 1, 2);
    cropGrid->addWidget(cropHeightSpinBox, 1, 3);
    c1->addWidget(cropGroupBox);

    scaleGroupBox = checkableBox(groupBox24, "scaleGroupBox", "Resize");
    auto* scaleGrid = new QGridLayout(scaleGroupBox);
    scaleComboBox = new QComboBox(scaleGroupBox);
    named(scaleComboBox, "scaleComboBox");
    widthSpinBox = spin(scaleGroupBox, "widthSpinBox", 32, 2048, 4, 64);
    heightSpinBox = spin(scaleGroupBox, "heightSpinBox", 32, 2048, 4, 64);
    ratioCheckBox = new QCheckBox(scaleGroupBox);
    named(ratioCheckBox, "ratioCheckBox");
    m_captions.add(ratioCheckBox, "Maintain aspect ratio");
    scaleGrid->addWidget(scaleComboBox, 0, 0, 1, 4);
    scaleGrid->addWidget(label(scaleGroupBox, "Width:"), 1, 0);
    scaleGrid->addWidget(widthSpinBox, 1, 1);
    scaleGrid->addWidget(label(scaleGroupBox, "Height:"), 1, 2);
    scaleGrid->addWidget(heightSpinBox, 1, 3);
    scaleGrid->addWidget(ratioCheckBox, 2, 0, 1, 4);
    c1->addWidget(scaleGroupBox);
    c1->addStretch(1);

    // Column 2: deinterlace, inverse telecine, logo, noise reduction.
    deinterlaceGroupBox = checkableBox(groupBox25, "deinterlaceGroupBox", "Deinterlace");
    deinterlaceGroupBox->setMinimumHeight(24);
    c2->addWidget(deinterlaceGroupBox);
    inverseTelecineGroupBox = checkableBox(groupBox25, "inverseTelecineGroupBox", "Inverse Telecine");
    auto* telecineRow = new QHBoxLayout(inverseTelecineGroupBox);
    telecineRow->addWidget(label(inverseTelecineGroupBox, "Field dominance:"));
    telecineEvenRadioButton = new QRadioButton(inverseTelecineGroupBox);
    named(telecineEvenRadioButton, "telecineEvenRadioButton");
    m_captions.add(telecineEvenRadioButton, "Even");
    telecineOddRadioButton = new QRadioButton(inverseTelecineGroupBox);
    named(telecineOddRadioButton, "telecineOddRadioButton");
    m_captions.add(telecineOddRadioButton, "Odd");
    telecineOddRadioButton->setChecked(true);
    telecineButtons = new QButtonGroup(inverseTelecineGroupBox);
    telecineButtons->addButton(telecineEvenRadioButton, 0);
    telecineButtons->addButton(telecineOddRadioButton, 1);
    telecineRow->addWidget(telecineOddRadioButton);
    telecineRow->addWidget(telecineEvenRadioButton);
    c2->addWidget(inverseTelecineGroupBox);

    insertLogoGroupBox = checkableBox(groupBox25, "insertLogoGroupBox", "Insert Logo");
    auto* logoGrid = new QGridLayout(insertLogoGroupBox);
    logoFilenameLineEdit = new QLineEdit(insertLogoGroupBox);
    named(logoFilenameLineEdit, "logoFilenameLineEdit");
    browseInputPushButton = new QPushButton(insertLogoGroupBox);
    named(browseInputPushButton, "browseInputPushButton");
    m_captions.add(browseInputPushButton, "Browse...");
    logoLeftSpinBox = spin(insertLogoGroupBox, "logoLeftSpinBox", 0, 2048, 1, 0);
    logoTopSpinBox = spin(insertLogoGroupBox, "logoTopSpinBox", 0, 2048, 1, 0);
    logoGrid->addWidget(logoFilenameLineEdit, 0, 0, 1, 3);
    logoGrid->addWidget(browseInputPushButton, 0, 3);
    logoGrid->addWidget(label(insertLogoGroupBox, "Left:"), 1, 0);
    logoGrid->addWidget(logoLeftSpinBox, 1, 1);
    logoGrid->addWidget(label(insertLogoGroupBox, "Top:"), 1, 2);
    logoGrid->addWidget(logoTopSpinBox, 1, 3);
    c2->addWidget(insertLogoGroupBox);

    auto* noiseRow = new QHBoxLayout;
    noiseReductionGroupBox = checkableBox(groupBox25, "noiseReductionGroupBox", "Noise Reduction");
    noiseReductionGroupBox->setMinimumHeight(24);
    nr1textLabel = label(groupBox25, "1", "nr1textLabel");
    noiseReductionSlider = slider(groupBox25, "noiseReductionSlider", 1, 5, 1);
    noiseReductionSlider->setPageStep(1);
    nr5textLabel = label(groupBox25, "5", "nr5textLabel");
    for (QWidget* w : {static_cast<QWidget*>(nr1textLabel), static_cast<QWidget*>(noiseReductionSlider),
                       static_cast<QWidget*>(nr5textLabel)})
        w->setEnabled(false);
    noiseRow->addWidget(noiseReductionGroupBox);
    noiseRow->addWidget(nr1textLabel);
    noiseRow->addWidget(noiseReductionSlider, 1);
    noiseRow->addWidget(nr5textLabel);
    c2->addLayout(noiseRow);
    c2->addStretch(1);

    // Column 3: brightness/contrast, gamma.
    adjustColorsGroupBox = checkableBox(groupBox26, "adjustColorsGroupBox", "Brightness/Contrast Adjustment");
    auto* colorGrid = new QGridLayout(adjustColorsGroupBox);
    brightnessSpinBox = spin(adjustColorsGroupBox, "brightnessSpinBox", -100, 100, 1, 0, "-100 .. 100");
    brightnessSlider = slider(adjustColorsGroupBox, "brightnessSlider", -100, 100, 50);
    contrastSpinBox = spin(adjustColorsGroupBox, "contrastSpinBox", -100, 100, 1, 0, "-100 .. 100");
    contrastSlider = slider(adjustColorsGroupBox, "contrastSlider", -100, 100, 50);
    colorGrid->addWidget(label(adjustColorsGroupBox, "Brightness:"), 0, 0);
    colorGrid->addWidget(brightnessSpinBox, 0, 1);
    colorGrid->addWidget(brightnessSlider, 0, 2);
    colorGrid->addWidget(label(adjustColorsGroupBox, "Contrast:"), 1, 0);
    colorGrid->addWidget(contrastSpinBox, 1, 1);
    colorGrid->addWidget(contrastSlider, 1, 2);
    c3->addWidget(adjustColorsGroupBox);

    auto* gammaRow = new QHBoxLayout;
    gammaCorrectionGroupBox = checkableBox(groupBox26, "gammaCorrectionGroupBox", "Gamma Adjustment");
    gammaCorrectionGroupBox->setMinimumHeight(24);
    linkColorsCheckBox = new QCheckBox(groupBox26);
    named(linkColorsCheckBox, "linkColorsCheckBox");
    m_captions.add(linkColorsCheckBox, "Link colors");
    linkColorsCheckBox->setEnabled(false);
    gammaRow->addWidget(gammaCorrectionGroupBox, 1);
    gammaRow->addWidget(linkColorsCheckBox);
    c3->addLayout(gammaRow);
    gammaGroupBox = new QGroupBox(groupBox26);
    named(gammaGroupBox, "gammaGroupBox");
    gammaGroupBox->setEnabled(false);
    auto* gammaGrid = new QGridLayout(gammaGroupBox);
    redSpinBox = spin(gammaGroupBox, "redSpinBox", -100, 100, 1, 0, "-100 .. 100");
    greenSpinBox = spin(gammaGroupBox, "greenSpinBox", -100, 100, 1, 0, "-100 .. 100");
    blueSpinBox = spin(gammaGroupBox, "blueSpinBox", -100, 100, 1, 0, "-100 .. 100");
    redSlider = slider(gammaGroupBox, "redSlider", -100, 100, 50);
    greenSlider = slider(gammaGroupBox, "greenSlider", -100, 100, 50);
    blueSlider = slider(gammaGroupBox, "blueSlider", -100, 100, 50);
    gammaGrid->addWidget(label(gammaGroupBox, "<font color=\"#ff0000\">Red:</font>"), 0, 0);
    gammaGrid->addWidget(redSpinBox, 0, 1);
    gammaGrid->addWidget(redSlider, 0, 2);
    gammaGrid->addWidget(label(gammaGroupBox, "<font color=\"#00ff00\">Green:</font>"), 1, 0);
    gammaGrid->addWidget(greenSpinBox, 1, 1);
    gammaGrid->addWidget(greenSlider, 1, 2);
    gammaGrid->addWidget(label(gammaGroupBox, "<font color=\"#0000ff\">Blue:</font>"), 2, 0);
    gammaGrid->addWidget(blueSpinBox, 2, 1);
    gammaGrid->addWidget(blueSlider, 2, 2);
    c3->addWidget(gammaGroupBox);
    c3->addStretch(1);
    column->addWidget(videoFiltersGroupBox, 1);

    languageChange();
    resize(QSize(683, 319).expandedTo(minimumSizeHint()));

    auto spinToSlider = [this](QSpinBox* s, QSlider* sl) {
        connect(s, QOverload<int>::of(&QSpinBox::valueChanged), sl, &QSlider::setValue);
    };
    auto spinChanged = QOverload<int>::of(&QSpinBox::valueChanged);
    spinToSlider(volumeSpinBox, volumeSlider);
    connect(volumeSlider, &QSlider::valueChanged, this, &QN_FiltersForm::audioFiltersChanged);
    spinToSlider(balanceSpinBox, balanceSlider);
    connect(balanceSlider, &QSlider::valueChanged, this, &QN_FiltersForm::audioFiltersChanged);
    connect(cropGroupBox, &QGroupBox::toggled, this, &QN_FiltersForm::cropChanged);
    for (QSpinBox* s : {cropLeftSpinBox, cropTopSpinBox, cropWidthSpinBox, cropHeightSpinBox})
        connect(s, spinChanged, this, &QN_FiltersForm::cropChanged);
    connect(scaleGroupBox, &QGroupBox::toggled, this, &QN_FiltersForm::scaleChanged);
    connect(scaleComboBox, QOverload<int>::of(&QComboBox::activated), this, &QN_FiltersForm::scaleComboBoxChanged);
    connect(widthSpinBox, spinChanged, this, &QN_FiltersForm::scaleChanged);
    connect(heightSpinBox, spinChanged, this, &QN_FiltersForm::scaleChanged);
    connect(ratioCheckBox, &QCheckBox::toggled, this, &QN_FiltersForm::ratioChecked);
    for (QGroupBox* b : {deinterlaceGroupBox, inverseTelecineGroupBox, insertLogoGroupBox, noiseReductionGroupBox,
                         adjustColorsGroupBox, gammaCorrectionGroupBox})
        connect(b, &QGroupBox::toggled, this, &QN_FiltersForm::videoFiltersChanged);
    connect(telecineOddRadioButton, &QRadioButton::toggled, this, &QN_FiltersForm::videoFiltersChanged);
    connect(logoFilenameLineEdit, &QLineEdit::textChanged, this, &QN_FiltersForm::videoFiltersChanged);
    connect(browseInputPushButton, &QPushButton::clicked, this, &QN_FiltersForm::selectLogoFile);
    connect(logoLeftSpinBox, spinChanged, this, &QN_FiltersForm::videoFiltersChanged);
    connect(logoTopSpinBox, spinChanged, this, &QN_FiltersForm::videoFiltersChanged);
    for (QWidget* w : {static_cast<QWidget*>(nr1textLabel), static_cast<QWidget*>(nr5textLabel),
                       static_cast<QWidget*>(noiseReductionSlider)})
        connect(noiseReductionGroupBox, &QGroupBox::toggled, w, &QWidget::setEnabled);
    connect(noiseReductionSlider, &QSlider::valueChanged, this, &QN_FiltersForm::videoFiltersChanged);
    spinToSlider(brightnessSpinBox, brightnessSlider);
    connect(brightnessSlider, &QSlider::valueChanged, this, &QN_FiltersForm::videoFiltersChanged);
    spinToSlider(contrastSpinBox, contrastSlider);
    connect(contrastSlider, &QSlider::valueChanged, this, &QN_FiltersForm::videoFiltersChanged);
    connect(gammaCorrectionGroupBox, &QGroupBox::toggled, linkColorsCheckBox, &QWidget::setEnabled);
    connect(gammaCorrectionGroupBox, &QGroupBox::toggled, gammaGroupBox, &QWidget::setEnabled);
    connect(linkColorsCheckBox, &QCheckBox::toggled, this, &QN_FiltersForm::linkColors);
    spinToSlider(redSpinBox, redSlider);
    spinToSlider(greenSpinBox, greenSlider);
    spinToSlider(blueSpinBox, blueSlider);
    for (QSlider* s : {redSlider, greenSlider, blueSlider})
        connect(s, &QSlider::valueChanged, this, &QN_FiltersForm::videoFiltersChanged);

    QWidget* order[] = {volumeSpinBox,     volumeSlider,          balanceSlider,          cropGroupBox,
                        cropLeftSpinBox,   cropTopSpinBox,        cropWidthSpinBox,       cropHeightSpinBox,
                        scaleGroupBox,     widthSpinBox,          heightSpinBox,          deinterlaceGroupBox,
                        inverseTelecineGroupBox, telecineOddRadioButton, insertLogoGroupBox, logoFilenameLineEdit,
                        browseInputPushButton, logoLeftSpinBox,   logoTopSpinBox,         adjustColorsGroupBox,
                        brightnessSpinBox, brightnessSlider,      contrastSpinBox,        contrastSlider,
                        gammaCorrectionGroupBox, linkColorsCheckBox, redSpinBox,          redSlider,
                        greenSpinBox,      greenSlider,           blueSpinBox,            blueSlider};
    for (size_t i = 1; i < sizeof(order) / sizeof(order[0]); ++i)
        setTabOrder(order[i - 1], order[i]);
    init();
}

QN_FiltersForm::~QN_FiltersForm()
{
    destroy();
}

void QN_FiltersForm::init()
{
    m_videoProps = nullptr;
    m_audioProps = nullptr;
    m_inputWidth = 0;
    m_inputHeight = 0;
}

void QN_FiltersForm::destroy()
{
    if (m_videoProps)
        m_videoProps->Release();
    m_videoProps = nullptr;
    if (m_audioProps)
        m_audioProps->Release();
    m_audioProps = nullptr;
}

IFK_Properties* QN_FiltersForm::videoFiltersProps()
{
    return m_videoProps;
}

IFK_Properties* QN_FiltersForm::audioFiltersProps()
{
    return m_audioProps;
}

void QN_FiltersForm::setVideoFiltersEnabled(bool enabled)
{
    videoFiltersGroupBox->setEnabled(enabled);
}

int QN_FiltersForm::presetOf(int width, int height)
{
    for (int i = 1; i < static_cast<int>(sizeof(kPresets) / sizeof(kPresets[0])); ++i)
        if (kPresets[i].width == width && kPresets[i].height == height)
            return i;
    return 0;
}

void QN_FiltersForm::setVideoFiltersProps(IFK_Properties* props)
{
    if (m_videoProps)
        m_videoProps->Release();
    m_videoProps = props;
    m_videoProps->AddRef();
    IFK_Properties* bag = m_videoProps;

    setBlocked(scaleGroupBox, bag->getBoolDefault("enableResize", 0) != 0);
    int w = bag->getIntDefault("resizeWidth", m_inputWidth);
    int h = bag->getIntDefault("resizeHeight", m_inputHeight);
    setBlocked(scaleComboBox, presetOf(w, h));
    setBlocked(widthSpinBox, w);
    setBlocked(heightSpinBox, h);
    // "Maintain aspect ratio" shows the job's own key: ticked, the size is a
    // box that the job fits the input's shape into.
    {
        QSignalBlocker block(ratioCheckBox);
        ratioCheckBox->setChecked(bag->getBoolDefault("resizeKeepAspectRatio", 0) != 0);
    }

    setBlocked(cropGroupBox, bag->getBoolDefault("enableCropping", 0) != 0);
    setBlocked(cropLeftSpinBox, bag->getIntDefault("croppingLeft", 0));
    setBlocked(cropTopSpinBox, bag->getIntDefault("croppingTop", 0));
    setBlocked(cropWidthSpinBox, bag->getIntDefault("croppingWidth", m_inputWidth));
    setBlocked(cropHeightSpinBox, bag->getIntDefault("croppingHeight", m_inputHeight));

    setBlocked(deinterlaceGroupBox, bag->getBoolDefault("enableDeinterlace", 0) != 0);
    setBlocked(inverseTelecineGroupBox, bag->getBoolDefault("enableInverseTelecine", 0) != 0);
    {
        QSignalBlocker odd(telecineOddRadioButton), even(telecineEvenRadioButton);
        if (bag->getIntDefault("inverseTelecineFieldOrder", 1) == 1)
            telecineOddRadioButton->setChecked(true);
        else
            telecineEvenRadioButton->setChecked(true);
    }

    setBlocked(insertLogoGroupBox, bag->getBoolDefault("enableLogoInsertion", 0) != 0);
    {
        QSignalBlocker block(logoFilenameLineEdit);
        logoFilenameLineEdit->setText(QString::fromUtf8(bag->getStringDefault("logoInsertionFile", "")));
    }
    setBlocked(logoLeftSpinBox, bag->getIntDefault("logoInsertionLeft", 0));
    setBlocked(logoTopSpinBox, bag->getIntDefault("logoInsertionTop", 0));

    bool noise = bag->getBoolDefault("enableNoiseReductionAdjustment", 0) != 0;
    setBlocked(noiseReductionGroupBox, noise);
    nr1textLabel->setEnabled(noise);
    nr5textLabel->setEnabled(noise);
    noiseReductionSlider->setEnabled(noise);
    {
        QSignalBlocker block(noiseReductionSlider);
        noiseReductionSlider->setValue(bag->getIntDefault("noiseReductionAdjustmentLevel", 0));
    }

    bool brightness = bag->getBoolDefault("enableBrightnessAdjustment", 0) != 0;
    bool contrast = bag->getBoolDefault("enableContrastAdjustment", 0) != 0;
    setBlocked(adjustColorsGroupBox, brightness || contrast);
    {
        QSignalBlocker b(brightnessSlider), c(contrastSlider);
        brightnessSpinBox->setValue(brightness ? bag->getIntDefault("brightnessAdjustmentLevel", 0) : 0);
        contrastSpinBox->setValue(contrast ? bag->getIntDefault("contrastAdjustmentLevel", 0) : 0);
    }

    bool gamma = bag->getBoolDefault("enableGammaAdjustment", 0) != 0;
    setBlocked(gammaCorrectionGroupBox, gamma);
    linkColorsCheckBox->setEnabled(gamma);
    gammaGroupBox->setEnabled(gamma);
    {
        QSignalBlocker r(redSlider), g(greenSlider), b(blueSlider);
        redSpinBox->setValue(bag->getIntDefault("gammaAdjustmentRed", 0));
        greenSpinBox->setValue(bag->getIntDefault("gammaAdjustmentGreen", 0));
        blueSpinBox->setValue(bag->getIntDefault("gammaAdjustmentBlue", 0));
    }
}

void QN_FiltersForm::setAudioFiltersProps(IFK_Properties* props)
{
    if (m_audioProps)
        m_audioProps->Release();
    m_audioProps = props;
    m_audioProps->AddRef();
    QSignalBlocker v(volumeSlider), b(balanceSlider);
    volumeSpinBox->setValue(m_audioProps->getIntDefault("audioGain", 0));
    balanceSpinBox->setValue(m_audioProps->getIntDefault("audioBalance", 0));
}

void QN_FiltersForm::scaleComboBoxChanged(int index)
{
    int w = widthSpinBox->value();
    int h = heightSpinBox->value();
    {
        QSignalBlocker bw(widthSpinBox), bh(heightSpinBox);
        // A preset is a box like any other size: "Maintain aspect ratio"
        // stays as it is, so that picking one never turns a job that keeps
        // the picture's shape into one that stretches it to the preset.
        if (index >= 1 && index <= 5) {
            w = kPresets[index].width;
            h = kPresets[index].height;
        }
        widthSpinBox->setValue(w);
        heightSpinBox->setValue(h);
    }
    if (m_videoProps) {
        m_videoProps->setBool("enableResize", scaleGroupBox->isChecked());
        m_videoProps->setInt("resizeWidth", w);
        m_videoProps->setInt("resizeHeight", h);
        emit valueChanged();
    }
}

void QN_FiltersForm::setInputPixelAspect(int num, int den)
{
    const bool sense = num > 0 && den > 0;
    m_aspectNum = sense ? num : 1;
    m_aspectDen = sense ? den : 1;
}

void QN_FiltersForm::scaleChanged()
{
    int w = widthSpinBox->value();
    int h = heightSpinBox->value();
    // The job keeps the shape the input shows, not the shape of its stored
    // pixels: 720 x 576 of 64:45 pixels is a 16:9 picture.
    const int64_t W = static_cast<int64_t>(m_inputWidth) * m_aspectNum;
    const int64_t H = static_cast<int64_t>(m_inputHeight) * m_aspectDen;
    // side * a / b truncated, held to an int whatever pixel shape a file
    // claims.
    auto scaled = [](int side, int64_t a, int64_t b) {
        const __int128 v = static_cast<__int128>(side) * a / b;
        return static_cast<int>(std::min<__int128>(v, INT_MAX));
    };
    if (ratioCheckBox->isChecked() && W != 0 && H != 0) {
        if (sender() == heightSpinBox) {
            w = scaled(h, W, H);
            if (w < 32) {
                w = 32;
                h = scaled(32, H, W);
            }
        } else {
            h = scaled(w, H, W);
            if (h < 32) {
                h = 32;
                w = scaled(32, W, H);
            }
        }
    }
    w = (w / 4) * 4;
    h = (h / 4) * 4;
    if (m_videoProps) {
        m_videoProps->setBool("enableResize", scaleGroupBox->isChecked());
        m_videoProps->setInt("resizeWidth", w);
        m_videoProps->setInt("resizeHeight", h);
    }
    setBlocked(widthSpinBox, w);
    setBlocked(heightSpinBox, h);
    if (scaleComboBox->currentIndex() != 0)
        setBlocked(scaleComboBox, 0);
    if (m_videoProps)
        emit valueChanged();
}

void QN_FiltersForm::ratioChecked(bool on)
{
    // Only the key changes, ticked or unticked, so that ticking and
    // unticking leave the job as it was. The size stays a box: the job fits
    // the input's shape into it when it runs, so ticking needs no new size,
    // and reshaping the box here to the input's shape would only shrink it
    // (176 x 144 to 176 x 140 for a 5:4 input).
    if (!m_videoProps)
        return;
    m_videoProps->setBool("resizeKeepAspectRatio", on);
    emit valueChanged();
}

void QN_FiltersForm::fixCropRanges()
{
    const int W = m_inputWidth, H = m_inputHeight;
    const int L = cropLeftSpinBox->value(), T = cropTopSpinBox->value();
    auto limit = [](QSpinBox* box, int top) {
        QSignalBlocker block(box);
        box->setMaximum(top);
    };
    limit(cropLeftSpinBox, std::max(W - 32, 32));
    limit(cropTopSpinBox, std::max(H - 32, 32));
    limit(cropWidthSpinBox, std::max(W - L, 32));
    limit(cropHeightSpinBox, std::max(H - T, 32));
}

void QN_FiltersForm::cropChanged()
{
    fixCropRanges();
    int left = cropLeftSpinBox->value();
    int top = cropTopSpinBox->value();
    int width = (cropWidthSpinBox->value() / 4) * 4;
    int height = (cropHeightSpinBox->value() / 4) * 4;
    if (m_videoProps) {
        m_videoProps->setBool("enableCropping", cropGroupBox->isChecked());
        m_videoProps->setInt("croppingLeft", left);
        m_videoProps->setInt("croppingTop", top);
        m_videoProps->setInt("croppingWidth", width);
        m_videoProps->setInt("croppingHeight", height);
    }
    setBlocked(cropWidthSpinBox, width);
    setBlocked(cropHeightSpinBox, height);
    if (m_videoProps)
        emit valueChanged();
}

void QN_FiltersForm::inputSizeChanged(const QSize& size)
{
    bool unreported = m_inputWidth == 0 || m_inputHeight == 0;
    m_inputWidth = std::max(size.width(), 0);
    m_inputHeight = std::max(size.height(), 0);
    fixCropRanges();
    if (!cropGroupBox->isChecked() || unreported) {
        setBlocked(cropLeftSpinBox, 0);
        setBlocked(cropTopSpinBox, 0);
        setBlocked(cropWidthSpinBox, m_inputWidth);
        setBlocked(cropHeightSpinBox, m_inputHeight);
    }
    // A ticked resize shows the job's size. Only a job without a size of its
    // own, whose resize reads the input's size, takes the first size reported:
    // resetting a phone-sized default job to the input's size showed a resize
    // the job does not do, and the next resize edit wrote it into the job.
    int32_t ownWidth = 0, ownHeight = 0;
    const bool ownSize = m_videoProps && m_videoProps->getInt("resizeWidth", &ownWidth) &&
                         m_videoProps->getInt("resizeHeight", &ownHeight);
    if (!scaleGroupBox->isChecked() || (unreported && !ownSize)) {
        setBlocked(widthSpinBox, m_inputWidth);
        setBlocked(heightSpinBox, m_inputHeight);
        setBlocked(scaleComboBox, presetOf(m_inputWidth, m_inputHeight));
    }
}

void QN_FiltersForm::linkColors(bool on)
{
    QSlider* sliders[] = {redSlider, greenSlider, blueSlider};
    if (on) {
        int avg = (blueSlider->value() + redSlider->value() + greenSlider->value()) / 3;
        for (QSlider* from : sliders)
            for (QSlider* to : sliders)
                if (from != to)
                    connect(from, &QSlider::valueChanged, to, &QSlider::setValue, Qt::UniqueConnection);
        // Each slider is set: a slider already at the average would emit
        // nothing and leave the others where they were.
        redSlider->setValue(avg);
        greenSlider->setValue(avg);
        blueSlider->setValue(avg);
    } else {
        for (QSlider* from : sliders)
            for (QSlider* to : sliders)
                if (from != to)
                    disconnect(from, &QSlider::valueChanged, to, &QSlider::setValue);
    }
}

void QN_FiltersForm::videoFiltersChanged()
{
    setBlocked(brightnessSpinBox, brightnessSlider->value());
    setBlocked(contrastSpinBox, contrastSlider->value());
    setBlocked(redSpinBox, redSlider->value());
    setBlocked(greenSpinBox, greenSlider->value());
    setBlocked(blueSpinBox, blueSlider->value());
    IFK_Properties* bag = m_videoProps;
    if (!bag)
        return;
    bag->setBool("enableDeinterlace", deinterlaceGroupBox->isChecked());
    bag->setBool("enableInverseTelecine", inverseTelecineGroupBox->isChecked());
    bag->setInt("inverseTelecineFieldOrder", telecineOddRadioButton->isChecked() ? 1 : 0);
    bag->setBool("enableLogoInsertion", insertLogoGroupBox->isChecked());
    // The job model keeps texts as UTF-8, so a path with any letters comes
    // back as it was typed.
    bag->setString("logoInsertionFile", logoFilenameLineEdit->text().toUtf8().constData());
    bag->setInt("logoInsertionLeft", logoLeftSpinBox->value());
    bag->setInt("logoInsertionTop", logoTopSpinBox->value());
    bag->setBool("enableNoiseReductionAdjustment", noiseReductionGroupBox->isChecked());
    bag->setInt("noiseReductionAdjustmentLevel", noiseReductionSlider->value());
    bag->setBool("enableBrightnessAdjustment", adjustColorsGroupBox->isChecked());
    bag->setInt("brightnessAdjustmentLevel", brightnessSpinBox->value());
    bag->setBool("enableContrastAdjustment", adjustColorsGroupBox->isChecked());
    bag->setInt("contrastAdjustmentLevel", contrastSpinBox->value());
    bag->setBool("enableGammaAdjustment", gammaCorrectionGroupBox->isChecked());
    bag->setInt("gammaAdjustmentRed", redSpinBox->value());
    bag->setInt("gammaAdjustmentGreen", greenSpinBox->value());
    bag->setInt("gammaAdjustmentBlue", blueSpinBox->value());
    emit valueChanged();
}

void QN_FiltersForm::audioFiltersChanged()
{
    setBlocked(volumeSpinBox, volumeSlider->value());
    setBlocked(balanceSpinBox, balanceSlider->value());
    if (m_audioProps) {
        m_audioProps->setInt("audioGain", volumeSpinBox->value());
        m_audioProps->setInt("audioBalance", balanceSpinBox->value());
    }
    emit valueChanged();
}

void QN_FiltersForm::selectLogoFile()
{
    QString path = QN_Prompter::instance()->getOpenFileName(this, QStringLiteral("open file dialog"),
                                                            tr("Choose an image file"), QStringLiteral("."),
                                                            QStringLiteral("Images (*.bmp *.gif *.jpg *.png)"));
    if (path.isEmpty())
        return;
    logoFilenameLineEdit->setText(QDir::toNativeSeparators(path));
    videoFiltersChanged();
}

void QN_FiltersForm::languageChange()
{
    setWindowTitle(tr("Form1"));
    m_captions.apply("QN_FiltersForm");
    groupBox24->setTitle(QString());
    groupBox25->setTitle(QString());
    groupBox26->setTitle(QString());
    gammaGroupBox->setTitle(QString());
    scaleComboBox->clear();
    for (const Preset& p : kPresets)
        scaleComboBox->addItem(tr(p.name));
}
