#pragma once
// The About box of the main window: who makes the tool, where to find it, the versions and the
// connected model, and the way to the client update.
#include <QString>

class QWidget;

namespace cloudwend {

constexpr const char* kSdkVersion = "1.4.0";

// The box's rich text.
QString aboutText(const QString& model);

// Shows the box modally, with a button labelled updateText that leads to the client update.
// True when the user chose that button.
bool showAboutBox(QWidget* parent, const QString& model, const QString& updateText);

}  // namespace cloudwend
