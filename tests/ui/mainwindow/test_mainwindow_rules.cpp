// The main window's decisions that need no widget: sample-rate labels at identification,
// tool-bar enables by model, and the connect/disconnect outcome rules.
#include <QtTest>

#include "acquisition/connection_outcome.h"
#include "live/sample_rate_rules.h"
#include "live/toolbar_rules.h"

// Calls the rule functions behind the main window directly, with model names, codes and flags, and
// checks the plain values they return. A slot with a matching _data slot runs once per table row,
// taking the row's inputs and expected values by column name; the others state their cases inline.
// The tests share no fields, so they can run in any order. A result passes from one call to
// another in two places: finalStates() reduces an action list to a map for selectionStates(), and
// outcomes() hands the error flag of one decision to the next.
class MainWindowRulesTest : public QObject {
    Q_OBJECT
private slots:
    void identificationRate_data();
    void identificationRate();
    void timeOfFlightDecodingOnlyForVk();
    void selectionStates_data();
    void selectionStates();
    void identificationSwitches();
    void connectRequestAcceptance();
    void outcomes();
};

// Values must be streamed in the order and with the types of the addColumn calls, because QFETCH
// and QTEST look them up by column name and type. The row text becomes the tag printed on failure.
void MainWindowRulesTest::identificationRate_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("label");
    QTest::addColumn<double>("rate");
    QTest::addColumn<bool>("exposureMode");
    QTest::addColumn<bool>("sunGlass");
    QTest::newRow("K7 code 0") << "K7" << 0 << "4K" << 4000.0 << false << false;
    QTest::newRow("K7 code 1") << "K7" << 1 << "8K" << 8000.0 << false << false;
    QTest::newRow("K7 code 2") << "K7" << 2 << "9K" << 9000.0 << false << false;
    // Code 7 drops back to 4K, which is also the answer for code 0, so for K7 the fallback and
    // code 0 look the same. K8 below shows that this does not hold for other models.
    QTest::newRow("K7 code 7") << "K7" << 7 << "4K" << 4000.0 << false << false;
    // K7D shares its first two letters with K7 but ignores the code: 1 and 2 give 4K here, where
    // K7 gives 8K and 9K. K7-UU does follow the code, so a bare prefix match on "K7" cannot
    // satisfy this group.
    QTest::newRow("K7D code 1 stays 4K") << "K7D" << 1 << "4K" << 4000.0 << false << false;
    QTest::newRow("K7D code 2 stays 4K") << "K7D" << 2 << "4K" << 4000.0 << false << false;
    QTest::newRow("K7-UU code 1") << "K7-UU" << 1 << "8K" << 8000.0 << false << false;
    QTest::newRow("K7F fixed 5K") << "K7F" << 2 << "5K" << 5000.0 << false << false;
    // Not through its "K3": a K7F board, timed at 5K like one.
    QTest::newRow("K30F as its K7F board") << "K30F" << 0 << "5K" << 5000.0 << false << false;
    QTest::newRow("K30 as timed") << "K30" << 2 << "10K" << 10000.0 << false << false;
    QTest::newRow("K3") << "K3" << 1 << "9K" << 9000.0 << false << false;
    QTest::newRow("K5D") << "K5D" << 0 << "4K" << 4000.0 << false << false;
    QTest::newRow("K5-NN-3") << "K5-NN-3" << 0 << "5K" << 5000.0 << false << false;
    QTest::newRow("Z7") << "Z7" << 3 << "5K" << 5000.0 << false << false;
    QTest::newRow("H7 code 1") << "H7" << 1 << "6K" << 6000.0 << false << false;
    QTest::newRow("H7Max code 2") << "H7Max" << 2 << "4K" << 4000.0 << false << false;
    // The rate list and the 125000 ns sample time agree on 8K.
    QTest::newRow("K8 code 0") << "K8" << 0 << "8K" << 8000.0 << true << false;
    QTest::newRow("K8 code 3") << "K8" << 3 << "20K" << 20000.0 << true << false;
    // The K8 fallback is a value of its own: code 9 gives 4K although code 0 gives 8K. Folding
    // unknown codes into code 0 would break this row.
    QTest::newRow("K8 code 9") << "K8" << 9 << "4K" << 4000.0 << true << false;
    // The bracketed suffix decides here. With the same code 0, N5(3U) gets 3K and the sun and
    // glass switch, while plain N5 gets 4K and neither.
    QTest::newRow("N5(3U)") << "N5(3U)" << 0 << "3K" << 3000.0 << false << true;
    QTest::newRow("N5") << "N5" << 0 << "4K" << 4000.0 << false << false;
    QTest::newRow("Z5") << "Z5" << 0 << "3K" << 3000.0 << false << false;
    QTest::newRow("VK36 code 3") << "VK36" << 3 << "20K" << 20000.0 << false << false;
    QTest::newRow("VK36 code 0") << "VK36" << 0 << "10K" << 10000.0 << false << false;
    // For the VK rows the fallback lies at the top end instead: code 9 gives 20K, the same as code
    // 3, and not the 10K of code 0.
    QTest::newRow("VK40 code 9") << "VK40" << 9 << "20K" << 20000.0 << false << false;
    QTest::newRow("N7Max") << "N7Max" << 1 << "4K" << 4000.0 << false << false;
}

void MainWindowRulesTest::identificationRate()
{
    QFETCH(QString, model);
    QFETCH(int, code);
    // The leading :: is needed. Inside this class the bare name finds the test slot, which hides
    // the free function and takes no arguments.
    const IdentificationRate r = ::identificationRate(model, code);
    QTEST(r.rate.label, "label");
    QTEST(r.rate.samplesPerSecond, "rate");
    QTEST(r.enableExposureMode, "exposureMode");
    QTEST(r.enableSunGlass, "sunGlass");
}

void MainWindowRulesTest::timeOfFlightDecodingOnlyForVk()
{
    // The code is 1 in all three calls, so the model name alone must make the difference.
    QVERIFY(::identificationRate("VK90", 1).timeOfFlightDecoding);
    QVERIFY(!::identificationRate("K7", 1).timeOfFlightDecoding);
    QVERIFY(!::identificationRate("K8", 1).timeOfFlightDecoding);
}

using States = QMap<QString, bool>;
// The alias is needed as well as the macro: written out, the comma in QMap<QString, bool> would
// split the type into two macro arguments.
Q_DECLARE_METATYPE(States)

// The final state per action after applying the list in order.
static States finalStates(const QVector<ActionState>& list)
{
    States out;
    // A later entry overwrites an earlier one, so add=true followed by add=false ends as false. An
    // action missing from the list gets no key, which is how selectionStates() can tell it was
    // left alone.
    for (const ActionState& s : list) out[s.action] = s.enabled;
    return out;
}

void MainWindowRulesTest::selectionStates_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("intensity");
    QTest::addColumn<States>("expected");  // only the actions named are checked
    // Z7V and Z7 are tested as a pair because one name begins with the other: actionAdd and
    // actionDis must survive for Z7V and be disabled for Z7.
    QTest::newRow("Z7V keeps the frequency buttons")
        << "Z7V" << true
        << States{{"actionAdd", true}, {"actionDis", true}, {"actionExchange", false}, {"actionExposure", false},
                  {"actionAuto_Demarcation", false}, {"actionSun", true}, {"actionIntensityShow", true}};
    QTest::newRow("Z7 loses them")
        << "Z7" << false
        << States{{"actionAdd", false}, {"actionDis", false}, {"actionExchange", false},
                  {"actionIntensityShow", false}, {"actionchangView", false}, {"actionIntensity_scale", false}};
    QTest::newRow("N5 also loses sun, glass and unlock")
        << "N5" << false
        << States{{"actionSun", false}, {"actionGlass", false}, {"actionUnlock", false}, {"actionAdd", false}};
    QTest::newRow("N7Max with intensity keeps sun and glass")
        << "N7Max" << true
        << States{{"actionSun", true}, {"actionGlass", true}, {"actionAdd", false}, {"actionUnlock", true}};
    QTest::newRow("K7 only loses exposure tuning")
        << "K7" << false << States{{"actionExposure", false}, {"actionAdd", true}, {"actionExchange", true}};
}

void MainWindowRulesTest::selectionStates()
{
    QFETCH(QString, model);
    QFETCH(bool, intensity);
    QFETCH(States, expected);
    const States got = finalStates(selectionActionStates(model, intensity));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // An action the rules leave alone keeps its state; "true" then means "not disabled".
        const bool enabled = got.value(it.key(), true);
        // The action name is passed as the message because the macro returns at the first
        // mismatch, and the row tag alone would not say which entry of the map failed.
        QVERIFY2(enabled == it.value(), qPrintable(it.key()));
    }
}

void MainWindowRulesTest::identificationSwitches()
{
    const IdentificationSwitches k = ::identificationSwitches("K7-UU");
    // This is three halves of pi, and the N5-EN value below is one half of pi, so the two origins
    // lie half a turn apart. QCOMPARE allows a tiny relative difference between doubles.
    QCOMPARE(k.azimuthOrigin, 4.71238898038469);
    QVERIFY(k.enableThresholdAdj);
    QVERIFY(k.enableFilter);
    QVERIFY(!k.intensityShift);
    const IdentificationSwitches n = ::identificationSwitches("N5-EN");
    QCOMPARE(n.azimuthOrigin, 1.5707963267948966);
    QVERIFY(!n.enableThresholdAdj);
    QVERIFY(n.enableExposureMode);
    QVERIFY(::identificationSwitches("K30F").intensityShift);
    QVERIFY(::identificationSwitches("JZ").intensityShift);
    QVERIFY(::identificationSwitches("JQ").enableFilter);
    QVERIFY(exposureModeFixed("N5-EN") && exposureModeFixed("W5-NN-3") && exposureModeFixed("K30"));
    QVERIFY(!exposureModeFixed("K8"));
}

// Either open window refuses a request, shown here for a connect in one case and a disconnect in
// the other. With both closed, connecting while connected is the refused case; a disconnect while
// not connected is still accepted.
void MainWindowRulesTest::connectRequestAcceptance()
{
    // connecting window, settings dialog, connected, checked -> accepted
    QVERIFY(acceptsConnectRequest(false, false, false, true));
    QVERIFY(acceptsConnectRequest(false, false, true, false));
    QVERIFY(acceptsConnectRequest(false, false, false, false));
    QVERIFY(!acceptsConnectRequest(true, false, false, true));
    QVERIFY(!acceptsConnectRequest(false, true, false, false));
    QVERIFY(!acceptsConnectRequest(false, false, true, true));
}

void MainWindowRulesTest::outcomes()
{
    using M = OutcomeMessage;
    // A port error twice in a row: re-created both times, shown once.
    OutcomeDecision first = decideOutcome(false, M::PortError, false, false);
    QVERIFY(first.recreateDriver && first.showMessage && first.errorReported);
    // Feeding in the flag from the first decision silences the message but must not stop the
    // driver from being re-created.
    OutcomeDecision second = decideOutcome(false, M::PortError, false, first.errorReported);
    QVERIFY(second.recreateDriver && !second.showMessage && second.errorReported);
    // A failed connect is shown every time (each request clears the flag).
    for (int i = 0; i < 2; ++i) {
        OutcomeDecision d = decideOutcome(false, M::ConnectFailed, false, false);
        QVERIFY(d.showMessage && !d.recreateDriver && !d.errorReported);
    }
    // ...but not while a port error is still reported.
    QVERIFY(!decideOutcome(false, M::ConnectFailed, false, true).showMessage);
    // A normal stop only updates buttons and title; the flag survives it.
    OutcomeDecision stop = decideOutcome(false, M::Other, true, true);
    QVERIFY(!stop.showMessage && !stop.recreateDriver && stop.errorReported);
    // A port error reported while waiting is not acted on.
    QVERIFY(!decideOutcome(false, M::PortError, true, false).recreateDriver);
    // Success clears the flag and shows nothing.
    OutcomeDecision ok = decideOutcome(true, M::Other, false, true);
    QVERIFY(!ok.showMessage && !ok.errorReported);
}

// No application object is created, which is enough for plain function calls. A test that needs a
// widget or an event loop cannot run under this main.
QTEST_APPLESS_MAIN(MainWindowRulesTest)
#include "test_mainwindow_rules.moc"
