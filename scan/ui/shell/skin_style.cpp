/*
 * Builds a widget's style sheet from two parts: its own declarations, wrapped in a rule for all
 * widgets, and a set of rules coloured for the chosen skin. A marker comment between them lets
 * skinBaseDeclarations() recover the first part, so a skin can be changed without stacking one set
 * of rules on another. The wrapping and the unwrapping must therefore be changed together.
 */
#include "shell/skin_style.h"

namespace cloudwend {

namespace {

// The tables below fill this by position, so reordering or inserting a field without changing both
// of them shifts colours into the wrong roles.
struct SkinColours {
    const char* dialog;       // dialog background
    const char* text;         // text on it
    const char* button;       // push and tool buttons
    const char* buttonHover;
    const char* buttonBorder;
    const char* input;        // line edits, combo boxes, spin boxes, lists
    const char* inputText;
    const char* selection;
    const char* header;
    const char* dimText;      // disabled text
    const char* indicator;    // check box square
    const char* indicatorBorder;
};

constexpr SkinColours kDark = {"rgb(24,24,24)",  "rgb(240,240,240)", "rgb(64,64,64)",    "rgb(90,90,90)",
                               "rgb(150,150,150)", "rgb(12,12,12)",   "rgb(240,240,240)", "rgb(0,110,200)",
                               "rgb(48,48,48)",  "rgb(140,140,140)", "rgb(12,12,12)",    "rgb(210,210,210)"};
constexpr SkinColours kBlue = {"#0d2261",         "rgb(255,255,255)", "rgb(45,80,170)",   "rgb(65,105,205)",
                               "rgb(160,180,235)", "rgb(255,255,255)", "rgb(0,0,0)",      "rgb(45,80,170)",
                               "rgb(30,60,140)",  "rgb(150,165,205)", "rgb(8,20,60)",     "rgb(200,210,240)"};

// Being a style sheet comment, it has no effect on the look and serves purely as the cut point for
// skinBaseDeclarations().
const QLatin1String kRulesMarker("\n/* skin rules */\n");

}  // namespace

// Only "darkblack" selects the dark table; any other name, including an empty one, gets the blue
// one.
QString skinChildRules(const QString& skin)
{
    const SkinColours& c = skin == QLatin1String("darkblack") ? kDark : kBlue;
    // Two arg() calls fill the twelve places: the first takes %1 to %9, the second %10 to %12. Qt
    // reads %10 as place ten, not as %1 followed by a zero. The second call scans text already
    // filled in, so a colour must not contain a percent sign followed by a digit.
    return QStringLiteral(
               "QDialog, QMessageBox, QInputDialog, QFileDialog { background: %1; color: %2; }\n"
               "QDialog QLabel, QMessageBox QLabel, QDialog QCheckBox, QDialog QRadioButton { background: "
               "transparent; color: %2; }\n"
               "QPushButton, QToolButton, QDialogButtonBox QPushButton { background: %3; color: %2; border: 1px "
               "solid %5; border-radius: 3px; padding: 3px 10px; }\n"
               "QPushButton:hover, QToolButton:hover { background: %4; }\n"
               "QPushButton:default { border: 2px solid %5; }\n"
               "QPushButton:disabled, QToolButton:disabled, QLabel:disabled { color: %10; }\n"
               "QLineEdit, QComboBox, QAbstractSpinBox, QAbstractItemView, QListView, QTreeView { background: %6; "
               "color: %7; border: 1px solid %5; selection-background-color: %8; selection-color: "
               "rgb(255,255,255); }\n"
               "QComboBox QAbstractItemView { background: %6; color: %7; }\n"
               "QHeaderView::section { background: %9; color: %2; border: 1px solid %5; padding: 2px; }\n"
               "QMenu { background: %1; color: %2; border: 1px solid %5; }\n"
               "QMenu::item:selected { background: %8; color: rgb(255,255,255); }\n"
               "QMenu::item:disabled { color: %10; }\n"
               "QCheckBox { color: %2; }\n"
               "QCheckBox::indicator { width: 13px; height: 13px; border: 1px solid %12; background: %11; }\n"
               "QCheckBox::indicator:checked { background: rgb(0,170,0); }\n"
               "QCheckBox::indicator:disabled { border: 1px solid %10; }\n")
        .arg(QLatin1String(c.dialog), QLatin1String(c.text), QLatin1String(c.button), QLatin1String(c.buttonHover),
             QLatin1String(c.buttonBorder), QLatin1String(c.input), QLatin1String(c.inputText),
             QLatin1String(c.selection), QLatin1String(c.header))
        .arg(QLatin1String(c.dimText), QLatin1String(c.indicator), QLatin1String(c.indicatorBorder));
}

// The base goes under "*", the least specific selector, so the skin's type rules win where both
// set a property. The rules are appended after arg() has run, which keeps their text out of the
// substitution.
QString skinnedStyleSheet(const QString& baseDeclarations, const QString& skin)
{
    return QStringLiteral("* { %1; }").arg(baseDeclarations) + kRulesMarker + skinChildRules(skin);
}

// Undoes skinnedStyleSheet(): "* { color: red; }" followed by the marker and rules gives back
// "color: red". Text without the marker or the opening wrapper is returned unchanged, so a plain
// sheet can be passed in as well.
QString skinBaseDeclarations(const QString& styleSheet)
{
    const int marker = styleSheet.indexOf(kRulesMarker);
    if (marker < 0 || !styleSheet.startsWith(QLatin1String("* { "))) return styleSheet;
    // Drops the rules, then the four characters of "* { "; the next line removes the three of ";
    // }" that the wrapper added.
    QString base = styleSheet.left(marker).mid(4);
    if (base.endsWith(QLatin1String("; }"))) base.chop(3);
    return base;
}

}  // namespace cloudwend
