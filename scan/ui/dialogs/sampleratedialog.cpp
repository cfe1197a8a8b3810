/*
 * Keeps a slider and a line edit showing the same scan frequency, with the slider as the value
 * others read. Dragging the slider rewrites the text, and a changed text moves the slider;
 * setShownFrequency sets both. The slots are connected by object name at the end of the
 * constructor.
 */
#include "dialogs/sampleratedialog.h"

#include <QEvent>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSizePolicy>
#include <QSlider>
#include <QSpacerItem>
#include <QtMath>

namespace {
constexpr int kSliderMin = 30;  // 3.0 Hz shown
constexpr int kSliderMax = 150; // 15.0 Hz shown
constexpr int kSliderInitial = 70;
// The slider holds whole tenths of a hertz: 116 stands for 11.6 Hz.
constexpr int kSliderPerHz = 10;
}  // namespace

SampleRateDialog::SampleRateDialog(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("SampleRateDialog"));
    resize(402, 88);
    setSizeGripEnabled(false);
    setStyleSheet(QStringLiteral("background:white; color:rgb(0,0,0)"));

    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(3);
    gridLayout->setContentsMargins(4, 0, 4, 0);

    horizontalSlider = new QSlider(Qt::Horizontal, this);
    horizontalSlider->setObjectName(QStringLiteral("horizontalSlider"));
    horizontalSlider->setRange(kSliderMin, kSliderMax);
    horizontalSlider->setSingleStep(1);
    horizontalSlider->setValue(kSliderInitial);
    horizontalSlider->setTickPosition(QSlider::NoTicks);
    gridLayout->addWidget(horizontalSlider, 0, 0);

    lineEdit = new QLineEdit(this);
    lineEdit->setObjectName(QStringLiteral("lineEdit"));
    lineEdit->setMaximumWidth(60);
    lineEdit->setStyleSheet(QStringLiteral("background: transparent;   \nborder:none;"));
    lineEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[1-9]{1}(.[1-9]{0,1})$")), lineEdit));
    gridLayout->addWidget(lineEdit, 0, 2);

    gridLayout->addItem(new QSpacerItem(328, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0, 1, 2);

    closeBtn = new QPushButton(this);
    closeBtn->setObjectName(QStringLiteral("closeBtn"));
    closeBtn->setMaximumWidth(60);
    gridLayout->addWidget(closeBtn, 1, 2);
    // Hiding keeps the object and its slider value, so the chosen frequency can still be read
    // after the dialog is closed.
    connect(closeBtn, &QPushButton::clicked, this, &QWidget::hide);

    retranslateUi();
    // Runs before the slots are connected, so this first text, "7" for the slider value 70, does
    // not feed back into the slider.
    lineEdit->setText(shownText(horizontalSlider->value() / double(kSliderPerHz)));
    QMetaObject::connectSlotsByName(this);
    setGeometry(300, 60, width(), height());
}

// Three significant digits without trailing zeros: 7.0 gives "7" and 11.6 gives "11.6".
QString SampleRateDialog::shownText(double hz) { return QString::number(hz, 'g', 3); }

int SampleRateDialog::sliderValue() const { return horizontalSlider->value(); }

void SampleRateDialog::setShownFrequency(double hz, bool oneDecimal)
{
    // Rounded, not truncated: 11.6 Hz must give 116, not 115.99999 -> 115.
    horizontalSlider->setValue(qRound(hz * kSliderPerHz));
    // When this changes the text, on_lineEdit_textChanged sets the slider once more from what is
    // written: "11.6" leads to 116 again.
    lineEdit->setText(oneDecimal ? QString::number(hz, 'f', 1) : shownText(hz));
}

// QSlider clamps to its range, so half-typed input is harmless to the value: an empty text reads
// as 0 and "2" as 20, and both leave the slider at 30. The text itself is not corrected.
void SampleRateDialog::takeLineEditValue()
{
    // Truncated like the slider does, but "1.1" must not become 10 through 10.999999.
    horizontalSlider->setValue(static_cast<int>(lineEdit->text().toDouble() * kSliderPerHz + 1e-9));
}

void SampleRateDialog::on_lineEdit_editingFinished() { takeLineEditValue(); }

void SampleRateDialog::on_lineEdit_textChanged(QString) { takeLineEditValue(); }

// Qt emits sliderMoved while the user drags, not for setValue, so the slider changes made by the
// two methods above do not rewrite the text being typed.
void SampleRateDialog::on_horizontalSlider_sliderMoved(int position)
{
    lineEdit->setText(shownText(position / double(kSliderPerHz)));
}

void SampleRateDialog::changeEvent(QEvent* event)
{
    // Sent by Qt when a translator is installed or removed; only title and button are renewed, and
    // the frequency stays.
    if (event->type() == QEvent::LanguageChange) retranslateUi();
    QDialog::changeEvent(event);
}

void SampleRateDialog::retranslateUi()
{
    setWindowTitle(tr("Dialog"));
    closeBtn->setText(tr("确定"));
}
