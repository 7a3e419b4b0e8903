// The main window's preview choices, repaint timer and transport row.
#include "QN_MainWindow.h"

#include "QN_ExportSettingsForm.h"
#include "QN_InputOutputForm.h"
#include "QN_PreviewWidget.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTime>
#include <QTimer>

void QN_MainWindow::leftPreviewSelected(int index)
{
    if (index == leftPreviewComboBox->count() - 1) {
        leftPreviewWidget->showNoPreview();
        controlThread->selectInputPreview(-1);
        return;
    }
    leftPreviewWidget->clearPlaceholder();
    controlThread->selectInputPreview(index);
    leftPreviewWidget->repaint();
}

void QN_MainWindow::rightPreviewSelected(int index)
{
    if (index == rightPreviewComboBox->count() - 1) {
        rightPreviewWidget->showNoPreview();
        controlThread->selectFilterPreview(-1);
        return;
    }
    rightPreviewWidget->clearPlaceholder();
    controlThread->selectFilterPreview(index);
    rightPreviewWidget->repaint();
}

void QN_MainWindow::jobAudiencesChanged(const QStringList& names)
{
    int index = rightPreviewComboBox->currentIndex();
    rightPreviewComboBox->clear();
    rightPreviewComboBox->addItem(tr("Filtered Input"));
    rightPreviewComboBox->addItems(names);
    rightPreviewComboBox->addItem(tr("No Preview"));
    if (index >= rightPreviewComboBox->count() || index < 0)
        index = rightPreviewComboBox->count() - 1;
    rightPreviewComboBox->setCurrentIndex(index);
    rightPreviewSelected(index);
}

void QN_MainWindow::inputIsFile(bool f)
{
    for (QWidget* w : std::initializer_list<QWidget*>{stoppedStackPage, toStartPushButton, toEndPushButton,
                                                      markInPushButton, markOutPushButton, prevFramePushButton,
                                                      nextFramePushButton})
        w->setEnabled(f);
    exportSettingsForm->inputIsFile(f);
    isFileInput = f;
    etaCaptionLabel->setText(f ? tr("Time left:") : tr("Time spent:"));
    if (f)
        repaintTimer->stop();
    else
        repaintTimer->start(100);
}

void QN_MainWindow::autoRepaintPreviews()
{
    if (!leftPreviewWidget->isNoPreviewShown())
        leftPreviewWidget->repaint();
    if (!rightPreviewWidget->isNoPreviewShown())
        rightPreviewWidget->repaint();
    const int spent = controlThread->lastFilterRepaint() + controlThread->lastInputRepaint();
    repaintTimer->start(spent + (isFileInput ? 10 : 100));
}

void QN_MainWindow::seekTo(int position)
{
    controlThread->seekTo(position);
    positionTextLabel->setText(QTime(0, 0).addMSecs(position).toString(QStringLiteral("hh:mm:ss.zzz")));
}

void QN_MainWindow::gotoStreamStart() { seekSlider->setValue(0); }

void QN_MainWindow::gotoStreamEnd() { seekSlider->setValue(seekSlider->maximum()); }

void QN_MainWindow::prevFrame() { seekSlider->triggerAction(QAbstractSlider::SliderPageStepSub); }

void QN_MainWindow::nextFrame() { seekSlider->triggerAction(QAbstractSlider::SliderPageStepAdd); }

void QN_MainWindow::markEncodingStart() { inputOutputForm->setFileInputStart(seekSlider->value() * 0.001); }

void QN_MainWindow::markEncodingEnd() { inputOutputForm->setFileInputEnd(seekSlider->value() * 0.001); }
