// The parameter tabs of the settings dialog: showing module and base values, and the read
// and write operations.
#include <QComboBox>
#include <QLineEdit>

#include "param_catalogue.h"
#include "settingsdialog.h"

using cloudwend::params::Board;

// A line edit takes the text and a combo box takes the number as its item index; a key found in
// neither map changes nothing. Numbers outside 0..count-1 clear the selection, so 4 in a four-item
// box shows nothing selected.
void SettingsDialog::showModuleValue(const QString& key, const QString& text, int64_t number, bool numeric)
{
    if (QLineEdit* edit = moduleEdits.value(key)) {
        edit->setText(text);
    } else if (QComboBox* combo = moduleCombos.value(key)) {
        combo->setCurrentIndex(numeric && number >= 0 && number < combo->count() ? static_cast<int>(number) : -1);
    }
}

// Pushes the decoded basePage into whichever widget holds each key, leaving widgets without a
// decoded value untouched.
void SettingsDialog::showBasePage()
{
    const QMap<QString, QString> values = cloudwend::params::decodeBasePage(basePage);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (QLineEdit* edit = baseEdits.value(it.key())) {
            edit->setText(it.value());
        } else if (QComboBox* combo = baseCombos.value(it.key())) {
            bool ok = false;
            const qlonglong index = it.value().toLongLong(&ok);
            // Failed conversion and out-of-range index both become -1, so a bad stored value shows
            // as no selection.
            combo->setCurrentIndex(ok && index >= 0 && index < combo->count() ? static_cast<int>(index) : -1);
        }
    }
}

// Collects text from edits and indexes from combo boxes. Should a key be in both maps, the combo
// box value wins because it is written last.
QMap<QString, QString> SettingsDialog::shownBaseValues() const
{
    QMap<QString, QString> values;
    for (auto it = baseEdits.cbegin(); it != baseEdits.cend(); ++it) values[it.key()] = it.value()->text();
    for (auto it = baseCombos.cbegin(); it != baseCombos.cend(); ++it)
        values[it.key()] = QString::number(it.value()->currentIndex());
    return values;
}

// The module flag chooses which pair of maps is searched; a key absent from both gives an empty
// string.
QString SettingsDialog::shownValue(const QString& key, bool module) const
{
    const auto& edits = module ? moduleEdits : baseEdits;
    const auto& combos = module ? moduleCombos : baseCombos;
    if (QLineEdit* edit = edits.value(key)) return edit->text();
    if (QComboBox* combo = combos.value(key)) return QString::number(combo->currentIndex());
    return QString();
}

// Logs that the operation is not supported and reports failure, leaving the widgets alone.
bool SettingsDialog::moduleRead()
{
    logLine(tr("模组配置") + QStringLiteral(": ") + tr("当前版本不支持"));
    return false;
}

// Returns false like moduleRead(), so callers see no write as done.
bool SettingsDialog::moduleWrite()
{
    logLine(tr("模组配置") + QStringLiteral(": ") + tr("当前版本不支持"));
    return false;
}

// An unsupported model gets a message box, a supported one only a log line; both return false and
// leave baseConfigRead unchanged.
bool SettingsDialog::baseRead()
{
    if (!cloudwend::params::hasBasePage(modelName)) {
        showMessage(tr("当前雷达型号不支持"));
        return false;
    }
    logLine(tr("底座配置") + QStringLiteral(": ") + tr("当前版本不支持"));
    return false;
}

// Without a completed read the user gets a message box; with one, only the log line. Neither path
// sends anything.
bool SettingsDialog::baseWrite()
{
    if (!baseConfigRead) {
        showMessage(tr("请设置正确后再更新"));
        return false;
    }
    logLine(tr("底座配置") + QStringLiteral(": ") + tr("当前版本不支持"));
    return false;
}
