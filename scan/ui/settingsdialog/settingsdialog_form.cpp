// The settings dialog's widgets: the five tabs with the parameter grids built from the
// catalogues, the firmware and update tabs, and the texts of all of them.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "service/params/param_catalogue.h"
#include "settingsdialog/settingsdialog.h"

using cloudwend::params::Board;
using cloudwend::params::Kind;
using cloudwend::params::Param;

namespace {

// Builds the dialog in two passes: one creates the widgets, nearly all without text, and the other
// writes the texts and can be repeated when the language changes. buildForm makes the pages, lets
// the parameter, firmware and update builders fill them, and adds them as tabs; retranslate then
// labels everything. The passes meet through the widget members, the maps indexed by parameter
// key, and the object names that retranslate looks up. buildForm therefore has to run first, and
// an object name that is looked up must stay the same in both passes. Both passes walk the same
// catalogue for the parameter tabs, so cells and texts come from the same entries.
QString translated(const char* source)
{
    return QCoreApplication::translate(cloudwend::params::kTextContext, source);
}

// Reads a style sheet from the program's built-in resources. If it cannot be opened the result is
// a null string, which setStyleSheet takes as no style, so the dialog still appears.
QString resourceStyle(const QString& name)
{
    QFile f(QStringLiteral(":/styles/%1").arg(name));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Returns the widget with its own type so that creating, naming and assigning fit in one
// expression. The name is more than a debugging aid: retranslate finds labels and group boxes by
// it.
template <typename W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

// Creates every page and the bottom row. The pages start without a parent and are handed to the
// tab widget by addTab, which then owns them. Call it once, before retranslate, and before
// setUpLockLook, which appends to the style sheets set here.
void SettingsDialog::buildForm()
{
    setObjectName(QStringLiteral("SettingsDialog"));
    resize(1250, 560);
    auto* layout = new QVBoxLayout(this);
    SettingsTable_widget = named(new QTabWidget(this), "SettingsTable_widget");
    layout->addWidget(SettingsTable_widget, 1);

    moduleTab = named(new QWidget, "moduleTab");
    baseTab = named(new QWidget, "baseTab");
    voltageTab = named(new QWidget, "voltageTab");
    firmwareTab = named(new QWidget, "firmwareTab");
    updateTab = named(new QWidget, "updateTab");
    buildParameterTab(moduleTab, true);
    buildParameterTab(baseTab, false);
    {
        auto* v = new QVBoxLayout(voltageTab);
        auto* grid = new QGridLayout;
        auto* standbyLabel = named(new QLabel(voltageTab), "standyVoltageLabel");
        auto* loadLabel = named(new QLabel(voltageTab), "loadVoltageLabel");
        standyVoltagelineEdit = named(new QLineEdit(voltageTab), "standyVoltagelineEdit");
        loadVoltagelineEdit = named(new QLineEdit(voltageTab), "loadVoltagelineEdit");
        for (QLineEdit* e : {standyVoltagelineEdit, loadVoltagelineEdit}) {
            e->setReadOnly(true);
            e->setMinimumWidth(140);
        }
        for (QLabel* l : {standbyLabel, loadLabel}) l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        fixedLabels << standbyLabel << loadLabel;
        // The values are millivolts, said beside each field.
        auto* standbyUnit = named(new QLabel(QStringLiteral("mV"), voltageTab), "standbyVoltageUnit");
        // The unit labels carry their final text from the start; they are not in fixedLabels and
        // retranslate does not touch them.
        auto* loadUnit = named(new QLabel(QStringLiteral("mV"), voltageTab), "loadVoltageUnit");
        grid->addWidget(standbyLabel, 0, 0);
        grid->addWidget(standyVoltagelineEdit, 0, 1);
        grid->addWidget(standbyUnit, 0, 2);
        grid->addWidget(loadLabel, 0, 3);
        grid->addWidget(loadVoltagelineEdit, 0, 4);
        grid->addWidget(loadUnit, 0, 5);
        // Columns 0 to 5 hold the widgets, so the empty column 6 takes the spare width and the
        // fields stay together at the left.
        grid->setColumnStretch(6, 1);
        v->addLayout(grid);
        checkTextEdit = named(new QPlainTextEdit(voltageTab), "checkTextEdit");
        checkTextEdit->setReadOnly(true);
        v->addWidget(checkTextEdit, 1);
    }
    buildFirmwareTab();
    buildUpdateTab();
    // The order of this list decides the tab positions. retranslate addresses tabs by the
    // constants ModuleTab, BaseTab, VoltageTab, FirmwareTab and UpdateTab, so the two must agree
    // or the titles land on the wrong pages. The titles are empty until then.
    for (QWidget* tab : {moduleTab, baseTab, voltageTab, firmwareTab, updateTab}) SettingsTable_widget->addTab(tab, QString());

    auto* bottom = new QHBoxLayout;
    progressBar = named(new QProgressBar(this), "progressBar");
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    oktoolButton = named(new QToolButton(this), "oktoolButton");
    updatetoolButton = named(new QToolButton(this), "updatetoolButton");
    for (QToolButton* b : {oktoolButton, updatetoolButton}) {
        b->setMinimumSize(90, 30);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    bottom->addWidget(progressBar, 1);
    bottom->addWidget(oktoolButton);
    bottom->addWidget(updatetoolButton);
    layout->addLayout(bottom);

    // This replaces the dialog's whole style sheet, so anything appended to it has to come later.
    setStyleSheet(resourceStyle(QStringLiteral("default.qss")));
    // Starts from the current palette so that only the background of entry fields changes and the
    // other colours are kept.
    QPalette pal = palette();
    pal.setColor(QPalette::Base, QColor(QStringLiteral("#EAF7FF")));
    setPalette(pal);
}

// Fills one parameter page from the catalogue of the chosen board. Each entry gives a label and,
// one column to its right, either a combo box or a line edit, which is stored under the entry's
// key for later access. The flag also selects the maps and the object names, so the two pages do
// not mix.
void SettingsDialog::buildParameterTab(QWidget* tab, bool module)
{
    auto* outer = new QVBoxLayout(tab);
    auto* scroll = new QScrollArea(tab);
    scroll->setObjectName(module ? QStringLiteral("moduleScrollArea") : QStringLiteral("baseScrollArea"));
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget(scroll);
    inner->setObjectName(module ? QStringLiteral("moduleGridWidget") : QStringLiteral("baseGridWidget"));
    auto* grid = new QGridLayout(inner);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    const Board board = module ? Board::Module : Board::Base;
    for (const Param& p : cloudwend::params::catalogue(board)) {
        const QString key = QString::fromLatin1(p.key);
        auto* label = new QLabel(inner);
        label->setObjectName(QString::fromLatin1(p.labelObject));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Labels of both boards share this one map, unlike the edits and combos, which have a map
        // per board. A key therefore has to be unique across both catalogues for each label to be
        // reachable by retranslate.
        parameterLabels[key] = label;
        grid->addWidget(label, p.row, p.column);
        QWidget* widget = nullptr;
        if (p.kind == Kind::Combo) {
            auto* combo = new QComboBox(inner);
            // Adds empty items just to fix their number and order; retranslate fills in the texts
            // by the same index. An item's position, not its text, is what ties it to the
            // catalogue.
            for (size_t i = 0; i < p.items.size(); ++i) combo->addItem(QString());
            // Has to follow the adding of items, because a combo box selects its first item by
            // itself when it is filled. With -1 it shows no choice until a value is set.
            combo->setCurrentIndex(-1);
            (module ? moduleCombos : baseCombos)[key] = combo;
            widget = combo;
        } else {
            auto* edit = new QLineEdit(inner);
            // Entries marked displayOnly cannot be edited by the user, but code can still set
            // their text.
            edit->setEnabled(!p.displayOnly);
            if (p.kind == Kind::Serial) {
                // Accepts exactly 16 digits without a leading zero: 1000000000000000 passes, a
                // leading 0 is refused as it is typed, and 15 digits count as unfinished. The
                // validator restrains typing only; text set from code is not checked. The edit
                // owns it.
                edit->setValidator(new QRegularExpressionValidator(
                    QRegularExpression(QStringLiteral("^[1-9][0-9]{15}")), edit));
            }
            (module ? moduleEdits : baseEdits)[key] = edit;
            widget = edit;
        }
        widget->setObjectName(QString::fromLatin1(p.widget));
        widget->setMinimumWidth(p.kind == Kind::Serial ? 170 : 110);
        // The field goes directly right of its label, so an entry at row 3, column 2 occupies
        // columns 2 and 3. Entries in the same row need columns at least two apart.
        grid->addWidget(widget, p.row, p.column + 1);
    }
    // Keep the rows at the top; empty rows of the module grid stay as gaps.
    grid->setRowStretch(grid->rowCount(), 1);
    if (module) {
        // A grid row without widgets would otherwise shrink to no height, so these rows get 8
        // pixels to keep the groups visibly apart.
        for (int row : {1, 2, 5, 8, 9, 10}) grid->setRowMinimumHeight(row, 8);
    }
    // The inner widget needs its layout before it is handed over, since the scroll area sizes it
    // from that layout. The scroll area takes ownership of it here.
    scroll->setWidget(inner);
    scroll->setStyleSheet(resourceStyle(QStringLiteral("default.qss")));
    outer->addWidget(scroll);
}

// Lays out the model and version row, the offline and online choices with the firmware path, and
// the log that takes the remaining height. The path box stays editable because it also receives
// the maintenance words.
void SettingsDialog::buildFirmwareTab()
{
    auto* v = new QVBoxLayout(firmwareTab);
    auto* grid = new QGridLayout;
    auto* modelLabel = named(new QLabel(firmwareTab), "ModelLabel");
    ModelcomboBox = named(new QComboBox(firmwareTab), "ModelcomboBox");
    ModelcomboBox->addItems(modelBoxNames());
    // Cleared after the names are added, so no model appears chosen at the start. The box is also
    // disabled, so the user cannot pick one from it in this state.
    ModelcomboBox->setCurrentIndex(-1);
    ModelcomboBox->setEnabled(false);
    auto* versionLabel = named(new QLabel(firmwareTab), "VersionLabel");
    VersioncomboBox = named(new QComboBox(firmwareTab), "VersioncomboBox");
    offlineradioButton = named(new QRadioButton(firmwareTab), "offlineradioButton");
    onlineradioButton = named(new QRadioButton(firmwareTab), "onlineradioButton");
    // Both radio buttons have the same parent, which makes them exclusive: checking one unchecks
    // the other, and the dialog starts with offline.
    offlineradioButton->setChecked(true);
    firmwarelineEdit = named(new QLineEdit(firmwareTab), "firmwarelineEdit");
    openFirmwaretoolButton = named(new QToolButton(firmwareTab), "openFirmwaretoolButton");
    updatefirmwaretoolButton = named(new QToolButton(firmwareTab), "updatefirmwaretoolButton");
    UpgradeMastercheckBox = named(new QCheckBox(firmwareTab), "UpgradeMastercheckBox");
    UpgradePlatformcheckBox = named(new QCheckBox(firmwareTab), "UpgradePlatformcheckBox");
    fixedLabels << modelLabel << versionLabel;
    grid->addWidget(modelLabel, 0, 0);
    grid->addWidget(ModelcomboBox, 0, 1);
    grid->addWidget(versionLabel, 0, 2);
    grid->addWidget(VersioncomboBox, 0, 3);
    grid->addWidget(updatefirmwaretoolButton, 0, 4);
    grid->addWidget(offlineradioButton, 1, 0);
    // Spans one row and columns 1 to 3, leaving column 4 for the button that opens a file.
    grid->addWidget(firmwarelineEdit, 1, 1, 1, 3);
    grid->addWidget(openFirmwaretoolButton, 1, 4);
    grid->addWidget(onlineradioButton, 2, 0);
    grid->addWidget(UpgradeMastercheckBox, 2, 1);
    grid->addWidget(UpgradePlatformcheckBox, 2, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    v->addLayout(grid);
    updatelog = named(new QPlainTextEdit(firmwareTab), "updatelog");
    updatelog->setReadOnly(true);
    v->addWidget(updatelog, 1);
}

// Stacks three group boxes under the check button: proxy, server with public key, and package
// keys. It only creates the fields; no stored settings are loaded here.
void SettingsDialog::buildUpdateTab()
{
    auto* v = new QVBoxLayout(updateTab);
    checkForUpdates = named(new QPushButton(updateTab), "checkForUpdates");
    auto* top = new QHBoxLayout;
    top->addWidget(checkForUpdates);
    top->addStretch(1);
    v->addLayout(top);
    auto* box = named(new QGroupBox(updateTab), "proxyGroupBox");
    auto* grid = new QGridLayout(box);
    // The three proxy choices exclude each other through their common parent, the group box. None
    // is checked here, so the initial choice has to be set elsewhere.
    updateNoProxy = named(new QRadioButton(box), "updateNoProxy");
    updateUseSystemProxy = named(new QRadioButton(box), "updateUseSystemProxy");
    updateUseSpecificProxy = named(new QRadioButton(box), "updateUseSpecificProxy");
    updateProxyAddress = named(new QLineEdit(box), "updateProxyAddress");
    updateProxyPort = named(new QLineEdit(box), "updateProxyPort");
    // Typed ports are limited to 0 through 65535. An empty field counts as unfinished rather than
    // acceptable, and text set from code bypasses the check, so a reader of the field must still
    // handle both.
    updateProxyPort->setValidator(new QIntValidator(0, 65535, updateProxyPort));
    updateProxyUserName = named(new QLineEdit(box), "updateProxyUserName");
    updateProxyPassword = named(new QLineEdit(box), "updateProxyPassword");
    updateProxyPassword->setEchoMode(QLineEdit::Password);
    grid->addWidget(updateNoProxy, 0, 0, 1, 2);
    grid->addWidget(updateUseSystemProxy, 1, 0, 1, 2);
    grid->addWidget(updateUseSpecificProxy, 2, 0, 1, 2);
    const char* labelNames[] = {"proxyAddressLabel", "proxyPortLabel", "proxyUserNameLabel", "proxyPasswordLabel"};
    // Runs parallel to labelNames: index 2 pairs proxyUserNameLabel with updateProxyUserName and
    // puts both in row 5. Adding a field means extending both arrays, the loop bound and the row
    // of proxyStatus, which now follows rows 3 to 6.
    QLineEdit* edits[] = {updateProxyAddress, updateProxyPort, updateProxyUserName, updateProxyPassword};
    for (int i = 0; i < 4; ++i) {
        auto* label = named(new QLabel(box), labelNames[i]);
        fixedLabels << label;
        grid->addWidget(label, 3 + i, 0);
        grid->addWidget(edits[i], 3 + i, 1);
    }
    proxyStatus = named(new QLabel(box), "proxyStatus");
    grid->addWidget(proxyStatus, 7, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    v->addWidget(box);

    auto* server = named(new QGroupBox(updateTab), "serverGroupBox");
    auto* sg = new QGridLayout(server);
    updateServerEdit = named(new QLineEdit(server), "updateServerEdit");
    updatePublicKeyEdit = named(new QPlainTextEdit(server), "updatePublicKeyEdit");
    updatePublicKeyEdit->setMaximumHeight(70);
    saveServerButton = named(new QPushButton(server), "saveServerButton");
    importPublicKeyButton = named(new QPushButton(server), "importPublicKeyButton");
    auto* serverLabel = named(new QLabel(server), "updateServerLabel");
    auto* pemLabel = named(new QLabel(server), "updatePublicKeyLabel");
    sg->addWidget(serverLabel, 0, 0);
    sg->addWidget(updateServerEdit, 0, 1, 1, 2);
    sg->addWidget(pemLabel, 1, 0);
    sg->addWidget(updatePublicKeyEdit, 1, 1, 1, 2);
    sg->addWidget(importPublicKeyButton, 2, 1);
    sg->addWidget(saveServerButton, 2, 2);
    sg->setColumnStretch(1, 1);
    v->addWidget(server);

    auto* keys = named(new QGroupBox(updateTab), "packageKeyGroupBox");
    auto* kg = new QGridLayout(keys);
    packageKeyEdit = named(new QLineEdit(keys), "packageKeyEdit");
    packageIvEdit = named(new QLineEdit(keys), "packageIvEdit");
    // Masks the key and the IV on screen, while text() still returns the real characters. The
    // limit of 64 cuts off longer input; whether the text is valid hexadecimal is not checked
    // here.
    for (QLineEdit* e : {packageKeyEdit, packageIvEdit}) {
        e->setEchoMode(QLineEdit::Password);
        e->setMaxLength(64);
    }
    savePackageKeyButton = named(new QPushButton(keys), "savePackageKeyButton");
    importPackageKeyButton = named(new QPushButton(keys), "importPackageKeyButton");
    clearPackageKeyButton = named(new QPushButton(keys), "clearPackageKeyButton");
    packageKeyStatus = named(new QLabel(keys), "packageKeyStatus");
    auto* keyLabel = named(new QLabel(keys), "packageKeyLabel");
    auto* ivLabel = named(new QLabel(keys), "packageIvLabel");
    kg->addWidget(keyLabel, 0, 0);
    kg->addWidget(packageKeyEdit, 0, 1, 1, 3);
    kg->addWidget(ivLabel, 1, 0);
    kg->addWidget(packageIvEdit, 1, 1, 1, 3);
    kg->addWidget(packageKeyStatus, 2, 0);
    kg->addWidget(importPackageKeyButton, 2, 1);
    kg->addWidget(clearPackageKeyButton, 2, 2);
    kg->addWidget(savePackageKeyButton, 2, 3);
    kg->setColumnStretch(1, 1);
    v->addWidget(keys);
    // Takes the leftover height, so the group boxes stay at the top instead of spreading out.
    v->addStretch(1);
}

// Writes the texts in the current language and leaves field values and combo selections alone, so
// it may run again while the dialog is in use. It needs the widgets from buildForm, most of which
// it uses without a null check.
void SettingsDialog::retranslate()
{
    setWindowTitle(tr("附加功能"));
    SettingsTable_widget->setTabText(ModuleTab, tr("模组配置"));
    SettingsTable_widget->setTabText(BaseTab, tr("底座配置"));
    SettingsTable_widget->setTabText(VoltageTab, tr("电压检测"));
    SettingsTable_widget->setTabText(FirmwareTab, tr("固件升级"));
    SettingsTable_widget->setTabText(UpdateTab, tr(" 系统更新"));
    updatetoolButton->setText(tr("更新"));
    for (Board board : {Board::Module, Board::Base}) {
        for (const Param& p : cloudwend::params::catalogue(board)) {
            const QString key = QString::fromLatin1(p.key);
            if (QLabel* label = parameterLabels.value(key)) label->setText(translated(p.label));
            // Uses value() rather than the index operator, so a key that belongs to a line edit
            // yields null and is skipped without adding an empty entry to the map.
            QComboBox* combo = (board == Board::Module ? moduleCombos : baseCombos).value(key);
            if (!combo) continue;
            // Renames the items in place instead of refilling the box, which would lose the
            // current selection.
            for (size_t i = 0; i < p.items.size(); ++i) combo->setItemText(static_cast<int>(i), translated(p.items[i]));
        }
    }
    // Fixed labels without a member are searched by object name through all children. The result
    // is used directly, so the string must match the name given at creation.
    findChild<QLabel*>(QStringLiteral("standyVoltageLabel"))->setText(tr("待机电压"));
    findChild<QLabel*>(QStringLiteral("loadVoltageLabel"))->setText(tr(" 最大负载电压"));
    // The button doubles as stop while a voltage check or an upgrade is running, so a language
    // change in the middle of either must keep the stop text.
    oktoolButton->setText(voltageRunning || upgradeRunning ? tr("停止") : tr("执行"));
    findChild<QLabel*>(QStringLiteral("ModelLabel"))->setText(tr("型号"));
    findChild<QLabel*>(QStringLiteral("VersionLabel"))->setText(tr("版本"));
    offlineradioButton->setText(tr("离线升级"));
    onlineradioButton->setText(tr("在线升级"));
    openFirmwaretoolButton->setText(QStringLiteral("..."));
    updatefirmwaretoolButton->setText(tr("获取版本"));
    UpgradeMastercheckBox->setText(tr("升级模组"));
    UpgradePlatformcheckBox->setText(tr("升级底座"));
    checkForUpdates->setText(tr("检测更新"));
    findChild<QGroupBox*>(QStringLiteral("proxyGroupBox"))->setTitle(tr("代理"));
    updateUseSpecificProxy->setText(tr("use custom proxy sttings"));
    updateNoProxy->setText(tr("no proxy"));
    updateUseSystemProxy->setText(tr("use system proxy settings"));
    findChild<QLabel*>(QStringLiteral("proxyAddressLabel"))->setText(tr("proxy ip address"));
    findChild<QLabel*>(QStringLiteral("proxyPortLabel"))->setText(tr("proxy port"));
    findChild<QLabel*>(QStringLiteral("proxyUserNameLabel"))->setText(tr("proxy user name"));
    findChild<QLabel*>(QStringLiteral("proxyPasswordLabel"))->setText(tr("proxy password"));
    findChild<QGroupBox*>(QStringLiteral("serverGroupBox"))->setTitle(tr("升级服务器"));
    findChild<QLabel*>(QStringLiteral("updateServerLabel"))->setText(tr("服务器地址"));
    findChild<QLabel*>(QStringLiteral("updatePublicKeyLabel"))->setText(tr("签名公钥 (PEM)"));
    updatePublicKeyEdit->setPlaceholderText(tr("PEM 文件路径或 PEM 文本"));
    importPublicKeyButton->setText(tr("导入 PEM 文件"));
    saveServerButton->setText(tr("保存"));
    findChild<QGroupBox*>(QStringLiteral("packageKeyGroupBox"))->setTitle(tr("固件密钥"));
    findChild<QLabel*>(QStringLiteral("packageKeyLabel"))->setText(tr("密钥 (32 位十六进制)"));
    findChild<QLabel*>(QStringLiteral("packageIvLabel"))->setText(tr("IV (32 位十六进制)"));
    importPackageKeyButton->setText(tr("导入密钥文件"));
    clearPackageKeyButton->setText(tr("清除"));
    savePackageKeyButton->setText(tr("保存密钥"));
    // This text depends on the state of the stored key, so it is rebuilt by its own method rather
    // than set to a fixed string.
    if (packageKeyStatus) showPackageKeyStatus();
}
