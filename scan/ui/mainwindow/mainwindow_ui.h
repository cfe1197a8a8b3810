#pragma once
// The main window's widgets and actions: central widget, grid layout, the tool bar with every
// command, and the text set-up that a language change re-runs.
#include <QString>

class QAction;
class QGridLayout;
class QMainWindow;
class QToolBar;
class QWidget;

struct MainWindowUi {
    QAction* actionconnnect = nullptr;
    QAction* actionSettings = nullptr;
    QAction* actionSave = nullptr;
    QAction* actionrotate_left = nullptr;
    QAction* actionrotate_right = nullptr;
    QAction* actionAdd = nullptr;
    QAction* actionDis = nullptr;
    QAction* actionExchange = nullptr;
    QAction* actionExposureMode = nullptr;
    QAction* actionchangView = nullptr;
    QAction* actionAuto_Fix = nullptr;
    QAction* actionAuto_Demarcation = nullptr;
    QAction* actionIntensityShow = nullptr;
    QAction* actionIntensity_scale = nullptr;
    QAction* actionExposure = nullptr;
    QAction* actionSun = nullptr;
    QAction* actionGlass = nullptr;
    QAction* actionFilter = nullptr;
    QAction* actionFilterLine = nullptr;
    QAction* actionThresholdAdj = nullptr;
    QAction* actionUnlock = nullptr;
    QAction* actionhelp = nullptr;
    QAction* actionupdate = nullptr;
    QAction* action_black = nullptr;
    QAction* action_blue = nullptr;
    QWidget* centralWidget = nullptr;
    QGridLayout* gridLayout = nullptr;
    QToolBar* mainToolBar = nullptr;

    void setupUi(QMainWindow* window);
    void retranslateUi(QMainWindow* window);
    // "<html>...<span style=" font-size:12pt; color:#00aa00;">text</span>...</html>"
    static QString richToolTip(const QString& text);
};
