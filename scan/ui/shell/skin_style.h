#pragma once
// The two skins as complete style sheets. A skin's base declarations (a background, maybe a
// text colour) cascade into every child widget, the dialogs the window opens included; on
// their own they left black text on black buttons and labels. The rules added here give
// every dialog, button, input, list, menu and check box of the window both a background and
// a text colour of the skin, so whatever the window opens stays readable.
#include <QString>

namespace cloudwend {

// "darkblack" or "lightblue" (anything else counts as "lightblue").
QString skinChildRules(const QString& skin);

// The window's own declarations (e.g. "background:black") applied to it and its children,
// followed by the skin's rules for what it opens.
QString skinnedStyleSheet(const QString& baseDeclarations, const QString& skin);

// The base declarations of a skinned style sheet ("background:black" for the main window's
// dark skin); the whole sheet when it is not one of ours.
QString skinBaseDeclarations(const QString& styleSheet);

}  // namespace cloudwend
