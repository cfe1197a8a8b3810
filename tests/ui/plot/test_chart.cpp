// The intensity chart: where the tag goes and which ranges the axes get.
#include "plot/axistag.h"
#include "plot/qcustomplotform.h"

#include <QGridLayout>
#include <QtTest>
#include <qcustomplot.h>

// Feeds windows of intensity values into a freshly built QcustomPlotForm and reads the results
// back from the plot, tag, bars and axes. intensitySlot fills the line graph and the bars with the
// same window and puts the tag on its middle value, while intensityScale sets the axis ranges and
// the window length. Slots with a _data partner run once per row, and no form is shared between
// runs.
class ChartTest : public QObject {
    Q_OBJECT

private slots:
    void construction()
    {
        QcustomPlotForm form;
        QCOMPARE(form.objectName(), QStringLiteral("QcustomPlotForm"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Form"));
        QCOMPARE(form.size(), QSize(400, 300));
        QVERIFY(form.findChild<QCustomPlot*>(QStringLiteral("plotwidget")));
        QVERIFY(form.findChild<QGridLayout*>(QStringLiteral("gridLayout")));
        QCustomPlot* plot = form.plotWidget();
        QCOMPARE(plot->xAxis->range(), QCPRange(0, 40));
        QCOMPARE(plot->yAxis->range(), QCPRange(0, 255));
        // QCustomPlot creates one right axis by default, so a count of 2 means the form has added
        // one of its own.
        QCOMPARE(plot->axisRect()->axisCount(QCPAxis::atRight), 2);
        QCOMPARE(form.lineGraph()->layer()->name(), QStringLiteral("abovemain"));
        QCOMPARE(form.tag()->pen().color(), QColor(250, 120, 0));
    }

    void tagOnTheMiddleValue_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("index");
        QTest::newRow("40 values") << 40 << 20;
        QTest::newRow("80 values") << 80 << 40;
        // The index is length / 2 in integer division, so 41 values give 20 and a single value
        // gives 0.
        QTest::newRow("odd length") << 41 << 20;
        QTest::newRow("one value") << 1 << 0;
    }
    void tagOnTheMiddleValue()
    {
        QFETCH(int, length);
        QFETCH(int, index);
        QcustomPlotForm form;
        QVector<double> data;
        // Neighbouring values differ by 3, so a tag that is off by one cannot pass: index 20 holds
        // 60.125, index 21 holds 63.125.
        for (int i = 0; i < length; ++i) data.append(3.0 * i + 0.125);
        form.intensitySlot(data);
        const double expected = 3.0 * index + 0.125;
        QCOMPARE(form.tag()->text(), QString::number(expected, 'f', 2));
        QCOMPARE(form.tag()->tracer()->position->coords().y(), expected);
        QCOMPARE(form.lineGraph()->dataCount(), length);
        QCOMPARE(form.bars()->dataCount(), length);
    }

    // An empty window clears the line but leaves the tag at the middle of {1, 2, 3}, index 1.
    void emptyWindowKeepsTheTag()
    {
        QcustomPlotForm form;
        form.intensitySlot({1, 2, 3});
        form.intensitySlot({});
        QCOMPARE(form.tag()->text(), QStringLiteral("2.00"));
        QCOMPARE(form.lineGraph()->dataCount(), 0);
    }

    void intensityScale_data()
    {
        QTest::addColumn<bool>("withData");
        QTest::addColumn<int>("scale");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<double>("xUpper");
        QTest::addColumn<double>("yUpper");
        // The x range already ends at 40 after construction, so only the y end visibly moves, from
        // 255 to 1023.
        QTest::newRow("40, shift: only the value range") << false << 40 << true << 40.0 << 1023.0;
        QTest::newRow("80, no shift: both ranges") << false << 80 << false << 80.0 << 255.0;
        QTest::newRow("80, shift, with data shown") << true << 80 << true << 80.0 << 1023.0;
        QTest::newRow("40, no shift, with data shown") << true << 40 << false << 40.0 << 255.0;
    }
    void intensityScale()
    {
        QFETCH(bool, withData);
        QFETCH(int, scale);
        QFETCH(bool, shift);
        QFETCH(double, xUpper);
        QFETCH(double, yUpper);
        QcustomPlotForm form;
        if (withData) form.intensitySlot(QVector<double>(40, 17.0));
        form.intensityScale(scale, shift);
        QCOMPARE(form.plotWidget()->xAxis->range(), QCPRange(0, xUpper));
        QCOMPARE(form.plotWidget()->yAxis->range(), QCPRange(0, yUpper));
        QCOMPARE(form.windowLength(), scale);
    }
};

QTEST_MAIN(ChartTest)
#include "test_chart.moc"
