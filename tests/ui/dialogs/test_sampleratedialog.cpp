// The frequency dialog: layout facts the window relies on, and how slider and line edit
// follow each other.
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

#include "dialogs/sampleratedialog.h"

// The slider counts tenths of the number in the line edit: 70 stands for "7", and its limits 30
// and 150 for 3 and 15.
class TestSampleRateDialog : public QObject {
    Q_OBJECT
private slots:
    void construction()
    {
        SampleRateDialog d;
        QCOMPARE(d.objectName(), QStringLiteral("SampleRateDialog"));
        QCOMPARE(d.windowTitle(), QStringLiteral("Dialog"));
        QVERIFY(d.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(d.sliderValue(), 70);
        QCOMPARE(d.slider()->minimum(), 30);
        QCOMPARE(d.slider()->maximum(), 150);
        QCOMPARE(d.edit()->text(), QStringLiteral("7"));
        QCOMPARE(d.pos(), QPoint(300, 60));
        auto* ok = d.findChild<QPushButton*>(QStringLiteral("closeBtn"));
        QVERIFY(ok);
        QCOMPARE(ok->text(), QStringLiteral("确定"));
        // A dialog never shown already counts as hidden, so without this the last check would pass
        // even if the click did nothing.
        d.show();
        QTest::mouseClick(ok, Qt::LeftButton);
        QVERIFY(d.isHidden());
    }

    void typing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("slider");
        QTest::newRow("9.5") << "9.5" << "9.5" << 95;
        // 1.5 would be 15 on the slider, which stops at its minimum of 30 while the text stays as
        // typed.
        QTest::newRow("1.5 is below the range") << "1.5" << "1.5" << 30;
        QTest::newRow("8.3") << "8.3" << "8.3" << 83;
        QTest::newRow("12") << "12" << "12" << 120;
        // With the leading 0 refused, the point does not get in either, and the remaining 5 gives
        // 50.
        QTest::newRow("0.5 refused: only the 5 gets in") << "0.5" << "5" << 50;
        QTest::newRow("9.0 stops before the 0") << "9.0" << "9." << 90;
    }
    void typing()
    {
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QFETCH(int, slider);
        SampleRateDialog d;
        // The edit opens with "7", which would otherwise mix with the typed keys. No row expects
        // 70, so a slider that ignores typing fails them all.
        d.edit()->clear();
        d.slider()->setValue(70);
        QTest::keyClicks(d.edit(), typed);
        QCOMPARE(d.edit()->text(), text);
        QCOMPARE(d.sliderValue(), slider);
    }

    void onlyUserDragsUpdateTheText()
    {
        SampleRateDialog d;
        // A value set from code emits valueChanged but not sliderMoved, so the text keeps its
        // opening "7".
        d.slider()->setValue(120);
        QCOMPARE(d.edit()->text(), QStringLiteral("7"));
        // QSlider emits sliderMoved only while the handle is held down.
        d.slider()->setSliderDown(true);
        d.slider()->setSliderPosition(85);  // emits sliderMoved like a drag
        QCOMPARE(d.edit()->text(), QStringLiteral("8.5"));
        QCOMPARE(d.sliderValue(), 85);
    }

    void movedToTheDevicesValue()
    {
        SampleRateDialog d;
        d.setShownFrequency(12.0 - 0.4);
        QCOMPARE(d.sliderValue(), 116);
        QCOMPARE(d.edit()->text(), QStringLiteral("11.6"));
        // With true as second argument a whole number is shown with its decimal, as "10.0".
        d.setShownFrequency(10.0, true);
        QCOMPARE(d.sliderValue(), 100);
        QCOMPARE(d.edit()->text(), QStringLiteral("10.0"));
    }
};

QTEST_MAIN(TestSampleRateDialog)
#include "test_sampleratedialog.moc"
