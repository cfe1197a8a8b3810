/*
 * Start-up dialog in which the user picks a port, a radar model, a language and a skin. The
 * constructor builds the widgets, fills the model box and then restores the saved settings. The
 * model box holds the built-in models first and the user's own entries after them, and the index
 * alone tells the two apart. A language change rebuilds that box, so the saved entries and
 * selection have to be applied again afterwards. The getters pass the current widget state to the
 * selection functions, which work out baud rate, port name and intensity.
 */
#include "selectui/selectui.h"

#include "shell/fusion_style.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSpacerItem>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QToolButton>
#include <QTranslator>
#include <QVBoxLayout>

#include "selectui/connectiondoctordialog.h"
#include "startup/device_probe.h"
#include "shell/driver_teardown.h"
#include "lumirak_driver.h"
#include "shell/message_seam.h"
#include "selectui/qcomcheckbox.h"
#include "shell/skin_style.h"

using namespace cloudwend;

namespace {

constexpr const char* kEnglishCatalogue = ":/translations/cloudwend_en.qm";
// The source texts are Chinese; a Chinese catalogue is only needed for corrections, and
// loading a missing one leaves the translator empty (source texts shown).
constexpr const char* kChineseCatalogue = ":/translations/cloudwend_zh.qm";
constexpr const char* kChineseIcon = ":/images/chinese.png";
constexpr const char* kEnglishIcon = ":/images/english.png";

// One lister shared by all dialogs. It is returned by reference so that setPortLister can replace
// it; while it is empty, presentPorts asks the system instead.
SelectUI::PortLister& portLister()
{
    static SelectUI::PortLister lister;
    return lister;
}

// One translator for the whole program, owned by the application object.
QTranslator* sharedTranslator()
{
    // Created on first use with qApp as parent, so the application object must exist before the
    // first dialog is built.
    static QTranslator* t = new QTranslator(qApp);
    return t;
}

}  // namespace


// The order matters: retranslate needs the widgets from buildForm, and initForm needs the model
// box already filled with the built-in names.
SelectUI::SelectUI(QWidget* parent) : QDialog(parent)
{
    buildForm();
    retranslate();

    messageBox = new QMessageBox(this);
    messageBox->setObjectName(QStringLiteral("messageBox"));
    messageBox->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    messageBox->setModal(true);
    // Dark text on white, readable in both skins (green on grey was about 2.9:1).
    messageBox->setStyleSheet(QStringLiteral("background:white; color:rgb(0,0,0)"));
    messageBox->setIcon(QMessageBox::Question);
    messageBox->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    messageBox->setDefaultButton(QMessageBox::Yes);

    // Taken before initForm appends the user entries, so the list holds built-in names only. Its
    // size is the border that isUserEntry tests against.
    for (int i = 0; i < modelcomboBox->count(); ++i) builtinModels << modelcomboBox->itemText(i);
    initForm();
    // Connects on_portcomboBox_clicked and on_modelcomboBox_rightClicked by matching the object
    // names of the child widgets. Renaming a box or a slot alone still compiles but cuts the
    // connection.
    QMetaObject::connectSlotsByName(this);
}

SelectUI::~SelectUI() = default;

// Creates the widgets and layouts without most of their texts, which retranslate sets so that they
// can change with the language. The object names are used by connectSlotsByName and can be
// addressed by style sheets, so they are more than labels.
void SelectUI::buildForm()
{
    setObjectName(QStringLiteral("SelectUI"));
    resize(381, 155);
    setSizeGripEnabled(true);

    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    widgetTitle = new QWidget(this);
    widgetTitle->setObjectName(QStringLiteral("widgetTitle"));
    widgetTitle->setMinimumHeight(40);
    horizontalLayout_2 = new QHBoxLayout(widgetTitle);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    labIco = new QLabel(widgetTitle);
    labIco->setObjectName(QStringLiteral("labIco"));
    labIco->setMinimumWidth(100);
    labIco->setPixmap(QPixmap(QStringLiteral(":/images/uilogo.png")));
    labIco->setAlignment(Qt::AlignCenter);
    labTitle = new QLabel(widgetTitle);
    labTitle->setObjectName(QStringLiteral("labTitle"));
    labTitle->setAlignment(Qt::AlignCenter);
    widgetMenu = new QWidget(widgetTitle);
    widgetMenu->setObjectName(QStringLiteral("widgetMenu"));
    horizontalLayout = new QHBoxLayout(widgetMenu);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    LanguagetoolButton = new QToolButton(widgetMenu);
    LanguagetoolButton->setObjectName(QStringLiteral("LanguagetoolButton"));
    LanguagetoolButton->setFixedWidth(35);
    LanguagetoolButton->setIcon(QIcon(QString::fromLatin1(kChineseIcon)));
    LanguagetoolButton->setFocusPolicy(Qt::NoFocus);
    // InstantPopup opens the menu on press; the button itself needs no click handler.
    LanguagetoolButton->setPopupMode(QToolButton::InstantPopup);
    btnMenu = new QToolButton(widgetMenu);
    btnMenu->setObjectName(QStringLiteral("btnMenu"));
    btnMenu->setFixedWidth(35);
    btnMenu->setIcon(QIcon(QStringLiteral(":/images/title/titlemenu.png")));
    btnMenu->setFocusPolicy(Qt::NoFocus);
    btnMenu->setPopupMode(QToolButton::InstantPopup);
    doctorBtn = new QToolButton(widgetMenu);
    doctorBtn->setObjectName(QStringLiteral("doctorBtn"));
    doctorBtn->setFixedWidth(35);
    doctorBtn->setIcon(QIcon(QStringLiteral(":/images/help.png")));
    doctorBtn->setFocusPolicy(Qt::NoFocus);
    connect(doctorBtn, &QToolButton::clicked, this, &SelectUI::runConnectionDoctor);
    horizontalLayout->addWidget(doctorBtn);
    horizontalLayout->addWidget(LanguagetoolButton);
    horizontalLayout->addWidget(btnMenu);
    horizontalLayout_2->addWidget(labIco);
    horizontalLayout_2->addWidget(labTitle, 1);
    horizontalLayout_2->addWidget(widgetMenu);
    verticalLayout->addWidget(widgetTitle);

    widgetMain = new QWidget(this);
    widgetMain->setObjectName(QStringLiteral("widgetMain"));
    horizontalLayout_3 = new QHBoxLayout(widgetMain);
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    widgetRight = new QWidget(widgetMain);
    widgetRight->setObjectName(QStringLiteral("widgetRight"));
    gridLayout = new QGridLayout(widgetRight);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    horizontalLayout_4 = new QHBoxLayout();
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    portcomboBox = new QComCheckBox(widgetRight);
    portcomboBox->setObjectName(QStringLiteral("portcomboBox"));
    // Editable, so a network address can be typed although the list offers only ports.
    portcomboBox->setEditable(true);
    modelcomboBox = new QComCheckBox(widgetRight);
    modelcomboBox->setObjectName(QStringLiteral("modelcomboBox"));
    // As wide as its longest entry ("K7(230400,True)" says whether intensity is on): the box
    // and its list grow with the entries, user entries included.
    modelcomboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    horizontalLayout_4->addWidget(portcomboBox);
    horizontalLayout_4->addWidget(modelcomboBox);
    gridLayout->addLayout(horizontalLayout_4, 0, 0, 1, 5);
    heartBeatcheckBox = new QCheckBox(widgetRight);
    heartBeatcheckBox->setObjectName(QStringLiteral("heartBeatcheckBox"));
    gridLayout->addWidget(heartBeatcheckBox, 1, 0);
    gridLayout->addItem(new QSpacerItem(120, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 1);
    CancelBtn = new QPushButton(widgetRight);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    gridLayout->addWidget(CancelBtn, 1, 2);
    okBtn = new QPushButton(widgetRight);
    okBtn->setObjectName(QStringLiteral("okBtn"));
    gridLayout->addWidget(okBtn, 1, 3);
    // Enter accepts: OK is the default button, Cancel never becomes one by taking focus.
    CancelBtn->setAutoDefault(false);
    okBtn->setAutoDefault(true);
    okBtn->setDefault(true);
    horizontalLayout_3->addWidget(widgetRight);
    verticalLayout->addWidget(widgetMain);

    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

// Sets the texts again in the current language. It also clears the model box and refills it with
// the built-in names only, so user entries and the selection are lost until applySavedSelection
// runs.
void SelectUI::retranslate()
{
    setWindowTitle(tr("Dialog"));
    heartBeatcheckBox->setText(tr("掉电保护"));
    doctorBtn->setToolTip(ConnectionDoctorDialog::buttonText());
    CancelBtn->setText(tr("取消"));
    okBtn->setText(tr("确定"));
    modelcomboBox->clear();
    modelcomboBox->addItems(selection::builtinModelNames());
    // Skin names are compared with their translation in changeStyle, so they follow the
    // language like every other text.
    if (actionDarkBlack) actionDarkBlack->setText(tr("深黑"));
    if (actionLightBlue) actionLightBlue->setText(tr("浅蓝色"));
}

// Restores the saved state first and builds the menus after it, so the menu texts come out in the
// restored language and the ticks match the restored language and skin.
void SelectUI::initForm()
{
    setProperty("form", true);
    setProperty("canMove", true);
    // Without a window frame, the widgetTitle row takes the place of the title bar.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint);
    labTitle->setText(QString());
    setWindowTitle(QStringLiteral("LUMIRA"));
    // setStyle does not take ownership, so the shared style has to outlive the dialog.
    setStyle(sharedFusionStyle());
    // The skin is applied once, by loadSettings below (light blue unless another was saved).
    portcomboBox->addItems(presentPorts());

    // Must be set before loadSettings, which loads a catalogue into it through loadLanguage.
    translator = sharedTranslator();
    language = QString::fromLatin1(kLanguageChinese);
    skin = QString::fromLatin1(kSkinLightBlue);
    loadSettings();

    auto* languageMenu = new QMenu(this);
    languageMenu->setObjectName(QStringLiteral("languageMenu"));
    actionChinese = languageMenu->addAction(QIcon(QString::fromLatin1(kChineseIcon)), tr("中文"));
    actionChinese->setObjectName(QStringLiteral("actionChinese"));
    actionEnglish = languageMenu->addAction(QIcon(QString::fromLatin1(kEnglishIcon)), tr("英文"));
    actionEnglish->setObjectName(QStringLiteral("actionEnglish"));
    // The actions are in no QActionGroup, so Qt does not keep them exclusive; changeLanguage
    // unticks both and ticks the chosen one itself.
    for (QAction* a : {actionChinese, actionEnglish}) {
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, &SelectUI::changeLanguage);
    }
    actionChinese->setChecked(language == QLatin1String(kLanguageChinese));
    actionEnglish->setChecked(language == QLatin1String(kLanguageEnglish));
    LanguagetoolButton->setMenu(languageMenu);

    auto* skinMenu = new QMenu(this);
    skinMenu->setObjectName(QStringLiteral("skinMenu"));
    actionDarkBlack = skinMenu->addAction(tr("深黑"));
    actionDarkBlack->setObjectName(QStringLiteral("actionDarkBlack"));
    actionLightBlue = skinMenu->addAction(tr("浅蓝色"));
    actionLightBlue->setObjectName(QStringLiteral("actionLightBlue"));
    for (QAction* a : {actionDarkBlack, actionLightBlue}) {
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, &SelectUI::changeStyle);
    }
    actionDarkBlack->setChecked(skin == QLatin1String(kSkinDarkBlack));
    actionLightBlue->setChecked(skin == QLatin1String(kSkinLightBlue));
    btnMenu->setMenu(skinMenu);
}

// Loads the catalogue and button icon for the language, then refreshes the texts. A name that is
// neither language keeps the catalogue loaded before. Because retranslate empties the model box of
// user entries, callers follow up with applySavedSelection.
void SelectUI::loadLanguage(const QString& lang)
{
    if (lang == QLatin1String(kLanguageChinese)) {
        translator->load(QString::fromLatin1(kChineseCatalogue));
        LanguagetoolButton->setIcon(QIcon(QString::fromLatin1(kChineseIcon)));
    } else if (lang == QLatin1String(kLanguageEnglish)) {
        translator->load(QString::fromLatin1(kEnglishCatalogue));
        LanguagetoolButton->setIcon(QIcon(QString::fromLatin1(kEnglishIcon)));
    }
    // Re-installing puts the translator first and tells every widget the language changed.
    QCoreApplication::removeTranslator(translator);
    QCoreApplication::installTranslator(translator);
    retranslate();
}

// The language goes first because loading it rebuilds the model box; a selection applied earlier
// would be wiped.
void SelectUI::loadSettings()
{
    const UiSettings saved = loadUiSettings();
    language = saved.language;
    loadLanguage(language);
    applySkin(saved.skin);
    applySavedSelection();
}

// Appends the saved user entries to the model box and selects the saved index. It expects the box
// to hold just the built-in names, as retranslate leaves it; a second run without that would list
// the user entries twice. Values come from the stored settings, so entries or choices not yet
// saved are replaced.
void SelectUI::applySavedSelection()
{
    const UiSettings saved = loadUiSettings();
    userModels = saved.userModels;
    modelcomboBox->addItems(userModels);
    // The saved index counts built-in and user entries together, so it is valid only after the
    // user entries have been added.
    modelcomboBox->setCurrentIndex(saved.index);
    heartBeatcheckBox->setChecked(false);
    for (const QString& port : presentPorts()) {
        if (saved.port == port || selection::isNetworkAddress(saved.port)) portcomboBox->setEditText(saved.port);
    }
}

// Keeps the normalised name, since the menu ticks compare against it and currentUiSettings hands
// it out.
void SelectUI::applySkin(const QString& name)
{
    skin = normalisedSkin(name);
    setStyleSheet(skinStyleSheet(skin));
}

// Reads the skin's sheet from the resources. If it can't be opened, a plain background and text
// colour stand in, black for the dark skin and blue for other names, so the dialog still gets a
// skin. Both ways end in skinnedStyleSheet.
QString SelectUI::skinStyleSheet(const QString& name)
{
    QFile f(QStringLiteral(":/styles/%1.qss").arg(name));
    QString base;
    if (f.open(QIODevice::ReadOnly))
        base = QString::fromUtf8(f.readAll()).trimmed();
    else if (name == QLatin1String(kSkinDarkBlack))
        base = QStringLiteral("background:black; color:rgb(255,255,255)");
    else
        base = QStringLiteral("background:#0d2261; color:rgb(255,255,255)");
    return skinnedStyleSheet(base, name);
}

// Finds the chosen language by comparing the action's text with its translation. This works only
// while the text was made under the translator now loaded, so the comparison comes before
// loadLanguage and the texts are renewed after it.
void SelectUI::changeLanguage(bool trig)
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action) return;
    const QString text = action->text();
    if (text == tr("中文") || text == tr("Chinese")) {
        language = QString::fromLatin1(kLanguageChinese);
        loadLanguage(language);
    } else if (text == tr("英文") || text == tr("English")) {
        language = QString::fromLatin1(kLanguageEnglish);
        loadLanguage(language);
    } else {
        QCoreApplication::removeTranslator(translator);
        QCoreApplication::installTranslator(translator);
        retranslate();
    }
    actionChinese->setChecked(false);
    actionEnglish->setChecked(false);
    // Clicking the language that is already ticked toggles it off and arrives with trig false; the
    // texts then still fit and stay as they are.
    if (trig) {
        actionChinese->setText(tr("中文"));
        actionEnglish->setText(tr("英文"));
    }
    // Puts the tick back after such a click as well. setChecked does not emit triggered, so this
    // slot is not entered again.
    action->setChecked(true);
    // loadLanguage has rebuilt the model box with built-in names only, so the user entries and
    // selection are restored here.
    applySavedSelection();
}

// Matches the action by its translated text, which retranslate keeps in step with the language.
// Both ticks are cleared first, and the final setChecked leaves the clicked skin ticked even if it
// was ticked before.
void SelectUI::changeStyle()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action) return;
    actionDarkBlack->setChecked(false);
    actionLightBlue->setChecked(false);
    const QString text = action->text();
    if (text == tr("深黑") || text == tr("darkblack")) applySkin(QString::fromLatin1(kSkinDarkBlack));
    else if (text == tr("浅蓝色") || text == tr("lightblue")) applySkin(QString::fromLatin1(kSkinLightBlue));
    action->setChecked(true);
}

// Replaces the port source for all dialogs. Set it before building a dialog to affect its first
// list, as initForm already asks for the ports; an empty lister brings back the system's list.
void SelectUI::setPortLister(PortLister lister)
{
    portLister() = std::move(lister);
}

QStringList SelectUI::presentPorts() const
{
    if (portLister()) return portLister()();
    QStringList names;
    // The driver opens device paths (/dev/ttyUSB0), so those are what the box offers.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) names << info.systemLocation();
    return names;
}

// Refreshes the list on a left press, before the base class opens the popup. clear() also empties
// the edit text, so a typed address is dropped and the first port found becomes current.
void SelectUI::on_portcomboBox_clicked()
{
    portcomboBox->clear();
    portcomboBox->addItems(presentPorts());
}

// Asks for model, baud rate and signal quality in turn; cancelling any of them changes nothing.
// The answers form one entry text. If that text is already a user entry it is removed, otherwise
// it is added and selected, so giving the same answers twice undoes the addition.
void SelectUI::on_modelcomboBox_rightClicked()
{
    bool ok = false;
    const QString name =
        seam::item(this, tr("选择雷达型号"), tr("雷达型号:"), builtinModels, 0, false, &ok);
    if (!ok || name.isEmpty()) return;
    const int baud = seam::integer(this, tr("输入波特率"), tr("波特率:"), 115200, 0, 102400000, 1, &ok);
    if (!ok) return;
    const QString quality = seam::item(this, tr("选择信号质量"), tr("信号质量:"),
                                       QStringList{QStringLiteral("False"), QStringLiteral("True")}, 0, false, &ok);
    if (!ok || quality.isEmpty()) return;

    // preselect builds its texts with the same patterns and the same Quality mark, so each finds
    // entries made by the other. Change them in both places.
    const QString entry = selection::userEntryText(tr("%1(%2)"), tr("%1(%2-%3)"), name, baud,
                                                   quality.contains(QLatin1String("True")), QStringLiteral("Quality"));
    if (userModels.contains(entry)) {
        userModels.removeAll(entry);
        const int at = modelcomboBox->findText(entry, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (at >= 0) modelcomboBox->removeItem(at);
        // A removal is stored at once, while an addition only changes userModels, which
        // currentUiSettings copies out.
        saveUserModels(userModels);
        return;
    }
    userModels << entry;
    modelcomboBox->addItem(entry);
    modelcomboBox->setCurrentIndex(modelcomboBox->count() - 1);
}

// Fills in the port and model given by the caller; an empty port or model name leaves that box as
// it is. A built-in model keeps its own entry while the baud rate and intensity fit it, otherwise
// a user entry is composed. For a model with default 115200 and no intensity, baud 0 or 115200
// selects the built-in entry, while 230400 or intensity leads to a user entry.
void SelectUI::preselect(const QString& port, const QString& modelName, int baud, bool intensity)
{
    if (!port.isEmpty()) portcomboBox->setEditText(port);
    if (modelName.isEmpty()) return;
    QString wanted = modelName;
    const int builtin = builtinModels.indexOf(modelName);
    if (builtin >= 0) {
        // Uses the position in builtinModels as an index into the selection table, so the built-in
        // names and that table must keep the same order.
        const auto& m = selection::builtinModels()[static_cast<size_t>(builtin)];
        const int entryBaud = baud > 0 ? baud : m.defaultBaud;
        // A model that has intensity keeps it even when the caller passes false; the flag can only
        // add it.
        if (entryBaud != m.defaultBaud || (intensity && !m.intensity))
            wanted = selection::userEntryText(tr("%1(%2)"), tr("%1(%2-%3)"), modelName, entryBaud,
                                              m.intensity || intensity, QStringLiteral("Quality"));
    }
    int at = modelcomboBox->findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A text not in the box, including an unknown model name, becomes a user entry so that it can
    // be selected.
    if (at < 0) {
        userModels << wanted;
        modelcomboBox->addItem(wanted);
        at = modelcomboBox->count() - 1;
    }
    modelcomboBox->setCurrentIndex(at);
}

// Snapshot of the boxes for the selection functions, so getBaud and hasIntensity judge the same
// set of values.
selection::Choice SelectUI::choice() const
{
    selection::Choice c;
    c.portText = portcomboBox->currentText();
    c.modelIndex = modelcomboBox->currentIndex();
    c.modelText = modelcomboBox->currentText();
    c.isUserEntry = isUserEntry();
    return c;
}

bool SelectUI::isUserEntry() const
{
    // With 10 built-in names, index 9 is the last of them and 10 the first user entry. No
    // selection, index -1, counts as not a user entry.
    return modelcomboBox->currentIndex() >= builtinModels.size();
}

int SelectUI::getBaud() const { return selection::baudFor(choice()); }
QString SelectUI::portName() const { return selection::portName(portcomboBox->currentText()); }
bool SelectUI::hasIntensity() const { return selection::hasIntensity(choice()); }
bool SelectUI::isNetworkAddress(const QString& text) const { return selection::isNetworkAddress(text); }
bool SelectUI::heartbeatChecked() const { return heartBeatcheckBox->isChecked(); }
QString SelectUI::modelText() const { return modelcomboBox->currentText(); }
int SelectUI::modelIndex() const { return modelcomboBox->currentIndex(); }
QString SelectUI::portText() const { return portcomboBox->currentText(); }

// Describes the current choice for the connection checks. An empty port is passed on as it is, and
// the dialog then reports on all serial ports.
cloudwend::doctor::Request SelectUI::doctorRequest() const
{
    cloudwend::doctor::Request r;
    r.port = portcomboBox->currentText().trimmed();
    const QString text = modelcomboBox->currentText();
    // User entries carry their own rate and layout; the checks take the dialog's reading of them.
    r.model.name = text;
    r.model.intensity = hasIntensity();
    r.model.singleChannel = selection::isSingleChannel(text);
    // A network address has no serial line rate, so the baud rate is 0.
    r.model.baud = selection::isNetworkAddress(r.port) ? 0 : getBaud();
    return r;
}

// open() shows the dialog window-modal and returns at once, so the checks start while it is
// already visible. The dialog deletes itself on closing, so the returned pointer must not be used
// after that.
ConnectionDoctorDialog* SelectUI::runConnectionDoctor()
{
    auto* d = new ConnectionDoctorDialog(doctorRequest(), this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->open();
    d->start();
    return d;
}

// Gathers what is to be stored. Index and userModels belong together: an index past the built-in
// names means something only with the same user entries in the same order.
UiSettings SelectUI::currentUiSettings() const
{
    UiSettings s;
    s.index = modelIndex();
    s.port = portText();
    s.heartbeat = heartbeatChecked();
    s.language = language;
    s.skin = skin;
    s.userModels = userModels;
    return s;
}
