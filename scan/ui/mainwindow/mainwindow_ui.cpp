/*
 * Builds the main window's actions, central grid and tool bar, and gives them their texts. The
 * set-up creates the actions first, because the tool bar and the text step use them, and connects
 * slots by object name last. Pictures come from the program's resources, and small helpers decide
 * which one stands for the disabled or the checked state. The text step creates nothing, so it can
 * run again after a language change. The objects belong to their Qt parents; the struct just holds
 * pointers to them.
 */
#include "mainwindow/mainwindow_ui.h"

#include <QAction>
#include <QCoreApplication>
#include <QGridLayout>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QMainWindow>
#include <QToolBar>
#include <QWidget>

namespace {

// The struct is no QObject and has no tr of its own. The context must stay "MainWindow", the one
// under which these texts are looked up in the catalogue; under another name the source texts
// would appear.
QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

// The second picture of a lit/greyed pair ("save.png" / "save_off.png") is shown while the
// action is disabled. A switch drawn unlit first ("sun_off.png" / "sun.png") gets its lit
// picture for the checked state instead: shown while disabled it would make an unusable
// button look like the one that is on, and an enabled one look off.
enum class Second { Disabled, Lit };

// How much of a picture shows while its action is disabled and it has no greyed picture of
// its own. The style's generated greyscale keeps a white picture white: it looked enabled.
constexpr qreal kDisabledOpacity = 0.3;

// Returns a copy at 30 percent opacity. A picture that cannot be loaded comes back null, since
// there is nothing to paint on.
QPixmap faded(const QString& file)
{
    const QPixmap source(file);
    if (source.isNull()) return source;
    QPixmap out(source.size());
    // A new pixmap starts with undefined content, so it is cleared first; otherwise stray pixels
    // would show through the faint picture.
    out.fill(Qt::transparent);
    QPainter p(&out);
    // Scales the picture's own transparency: an opaque pixel with alpha 255 ends near 76, and a
    // transparent one stays transparent.
    p.setOpacity(kDisabledOpacity);
    p.drawPixmap(0, 0, source);
    return out;
}

// With one picture, the disabled state gets a faded copy of it. With two, the role decides whether
// the second one stands for disabled or for checked.
QIcon actionIcon(const char* normal, const char* second = nullptr, Second role = Second::Disabled)
{
    QIcon icon;
    const QString normalFile = QStringLiteral(":/images/") + QLatin1String(normal);
    // Normal and Off is the base entry, from which Qt derives a picture for combinations that have
    // none of their own.
    icon.addFile(normalFile, QSize(), QIcon::Normal, QIcon::Off);
    if (second) {
        const QString file = QStringLiteral(":/images/") + QLatin1String(second);
        if (role == Second::Disabled) icon.addFile(file, QSize(), QIcon::Disabled, QIcon::Off);
        else icon.addFile(file, QSize(), QIcon::Normal, QIcon::On);
    }
    if (!second) icon.addPixmap(faded(normalFile), QIcon::Disabled, QIcon::Off);
    return icon;
}

// The object name is more than a label: connectSlotsByName joins an action to the slot
// on_<name>_<signal>, so renaming one without the other silently cuts the connection. The window
// as parent owns the action and makes it findable by that name.
QAction* makeAction(QMainWindow* window, const char* name, bool checkable, const QIcon& icon)
{
    auto* action = new QAction(window);
    action->setObjectName(QLatin1String(name));
    action->setCheckable(checkable);
    if (!icon.isNull()) action->setIcon(icon);
    return action;
}

}  // namespace

// The text goes into the HTML unescaped, so a "<" or "&" in it is read as markup.
QString MainWindowUi::richToolTip(const QString& text)
{
    return QStringLiteral("<html><head/><body><p><span style=\" font-size:12pt; color:#00aa00;\">") + text +
           QStringLiteral("</span></p></body></html>");
}

// Meant to run once per window, since a second call would create a second set of actions and
// another tool bar.
void MainWindowUi::setupUi(QMainWindow* window)
{
    window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(1245, 804);

    actionconnnect = makeAction(window, "actionconnnect", true, actionIcon("play.png"));
    actionSettings = makeAction(window, "actionSettings", false, actionIcon("settings.png"));
    // Without this, Qt on macOS may move the action to the application menu because of its text.
    actionSettings->setMenuRole(QAction::NoRole);
    actionSave = makeAction(window, "actionSave", false, actionIcon("save.png", "save_off.png"));
    actionrotate_left =
        makeAction(window, "actionrotate_left", false, actionIcon("rotate-left.png", "rotate-left_off.png"));
    actionrotate_right =
        makeAction(window, "actionrotate_right", false, actionIcon("rotate-right.png", "rotate-right_off.png"));
    actionAdd = makeAction(window, "actionAdd", false, actionIcon("add.png", "add_off.png"));
    actionDis = makeAction(window, "actionDis", false, actionIcon("dis.png", "dis_off.png"));
    actionExchange = makeAction(window, "actionExchange", false, actionIcon("exchange.png", "exchange_off.png"));
    // In a Lit pair the unlit picture comes first: exposure_off.png shows while unchecked,
    // exposure.png while checked.
    actionExposureMode =
        makeAction(window, "actionExposureMode", true, actionIcon("exposure_off.png", "exposure.png", Second::Lit));
    actionchangView =
        makeAction(window, "actionchangView", true, actionIcon("view_off.png", "view_on.png", Second::Lit));
    actionAuto_Fix =
        makeAction(window, "actionAuto_Fix", true, actionIcon("auto-fix.png", "auto-fix_on.png", Second::Lit));
    actionAuto_Demarcation = makeAction(window, "actionAuto_Demarcation", false,
                                        actionIcon("auto_demarcation_off.png", "auto_demarcation.png", Second::Lit));
    actionIntensityShow =
        makeAction(window, "actionIntensityShow", true, actionIcon("intensity_off.png", "intensity.png", Second::Lit));
    actionIntensity_scale =
        makeAction(window, "actionIntensity_scale", true, actionIcon("scale_off.png", "scale.png", Second::Lit));
    actionExposure = makeAction(window, "actionExposure", true, actionIcon("power_off.png", "power.png", Second::Lit));
    actionSun = makeAction(window, "actionSun", true, actionIcon("sun_off.png", "sun.png", Second::Lit));
    actionGlass = makeAction(window, "actionGlass", true, actionIcon("glass_off.png", "glass.png", Second::Lit));
    // Here the second picture has the default role, so it marks the disabled state; Filter.png
    // shows both checked and unchecked.
    actionFilter = makeAction(window, "actionFilter", true, actionIcon("Filter.png", "FilterOff.png"));
    actionFilterLine = makeAction(window, "actionFilterLine", true, actionIcon("FilterLine.png", "FilterLineOff.png"));
    actionThresholdAdj =
        makeAction(window, "actionThresholdAdj", false, actionIcon("adjust_off.png", "adjust_on.png", Second::Lit));
    actionUnlock = makeAction(window, "actionUnlock", true, actionIcon("lock_off.png", "lock.png", Second::Lit));
    actionhelp = makeAction(window, "actionhelp", false, actionIcon("help.png"));
    actionupdate = makeAction(window, "actionupdate", false, actionIcon("update.png"));
    action_black = makeAction(window, "action_black", true, QIcon());
    action_blue = makeAction(window, "action_blue", true, QIcon());

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    // Constructing the layout with the widget installs it there, so no setLayout call is needed.
    gridLayout = new QGridLayout(centralWidget);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(6);
    gridLayout->setContentsMargins(11, 11, 11, 11);
    window->setCentralWidget(centralWidget);

    mainToolBar = new QToolBar(window);
    mainToolBar->setObjectName(QStringLiteral("mainToolBar"));
    mainToolBar->setStyleSheet(QStringLiteral("border-width: 0px;\ncolor: rgb(0, 170, 0);"));
    // The bar is pinned: it can be neither dragged nor floated, and the top is its one allowed
    // area.
    mainToolBar->setMovable(false);
    mainToolBar->setFloatable(false);
    mainToolBar->setAllowedAreas(Qt::TopToolBarArea);
    mainToolBar->setIconSize(QSize(30, 30));
    mainToolBar->setToolButtonStyle(Qt::ToolButtonFollowStyle);
    mainToolBar->setToolTip(QString());
    window->addToolBar(Qt::TopToolBarArea, mainToolBar);

    mainToolBar->addAction(actionconnnect);
    mainToolBar->addAction(actionSettings);
    mainToolBar->addSeparator();
    mainToolBar->addAction(actionSave);
    mainToolBar->addSeparator();
    mainToolBar->addAction(actionrotate_left);
    mainToolBar->addAction(actionrotate_right);
    mainToolBar->addSeparator();
    mainToolBar->addAction(actionAdd);
    mainToolBar->addAction(actionDis);
    mainToolBar->addSeparator();
    // The order of this list is the order on the bar. The update action and the two skin actions
    // are left out; the update is reached through the About box.
    for (QAction* a : {actionExchange, actionExposureMode, actionchangView, actionAuto_Fix, actionAuto_Demarcation,
                       actionIntensityShow, actionIntensity_scale, actionExposure, actionSun, actionGlass,
                       actionFilter, actionFilterLine, actionThresholdAdj, actionUnlock, actionhelp})
        mainToolBar->addAction(a);

    retranslateUi(window);
    // Must come after the actions exist as named children of the window, because it searches those
    // children once. Actions added later are not connected by it.
    QMetaObject::connectSlotsByName(window);
}

void MainWindowUi::retranslateUi(QMainWindow* window)
{
    // Also replaces a status line that the window has put in its title, so a language change shows
    // the plain name until the status is written again.
    window->setWindowTitle(tr("LUMIRAK"));
    // Takes text that is already translated, whereas plain below takes the source text and
    // translates it itself.
    auto rich = [](QAction* a, const QString& text) {
        a->setText(text);
        a->setToolTip(richToolTip(text));
    };
    // English source texts: the catalogue may still give them another wording.
    auto plain = [](QAction* a, const char* text, const char* toolTip) {
        a->setText(tr(text));
        a->setToolTip(tr(toolTip));
    };
    rich(actionconnnect, tr("连接"));
    actionconnnect->setStatusTip(tr("连接"));
    rich(actionSettings, tr("附加选项"));
    actionSettings->setStatusTip(tr("配置"));
    rich(actionSave, tr("保存数据"));
    rich(actionrotate_left, tr("逆时针旋转"));
    rich(actionrotate_right, tr("顺时针旋转"));
    rich(actionAdd, tr("增加扫描频率"));
    rich(actionDis, tr("减小扫描频率"));
    rich(actionExchange, tr("切换采样频率"));
    plain(actionExposureMode, "Exposure Mode", "Exposure Mode");
    plain(actionchangView, "changView", "changView");
    plain(actionAuto_Fix, "Auto-Fix", "Auto-Fix");
    plain(actionAuto_Demarcation, "Auto-Demarcation", "Auto-Demarcation");
    plain(actionIntensityShow, "Intensity-show", "Intensity-show");
    plain(actionIntensity_scale, "Intensity_scale", "Intensity_scale");
    plain(actionExposure, "Exposure", "Exposure");
    plain(actionSun, "Sun", "Sun Filter");
    plain(actionGlass, "Glass", "Glass Filter");
    plain(actionFilter, "Filter", "Distance Filter");
    plain(actionFilterLine, "FilterLine", "Distance Line Filter");
    plain(actionThresholdAdj, "ThresholdAdj", "Threshold Adjust");
    rich(actionUnlock, tr("解锁校准"));
    rich(actionhelp, tr("关于"));
    // This text also serves the About box, which receives it as an argument, so it differs from
    // the shorter tool tip.
    actionupdate->setText(tr("检测更新"));
    actionupdate->setToolTip(richToolTip(tr("更新")));
    rich(action_black, tr("深黑色"));
    rich(action_blue, tr("浅蓝色"));
}
