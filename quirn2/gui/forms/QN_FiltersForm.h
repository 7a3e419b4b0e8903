// The filters tab: audio gain and balance, and the video prefilters
// (cropping, resizing with presets and aspect ratio, deinterlacing,
// inverse telecine, logo, noise reduction, brightness/contrast, gamma).
// Every operator change is written into the filter bags at once.
#pragma once

#include <QSize>
#include <QWidget>

#include "QN_FormSupport.h"

class IFK_Properties;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;

class QN_FiltersForm : public QWidget
{
    Q_OBJECT

public:
    explicit QN_FiltersForm(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags fl = {});
    ~QN_FiltersForm() override;

    QGroupBox* audioGroupBox;
    QSpinBox* volumeSpinBox;
    QSlider* volumeSlider;
    QSpinBox* balanceSpinBox;
    QSlider* balanceSlider;
    QGroupBox* videoFiltersGroupBox;
    QGroupBox* groupBox24;
    QGroupBox* groupBox25;
    QGroupBox* groupBox26;
    QGroupBox* cropGroupBox;
    QSpinBox* cropLeftSpinBox;
    QSpinBox* cropTopSpinBox;
    QSpinBox* cropWidthSpinBox;
    QSpinBox* cropHeightSpinBox;
    QGroupBox* scaleGroupBox;
    QComboBox* scaleComboBox;
    QSpinBox* widthSpinBox;
    QSpinBox* heightSpinBox;
    QCheckBox* ratioCheckBox;
    QGroupBox* deinterlaceGroupBox;
    QGroupBox* inverseTelecineGroupBox;
    QButtonGroup* telecineButtons;
    QRadioButton* telecineEvenRadioButton;
    QRadioButton* telecineOddRadioButton;
    QGroupBox* insertLogoGroupBox;
    QLineEdit* logoFilenameLineEdit;
    QPushButton* browseInputPushButton;
    QSpinBox* logoLeftSpinBox;
    QSpinBox* logoTopSpinBox;
    QGroupBox* noiseReductionGroupBox;
    QSlider* noiseReductionSlider;
    QLabel* nr1textLabel;
    QLabel* nr5textLabel;
    QGroupBox* adjustColorsGroupBox;
    QSpinBox* brightnessSpinBox;
    QSlider* brightnessSlider;
    QSpinBox* contrastSpinBox;
    QSlider* contrastSlider;
    QGroupBox* gammaCorrectionGroupBox;
    QCheckBox* linkColorsCheckBox;
    QGroupBox* gammaGroupBox;
    QSpinBox* redSpinBox;
    QSpinBox* greenSpinBox;
    QSpinBox* blueSpinBox;
    QSlider* redSlider;
    QSlider* greenSlider;
    QSlider* blueSlider;

    QSize inputSize() const { return QSize(m_inputWidth, m_inputHeight); }
    // The shape of one input pixel as players show it (width:height, what
    // the job keeps when it keeps the shape); a shape of no sense is square.
    void setInputPixelAspect(int num, int den);
    QSize inputPixelAspect() const { return QSize(m_aspectNum, m_aspectDen); }

    virtual void destroy();
    virtual IFK_Properties* videoFiltersProps();
    virtual IFK_Properties* audioFiltersProps();
    virtual void setVideoFiltersEnabled(bool enabled);

public slots:
    virtual void setVideoFiltersProps(IFK_Properties* props);
    virtual void setAudioFiltersProps(IFK_Properties* props);
    virtual void scaleChanged();
    virtual void scaleComboBoxChanged(int index);
    virtual void ratioChecked(bool on);
    virtual void cropChanged();
    virtual void inputSizeChanged(const QSize& size);
    virtual void fixCropRanges();
    virtual void linkColors(bool on);
    virtual void videoFiltersChanged();
    virtual void audioFiltersChanged();
    virtual void selectLogoFile();

protected slots:
    virtual void languageChange();

signals:
    void valueChanged();

private:
    void init();
    // The preset index of exactly this size, 0 "Custom" for any other.
    static int presetOf(int width, int height);

    IFK_Properties* m_videoProps;
    IFK_Properties* m_audioProps;
    int32_t m_inputWidth;
    int32_t m_inputHeight;
    QN_CaptionTable m_captions;
    int32_t m_aspectNum = 1;
    int32_t m_aspectDen = 1;
};
